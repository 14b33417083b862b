/* Streams over a block of memory. */
#include <stdbool.h>
#include <stdint.h>
#include <string.h>

#include "zibkx_memorystream.h"

/* State behind a stream's Handle. Signature lets StateOf recognise handles made by this module.
   Once Closed is set, most accessors return BadInvalidState. */
typedef struct {
    ZibKx_UInt32 Signature;
    ZibKx_Byte* Data;      /* borrowed for input, owned for output */
    ZibKx_UInt32 Length;   /* bytes of data */
    ZibKx_UInt32 Capacity; /* output: bytes allocated */
    ZibKx_UInt32 Position; /* Position <= Length */
    ZibKx_Boolean Closed;
} MemoryState;

static MemoryState* StateOf(ZibKx_Stream* stream)
{
    /* Yields the state only for a non-null Handle whose Signature field matches. Any other stream
       gets null, which callers turn into BadInvalidArgument or BadNotSupported. */
    if (stream == NULL || stream->Handle == NULL) {
        return NULL;
    }
    MemoryState* state = (MemoryState*)stream->Handle;
    return state->Signature == ZIBKX_MEMORYSTREAM_SIGNATURE ? state : NULL;
}

static ZibKx_StatusCode MemGetPosition(ZibKx_Stream* stream, ZibKx_UInt32* position)
{
    MemoryState* s = StateOf(stream);
    if (s == NULL || position == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    if (s->Closed) {
        return ZibKx_BadInvalidState;
    }
    *position = s->Position;
    return ZibKx_Good;
}

static ZibKx_StatusCode MemSetPosition(ZibKx_Stream* stream, ZibKx_UInt32 position)
{
    MemoryState* s = StateOf(stream);
    if (s == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    if (s->Closed) {
        return ZibKx_BadInvalidState;
    }
    /* Clamps instead of failing, which keeps Position <= Length. Example: with Length 20, a
       request for 50 sets Position to 20. */
    s->Position = position > s->Length ? s->Length : position;
    return ZibKx_Good;
}

static ZibKx_StatusCode MemGetChunkSize(ZibKx_Stream* stream, ZibKx_UInt32* size)
{
    MemoryState* s = StateOf(stream);
    if (s == NULL || size == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *size = s->Length;
    return ZibKx_Good;
}

static ZibKx_StatusCode MemBufferNotSupported(ZibKx_Stream* stream, ZibKx_Buffer* buffer)
{
    (void)buffer;
    /* Shared by DetachBuffer and AttachBuffer: a stream of this module gets BadNotSupported,
       anything else BadInvalidArgument. */
    return StateOf(stream) == NULL ? ZibKx_BadInvalidArgument : ZibKx_BadNotSupported;
}

static ZibKx_StatusCode MemClose(ZibKx_Stream* stream)
{
    MemoryState* s = StateOf(stream);
    if (s == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    if (s->Closed) {
        return ZibKx_BadInvalidState;
    }
    /* Only marks the state. The data stays allocated until Delete, and Reset can reopen an output
       stream. A second Close returns BadInvalidState. */
    s->Closed = true;
    return ZibKx_Good;
}

static ZibKx_StatusCode MemRead(ZibKx_Stream* stream, ZibKx_Byte* data, ZibKx_UInt32* count)
{
    MemoryState* s = StateOf(stream);
    if (s == NULL || count == NULL || (data == NULL && *count > 0)) {
        return ZibKx_BadInvalidArgument;
    }
    if (s->Closed) {
        return ZibKx_BadInvalidState;
    }
    /* Short reads return Good. Example: with Length 10, Position 7 and *count 5, three bytes are
       copied and *count becomes 3. At the end, *count becomes 0. */
    ZibKx_UInt32 left = s->Length - s->Position;
    ZibKx_UInt32 n = *count < left ? *count : left;
    if (n > 0) {
        memcpy(data, s->Data + s->Position, n);
        s->Position += n;
    }
    *count = n;
    return ZibKx_Good;
}

/* Makes the block hold at least `count` bytes past the position. */
static ZibKx_StatusCode Grow(MemoryState* s, ZibKx_UInt32 count)
{
    /* Rejects a position plus count beyond UINT32_MAX before adding, so end cannot wrap. */
    if (count > UINT32_MAX - s->Position) {
        return ZibKx_BadOutOfMemory;
    }
    ZibKx_UInt32 end = s->Position + count;
    if (end > s->Capacity) {
        /* Capacity at least doubles, computed in 64 bits so the doubling cannot overflow before
           the clamp. Example: Capacity 16, Position 12, count 10 gives end 22 and a new capacity
           of 32. Capacity 0 with count 10 gives 10. */
        ZibKx_UInt64 grown = (ZibKx_UInt64)s->Capacity * 2;
        if (grown < end) {
            grown = end;
        }
        if (grown > UINT32_MAX) {
            grown = UINT32_MAX;
        }
        ZibKx_Byte* larger = (ZibKx_Byte*)ZibKx_Memory_ReAlloc(s->Data, (ZibKx_UInt32)grown);
        /* Data and Capacity are replaced only on success; a failed reallocation leaves both fields
           as they were. */
        if (larger == NULL) {
            return ZibKx_BadOutOfMemory;
        }
        s->Data = larger;
        s->Capacity = (ZibKx_UInt32)grown;
    }
    return ZibKx_Good;
}

/* Counts `count` bytes at the position as written. */
static void Advance(MemoryState* s, ZibKx_UInt32 count)
{
    s->Position += count;
    /* Length only grows. Writing after SetPosition has moved back overwrites bytes without
       shortening the data. */
    if (s->Position > s->Length) {
        s->Length = s->Position;
    }
}

static ZibKx_StatusCode MemWrite(ZibKx_Stream* stream, const ZibKx_Byte* data, ZibKx_UInt32 count)
{
    MemoryState* s = StateOf(stream);
    if (s == NULL || (data == NULL && count > 0)) {
        return ZibKx_BadInvalidArgument;
    }
    if (s->Closed) {
        return ZibKx_BadInvalidState;
    }
    /* Room is made before copying, so a failed Grow writes nothing and leaves Position and Length
       unchanged. */
    ZibKx_StatusCode status = Grow(s, count);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    if (count > 0) {
        memcpy(s->Data + s->Position, data, count);
    }
    Advance(s, count);
    return ZibKx_Good;
}

static ZibKx_StatusCode MemFlush(ZibKx_Stream* stream, ZibKx_Boolean last)
{
    (void)last;
    /* Nothing is held outside the block itself, so flushing only validates the stream. */
    return StateOf(stream) == NULL ? ZibKx_BadInvalidArgument : ZibKx_Good;
}

void ZibKx_MemoryStream_Delete(ZibKx_Stream** stream)
{
    if (stream == NULL || *stream == NULL) {
        return;
    }
    MemoryState* s = StateOf(*stream);
    /* Only output streams own Data; for input streams the borrowed block is left to the caller.
       The signature is cleared before the state is freed. When the signature check fails, only the
       record is freed. */
    if (s != NULL) {
        if ((*stream)->Type == ZibKx_StreamType_Output) {
            ZibKx_Memory_Free(s->Data);
        }
        s->Signature = 0;
        ZibKx_Memory_Free(s);
    }
    ZibKx_Memory_Free(*stream);
    *stream = NULL;
}

static ZibKx_StatusCode Create(ZibKx_UInt32 type, ZibKx_Stream** stream, MemoryState** state)
{
    ZibKx_Stream* record = (ZibKx_Stream*)ZibKx_Memory_Alloc(sizeof(ZibKx_Stream));
    MemoryState* s = (MemoryState*)ZibKx_Memory_Alloc(sizeof(MemoryState));
    /* Builds the record and its state together. If either allocation fails both are released,
       relying on ZibKx_Memory_Free ignoring null. */
    if (record == NULL || s == NULL) {
        ZibKx_Memory_Free(record);
        ZibKx_Memory_Free(s);
        return ZibKx_BadOutOfMemory;
    }
    memset(record, 0, sizeof(*record));
    memset(s, 0, sizeof(*s));
    s->Signature = ZIBKX_MEMORYSTREAM_SIGNATURE;
    record->Type = type;
    record->Handle = s;
    record->GetPosition = MemGetPosition;
    record->SetPosition = MemSetPosition;
    record->GetChunkSize = MemGetChunkSize;
    record->DetachBuffer = MemBufferNotSupported;
    record->AttachBuffer = MemBufferNotSupported;
    record->Close = MemClose;
    record->Delete = ZibKx_MemoryStream_Delete;
    /* Members not set here stay zero from the memset, so input records have no Write or Flush and
       output records have no Read. */
    if (type == ZibKx_StreamType_Input) {
        record->Read = MemRead;
    } else {
        record->Write = MemWrite;
        record->Flush = MemFlush;
    }
    *stream = record;
    *state = s;
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_MemoryStream_CreateInput(const ZibKx_Byte* data, ZibKx_UInt32 length, ZibKx_Stream** stream)
{
    if (stream == NULL || (data == NULL && length > 0)) {
        return ZibKx_BadInvalidArgument;
    }
    MemoryState* s = NULL;
    ZibKx_StatusCode status = Create(ZibKx_StreamType_Input, stream, &s);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    /* The caller's block is borrowed, not copied, and must outlive the stream. The const is cast
       away only to fit the shared field; input records get no write member. */
    s->Data = (ZibKx_Byte*)data;
    s->Length = length;
    s->Capacity = length;
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_MemoryStream_CreateOutput(ZibKx_UInt32 capacity, ZibKx_Stream** stream)
{
    if (stream == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    MemoryState* s = NULL;
    ZibKx_StatusCode status = Create(ZibKx_StreamType_Output, stream, &s);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    /* Capacity 0 leaves Data null, and the first write or reserve allocates through Grow. On
       allocation failure the half-built stream is deleted and *stream becomes null. */
    if (capacity > 0) {
        s->Data = (ZibKx_Byte*)ZibKx_Memory_Alloc(capacity);
        if (s->Data == NULL) {
            ZibKx_MemoryStream_Delete(stream);
            return ZibKx_BadOutOfMemory;
        }
        s->Capacity = capacity;
    }
    return ZibKx_Good;
}

/* Returns the internal block without copying. It is null for an output stream that never grew, and
   a later growing write may replace it. */
ZibKx_StatusCode ZibKx_MemoryStream_GetData(ZibKx_Stream* stream, const ZibKx_Byte** data, ZibKx_UInt32* length)
{
    MemoryState* s = StateOf(stream);
    if (s == NULL || data == NULL || length == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *data = s->Data;
    *length = s->Length;
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_MemoryStream_Reset(ZibKx_Stream* stream)
{
    MemoryState* s = StateOf(stream);
    if (s == NULL || stream->Type != ZibKx_StreamType_Output) {
        return ZibKx_BadInvalidArgument;
    }
    /* Keeps the allocated block and capacity and reopens a closed stream, so an output stream can
       be reused without reallocating. */
    s->Length = 0;
    s->Position = 0;
    s->Closed = false;
    return ZibKx_Good;
}

/* Only this module's output streams are reserved in: the test on the Write
 * member tells them from every other stream without reading its state. */
static MemoryState* OutputStateOf(ZibKx_Stream* stream)
{
    if (stream == NULL || stream->Write != MemWrite) {
        return NULL;
    }
    return StateOf(stream);
}

/* Hands out a pointer to at least count writable bytes at the position without moving it; the
   bytes count as written only after ZibKx_MemoryStream_Commit. The pointer is into Data, which a
   later growing write or reserve may replace. */
ZibKx_StatusCode ZibKx_MemoryStream_Reserve(ZibKx_Stream* stream, ZibKx_UInt32 count, ZibKx_Byte** space)
{
    if (space == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *space = NULL;
    MemoryState* s = OutputStateOf(stream);
    if (s == NULL) {
        return ZibKx_BadNotSupported;
    }
    if (s->Closed) {
        return ZibKx_BadInvalidState;
    }
    ZibKx_StatusCode status = Grow(s, count);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    *space = s->Data + s->Position;
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_MemoryStream_Commit(ZibKx_Stream* stream, ZibKx_UInt32 count)
{
    MemoryState* s = OutputStateOf(stream);
    if (s == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    /* Commit may only cover space already allocated past the position. Example: with Capacity 32
       and Position 12, up to 20 bytes are accepted even if fewer were reserved. */
    if (s->Closed || count > s->Capacity - s->Position) {
        return ZibKx_BadInvalidState;
    }
    Advance(s, count);
    return ZibKx_Good;
}

/* Gives read-only access to the unread bytes without copying or moving the position. Only this
   module's input streams qualify, tested through the Read member. *data and *available are cleared
   first so every failure leaves them empty. */
ZibKx_StatusCode ZibKx_MemoryStream_Peek(ZibKx_Stream* stream, const ZibKx_Byte** data, ZibKx_UInt32* available)
{
    if (data == NULL || available == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *data = NULL;
    *available = 0;
    MemoryState* s = stream != NULL && stream->Read == MemRead ? StateOf(stream) : NULL;
    if (s == NULL) {
        return ZibKx_BadNotSupported;
    }
    if (s->Closed) {
        return ZibKx_BadInvalidState;
    }
    *data = s->Data + s->Position;
    *available = s->Length - s->Position;
    return ZibKx_Good;
}
