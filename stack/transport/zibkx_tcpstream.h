/*
 * zibkx_tcpstream.h - the chunks of the binary TCP transport and the TCP
 * stream that reads and writes them on one socket. Used by the client TCP
 * connection, the TCP listener and the secure stream; not installed.
 *
 * Every chunk opens with an 8-byte header: three letters of message type
 * ("HEL", "ACK", "ERR", "MSG", "OPN", "CLO"), one letter of chunk type ("F"
 * final, "C" intermediate, "A" abort) and the UInt32 MessageSize of the whole
 * chunk, header included, little-endian.
 *
 * An input stream lives for one chunk: DataReady reads it from the socket
 * into its buffer (header included) and checks the header; then the owner
 * reads it or takes the buffer with DetachBuffer. An output stream lives for
 * one message: Write fills the chunk, Flush sends it (patching the size of
 * Hello, Acknowledge and Error chunks; secure channel chunks come complete
 * from the secure stream through AttachBuffer).
 */
#ifndef ZIBKX_TCPSTREAM_H
#define ZIBKX_TCPSTREAM_H

#include "zibkx_platform.h"
#include "zibkx_transport.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZIBKX_TCP_HEADER_SIZE 8u

/* Message types of a TCP stream. */
typedef enum {
    ZibKx_TcpStream_MessageType_Invalid = 0,
    ZibKx_TcpStream_MessageType_Unknown = 1,
    ZibKx_TcpStream_MessageType_Hello = 2,
    ZibKx_TcpStream_MessageType_Acknowledge = 3,
    ZibKx_TcpStream_MessageType_Error = 4,
    ZibKx_TcpStream_MessageType_SecureChannel = 5 /* MSG, OPN or CLO */
} ZibKx_TcpStream_MessageType;

/* What a header says. */
typedef struct _ZibKx_TcpStream_Header {
    ZibKx_TcpStream_MessageType MessageType;
    ZibKx_Boolean IsFinal;    /* "F" or "A", and every Hello, Acknowledge and Error */
    ZibKx_Boolean IsAbort;    /* "A" */
    ZibKx_UInt32 MessageSize; /* >= 8 once the whole header is there */
} ZibKx_TcpStream_Header;

/* Parses the first `count` bytes of a chunk.
 * GoodCallAgain: fewer than 8 bytes, and the letters held so far are fine.
 * BadEncodingError: a wrong letter after a known first letter ("A" must open
 *   "ACKF", "H" "HELF", "M"/"O"/"C" "MSG"/"OPN"/"CLO"); a first letter "E" is
 *   an Error message whatever follows.
 * BadDecodingError: an unknown first letter (MessageType Unknown), a chunk
 *   type of a secure channel chunk other than "F", "C" and "A", or a
 *   MessageSize below 8.
 * BadInvalidArgument: null argument. */
ZibKx_StatusCode ZibKx_TcpStream_ParseHeader(const ZibKx_Byte* bytes, ZibKx_UInt32 count,
                                             ZibKx_TcpStream_Header* header);

/* Called by a stream's owner when a write to the socket failed. */
typedef void (*ZibKx_TcpStream_PfnNotifyDisconnect)(ZibKx_Handle argument);

/* Takes each chunk an output stream sends instead of its socket, whole, in
 * order (`bytes` stay the stream's): see ZibKx_TcpStream_SetSink. Good, or
 * a Bad status that fails the Flush. */
typedef ZibKx_StatusCode (*ZibKx_TcpStream_PfnSink)(ZibKx_Handle data, const ZibKx_Byte* bytes, ZibKx_UInt32 length);

/* The socket operations a stream uses: by default the platform call table's
 * SocketRead, SocketWrite and SocketGetLastError. Tests and fuzz targets put
 * their own in place with ZibKx_TcpStream_SetIo. */
typedef struct _ZibKx_TcpStream_Io {
    ZibKx_StatusCode (*Read)(ZibKx_Socket socket, ZibKx_Byte* buffer, ZibKx_UInt32 size, ZibKx_UInt32* read);
    ZibKx_Int32 (*Write)(ZibKx_Socket socket, const ZibKx_Byte* data, ZibKx_UInt32 length, ZibKx_Boolean blocking);
    ZibKx_StatusCode (*GetLastError)(ZibKx_Socket socket);
} ZibKx_TcpStream_Io;

/*
 * The state behind a TCP stream's Handle (allocated with its record).
 * Invariants: Signature is ZIBKX_TCPSTREAM_INPUT_SIGNATURE or
 * ZIBKX_TCPSTREAM_OUTPUT_SIGNATURE; Buffer.EndOfData <= BufferSize;
 * ReceiveState <= 3; MessageSize >= 8 from ReceiveState 2 on, and then
 * MessageSize <= BufferSize.
 */
typedef struct _ZibKx_TcpStream {
    ZibKx_UInt32 Signature;
    ZibKx_TcpStream_MessageType MessageType;
    ZibKx_UInt32 MessageSize; /* input: from the header */
    ZibKx_Socket Socket;
    const ZibKx_TcpStream_Io* Io;
    ZibKx_Boolean Closed;
    /* Input: 0 nothing read, 1 header incomplete, 2 body incomplete,
     * 3 chunk complete. */
    ZibKx_UInt32 ReceiveState;
    ZibKx_UInt32 BufferSize;    /* chunk size given at creation */
    ZibKx_Buffer Buffer;        /* the chunk; no data after DetachBuffer */
    ZibKx_UInt32 FlushCount;    /* output: chunks written */
    ZibKx_UInt32 MaxChunkCount; /* output: 0 = no limit */
    ZibKx_TcpStream_PfnNotifyDisconnect NotifyDisconnect;
    ZibKx_Handle NotifyDisconnectData;
    ZibKx_TcpStream_PfnSink Sink; /* output: null, or where the chunks go instead of the socket */
    ZibKx_Handle SinkData;
    ZibKx_Boolean IsFinal; /* input */
    ZibKx_Boolean IsAbort; /* input */
    /* Input: its owner reads chunk after chunk with it (ResetInput), so a
     * small chunk is better copied out than its block taken over. */
    ZibKx_Boolean KeepsBuffer;
} ZibKx_TcpStream;

/* An input stream on `socket` for chunks of at most `bufferSize` bytes; the
 * chunk buffer is allocated at the first DataReady.
 * BadInvalidArgument: null out or a buffer size below 8. BadOutOfMemory. */
ZibKx_StatusCode ZibKx_TcpStream_CreateInput(ZibKx_Socket socket, ZibKx_UInt32 bufferSize, ZibKx_Stream** stream);

/* An output stream on `socket` of `messageType` with chunks of `bufferSize`
 * bytes. With `buffer` (bufferSize bytes) the stream writes into it without
 * owning it; without, it owns a buffer of its own (a secure channel stream
 * allocates it only when written to, since the secure stream attaches its
 * own chunks). Hello, Acknowledge and Error streams start with their header
 * ("HELF", "ACKF", "ERRF" and a size that Flush fills in); secure channel
 * streams (and type Invalid) start empty. `notify` is called with
 * `notifyData` when a socket write fails (both must be set). `maxChunkCount`
 * bounds the chunks of the message (0 = none).
 * BadInvalidArgument: null out, another message type, a buffer size below 8.
 * BadOutOfMemory. */
ZibKx_StatusCode ZibKx_TcpStream_CreateOutput(ZibKx_Socket socket, ZibKx_TcpStream_MessageType messageType,
                                              ZibKx_Byte* buffer, ZibKx_UInt32 bufferSize,
                                              ZibKx_TcpStream_PfnNotifyDisconnect notify, ZibKx_Handle notifyData,
                                              ZibKx_UInt32 maxChunkCount, ZibKx_Stream** stream);

/* Reads what the socket holds towards the current chunk (call it on every
 * read event). Good: the chunk is complete, the position stands behind its
 * header. GoodCallAgain: more bytes are needed.
 * Header failures as ZibKx_TcpStream_ParseHeader; BadInvalidArgument: the
 * announced chunk is larger than the buffer (refused before its body is
 * read) or not an input stream; BadInvalidState: the chunk was already
 * complete; BadOutOfMemory; socket failures (BadDisconnect,
 * BadCommunicationError) as the socket reports them. */
ZibKx_StatusCode ZibKx_TcpStream_DataReady(ZibKx_Stream* stream);

/* Makes an input stream ready for the next chunk, as a new one on the same
 * socket would be, keeping its chunk buffer if it still has one (a stream
 * whose buffer was detached allocates one at its next DataReady). Its owner
 * reads chunk after chunk without allocating a stream for each.
 * BadInvalidArgument: not an input stream. */
ZibKx_StatusCode ZibKx_TcpStream_ResetInput(ZibKx_Stream* stream);

/* Marks an input stream as read chunk after chunk by its owner (who resets
 * it with ResetInput): whoever takes a chunk may then copy a small one out
 * and give its block back (ReturnBuffer). Nothing for another stream. */
void ZibKx_TcpStream_KeepBuffer(ZibKx_Stream* stream);

/* Gives an input stream marked by KeepBuffer back the chunk buffer detached
 * from it (its contents are of no more use), for its next chunk: a reader
 * that copies a small chunk out then reads the next one without a new
 * buffer. BadInvalidArgument: not such a stream, one that holds a buffer
 * again, or a null or foreign-sized buffer (the caller keeps it then). */
ZibKx_StatusCode ZibKx_TcpStream_ReturnBuffer(ZibKx_Stream* stream, ZibKx_Buffer* buffer);

/* Makes an output stream of secure channel chunks whose message is done
 * (closed or not) ready for the next message on `socket` with chunks of
 * `bufferSize` bytes, as a new one without a block of its own would be: its
 * owner sends message after message without allocating a stream for each.
 * BadInvalidArgument: another kind of stream, or one that still holds a
 * buffer of its own. */
ZibKx_StatusCode ZibKx_TcpStream_ReuseOutput(ZibKx_Stream* stream, ZibKx_Socket socket, ZibKx_UInt32 bufferSize,
                                             ZibKx_UInt32 maxChunkCount);

/* Parses the header among the bytes held (used by DataReady): sets the
 * message type, the final and abort flags and the message size. Statuses
 * as ZibKx_TcpStream_ParseHeader. */
ZibKx_StatusCode ZibKx_TcpStream_CheckHeader(ZibKx_Stream* stream);

/* The state of a TCP stream (null for any other record). */
ZibKx_TcpStream* ZibKx_TcpStream_GetState(ZibKx_Stream* stream);

/* Replaces the socket operations of a stream (null: the platform's). */
void ZibKx_TcpStream_SetIo(ZibKx_Stream* stream, const ZibKx_TcpStream_Io* io);

/* Sends an output stream's chunks through `sink` (called with `data`)
 * instead of writing them to its socket: an owner that must never wait for
 * room on the socket (a server's) sends what the socket takes and keeps the
 * rest. A chunk the sink refuses fails the Flush with the sink's status; the
 * disconnect notification is not called then (the sink's owner knows). A
 * null sink writes to the socket again. Nothing for an input stream. */
void ZibKx_TcpStream_SetSink(ZibKx_Stream* stream, ZibKx_TcpStream_PfnSink sink, ZibKx_Handle data);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_TCPSTREAM_H */
