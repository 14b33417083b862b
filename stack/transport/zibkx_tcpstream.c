/* The TCP stream: chunks of the binary TCP transport on one socket. */
#include "zibkx_tcpstream.h"

#include <stdbool.h>
#include <string.h>

#include "zibkx_trace.h"
#include "zibkx_platformcalls.h"

/* ------------------------------------------------------------------------ */
/* header                                                                   */
/* ------------------------------------------------------------------------ */

static ZibKx_UInt32 ReadUInt32(const ZibKx_Byte* p)
{
    /* Little-endian: the bytes 0x10 0x00 0x00 0x00 read as 16. */
    return (ZibKx_UInt32)p[0] | (ZibKx_UInt32)p[1] << 8 | (ZibKx_UInt32)p[2] << 16 | (ZibKx_UInt32)p[3] << 24;
}

/* The inverse of ReadUInt32; Flush uses it to store a chunk's size behind its four letters. */
static void WriteUInt32(ZibKx_Byte* p, ZibKx_UInt32 value)
{
    p[0] = (ZibKx_Byte)value;
    p[1] = (ZibKx_Byte)(value >> 8);
    p[2] = (ZibKx_Byte)(value >> 16);
    p[3] = (ZibKx_Byte)(value >> 24);
}

/* Whether the bytes held so far agree with `expected` (as many as both have). */
static ZibKx_Boolean Agrees(const ZibKx_Byte* bytes, ZibKx_UInt32 count, const char* expected, ZibKx_UInt32 length)
{
    /* Only the first min(count, length) bytes are compared, so a partial header such as "AC"
       agrees with "ACKF" and the caller may wait for more. */
    for (ZibKx_UInt32 i = 0; i < count && i < length; ++i) {
        if (bytes[i] != (ZibKx_Byte)expected[i]) {
            return false;
        }
    }
    return true;
}

ZibKx_StatusCode ZibKx_TcpStream_ParseHeader(const ZibKx_Byte* bytes, ZibKx_UInt32 count,
                                             ZibKx_TcpStream_Header* header)
{
    /* Null bytes are allowed only with a count of 0, which reports GoodCallAgain. */
    if (header == NULL || (bytes == NULL && count > 0)) {
        return ZibKx_BadInvalidArgument;
    }
    /* The record is zeroed first, so fields the held bytes do not reach yet stay false or 0 in
       every early return. */
    memset(header, 0, sizeof(*header));
    if (count == 0) {
        return ZibKx_GoodCallAgain;
    }
    /* The letters are checked as soon as they are there, so that a wrong
     * one is refused before more bytes are awaited. */
    switch (bytes[0]) {
    case 'A':
        header->MessageType = ZibKx_TcpStream_MessageType_Acknowledge;
        /* For example, "AX" fails at its second byte with BadEncodingError, before the other bytes
           arrive. */
        if (!Agrees(bytes, count, "ACKF", 4)) return ZibKx_BadEncodingError;
        break;
    case 'H':
        header->MessageType = ZibKx_TcpStream_MessageType_Hello;
        if (!Agrees(bytes, count, "HELF", 4)) return ZibKx_BadEncodingError;
        break;
    case 'M':
    case 'O':
    case 'C':
        header->MessageType = ZibKx_TcpStream_MessageType_SecureChannel;
        /* Only the three letters are compared here; the fourth byte gives the chunk kind and is
           read below. */
        if (!Agrees(bytes, count, bytes[0] == 'M' ? "MSG" : bytes[0] == 'O' ? "OPN" : "CLO", 3)) {
            return ZibKx_BadEncodingError;
        }
        break;
    /* For 'E', no letter after the first is compared. */
    case 'E': header->MessageType = ZibKx_TcpStream_MessageType_Error; break;
    /* An unknown first byte yields BadDecodingError, while a wrong later letter yields
       BadEncodingError. */
    default: header->MessageType = ZibKx_TcpStream_MessageType_Unknown; return ZibKx_BadDecodingError;
    }
    /* The type is known, but the fourth byte is not held yet. */
    if (count < 4) {
        return ZibKx_GoodCallAgain;
    }
    if (header->MessageType == ZibKx_TcpStream_MessageType_SecureChannel) {
        /* 'F' marks a final chunk, 'C' a chunk that is followed by more, and 'A' an abort, which
           is also final; any other byte is refused. */
        switch (bytes[3]) {
        case 'F': header->IsFinal = true; break;
        case 'C': break;
        case 'A':
            header->IsFinal = true;
            header->IsAbort = true;
            break;
        default: return ZibKx_BadDecodingError;
        }
    } else {
        /* Hello, Acknowledge and Error headers are taken as final whatever their fourth byte is. */
        header->IsFinal = true;
    }
    if (count < ZIBKX_TCP_HEADER_SIZE) {
        return ZibKx_GoodCallAgain;
    }
    /* The size stands in bytes 4 to 7 and counts the whole chunk, header included. */
    header->MessageSize = ReadUInt32(bytes + 4);
    /* A chunk holds at least its header; a smaller size would make every
     * "size minus held" below wrap. */
    if (header->MessageSize < ZIBKX_TCP_HEADER_SIZE) {
        return ZibKx_BadDecodingError;
    }
    return ZibKx_Good;
}

/* ------------------------------------------------------------------------ */
/* records                                                                  */
/* ------------------------------------------------------------------------ */

static ZibKx_StatusCode PlatformRead(ZibKx_Socket socket, ZibKx_Byte* buffer, ZibKx_UInt32 size, ZibKx_UInt32* read)
{
    /* The default read, write and error calls forward to the platform's socket calls; SetIo may
       replace them, for example with other I/O functions. */
    return P_CALLS->SocketRead(socket, buffer, size, read);
}

static ZibKx_Int32 PlatformWrite(ZibKx_Socket socket, const ZibKx_Byte* data, ZibKx_UInt32 length,
                                 ZibKx_Boolean blocking)
{
    return P_CALLS->SocketWrite(socket, data, length, blocking);
}

static ZibKx_StatusCode PlatformLastError(ZibKx_Socket socket)
{
    return P_CALLS->SocketGetLastError(socket);
}

/* NewStream installs this table, and SetIo falls back to it when it is given null. */
static const ZibKx_TcpStream_Io g_platformIo = {PlatformRead, PlatformWrite, PlatformLastError};

/* The record and its state in one block. */
typedef struct {
    /* Record is the first member, so the address of the record is the address of the block, which
       is what TcpStream_Delete frees. */
    ZibKx_Stream Record;
    ZibKx_TcpStream State;
} TcpStreamBlock;

static ZibKx_StatusCode TcpStream_GetPosition(ZibKx_Stream* stream, ZibKx_UInt32* position);
static ZibKx_StatusCode TcpStream_SetPosition(ZibKx_Stream* stream, ZibKx_UInt32 position);
static ZibKx_StatusCode TcpStream_GetChunkSize(ZibKx_Stream* stream, ZibKx_UInt32* size);
static ZibKx_StatusCode TcpStream_DetachBuffer(ZibKx_Stream* stream, ZibKx_Buffer* buffer);
static ZibKx_StatusCode TcpStream_AttachBuffer(ZibKx_Stream* stream, ZibKx_Buffer* buffer);
static ZibKx_StatusCode TcpStream_Close(ZibKx_Stream* stream);
static void TcpStream_Delete(ZibKx_Stream** stream);
static ZibKx_StatusCode TcpStream_Read(ZibKx_Stream* stream, ZibKx_Byte* data, ZibKx_UInt32* count);
static ZibKx_StatusCode TcpStream_Write(ZibKx_Stream* stream, const ZibKx_Byte* data, ZibKx_UInt32 count);
static ZibKx_StatusCode TcpStream_Flush(ZibKx_Stream* stream, ZibKx_Boolean last);

/* ZibKx_TcpStream_GetState, inline for the stream's own members. */
static inline ZibKx_TcpStream* StateOf(ZibKx_Stream* stream)
{
    /* A record is taken as a TCP stream only when its Delete member is this file's
       TcpStream_Delete and its state carries an input or output signature. */
    if (stream == NULL || stream->Handle == NULL || stream->Delete != TcpStream_Delete) {
        return NULL;
    }
    ZibKx_TcpStream* s = (ZibKx_TcpStream*)stream->Handle;
    if (s->Signature != ZIBKX_TCPSTREAM_INPUT_SIGNATURE && s->Signature != ZIBKX_TCPSTREAM_OUTPUT_SIGNATURE) {
        return NULL;
    }
    return s;
}

ZibKx_TcpStream* ZibKx_TcpStream_GetState(ZibKx_Stream* stream)
{
    return StateOf(stream);
}

void ZibKx_TcpStream_SetIo(ZibKx_Stream* stream, const ZibKx_TcpStream_Io* io)
{
    ZibKx_TcpStream* s = StateOf(stream);
    if (s != NULL) {
        /* A null table restores the platform calls. */
        s->Io = io != NULL ? io : &g_platformIo;
    }
}

void ZibKx_TcpStream_SetSink(ZibKx_Stream* stream, ZibKx_TcpStream_PfnSink sink, ZibKx_Handle data)
{
    ZibKx_TcpStream* s = StateOf(stream);
    /* Only output streams take a sink; clearing the sink clears its data as well. */
    if (s != NULL && s->Signature == ZIBKX_TCPSTREAM_OUTPUT_SIGNATURE) {
        s->Sink = sink;
        s->SinkData = sink != NULL ? data : NULL;
    }
}

/* The state of `stream` when `member` is the record's own and the stream is
 * of `signature` (0: either kind). */
#define TCP_STATE(stream, member, function, signature)                                            \
    ((stream) != NULL && (stream)->member == (function) && StateOf(stream) != NULL &&             \
             ((signature) == 0 || ((ZibKx_TcpStream*)(stream)->Handle)->Signature == (signature)) \
         ? (ZibKx_TcpStream*)(stream)->Handle                                                     \
         : NULL)

static ZibKx_StatusCode NewStream(ZibKx_Socket socket, ZibKx_UInt32 signature, ZibKx_UInt32 bufferSize,
                                  ZibKx_Stream** stream, TcpStreamBlock** block)
{
    /* *stream is set to null before any other check, so the caller's pointer is null on every
       failure after this one. */
    if (stream == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *stream = NULL;
    /* The buffer must at least hold a header. */
    if (bufferSize < ZIBKX_TCP_HEADER_SIZE) {
        return ZibKx_BadInvalidArgument;
    }
    TcpStreamBlock* b = (TcpStreamBlock*)ZibKx_Memory_Alloc(sizeof(TcpStreamBlock));
    if (b == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    /* Zeroing leaves the buffer without data, the stream not closed, ReceiveState 0 and no sink or
       disconnect callback. */
    memset(b, 0, sizeof(*b));
    ZibKx_Stream* r = &b->Record;
    ZibKx_TcpStream* s = &b->State;
    s->Signature = signature;
    s->Socket = socket;
    s->Io = &g_platformIo;
    s->BufferSize = bufferSize;
    r->Handle = s;
    r->GetPosition = TcpStream_GetPosition;
    r->SetPosition = TcpStream_SetPosition;
    r->GetChunkSize = TcpStream_GetChunkSize;
    r->DetachBuffer = TcpStream_DetachBuffer;
    r->AttachBuffer = TcpStream_AttachBuffer;
    r->Close = TcpStream_Close;
    r->Delete = TcpStream_Delete;
    /* An input record gets only Read, an output record only Write and Flush; the other member of
       each pair stays null from the memset. */
    if (signature == ZIBKX_TCPSTREAM_INPUT_SIGNATURE) {
        r->Type = ZibKx_StreamType_Input;
        r->Read = TcpStream_Read;
    } else {
        r->Type = ZibKx_StreamType_Output;
        r->Write = TcpStream_Write;
        r->Flush = TcpStream_Flush;
    }
    *block = b;
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_TcpStream_CreateInput(ZibKx_Socket socket, ZibKx_UInt32 bufferSize, ZibKx_Stream** stream)
{
    /* No buffer is allocated here: DataReady allocates one when the first read event arrives. */
    TcpStreamBlock* b = NULL;
    ZibKx_StatusCode status = NewStream(socket, ZIBKX_TCPSTREAM_INPUT_SIGNATURE, bufferSize, stream, &b);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    /* The type stays Invalid until CheckHeader parses a header. */
    b->State.MessageType = ZibKx_TcpStream_MessageType_Invalid;
    *stream = &b->Record;
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_TcpStream_CreateOutput(ZibKx_Socket socket, ZibKx_TcpStream_MessageType messageType,
                                              ZibKx_Byte* buffer, ZibKx_UInt32 bufferSize,
                                              ZibKx_TcpStream_PfnNotifyDisconnect notify, ZibKx_Handle notifyData,
                                              ZibKx_UInt32 maxChunkCount, ZibKx_Stream** stream)
{
    const char* header = NULL;
    /* Hello, Acknowledge and Error chunks get their four letters written here; SecureChannel and
       Invalid streams start with an empty buffer, and their header comes from the caller's writes. */
    switch (messageType) {
    case ZibKx_TcpStream_MessageType_Hello: header = "HELF"; break;
    case ZibKx_TcpStream_MessageType_Acknowledge: header = "ACKF"; break;
    case ZibKx_TcpStream_MessageType_Error: header = "ERRF"; break;
    case ZibKx_TcpStream_MessageType_SecureChannel:
    case ZibKx_TcpStream_MessageType_Invalid: break;
    default:
        /* Any other type is refused before anything is allocated. */
        if (stream != NULL) {
            *stream = NULL;
        }
        return ZibKx_BadInvalidArgument;
    }
    TcpStreamBlock* b = NULL;
    ZibKx_StatusCode status = NewStream(socket, ZIBKX_TCPSTREAM_OUTPUT_SIGNATURE, bufferSize, stream, &b);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    ZibKx_TcpStream* s = &b->State;
    s->MessageType = messageType;
    s->NotifyDisconnect = notify;
    s->NotifyDisconnectData = notifyData;
    s->MaxChunkCount = maxChunkCount;
    ZibKx_Byte* data = buffer;
    /* A type that needs its header written at once gets a buffer now when the caller gave none; a
       SecureChannel stream without a buffer keeps Data null. */
    if (data == NULL && header != NULL) {
        data = (ZibKx_Byte*)ZibKx_Memory_Alloc(bufferSize);
        if (data == NULL) {
            /* The block is freed by hand; *stream is already null from NewStream. */
            ZibKx_Memory_Free(b);
            return ZibKx_BadOutOfMemory;
        }
    }
    /* Without a block the buffer allocates one chunk at its first write. */
    ZibKx_Buffer_Initialize(&s->Buffer, data, 0, bufferSize, bufferSize, buffer == NULL);
    /* The header is written with a size of 0; Flush fills in the size of each chunk. For example,
       a Hello stream starts with "HELF" followed by four zero bytes, and Position is then 8. */
    if (header != NULL) {
        ZibKx_Byte start[ZIBKX_TCP_HEADER_SIZE] = {0};
        memcpy(start, header, 4);
        ZibKx_Buffer_Write(&s->Buffer, start, ZIBKX_TCP_HEADER_SIZE);
    }
    *stream = &b->Record;
    return ZibKx_Good;
}

/* ------------------------------------------------------------------------ */
/* input                                                                    */
/* ------------------------------------------------------------------------ */

ZibKx_StatusCode ZibKx_TcpStream_CheckHeader(ZibKx_Stream* stream)
{
    /* CheckHeader parses only the bytes held so far and copies the parsed fields into the state
       even when the parse fails or wants more bytes. */
    ZibKx_TcpStream* s = StateOf(stream);
    if (s == NULL || s->Signature != ZIBKX_TCPSTREAM_INPUT_SIGNATURE) {
        return ZibKx_BadInvalidArgument;
    }
    ZibKx_TcpStream_Header header;
    ZibKx_StatusCode status = ZibKx_TcpStream_ParseHeader(s->Buffer.Data, s->Buffer.EndOfData, &header);
    /* ReceiveState becomes 1 once any header byte is held. */
    if (s->Buffer.EndOfData > 0) {
        s->ReceiveState = 1;
    }
    s->MessageType = header.MessageType;
    s->IsFinal = header.IsFinal;
    s->IsAbort = header.IsAbort;
    s->MessageSize = header.MessageSize;
    return status;
}

/* The buffer's memory is kept for the next chunk, and the receive state goes back to 0. */
ZibKx_StatusCode ZibKx_TcpStream_ResetInput(ZibKx_Stream* stream)
{
    ZibKx_TcpStream* s = StateOf(stream);
    if (s == NULL || s->Signature != ZIBKX_TCPSTREAM_INPUT_SIGNATURE) {
        return ZibKx_BadInvalidArgument;
    }
    if (s->Buffer.Data != NULL) {
        ZibKx_Buffer_SetEmpty(&s->Buffer);
    }
    s->MessageType = ZibKx_TcpStream_MessageType_Invalid;
    s->MessageSize = 0;
    s->Closed = false;
    s->ReceiveState = 0;
    s->IsFinal = false;
    s->IsAbort = false;
    return ZibKx_Good;
}

void ZibKx_TcpStream_KeepBuffer(ZibKx_Stream* stream)
{
    ZibKx_TcpStream* s = StateOf(stream);
    if (s != NULL && s->Signature == ZIBKX_TCPSTREAM_INPUT_SIGNATURE) {
        s->KeepsBuffer = true;
    }
}

ZibKx_StatusCode ZibKx_TcpStream_ReturnBuffer(ZibKx_Stream* stream, ZibKx_Buffer* buffer)
{
    ZibKx_TcpStream* s = StateOf(stream);
    /* A buffer is taken back only while this stream has none, and only when it has the stream's
       size and owns its memory. */
    if (s == NULL || s->Signature != ZIBKX_TCPSTREAM_INPUT_SIGNATURE || !s->KeepsBuffer || s->Buffer.Data != NULL ||
        buffer == NULL || buffer->Data == NULL || buffer->Size != s->BufferSize || !buffer->FreeBuffer) {
        return ZibKx_BadInvalidArgument;
    }
    /* The stream takes ownership, and the caller's record is zeroed so that it no longer points at
       the memory. */
    s->Buffer = *buffer;
    ZibKx_Buffer_SetEmpty(&s->Buffer);
    memset(buffer, 0, sizeof(*buffer));
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_TcpStream_ReuseOutput(ZibKx_Stream* stream, ZibKx_Socket socket, ZibKx_UInt32 bufferSize,
                                             ZibKx_UInt32 maxChunkCount)
{
    ZibKx_TcpStream* s = StateOf(stream);
    if (s == NULL || s->Signature != ZIBKX_TCPSTREAM_OUTPUT_SIGNATURE ||
        s->MessageType != ZibKx_TcpStream_MessageType_SecureChannel || s->Buffer.Data != NULL ||
        bufferSize < ZIBKX_TCP_HEADER_SIZE) {
        return ZibKx_BadInvalidArgument;
    }
    s->Socket = socket;
    s->BufferSize = bufferSize;
    s->MaxChunkCount = maxChunkCount;
    s->FlushCount = 0;
    s->Closed = false;
    ZibKx_Buffer_Initialize(&s->Buffer, NULL, 0, bufferSize, bufferSize, true);
    return ZibKx_Good;
}

/* Reads at most `wanted` bytes behind the data held. */
static ZibKx_StatusCode ReadSome(ZibKx_TcpStream* s, ZibKx_UInt32 wanted, ZibKx_UInt32* got)
{
    *got = 0;
    /* New bytes land behind the data already held. */
    ZibKx_StatusCode status = s->Io->Read(s->Socket, s->Buffer.Data + s->Buffer.EndOfData, wanted, got);
    if (ZibKx_IsBad(status)) {
        /* A read event without bytes: wait for the next one. */
        return status == ZibKx_BadWouldBlock ? ZibKx_GoodCallAgain : status;
    }
    /* A read that claims more bytes than were asked for is refused. */
    if (*got > wanted) {
        return ZibKx_BadInternalError;
    }
    s->Buffer.EndOfData += *got;
    /* While a chunk is being received, Position follows EndOfData. */
    s->Buffer.Position = s->Buffer.EndOfData;
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_TcpStream_DataReady(ZibKx_Stream* stream)
{
    /* ReceiveState moves through 0 (nothing held), 1 (part of the header), 2 (header checked, body
       pending) and 3 (whole chunk held). */
    ZibKx_TcpStream* s = StateOf(stream);
    if (s == NULL || s->Signature != ZIBKX_TCPSTREAM_INPUT_SIGNATURE) {
        return ZibKx_BadInvalidArgument;
    }
    if (s->ReceiveState > 3) {
        return ZibKx_BadInternalError;
    }
    /* A complete chunk must be reset with ResetInput before more bytes are read. */
    if (s->ReceiveState == 3) {
        return ZibKx_BadInvalidState;
    }
    ZibKx_UInt32 got = 0;
    ZibKx_StatusCode status;
    /* The buffer is allocated when the first read event arrives, and again after DetachBuffer has
       given the old one away. */
    if (s->ReceiveState == 0 && s->Buffer.Data == NULL) {
        ZibKx_Byte* data = (ZibKx_Byte*)ZibKx_Memory_Alloc(s->BufferSize);
        if (data == NULL) {
            return ZibKx_BadOutOfMemory;
        }
        ZibKx_Buffer_Initialize(&s->Buffer, data, 0, s->BufferSize, s->BufferSize, true);
    }
    if (s->ReceiveState <= 1) {
        /* Header bytes held already are checked again before anything is
         * read: a header that failed its check on a borrowing reader's
         * thread, left for the socket thread, fails there too, where a read
         * for bytes that no event announces would wait for good. */
        status = s->Buffer.EndOfData > 0 ? ZibKx_TcpStream_CheckHeader(stream) : ZibKx_GoodCallAgain;
        if (ZibKx_IsBad(status)) {
            return status;
        }
        if (s->Buffer.EndOfData < ZIBKX_TCP_HEADER_SIZE) {
            /* Only the missing header bytes are asked for: with 3 held, 5 are asked for, so no
               byte of the body is read before the size is checked. */
            status = ReadSome(s, ZIBKX_TCP_HEADER_SIZE - s->Buffer.EndOfData, &got);
            if (status != ZibKx_Good) {
                return status;
            }
            status = ZibKx_TcpStream_CheckHeader(stream);
        }
        if (status != ZibKx_Good) {
            return status;
        }
        /* Refused before the body is read: EndOfData is 8 here, so the
         * comparison cannot wrap. */
        if (s->MessageSize > s->BufferSize) {
            /* A chunk larger than the buffer is refused. */
            return ZibKx_BadInvalidArgument;
        }
        s->ReceiveState = 2;
    }
    if (s->Buffer.EndOfData < s->MessageSize) {
        /* Only the rest of this chunk is asked for, so no byte of the next chunk is taken: with
           MessageSize 100 and 8 bytes held, 92 are asked for; if 50 arrive, the call returns
           GoodCallAgain and the next one asks for 42. */
        status = ReadSome(s, s->MessageSize - s->Buffer.EndOfData, &got);
        if (status != ZibKx_Good) {
            return status;
        }
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                    "ZibKx_TcpStream_DataReady: total %d bytes (%d last) of %d (w/o header) received.\n",
                    (int)s->Buffer.EndOfData, (int)got, (int)(s->MessageSize - ZIBKX_TCP_HEADER_SIZE));
        if (s->Buffer.EndOfData < s->MessageSize) {
            return ZibKx_GoodCallAgain;
        }
    }
    s->ReceiveState = 3;
    /* Position moves past the header, so Read returns only the body. */
    s->Buffer.Position = ZIBKX_TCP_HEADER_SIZE;
    return ZibKx_Good;
}

static ZibKx_StatusCode TcpStream_Read(ZibKx_Stream* stream, ZibKx_Byte* data, ZibKx_UInt32* count)
{
    ZibKx_TcpStream* s = TCP_STATE(stream, Read, TcpStream_Read, ZIBKX_TCPSTREAM_INPUT_SIGNATURE);
    if (s == NULL || count == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    if (s->Closed) {
        return ZibKx_BadInvalidState;
    }
    /* A stream whose buffer was detached reads as empty: asking for 0 bytes succeeds, and asking
       for more reports the end of the stream. */
    if (s->Buffer.Data == NULL) {
        ZibKx_UInt32 wanted = *count;
        *count = 0;
        return wanted == 0 ? ZibKx_Good : ZibKx_BadEndOfStream;
    }
    return ZibKx_Buffer_Read(&s->Buffer, data, count);
}

/* ------------------------------------------------------------------------ */
/* shared members                                                           */
/* ------------------------------------------------------------------------ */

static ZibKx_StatusCode TcpStream_GetPosition(ZibKx_Stream* stream, ZibKx_UInt32* position)
{
    ZibKx_TcpStream* s = TCP_STATE(stream, GetPosition, TcpStream_GetPosition, 0);
    if (s == NULL || position == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    if (s->Closed) {
        return ZibKx_BadInvalidState;
    }
    *position = s->Buffer.Position;
    return ZibKx_Good;
}

static ZibKx_StatusCode TcpStream_SetPosition(ZibKx_Stream* stream, ZibKx_UInt32 position)
{
    ZibKx_TcpStream* s = TCP_STATE(stream, SetPosition, TcpStream_SetPosition, 0);
    if (s == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    if (s->Closed) {
        return ZibKx_BadInvalidState;
    }
    if (s->Buffer.Data == NULL) {
        /* Without a buffer, only the start or the end-of-data mark is a valid position. */
        return position == 0 || position == ZIBKX_STREAM_END_OF_DATA ? ZibKx_Good : ZibKx_BadEndOfStream;
    }
    return ZibKx_Buffer_SetPosition(&s->Buffer, position);
}

static ZibKx_StatusCode TcpStream_GetChunkSize(ZibKx_Stream* stream, ZibKx_UInt32* size)
{
    ZibKx_TcpStream* s = TCP_STATE(stream, GetChunkSize, TcpStream_GetChunkSize, 0);
    if (s == NULL || size == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *size = s->BufferSize;
    return ZibKx_Good;
}

static ZibKx_StatusCode TcpStream_DetachBuffer(ZibKx_Stream* stream, ZibKx_Buffer* buffer)
{
    ZibKx_TcpStream* s = TCP_STATE(stream, DetachBuffer, TcpStream_DetachBuffer, 0);
    if (s == NULL || buffer == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *buffer = s->Buffer;
    memset(&s->Buffer, 0, sizeof(s->Buffer));
    ZibKx_Buffer_Initialize(&s->Buffer, NULL, 0, s->BufferSize, s->BufferSize, true);
    if (s->Signature == ZIBKX_TCPSTREAM_INPUT_SIGNATURE) {
        s->ReceiveState = 0;
        /* An input stream that has given its buffer away is closed, so Read and the position calls
           refuse it. */
        s->Closed = true;
    }
    return ZibKx_Good;
}

static ZibKx_StatusCode TcpStream_AttachBuffer(ZibKx_Stream* stream, ZibKx_Buffer* buffer)
{
    ZibKx_TcpStream* s = TCP_STATE(stream, AttachBuffer, TcpStream_AttachBuffer, 0);
    if (s == NULL || buffer == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    if (s->Signature == ZIBKX_TCPSTREAM_INPUT_SIGNATURE) {
        /* Attaching a buffer is supported only on output streams. */
        return ZibKx_BadNotSupported;
    }
    if (s->Closed) {
        return ZibKx_BadInvalidState;
    }
    ZibKx_Buffer old = s->Buffer;
    s->Buffer = *buffer;
    /* The attached buffer is positioned at its end, so later writes append to it; if that fails,
       the old buffer is restored and the caller still owns its own. */
    ZibKx_StatusCode status = ZibKx_Buffer_SetPosition(&s->Buffer, ZIBKX_BUFFER_END_OF_DATA);
    if (ZibKx_IsBad(status)) {
        s->Buffer = old;
        return status;
    }
    memset(buffer, 0, sizeof(*buffer));
    /* The old buffer is cleared only after the new one is in place. */
    ZibKx_Buffer_Clear(&old);
    return ZibKx_Good;
}

static ZibKx_StatusCode TcpStream_Close(ZibKx_Stream* stream)
{
    ZibKx_TcpStream* s = TCP_STATE(stream, Close, TcpStream_Close, 0);
    if (s == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    if (s->Closed) {
        return ZibKx_BadInvalidState;
    }
    ZibKx_StatusCode status = ZibKx_Good;
    if (s->Signature == ZIBKX_TCPSTREAM_OUTPUT_SIGNATURE) {
        /* Closing an output stream sends its last chunk, and the stream is marked closed even when
           that send fails. */
        status = TcpStream_Flush(stream, true);
    }
    s->Closed = true;
    return status;
}

/* Frees the stream and its buffer. An input stream is freed also when it was
 * not closed: leaving it would lose its memory, and no one else holds it. */
static void TcpStream_Delete(ZibKx_Stream** stream)
{
    if (stream == NULL || StateOf(*stream) == NULL) {
        return;
    }
    ZibKx_TcpStream* s = (ZibKx_TcpStream*)(*stream)->Handle;
    ZibKx_Buffer_Clear(&s->Buffer);
    s->Signature = 0;
    ZibKx_Memory_Free(*stream); /* the record opens the block */
    *stream = NULL;
}

/* ------------------------------------------------------------------------ */
/* output                                                                   */
/* ------------------------------------------------------------------------ */

/* Counts a chunk that went out and makes the buffer ready for the next. */
static ZibKx_StatusCode TcpStream_ChunkSent(ZibKx_TcpStream* s, ZibKx_Boolean hasHeader, ZibKx_Boolean last)
{
    /* FlushCount counts the chunks sent so far; Flush checks it against MaxChunkCount. */
    s->FlushCount++;
    if (last) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_TcpStream_Flush: Buffer emptied!\n");
        /* After the last chunk the buffer is emptied, header included. */
        ZibKx_Buffer_SetEmpty(&s->Buffer);
        return ZibKx_Good;
    }
    if (hasHeader) {
        /* The header stays for the next chunk of a Hello, Acknowledge or
         * Error message. */
        ZibKx_Buffer_SetEndOfData(&s->Buffer, ZIBKX_TCP_HEADER_SIZE);
        /* Writes after this point go into the body, behind the header that is kept. */
        s->Buffer.Position = ZIBKX_TCP_HEADER_SIZE;
    } else {
        ZibKx_Buffer_SetEmpty(&s->Buffer);
    }
    return ZibKx_Good;
}

static ZibKx_StatusCode TcpStream_Flush(ZibKx_Stream* stream, ZibKx_Boolean last)
{
    ZibKx_TcpStream* s = TCP_STATE(stream, Flush, TcpStream_Flush, ZIBKX_TCPSTREAM_OUTPUT_SIGNATURE);
    if (s == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    if (s->Closed) {
        return ZibKx_BadInvalidState;
    }
    /* A chunk that is not the last is refused when it would reach MaxChunkCount, which keeps room
       for a final chunk: with MaxChunkCount 3 and FlushCount 2, only a last flush goes through. */
    if (s->MaxChunkCount != 0 && !last && s->FlushCount + 1 >= s->MaxChunkCount) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR,
                    "ZibKx_TcpStream_Flush: Flush no. %u with %u max flushes and final flag %u -> Too many chunks!\n",
                    s->FlushCount + 1, s->MaxChunkCount, (unsigned)last);
        return ZibKx_BadTcpMessageTooLarge;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_TcpStream_Flush: Flush no. %u with %u max flushes and final flag %u!\n",
                s->FlushCount + 1, s->MaxChunkCount, (unsigned)last);
    /* Only Hello, Acknowledge and Error streams write their own header. */
    ZibKx_Boolean hasHeader = s->MessageType != ZibKx_TcpStream_MessageType_SecureChannel &&
                              s->MessageType != ZibKx_TcpStream_MessageType_Invalid;
    ZibKx_UInt32 length = s->Buffer.Position;
    /* Nothing is sent when the buffer is empty or missing, or when it holds only a header and this
       is not the last flush; a last flush sends even a header with no body. */
    if (length == 0 || s->Buffer.Data == NULL || (hasHeader && length <= ZIBKX_TCP_HEADER_SIZE && !last)) {
        return ZibKx_Good;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_TcpStream_Flush: Messagelength is %d!%s\n", (int)length,
                last ? " Last Call!" : "");
    if (hasHeader) {
        /* Each chunk of these types is marked final, and its size is Position, header included. */
        s->Buffer.Data[3] = 'F';
        WriteUInt32(s->Buffer.Data + 4, length);
    }
    if (s->Sink != NULL) {
        /* With a sink, the chunk goes to the sink instead of the socket; if the sink refuses it,
           the buffer and FlushCount stay unchanged. */
        ZibKx_StatusCode status = s->Sink(s->SinkData, s->Buffer.Data, length);
        if (ZibKx_IsBad(status)) {
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING, "ZibKx_TcpStream_Flush: Chunk refused: 0x%08X!\n", status);
            return status;
        }
        return TcpStream_ChunkSent(s, hasHeader, last);
    }
    /* The write may block; a short write is only traced, and the chunk is then counted as sent. */
    ZibKx_Int32 written = s->Io->Write(s->Socket, s->Buffer.Data, length, true);
    if (written < 0) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING, "ZibKx_TcpStream_Flush: Error writing to socket: 0x%08X!\n",
                    s->Io->GetLastError(s->Socket));
        /* The disconnect callback is called only when both the callback and its data are set. */
        if (s->NotifyDisconnect != NULL && s->NotifyDisconnectData != NULL) {
            s->NotifyDisconnect(s->NotifyDisconnectData);
        }
        return ZibKx_BadDisconnect;
    }
    if ((ZibKx_UInt32)written != length) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_TcpStream_Flush: Only %u bytes of %u written!\n", (unsigned)written,
                    length);
    }
    return TcpStream_ChunkSent(s, hasHeader, last);
}

static ZibKx_StatusCode TcpStream_Write(ZibKx_Stream* stream, const ZibKx_Byte* data, ZibKx_UInt32 count)
{
    ZibKx_TcpStream* s = TCP_STATE(stream, Write, TcpStream_Write, ZIBKX_TCPSTREAM_OUTPUT_SIGNATURE);
    if (s == NULL || (data == NULL && count > 0)) {
        return ZibKx_BadInvalidArgument;
    }
    if (s->Closed) {
        return ZibKx_BadInvalidState;
    }
    /* Each pass fills the buffer to BufferSize and flushes it. For example, with BufferSize 64,
       Position 60 and count 10: 4 bytes are written, the flush keeps the header so Position is 8,
       and the remaining 6 bytes then fit. A SecureChannel or Invalid stream refuses to overflow
       its buffer. */
    while (count > s->BufferSize - s->Buffer.Position) {
        if (s->MessageType == ZibKx_TcpStream_MessageType_SecureChannel ||
            s->MessageType == ZibKx_TcpStream_MessageType_Invalid) {
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR, "ERROR: automatic flush in secure channel message should not happen!");
            return ZibKx_BadEndOfStream;
        }
        ZibKx_UInt32 room = s->BufferSize - s->Buffer.Position;
        ZibKx_StatusCode status = ZibKx_Buffer_Write(&s->Buffer, data, room);
        if (ZibKx_IsBad(status)) {
            return status;
        }
        data += room;
        count -= room;
        status = TcpStream_Flush(stream, false);
        if (ZibKx_IsBad(status)) {
            return status;
        }
    }
    return ZibKx_Buffer_Write(&s->Buffer, data, count);
}
