/*
 * zibkx_buffer.h - a byte buffer with a position and an end of data.
 *
 * The buffer grows in whole blocks up to an optional maximum. Streams keep
 * their message chunks in buffers; a buffer belongs to one stream and has no
 * lock.
 */
#ifndef ZIBKX_BUFFER_H
#define ZIBKX_BUFFER_H

#include "zibkx_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZIBKX_BUFFER_SIGNATURE 0x43824B55u

/* SetPosition target meaning "the end of data". */
#define ZIBKX_BUFFER_END_OF_DATA 0xFFFFFFFFu

/*
 * Invariants while initialised:
 *   Signature == ZIBKX_BUFFER_SIGNATURE,
 *   EndOfData <= Size, Position <= Size, BlockSize >= 1,
 *   Position <= EndOfData except after SetEndOfData below the position,
 *   Data may be null only while Size == 0.
 */
typedef struct _ZibKx_Buffer {
    ZibKx_UInt32 Signature;
    ZibKx_UInt32 Size;      /* bytes available in Data */
    ZibKx_UInt32 EndOfData; /* bytes of valid data */
    ZibKx_UInt32 Position;  /* where the next read or write happens */
    ZibKx_UInt32 BlockSize; /* unit of growth */
    ZibKx_UInt32 MaxSize;   /* 0 = no maximum */
    ZibKx_Byte* Data;
    ZibKx_Boolean FreeBuffer; /* Data is freed by ZibKx_Buffer_Clear */
} ZibKx_Buffer;

/* Sets up `buffer`. With `data`, the buffer works over that block of
 * `blockSize` bytes (Size = blockSize) holding `endOfData` valid bytes; without
 * it nothing is allocated until the first write. A block size of 0 becomes 1.
 * `freeBuffer`: Clear frees the block (it must come from ZibKx_Memory_Alloc).
 * BadInvalidArgument: null buffer, or endOfData larger than the block. */
ZibKx_StatusCode ZibKx_Buffer_Initialize(ZibKx_Buffer* buffer, ZibKx_Byte* data, ZibKx_UInt32 endOfData,
                                         ZibKx_UInt32 blockSize, ZibKx_UInt32 maxSize, ZibKx_Boolean freeBuffer);

/* Frees the data block when the free flag is set and zeroes every field
 * (the signature too). Null is ignored. */
void ZibKx_Buffer_Clear(ZibKx_Buffer* buffer);

/* Reads up to *count bytes from the position into `data` and advances.
 * *count = 0: Good at once (`data` may then be null). On return *count holds
 * the bytes copied.
 * BadEndOfStream (and *count = 0): the position is at the end of data.
 * BadInvalidArgument: null buffer or count, no signature, or a null `data`
 * for a count above 0. */
ZibKx_StatusCode ZibKx_Buffer_Read(ZibKx_Buffer* buffer, ZibKx_Byte* data, ZibKx_UInt32* count);

/* Moves the position on by `count` bytes.
 * BadEndOfStream (nothing moves): fewer than `count` bytes are left.
 * BadInvalidArgument: null buffer or no signature. */
ZibKx_StatusCode ZibKx_Buffer_Skip(ZibKx_Buffer* buffer, ZibKx_UInt32 count);

/* Writes `count` bytes at the position, growing by whole blocks when the
 * room after the position is too small (never beyond the maximum); raises
 * the end of data to the new position when it was lower.
 * BadEndOfStream (nothing written): a maximum is set and the allocated size
 * plus `count` exceeds it. BadOutOfMemory: growing failed (buffer unchanged).
 * BadInvalidArgument: null argument or no signature. */
ZibKx_StatusCode ZibKx_Buffer_Write(ZibKx_Buffer* buffer, const ZibKx_Byte* data, ZibKx_UInt32 count);

/* BadInvalidArgument: null argument or no signature. */
ZibKx_StatusCode ZibKx_Buffer_GetPosition(ZibKx_Buffer* buffer, ZibKx_UInt32* position);

/* 0 goes to the start, ZIBKX_BUFFER_END_OF_DATA to the end of data.
 * BadEndOfStream: beyond the end of data. BadInvalidArgument: null buffer or
 * no signature. */
ZibKx_StatusCode ZibKx_Buffer_SetPosition(ZibKx_Buffer* buffer, ZibKx_UInt32 position);

/* End of data and position 0 (the data block is kept). Null is ignored;
 * the signature is not checked. */
void ZibKx_Buffer_SetEmpty(ZibKx_Buffer* buffer);

/* True for a null buffer or an end of data of 0. */
ZibKx_Boolean ZibKx_Buffer_IsEmpty(ZibKx_Buffer* buffer);

/* Sets the end of data; the position is not changed.
 * BadEndOfStream: above the allocated size. BadInvalidArgument: null buffer
 * or no signature. */
ZibKx_StatusCode ZibKx_Buffer_SetEndOfData(ZibKx_Buffer* buffer, ZibKx_UInt32 endOfData);

/* Hands out the data block and the end of data (either out may be null). The
 * buffer keeps ownership. BadInvalidArgument: null buffer or no signature. */
ZibKx_StatusCode ZibKx_Buffer_GetData(ZibKx_Buffer* buffer, ZibKx_Byte** data, ZibKx_UInt32* endOfData);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_BUFFER_H */
