/*
 * zibkx_memorystream.h - streams over a block of memory.
 *
 * An input stream reads a caller's block of bytes without copying it; an
 * output stream collects written bytes in a block of its own that grows as
 * needed. Both are ZibKx_Stream records (zibkx_transport.h), so encoders and
 * decoders can work on memory exactly as they do on transport streams.
 * Neither has a lock; a stream is used by one thread at a time.
 */
#ifndef ZIBKX_MEMORYSTREAM_H
#define ZIBKX_MEMORYSTREAM_H

#include "zibkx_transport.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZIBKX_MEMORYSTREAM_SIGNATURE 0x4D454D53u

/* An input stream over `length` bytes at `data` (borrowed: they must outlive
 * the stream). Read gives Good with fewer bytes than asked at the end of the
 * data, and 0 bytes once there. SetPosition beyond the end, or
 * ZIBKX_STREAM_END_OF_DATA, moves to the end.
 * BadInvalidArgument: null stream out, or null data with a length.
 * BadOutOfMemory. */
ZibKx_StatusCode ZibKx_MemoryStream_CreateInput(const ZibKx_Byte* data, ZibKx_UInt32 length, ZibKx_Stream** stream);

/* An empty output stream whose block starts with `capacity` bytes.
 * BadInvalidArgument: null stream out. BadOutOfMemory. */
ZibKx_StatusCode ZibKx_MemoryStream_CreateOutput(ZibKx_UInt32 capacity, ZibKx_Stream** stream);

/* The bytes written so far (output) or the whole input block; valid until
 * the next write or the stream's deletion.
 * BadInvalidArgument: null argument or not a memory stream. */
ZibKx_StatusCode ZibKx_MemoryStream_GetData(ZibKx_Stream* stream, const ZibKx_Byte** data, ZibKx_UInt32* length);

/* Output streams: forget the bytes written, keep the block. */
ZibKx_StatusCode ZibKx_MemoryStream_Reset(ZibKx_Stream* stream);

/* Output streams: room for `count` more bytes at the write position, for a
 * writer that fills them in place instead of handing over a copy. *space is
 * where they go, valid until the next call on the stream; nothing counts as
 * written until Commit. On failure *space is null.
 * BadNotSupported: `stream` is not a memory output stream (the caller writes
 * through its Write member instead). BadInvalidArgument: null space.
 * BadInvalidState: closed. BadOutOfMemory: the block could not grow. */
ZibKx_StatusCode ZibKx_MemoryStream_Reserve(ZibKx_Stream* stream, ZibKx_UInt32 count, ZibKx_Byte** space);

/* Counts the first `count` bytes of the space last reserved as written.
 * BadInvalidArgument: not a memory output stream. BadInvalidState: closed,
 * or more than the block holds past the position. */
ZibKx_StatusCode ZibKx_MemoryStream_Commit(ZibKx_Stream* stream, ZibKx_UInt32 count);

/* Input streams: the bytes from the read position to the end, without
 * reading them, for a reader that decodes in place; it moves the position
 * past what it used with SetPosition. *data stays valid as long as the
 * caller's block does.
 * BadNotSupported: `stream` is not a memory input stream (the caller reads
 * through its Read member instead). BadInvalidArgument: a null out-pointer.
 * BadInvalidState: closed. */
ZibKx_StatusCode ZibKx_MemoryStream_Peek(ZibKx_Stream* stream, const ZibKx_Byte** data, ZibKx_UInt32* available);

/* The stream's Delete member: frees the stream (and an output block) and
 * nulls the pointer. Null does nothing. */
void ZibKx_MemoryStream_Delete(ZibKx_Stream** stream);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_MEMORYSTREAM_H */
