/*
 * zibkx_transport.h - the records of operations through which the transport
 * layers meet: the stream, the client connection and the server listener.
 *
 * A record holds a handle to the implementation's state followed by function
 * members; callers never see the implementation. They call the members
 * through the checked functions below: a null record or a null member gives
 * BadInvalidArgument without calling anything; otherwise every argument is
 * passed on unchanged and the member's result is returned.
 *
 * Implementations check on entry that the handle carries their signature
 * (and mostly that the record's member is their own) and answer
 * BadInvalidArgument otherwise. Signatures of the implementations:
 */
#ifndef ZIBKX_TRANSPORT_H
#define ZIBKX_TRANSPORT_H

#include "zibkx_builtintypes.h"
#include "zibkx_buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZIBKX_TCPSTREAM_INPUT_SIGNATURE  0x5B5941A6u
#define ZIBKX_TCPSTREAM_OUTPUT_SIGNATURE 0x5B5941A2u
#define ZIBKX_SECURESTREAM_SIGNATURE     0x725BED4Fu
#define ZIBKX_TCPCONNECTION_SIGNATURE    0x4FCC07CBu
#define ZIBKX_SECURECONNECTION_SIGNATURE 0x02348936u
#define ZIBKX_TCPLISTENER_SIGNATURE      0xE339EF96u
#define ZIBKX_SECURELISTENER_SIGNATURE   0xA0A40F79u

/* ---- stream ---------------------------------------------------------------- */

typedef enum {
    ZibKx_StreamType_Input = 1,
    ZibKx_StreamType_Output = 2
} ZibKx_StreamType;

/* SetPosition target meaning "the end of the data". */
#define ZIBKX_STREAM_END_OF_DATA 0xFFFFFFFFu

struct _ZibKx_Stream;

typedef ZibKx_StatusCode (*ZibKx_Stream_PfnGetPosition)(struct _ZibKx_Stream* stream, ZibKx_UInt32* position);
typedef ZibKx_StatusCode (*ZibKx_Stream_PfnSetPosition)(struct _ZibKx_Stream* stream, ZibKx_UInt32 position);
typedef ZibKx_StatusCode (*ZibKx_Stream_PfnGetChunkSize)(struct _ZibKx_Stream* stream, ZibKx_UInt32* size);
typedef ZibKx_StatusCode (*ZibKx_Stream_PfnDetachBuffer)(struct _ZibKx_Stream* stream, ZibKx_Buffer* buffer);
typedef ZibKx_StatusCode (*ZibKx_Stream_PfnAttachBuffer)(struct _ZibKx_Stream* stream, ZibKx_Buffer* buffer);
typedef ZibKx_StatusCode (*ZibKx_Stream_PfnClose)(struct _ZibKx_Stream* stream);
typedef void (*ZibKx_Stream_PfnDelete)(struct _ZibKx_Stream** stream);
typedef ZibKx_StatusCode (*ZibKx_Stream_PfnRead)(struct _ZibKx_Stream* stream, ZibKx_Byte* data, ZibKx_UInt32* count);
typedef ZibKx_StatusCode (*ZibKx_Stream_PfnWrite)(struct _ZibKx_Stream* stream, const ZibKx_Byte* data,
                                                  ZibKx_UInt32 count);
typedef ZibKx_StatusCode (*ZibKx_Stream_PfnFlush)(struct _ZibKx_Stream* stream, ZibKx_Boolean last);

/*
 * One record per stream, allocated by the implementation's create operation
 * and freed by its Delete. Input streams fill Read and leave Write and Flush
 * null; output streams fill Write and Flush and leave Read null.
 */
typedef struct _ZibKx_Stream {
    ZibKx_UInt32 Type;                         /* ZibKx_StreamType */
    ZibKx_Handle Handle;                       /* the implementation's state */
    ZibKx_Stream_PfnGetPosition GetPosition;   /* read or write position */
    ZibKx_Stream_PfnSetPosition SetPosition;   /* ZIBKX_STREAM_END_OF_DATA = end */
    ZibKx_Stream_PfnGetChunkSize GetChunkSize; /* chunk buffer size, or room left in the chunk */
    ZibKx_Stream_PfnDetachBuffer DetachBuffer; /* hands the current buffer (and its data) to the caller */
    ZibKx_Stream_PfnAttachBuffer AttachBuffer; /* output: continue in the caller's buffer; input: BadNotSupported */
    ZibKx_Stream_PfnClose Close;               /* output: sends the last chunk; then marks closed */
    ZibKx_Stream_PfnDelete Delete;             /* frees the stream, nulls the caller's pointer */
    ZibKx_Stream_PfnRead Read;                 /* input streams */
    ZibKx_Stream_PfnWrite Write;               /* output streams */
    ZibKx_Stream_PfnFlush Flush;               /* output streams; last = final chunk */
} ZibKx_Stream;

/* Checked calls. BadInvalidArgument: null stream or member; otherwise the
 * member's result. */
ZibKx_StatusCode ZibKx_Stream_GetPosition(ZibKx_Stream* stream, ZibKx_UInt32* position);
ZibKx_StatusCode ZibKx_Stream_SetPosition(ZibKx_Stream* stream, ZibKx_UInt32 position);
ZibKx_StatusCode ZibKx_Stream_GetChunkSize(ZibKx_Stream* stream, ZibKx_UInt32* size);
ZibKx_StatusCode ZibKx_Stream_DetachBuffer(ZibKx_Stream* stream, ZibKx_Buffer* buffer);
ZibKx_StatusCode ZibKx_Stream_AttachBuffer(ZibKx_Stream* stream, ZibKx_Buffer* buffer);
ZibKx_StatusCode ZibKx_Stream_Close(ZibKx_Stream* stream);
ZibKx_StatusCode ZibKx_Stream_Read(ZibKx_Stream* stream, ZibKx_Byte* data, ZibKx_UInt32* count);
ZibKx_StatusCode ZibKx_Stream_Write(ZibKx_Stream* stream, const ZibKx_Byte* data, ZibKx_UInt32 count);
ZibKx_StatusCode ZibKx_Stream_Flush(ZibKx_Stream* stream, ZibKx_Boolean last);
/* Nothing when `stream`, *stream or its Delete member is null. */
void ZibKx_Stream_Delete(ZibKx_Stream** stream);

/* ---- client connection ---------------------------------------------------- */

/* Events a connection raises to its owner. No connection raises code 2. */
typedef enum {
    ZibKx_ConnectionEvent_Connect = 1,         /* up, or connecting failed (status) */
    ZibKx_ConnectionEvent_Disconnect = 3,      /* closed by request or lost */
    ZibKx_ConnectionEvent_Response = 4,        /* final chunk of a message (stream) */
    ZibKx_ConnectionEvent_ResponsePartial = 5, /* intermediate chunk (stream) */
    ZibKx_ConnectionEvent_ResponseAbort = 6,   /* abort chunk (stream) */
    ZibKx_ConnectionEvent_UnexpectedError = 7  /* error message or socket failure (status) */
} ZibKx_ConnectionEvent;

struct _ZibKx_Connection;
/* The security configuration handed to Connect; defined with the secure
 * connection. */
struct _ZibKx_ClientSecurityConfig;
typedef struct _ZibKx_ClientSecurityConfig ZibKx_ClientSecurityConfig;

/* Owner callback. `stream` is the address of the input stream pointer (or
 * null); the owner takes a stream over by setting *stream to null. */
typedef ZibKx_StatusCode (*ZibKx_Connection_PfnNotify)(struct _ZibKx_Connection* connection, void* callbackData,
                                                       ZibKx_ConnectionEvent event, ZibKx_Stream** stream,
                                                       ZibKx_StatusCode status);

/* Response callback of one request (EndSendRequest). `stream` is the address
 * of the response's input stream pointer, or null when the request failed. */
typedef ZibKx_StatusCode (*ZibKx_Connection_PfnOnResponse)(struct _ZibKx_Connection* connection, void* callbackData,
                                                           ZibKx_StatusCode status, ZibKx_Stream** stream);

typedef ZibKx_StatusCode (*ZibKx_Connection_PfnConnect)(struct _ZibKx_Connection* connection, const ZibKx_String* url,
                                                        ZibKx_ClientSecurityConfig* securityConfig,
                                                        ZibKx_UInt32 timeout, ZibKx_Connection_PfnNotify callback,
                                                        void* callbackData);
typedef ZibKx_StatusCode (*ZibKx_Connection_PfnDisconnect)(struct _ZibKx_Connection* connection, ZibKx_Boolean notify);
typedef ZibKx_StatusCode (*ZibKx_Connection_PfnBeginSendRequest)(struct _ZibKx_Connection* connection,
                                                                 ZibKx_Stream** stream);
typedef ZibKx_StatusCode (*ZibKx_Connection_PfnEndSendRequest)(struct _ZibKx_Connection* connection,
                                                               ZibKx_Stream** stream, ZibKx_UInt32 timeout,
                                                               ZibKx_Connection_PfnOnResponse callback,
                                                               void* callbackData);
typedef ZibKx_StatusCode (*ZibKx_Connection_PfnAbortSendRequest)(struct _ZibKx_Connection* connection,
                                                                 ZibKx_StatusCode status, const ZibKx_String* reason,
                                                                 ZibKx_Stream** stream);
typedef ZibKx_StatusCode (*ZibKx_Connection_PfnGetReceiveBufferSize)(struct _ZibKx_Connection* connection,
                                                                     ZibKx_UInt32* size);
typedef void (*ZibKx_Connection_PfnDelete)(struct _ZibKx_Connection** connection);

typedef struct _ZibKx_Connection {
    ZibKx_Handle Handle;
    ZibKx_Connection_PfnConnect Connect;
    ZibKx_Connection_PfnDisconnect Disconnect;
    ZibKx_Connection_PfnBeginSendRequest BeginSendRequest;
    ZibKx_Connection_PfnEndSendRequest EndSendRequest;
    ZibKx_Connection_PfnAbortSendRequest AbortSendRequest;
    ZibKx_Connection_PfnGetReceiveBufferSize GetReceiveBufferSize;
    ZibKx_Connection_PfnDelete Delete;
} ZibKx_Connection;

/* Checked calls. BadInvalidArgument: null connection or member; otherwise
 * the member's result. */
ZibKx_StatusCode ZibKx_Connection_Connect(ZibKx_Connection* connection, const ZibKx_String* url,
                                          ZibKx_ClientSecurityConfig* securityConfig, ZibKx_UInt32 timeout,
                                          ZibKx_Connection_PfnNotify callback, void* callbackData);
ZibKx_StatusCode ZibKx_Connection_Disconnect(ZibKx_Connection* connection, ZibKx_Boolean notify);
ZibKx_StatusCode ZibKx_Connection_BeginSendRequest(ZibKx_Connection* connection, ZibKx_Stream** stream);
ZibKx_StatusCode ZibKx_Connection_EndSendRequest(ZibKx_Connection* connection, ZibKx_Stream** stream,
                                                 ZibKx_UInt32 timeout, ZibKx_Connection_PfnOnResponse callback,
                                                 void* callbackData);
ZibKx_StatusCode ZibKx_Connection_AbortSendRequest(ZibKx_Connection* connection, ZibKx_StatusCode status,
                                                   const ZibKx_String* reason, ZibKx_Stream** stream);
ZibKx_StatusCode ZibKx_Connection_GetReceiveBufferSize(ZibKx_Connection* connection, ZibKx_UInt32* size);
/* Nothing when `connection`, *connection or its Delete member is null. */
void ZibKx_Connection_Delete(ZibKx_Connection** connection);

/* ---- a connection's work on its callers' threads ---------------------------- */

/* Called on a connection's socket thread when reading is handed back to it
 * (ZibKx_ConnectionCallerSide's GiveBack), before that thread reads on. */
typedef void (*ZibKx_Connection_PfnResume)(void* data);

/*
 * The operations a connection may offer beside its record, so that a caller
 * does on its own thread the work that would otherwise wake another thread
 * for it: a caller who waits for an answer reads the connection itself (the
 * answer then wakes that caller alone instead of the socket thread and then
 * the caller), and a caller who has sent writes what the connection holds
 * once its owner lets other senders go on.
 *
 * While a caller reads, the owner's events are raised on the caller's
 * thread. The owner may answer an event raised there with GoodCallAgain: it
 * has taken the event's stream over (when there is one) and wants the event
 * handled on the socket thread. The connection then stops reading at once;
 * bytes it has taken off the socket stay with it for the socket thread.
 *
 * The owner sees to it that one caller at a time borrows, and that reading
 * is given back; a connection's Disconnect or Delete ends a caller's wait.
 */
typedef struct _ZibKx_ConnectionCallerSide {
    /* Takes reading over from the socket thread. Good (also when it is
     * borrowed already). BadInvalidState: not connected, or the socket
     * thread reads it right now or is to read it next. BadInvalidArgument:
     * not a connection of this kind. Other failures of the platform. */
    ZibKx_StatusCode (*Borrow)(ZibKx_Connection* connection);
    /* Waits until bytes arrive, reads them and raises the owner's events
     * for the whole chunks among them on the calling thread. `wait` as the
     * platform's SocketReadBorrowed takes it: ZIBKX_SOCKET_READ_RECALLABLE
     * waits until bytes, a hang-up, a close or a recall; a limit in ms (or
     * ZIBKX_SOCKET_READ_UNBOUNDED) waits in the receive itself, which a
     * recall does not end, and returns Good with nothing read when the limit
     * passes. Good: read (call it again for more). GoodCallAgain: the owner handed
     * an event to the socket thread (give back with a resume). BadOperation-
     * Abandoned: recalled. BadDisconnect: hung up, reset or closed; or the
     * read's or chunk's other failure: nothing is raised for it, the socket
     * thread finds it once reading is given back with a resume.
     * BadInvalidState: not borrowed. BadInvalidArgument: not a connection of
     * this kind. */
    ZibKx_StatusCode (*Read)(ZibKx_Connection* connection, ZibKx_UInt32 wait);
    /* Ends the reading caller's wait, at once or at its next one, until
     * reading is given back. From any thread. */
    void (*Recall)(ZibKx_Connection* connection);
    /* Hands reading back to the socket thread. With `resume`, that thread
     * calls resume(data) before it reads on, and reads at once whether or
     * not new bytes came. */
    void (*GiveBack)(ZibKx_Connection* connection, ZibKx_Connection_PfnResume resume, void* data);
    /* Writes what the connection holds of the messages sent so far, unless
     * another thread writes right now (which then writes it too). Called by
     * a sender once it no longer keeps other senders waiting; a failed write
     * is the connection's loss, reported as any other. A connection holds
     * the chunks of a message for Flush only once its owner has called
     * Flush; before that it writes them at once. */
    void (*Flush)(ZibKx_Connection* connection);
    /* Called by the owner as it begins to disconnect, before it waits for
     * its own sending side, from any thread. From now until the next
     * Connect no write waits for room in the socket: a write the socket
     * does not take whole fails, and closes the connection. A write under
     * way right now (it may wait for a peer that stopped reading, while its
     * sender holds the owner's sending side) fails at once: the connection
     * is closed under it. Such a failure raises no event (the owner's
     * disconnect is the news); the writer's sender gets BadDisconnect. */
    void (*BeginDisconnect)(ZibKx_Connection* connection);
} ZibKx_ConnectionCallerSide;

/* ---- server listener ------------------------------------------------------- */

/* Events a listener raises to the layer above. */
typedef enum {
    ZibKx_ListenerEvent_Open = 1,             /* listen socket created */
    ZibKx_ListenerEvent_Close = 2,            /* listener closed */
    ZibKx_ListenerEvent_ConnectionOpened = 3, /* HEL accepted, ACK sent (connection) */
    ZibKx_ListenerEvent_ConnectionClosed = 4, /* connection lost (connection) */
    ZibKx_ListenerEvent_Request = 5,          /* final chunk of a request (connection, stream) */
    ZibKx_ListenerEvent_RequestPartial = 6,   /* intermediate chunk (connection, stream) */
    ZibKx_ListenerEvent_RequestAbort = 7,     /* abort chunk (connection, stream) */
    ZibKx_ListenerEvent_UnexpectedError = 8,  /* unexpected socket event */
    /* The peer ended its sending while answers are owed to it (connection):
     * the connection stays for them, and nothing more of it is read. A
     * peer that closed looks the same until something is written to it, so
     * the layer above decides whether what it owes is worth the wait. */
    ZibKx_ListenerEvent_PeerEnded = 9
} ZibKx_ListenerEvent;

struct _ZibKx_Listener;

/* Event callback. `connection` is the implementation's connection handle;
 * `stream` the address of the input stream pointer (or null): the receiver
 * takes the stream over by setting *stream to null. */
typedef ZibKx_StatusCode (*ZibKx_Listener_PfnNotify)(struct _ZibKx_Listener* listener, void* callbackData,
                                                     ZibKx_ListenerEvent event, ZibKx_Handle connection,
                                                     ZibKx_Stream** stream, ZibKx_StatusCode status);

typedef ZibKx_StatusCode (*ZibKx_Listener_PfnOpen)(struct _ZibKx_Listener* listener, const ZibKx_String* url,
                                                   ZibKx_Listener_PfnNotify callback, void* callbackData);
typedef ZibKx_StatusCode (*ZibKx_Listener_PfnClose)(struct _ZibKx_Listener* listener);
typedef ZibKx_StatusCode (*ZibKx_Listener_PfnBeginSendResponse)(struct _ZibKx_Listener* listener,
                                                                ZibKx_Handle connection, ZibKx_Stream** requestStream,
                                                                ZibKx_Stream** responseStream);
typedef ZibKx_StatusCode (*ZibKx_Listener_PfnEndSendResponse)(struct _ZibKx_Listener* listener, ZibKx_StatusCode status,
                                                              ZibKx_Stream** responseStream);
typedef ZibKx_StatusCode (*ZibKx_Listener_PfnAbortSendResponse)(struct _ZibKx_Listener* listener,
                                                                ZibKx_StatusCode status, const ZibKx_String* reason,
                                                                ZibKx_Stream** responseStream);
typedef ZibKx_StatusCode (*ZibKx_Listener_PfnGetReceiveBufferSize)(struct _ZibKx_Listener* listener,
                                                                   ZibKx_Handle connection, ZibKx_UInt32* size);
typedef ZibKx_StatusCode (*ZibKx_Listener_PfnCloseConnection)(struct _ZibKx_Listener* listener, ZibKx_Handle connection,
                                                              ZibKx_StatusCode status);
typedef void (*ZibKx_Listener_PfnDelete)(struct _ZibKx_Listener** listener);

typedef struct _ZibKx_Listener {
    ZibKx_Handle Handle;
    ZibKx_Listener_PfnOpen Open;
    ZibKx_Listener_PfnClose Close;
    ZibKx_Listener_PfnBeginSendResponse BeginSendResponse;
    ZibKx_Listener_PfnEndSendResponse EndSendResponse;
    ZibKx_Listener_PfnAbortSendResponse AbortSendResponse;
    ZibKx_Listener_PfnGetReceiveBufferSize GetReceiveBufferSize; /* null in the secure listener */
    ZibKx_Listener_PfnCloseConnection CloseConnection;           /* null in the secure listener; a Bad
                                                                    status sends an error message first */
    ZibKx_Listener_PfnDelete Delete;
} ZibKx_Listener;

/* Checked calls. BadInvalidArgument: null listener or member, and for Open a
 * null callback; otherwise the member's result. */
ZibKx_StatusCode ZibKx_Listener_Open(ZibKx_Listener* listener, const ZibKx_String* url,
                                     ZibKx_Listener_PfnNotify callback, void* callbackData);
ZibKx_StatusCode ZibKx_Listener_Close(ZibKx_Listener* listener);
ZibKx_StatusCode ZibKx_Listener_BeginSendResponse(ZibKx_Listener* listener, ZibKx_Handle connection,
                                                  ZibKx_Stream** requestStream, ZibKx_Stream** responseStream);
ZibKx_StatusCode ZibKx_Listener_EndSendResponse(ZibKx_Listener* listener, ZibKx_StatusCode status,
                                                ZibKx_Stream** responseStream);
ZibKx_StatusCode ZibKx_Listener_AbortSendResponse(ZibKx_Listener* listener, ZibKx_StatusCode status,
                                                  const ZibKx_String* reason, ZibKx_Stream** responseStream);
ZibKx_StatusCode ZibKx_Listener_GetReceiveBufferSize(ZibKx_Listener* listener, ZibKx_Handle connection,
                                                     ZibKx_UInt32* size);
ZibKx_StatusCode ZibKx_Listener_CloseConnection(ZibKx_Listener* listener, ZibKx_Handle connection,
                                                ZibKx_StatusCode status);
/* Nothing when `listener`, *listener or its Delete member is null. */
void ZibKx_Listener_Delete(ZibKx_Listener** listener);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_TRANSPORT_H */
