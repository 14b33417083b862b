/* A byte buffer that grows in whole blocks up to an optional maximum. */
#include <string.h>

#include "zibkx_buffer.h"
#include "zibkx_builtintypes.h"

static ZibKx_Boolean IsValid(const ZibKx_Buffer* buffer)
{
    return buffer != NULL && buffer->Signature == ZIBKX_BUFFER_SIGNATURE;
}

/* Only a caller-supplied block may hold data at start. With data NULL, Size starts at 0, so
   endOfData must be 0. A blockSize of 0 is stored as 1 so that growth in Write always advances.
   Size takes the unclamped blockSize, so a block given with blockSize 0 has Size 0. */
ZibKx_StatusCode ZibKx_Buffer_Initialize(ZibKx_Buffer* buffer, ZibKx_Byte* data, ZibKx_UInt32 endOfData,
                                         ZibKx_UInt32 blockSize, ZibKx_UInt32 maxSize, ZibKx_Boolean freeBuffer)
{
    if (buffer == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    if (endOfData > (data != NULL ? blockSize : 0u)) {
        return ZibKx_BadInvalidArgument;
    }
    buffer->Signature = ZIBKX_BUFFER_SIGNATURE;
    buffer->Data = data;
    buffer->Size = data != NULL ? blockSize : 0u;
    buffer->EndOfData = endOfData;
    buffer->Position = 0;
    buffer->BlockSize = blockSize == 0 ? 1u : blockSize;
    buffer->MaxSize = maxSize;
    buffer->FreeBuffer = freeBuffer;
    return ZibKx_Good;
}

/* Data is freed only when the buffer owns it. Zeroing the whole record also clears Signature, so
   every later call except Initialize answers BadInvalidArgument. */
void ZibKx_Buffer_Clear(ZibKx_Buffer* buffer)
{
    if (buffer == NULL) {
        return;
    }
    if (buffer->FreeBuffer && buffer->Data != NULL) {
        ZibKx_Memory_Free(buffer->Data);
    }
    memset(buffer, 0, sizeof(*buffer));
}

/* On success *count is lowered to the bytes actually copied. Example: EndOfData 10, Position 7,
   *count 5 gives 3 bytes and Position 10. The next read then answers BadEndOfStream with *count 0. */
ZibKx_StatusCode ZibKx_Buffer_Read(ZibKx_Buffer* buffer, ZibKx_Byte* data, ZibKx_UInt32* count)
{
    ZibKx_UInt32 available;

    if (!IsValid(buffer) || count == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    if (*count == 0) {
        return ZibKx_Good;
    }
    if (data == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    if (buffer->Position >= buffer->EndOfData) {
        *count = 0;
        return ZibKx_BadEndOfStream;
    }
    available = buffer->EndOfData - buffer->Position;
    if (*count > available) {
        *count = available;
    }
    memcpy(data, buffer->Data + buffer->Position, *count);
    buffer->Position += *count;
    return ZibKx_Good;
}

/* A skip either moves the whole count or does not move at all; it never stops at the end of data.
   The first test keeps the unsigned subtraction from wrapping when the position is behind the end. */
ZibKx_StatusCode ZibKx_Buffer_Skip(ZibKx_Buffer* buffer, ZibKx_UInt32 count)
{
    if (!IsValid(buffer)) {
        return ZibKx_BadInvalidArgument;
    }
    if (count == 0) {
        return ZibKx_Good;
    }
    if (buffer->Position >= buffer->EndOfData || buffer->EndOfData - buffer->Position < count) {
        return ZibKx_BadEndOfStream;
    }
    buffer->Position += count;
    return ZibKx_Good;
}

/* Writes at Position, so writing after a seek back overwrites bytes that are already there.
   EndOfData only grows. */
ZibKx_StatusCode ZibKx_Buffer_Write(ZibKx_Buffer* buffer, const ZibKx_Byte* data, ZibKx_UInt32 count)
{
    ZibKx_UInt32 room;

    if (!IsValid(buffer) || (data == NULL && count > 0)) {
        return ZibKx_BadInvalidArgument;
    }
    if (count == 0) {
        return ZibKx_Good;
    }
    /* A growing write may move Data through the reallocation, so any pointer taken earlier from
       GetData no longer points into the buffer after this. */
    room = buffer->Size - buffer->Position;
    if (room < count) {
        ZibKx_UInt32 blockSize = buffer->BlockSize == 0 ? 1u : buffer->BlockSize;
        ZibKx_UInt64 growth;
        ZibKx_UInt64 newSize;
        ZibKx_Byte* grown;

        /* The maximum is held against the allocated size plus the whole
         * count, not the room that is actually missing. */
        if (buffer->MaxSize != 0 && (ZibKx_UInt64)buffer->Size + count > buffer->MaxSize) {
            return ZibKx_BadEndOfStream;
        }
        /* The fewest whole blocks that cover the shortfall. */
        growth = (ZibKx_UInt64)blockSize * ((count - room - 1u) / blockSize + 1u);
        newSize = (ZibKx_UInt64)buffer->Size + growth;
        /* Whole blocks may overshoot the maximum; the buffer never holds more
         * than the maximum (the check above leaves room for the write). */
        if (buffer->MaxSize != 0 && newSize > buffer->MaxSize) {
            newSize = buffer->MaxSize;
        }
        /* The sizes are computed in 64 bits so that a size over 32 bits is refused here instead of
           wrapping. */
        if (newSize > 0xFFFFFFFFu) {
            return ZibKx_BadOutOfMemory;
        }
        grown = (ZibKx_Byte*)ZibKx_Memory_ReAlloc(buffer->Data, (ZibKx_UInt32)newSize);
        if (grown == NULL) {
            return ZibKx_BadOutOfMemory;
        }
        buffer->Data = grown;
        buffer->Size = (ZibKx_UInt32)newSize;
    }
    memcpy(buffer->Data + buffer->Position, data, count);
    buffer->Position += count;
    if (buffer->EndOfData < buffer->Position) {
        buffer->EndOfData = buffer->Position;
    }
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_Buffer_GetPosition(ZibKx_Buffer* buffer, ZibKx_UInt32* position)
{
    if (!IsValid(buffer) || position == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *position = buffer->Position;
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_Buffer_SetPosition(ZibKx_Buffer* buffer, ZibKx_UInt32 position)
{
    if (!IsValid(buffer)) {
        return ZibKx_BadInvalidArgument;
    }
    /* The END_OF_DATA sentinel moves to the current end without reading it first. Any other value
       may not pass EndOfData. */
    if (position == ZIBKX_BUFFER_END_OF_DATA) {
        buffer->Position = buffer->EndOfData;
        return ZibKx_Good;
    }
    if (position > buffer->EndOfData) {
        return ZibKx_BadEndOfStream;
    }
    buffer->Position = position;
    return ZibKx_Good;
}

/* Only the counters are reset. The allocation and its size stay, so later writes reuse the memory. */
void ZibKx_Buffer_SetEmpty(ZibKx_Buffer* buffer)
{
    if (buffer == NULL) {
        return;
    }
    buffer->EndOfData = 0;
    buffer->Position = 0;
}

/* A NULL buffer counts as empty. Unlike the other calls, the signature is not checked. */
ZibKx_Boolean ZibKx_Buffer_IsEmpty(ZibKx_Buffer* buffer)
{
    return buffer == NULL || buffer->EndOfData == 0 ? ZibKx_True : ZibKx_False;
}

ZibKx_StatusCode ZibKx_Buffer_SetEndOfData(ZibKx_Buffer* buffer, ZibKx_UInt32 endOfData)
{
    if (!IsValid(buffer)) {
        return ZibKx_BadInvalidArgument;
    }
    /* The end may be raised up to the allocated Size. Bytes that were never written then become
       readable as they are. */
    if (endOfData > buffer->Size) {
        return ZibKx_BadEndOfStream;
    }
    /* The position stays; reads and skips from behind the end of data
     * answer BadEndOfStream. */
    buffer->EndOfData = endOfData;
    return ZibKx_Good;
}

/* Both outputs are optional. The returned pointer is borrowed and remains owned by the buffer. */
ZibKx_StatusCode ZibKx_Buffer_GetData(ZibKx_Buffer* buffer, ZibKx_Byte** data, ZibKx_UInt32* endOfData)
{
    if (!IsValid(buffer)) {
        return ZibKx_BadInvalidArgument;
    }
    if (data != NULL) {
        *data = buffer->Data;
    }
    if (endOfData != NULL) {
        *endOfData = buffer->EndOfData;
    }
    return ZibKx_Good;
}
