/*
 * zibkx_recordlayout.h - the fixed-size records of DataValues, as the
 * record writer of the encoder and the record reader of the decoder both
 * see them.
 *
 * A DataValue whose Variant is empty or a scalar of a fixed-size type (a
 * number, a DateTime, a StatusCode) is a record of fixed layout on the
 * wire: its mask byte; when the mask names a Variant, the Variant's type
 * byte and its value; then the status, the source time, the source
 * picoseconds, the server time and the server picoseconds, each when the
 * mask names it. The mask and the value's class decide every offset.
 */
#ifndef ZIBKX_RECORDLAYOUT_H
#define ZIBKX_RECORDLAYOUT_H

#include "zibkx_codec_internal.h"

/* The loops over records use 16-byte registers where the host has them. A
 * build with ZIBKX_CODEC_PORTABLE defined takes the plain C of every such
 * loop instead, so that the paths of hosts without them are built and
 * tested here too. */
#if defined(__SSE2__) && !defined(ZIBKX_CODEC_PORTABLE)
#define ZIBKX_CODEC_SSE2 1
#include <emmintrin.h>
#else
#define ZIBKX_CODEC_SSE2 0
#endif

/* The longest record: mask, type byte and eight bytes of value, status,
 * two timestamps and two picosecond counts. */
#define ZIBKX_RECORD_MAX 34u
/* Bytes a record reader or writer may touch from a record's first byte:
 * the longest record, and the bytes past a field that is not present which
 * a fixed-size load or store of it reaches. Nearer the end of a buffer,
 * values go the general way. */
#define ZIBKX_RECORD_ROOM 48u
_Static_assert(ZIBKX_RECORD_ROOM >= ZIBKX_RECORD_MAX + 8, "a value's eight-byte load stays within the room");

/*
 * Value classes, what a record holds of its Variant:
 *   0 no Variant (the mask's bit 0x01 is off);
 *   1 an empty Variant, its type byte alone (a writer leaves an empty
 *     Variant out, so only a reader meets this class);
 *   2..5 a scalar of 1, 2, 4 or 8 bytes after its type byte.
 * ZIBKX_NO_RECORD: a Variant without a fixed-size record (a String, an
 * array, ...); such a DataValue goes the general way.
 */
#define ZIBKX_VALUE_NONE    0
#define ZIBKX_VALUE_EMPTY   1
#define ZIBKX_VALUE_CLASSES 6
#define ZIBKX_NO_RECORD     0xFF
/* clang-format off */
#define ZIBKX_NO_RECORD_16                                                                                  \
    ZIBKX_NO_RECORD, ZIBKX_NO_RECORD, ZIBKX_NO_RECORD, ZIBKX_NO_RECORD, ZIBKX_NO_RECORD, ZIBKX_NO_RECORD, \
    ZIBKX_NO_RECORD, ZIBKX_NO_RECORD, ZIBKX_NO_RECORD, ZIBKX_NO_RECORD, ZIBKX_NO_RECORD, ZIBKX_NO_RECORD, \
    ZIBKX_NO_RECORD, ZIBKX_NO_RECORD, ZIBKX_NO_RECORD, ZIBKX_NO_RECORD
/* clang-format on */

/* Bytes of a value of class `c` after its type byte. */
#define ZIBKX_VALUE_WIDTH(c) ((c) <= 1 ? 0 : (c) == 2 ? 1 : (c) == 3 ? 2 : (c) == 4 ? 4 : 8)
/* Bytes of the Variant in a record of class `c`: type byte and value. */
#define ZIBKX_VALUE_BYTES(c) ((c) == ZIBKX_VALUE_NONE ? 0 : 1 + ZIBKX_VALUE_WIDTH(c))
/* Offset of the fields after the Variant (the first is the status): the
 * mask and the Variant. */
#define ZIBKX_AT_STATUS(c) (1 + ZIBKX_VALUE_BYTES(c))
/* ZIBKX_AT_STATUS, and ZIBKX_NO_RECORD for ZIBKX_NO_RECORD: for building a
 * table of offsets with ZIBKX_VALUE_CLASSES_64. */
#define ZIBKX_AT_STATUS_OR_NONE(c) ((c) == ZIBKX_NO_RECORD ? ZIBKX_NO_RECORD : ZIBKX_AT_STATUS(c))
/* The class a writer gives a value of class `c`: it leaves an empty
 * Variant out of the record. */
#define ZIBKX_WRITER_CLASS(c) ((c) == ZIBKX_VALUE_EMPTY ? ZIBKX_VALUE_NONE : (c))

/* The value class of a scalar by the low six bits of its type byte (its
 * Datatype), each passed through F: 64 initialisers. Datatype 0, the empty
 * Variant, is class 1. No value has a record on a big-endian host: a record's
 * fields are stored as the wire's bytes. */
/* clang-format off */
#if ZIBKX_HOST_LITTLE_ENDIAN
#define ZIBKX_VALUE_CLASSES_64(F)                                                                           \
    F(1), F(2), F(2), F(2), F(3), F(3), F(4), F(4), F(5), F(5), F(4), F(5), /* empty, Boolean .. Double */ \
    F(ZIBKX_NO_RECORD), F(5), F(ZIBKX_NO_RECORD), F(ZIBKX_NO_RECORD),       /* String, DateTime, Guid, ByteString */ \
    F(ZIBKX_NO_RECORD), F(ZIBKX_NO_RECORD), F(ZIBKX_NO_RECORD), F(4),       /* XmlElement, NodeId, ExpandedNodeId, StatusCode */ \
    F(ZIBKX_NO_RECORD), F(ZIBKX_NO_RECORD), F(ZIBKX_NO_RECORD), F(ZIBKX_NO_RECORD), F(ZIBKX_NO_RECORD),   \
    F(ZIBKX_NO_RECORD), F(ZIBKX_NO_RECORD), F(ZIBKX_NO_RECORD), F(ZIBKX_NO_RECORD), F(ZIBKX_NO_RECORD),   \
    F(ZIBKX_NO_RECORD), F(ZIBKX_NO_RECORD),                                                               \
    ZIBKX_NO_RECORD_16, ZIBKX_NO_RECORD_16
#else
#define ZIBKX_VALUE_CLASSES_64(F) ZIBKX_NO_RECORD_16, ZIBKX_NO_RECORD_16, ZIBKX_NO_RECORD_16, ZIBKX_NO_RECORD_16
#endif
/* clang-format on */

#endif /* ZIBKX_RECORDLAYOUT_H */
