/*
 * zibkx_tcplistener_internal.h - the TCP listener's records, shared by its
 * two source files: the socket events, handshakes, chunks and deadlines
 * (zibkx_tcplistener.c), and the flow control and the budget of what its
 * connections keep (zibkx_tcpflow.c). Private to the stack.
 */
#ifndef ZIBKX_TCPLISTENER_INTERNAL_H
#define ZIBKX_TCPLISTENER_INTERNAL_H

#include <stdatomic.h>

#include "zibkx_tcplistener.h"
#include "zibkx_tcpdeadline.h"
#include "zibkx_tcptaking.h"
#include "zibkx_tcpoutput.h"
#include "zibkx_list.h"
#include "zibkx_platformcalls.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a connection's record begins with while a reference is out. */
#define ZIBKX_TCPLISTENER_CONNECTION_SIGNATURE 0x7C0DE11Fu

typedef struct _TcpListener TcpListener;

/*
 * One client connection.
 * Invariants: Signature is ZIBKX_TCPLISTENER_CONNECTION_SIGNATURE until the last reference
 * goes; Mutex guards Socket, Connected, PendingInputStream,
 * ActiveOutputStream, Writing, Ended, the kept output (Output), what its
 * peer takes (Taking), the flow control (Flow, PeerLeft), the room watch
 * (RoomWatch, RoomTag, RoomTaken) and the writes of ArmedSeconds; SendMutex is held by a
 * thread writing a response, from BeginSendResponse to its end or abort,
 * so that responses go out whole, one after another. Neither is ever held
 * while waiting for the peer: output goes out as far as the socket takes it
 * at once, and the rest is kept (Output.Bytes within its limit, see zibkx_tcpflow.c) for the
 * socket's thread, which sends it when the peer takes more.
 * Flow.Stopped is set exactly while the socket's read event is off, and
 * only while something stops the reading (zibkx_tcptaking.h): OverRoom is
 * Output.Bytes > RoomBound, so the peer's requests wait in its socket while
 * its answers are not taken. RoomWatch is set only while Output.Bytes >
 * RoomBound and the connection is listed.
 * RefCount holds the references in its low 32 bits and, in its high 32
 * bits, those of them that requests taken up by the layer above hold (an
 * answer is owed for each): one atomic operation counts both.
 * Socket is null once closed, and Connected is false then. Socket is
 * written under Mutex, but the search of the list by socket reads it under
 * the list's lock alone, while a client's own thread may close it: so it is
 * atomic as well. ArmedSeconds is atomic, so that the socket's thread can
 * tell without the lock that no deadline runs.
 * The progress fields (ChunkBegunAt to MessageReceived) are written and
 * read on the thread that serves the connection's socket events only: the
 * listener's thread, which also makes room in a full table, or the
 * client's own thread, and then there is no table to make room in.
 * ChunkBegunAt and ChunkReceived count while PendingInputStream is set,
 * MessageBegunAt and MessageReceived while MessageOpen is;
 * PendingInputStream set implies MessageOpen.
 */
typedef struct _TcpConnection {
    ZibKx_UInt32 Signature;
    _Atomic(ZibKx_UInt64) RefCount;
    _Atomic(ZibKx_Socket) Socket;
    ZibKx_CharA PeerInfo[64];
    ZibKx_Boolean Connected;
    ZibKx_UInt32 ReceiveBufferSize;
    ZibKx_UInt32 SendBufferSize;
    TcpListener* Listener;
    ZibKx_Stream* PendingInputStream;
    ZibKx_Stream* ActiveOutputStream;
    ZibKx_Mutex Mutex;
    ZibKx_Mutex SendMutex;
    ZibKx_UInt32 MaxMessageSize;
    ZibKx_UInt32 MaxChunkCount;
    ZibKx_UInt32 ChunkCounter;
    ZibKx_String EndpointUrl;
    ZibKx_UInt32 ProtocolVersion;
    ZibKx_Boolean Writing;        /* a response is being written (BeginSendResponse to its end or abort) */
    ZibKx_Boolean Ended;          /* its output could not be kept: shut down for its socket's thread to drop */
    ZibKx_TcpOutput Output;       /* output kept for the socket */
    ZibKx_UInt32 RoomBound;       /* kept output above this stops reading: a send buffer */
    ZibKx_UInt32 PeakOwed;        /* most answers owed at a keep since the kept output began */
    ZibKx_TcpReading Flow;        /* why its socket is not read, and since when */
    ZibKx_TcpTaking Taking;       /* what its peer has taken of what was written, measured at its socket */
    ZibKx_UInt32 PeerEndedAt;     /* its peer ended its sending (Flow.Ended): then, or when kept output last went */
    ZibKx_Boolean PeerLeft;       /* its peer closed (told while not read), bytes unread: held, PeerEndedAt runs */
    atomic_bool EndRead;          /* Flow.Ended, readable without the Mutex: a request's end wakes the judgement */
    ZibKx_Boolean RoomWatch;      /* the layer above waits for room: the write events report */
    ZibKx_UInt32 RoomTag;         /* what the reports carry */
    ZibKx_UInt32 RoomTaken;       /* bytes the peer took since the last report */
    atomic_uint ArmedSeconds;     /* the socket's idle limit as last set (0: none) */
    ZibKx_UInt32 ChunkBegunAt;    /* tick of the unfinished chunk's first byte */
    ZibKx_UInt32 MessageBegunAt;  /* tick of the unfinished message's first byte */
    ZibKx_Boolean MessageOpen;    /* a message has begun and not ended */
    ZibKx_UInt32 LastMessageAt;   /* tick of the last message that ended (the HEL at first) */
    ZibKx_UInt32 ChunkReceived;   /* bytes of the unfinished chunk so far */
    ZibKx_UInt32 MessageReceived; /* bytes of the unfinished message's complete chunks */
} TcpConnection;

/* The listener. The record comes first, so a ZibKx_Listener* is the object.
 * Mutex guards Open and Close (ListenSocket, SocketManager, callback). */
struct _TcpListener {
    ZibKx_Listener Record;
    ZibKx_UInt32 Sanity;
    ZibKx_Mutex Mutex;
    ZibKx_Socket ListenSocket;
    ZibKx_SocketManager SocketManager;
    ZibKx_Listener_PfnNotify Callback;
    void* CallbackData;
    ZibKx_UInt32 DefaultBufferSize;
    ZibKx_UInt32 MaxMessageLength;
    ZibKx_UInt32 MaxChunkCount;
    ZibKx_Boolean ClientThreads;
    ZibKx_Boolean BindUrlHost; /* listen on the URL's host only */
    atomic_bool ShuttingDown;
    ZibKx_List* PendingInputStreams;        /* TCP input streams of sockets without a connection */
    ZibKx_List* Accepted;                   /* thread per client: accepted sockets no connection owns yet */
    ZibKx_UInt32 Gate;                      /* index of the listener's gate, while listening */
    ZibKx_List* Connections;                /* TcpConnection*, each holding the list's reference */
    ZibKx_UInt32 ChunkTimeout;              /* ms: a HEL's deadline from the accept, a chunk's from its first byte */
    ZibKx_UInt32 MessageTimeout;            /* ms: a message's deadline from its first byte */
    ZibKx_TcpRate Rate;                     /* what a HEL, chunk or message receives extends its deadline */
    ZibKx_UInt32 SendTimeout;               /* ms: how long kept output may stand still */
    _Atomic(ZibKx_UInt64) KeptTotal;        /* bytes all connections keep */
    ZibKx_TcpShedLimits Limits;             /* of what all connections keep together: budget, line, ceiling */
    atomic_uint BudgetLookedAt;             /* tick the budget was last enforced past it */
    atomic_uint LineRetryAt;                /* tick a look past the line last found nothing more to close */
    ZibKx_List* Handshakes;                 /* Handshake*: accepted sockets whose HEL has not completed, oldest first */
    ZibKx_TcpListener_PfnRoom RoomCallback; /* set before Open: room reports of watched connections */
    void* RoomData;
};

/* The connection behind a handle (an event's `connection`), or null when it
 * is none. */
static inline TcpConnection* ZibKx_TcpListener_ConnectionOf(ZibKx_Handle handle)
{
    TcpConnection* connection = (TcpConnection*)handle;
    return connection != NULL && connection->Signature == ZIBKX_TCPLISTENER_CONNECTION_SIGNATURE ? connection : NULL;
}

/* Answers owed: requests the layer above took up and has not ended. */
static inline ZibKx_UInt32 ZibKx_TcpListener_AnswersOwed(TcpConnection* connection)
{
    return (ZibKx_UInt32)(atomic_load_explicit(&connection->RefCount, memory_order_relaxed) >> 32);
}

/* Whether the connection has gone for the layer above: closed, or ended by
 * a writer for its socket's thread to drop. With the Mutex held. */
static inline ZibKx_Boolean ZibKx_TcpListener_Gone(const TcpConnection* connection)
{
    return connection->Socket == NULL || !connection->Connected || connection->Ended;
}

/* Sets the socket's idle limit for a deadline `remaining` ms away (or
 * none), when it differs from `*armed`, the limit set last. A connection's
 * is set with its Mutex held. */
void ZibKx_TcpListener_ArmSocket(ZibKx_Socket socket, atomic_uint* armed, ZibKx_UInt32 remaining);

/* ---- flow control and the budget (zibkx_tcpflow.c) ------------------------ */

/* A room report of a watched connection, made under its Mutex and told
 * after it was let go of (ZibKx_TcpFlow_TellRoom). */
typedef struct {
    ZibKx_Boolean Due;
    ZibKx_UInt32 Tag;
    ZibKx_UInt32 Taken;
    ZibKx_Boolean Room;
} ZibKx_TcpRoomReport;

/* The peer took `taken` bytes of the kept output, or the connection ends
 * (`gone`): a watched connection reports them, and the report with room is
 * its last. With the Mutex held. */
void ZibKx_TcpFlow_ReportRoom(TcpConnection* connection, ZibKx_UInt32 taken, ZibKx_Boolean gone,
                              ZibKx_TcpRoomReport* report);

/* Tells the layer above what ReportRoom made, holding no lock of the
 * listener's. */
void ZibKx_TcpFlow_TellRoom(TcpListener* listener, const ZibKx_TcpRoomReport* report);

/* Turns the socket's reading off or on as the flow control wants it now,
 * from whichever thread changed a reason. With the Mutex held. */
void ZibKx_TcpFlow_Settle(TcpConnection* connection, ZibKx_UInt32 now);

/* Frees the kept output and takes it off the listener's total. With the
 * Mutex held. */
void ZibKx_TcpFlow_Discard(TcpConnection* connection);

/* Writes `length` bytes (more than 0) of the connection's output: what its
 * socket takes at once, when nothing is kept before them, and the rest is
 * kept behind what is kept already, and past the line its reading stops;
 * `*overBudget` tells whether keeping it passed the listener's ceiling or
 * line, or its budget when that is due to be looked at
 * (ZibKx_TcpFlow_EnforceBudget is the writer's then). With the Mutex held,
 * on the writer's thread, the socket open. Good. BadDisconnect: the socket
 * failed (its thread finds that).
 * BadTcpServerTooBusy: above the connection's limit, BadOutOfMemory: no
 * memory to keep it; in both the connection ended (it is shut down for its
 * socket's thread to drop). */
ZibKx_StatusCode ZibKx_TcpFlow_Write(TcpConnection* connection, const ZibKx_Byte* data, ZibKx_UInt32 length,
                                     ZibKx_Boolean* overBudget);

/* What a write event did with the kept output. */
typedef struct {
    ZibKx_Boolean Failed;  /* the socket failed: the connection is lost */
    ZibKx_Boolean Emptied; /* all went out: the send deadline ends */
    ZibKx_Boolean Resumed; /* reading resumed */
} ZibKx_TcpSent;

/* The socket takes bytes again: sends the kept output as far as it takes
 * it, and once it is back within the room bound, and gone or the total back
 * within the line, resumes the reading (when nothing else holds it). Takes
 * and lets go of the Mutex; a watch's report is left in `report`. On the
 * socket's thread. */
ZibKx_TcpSent ZibKx_TcpFlow_SendKept(TcpConnection* connection, ZibKx_UInt32 now, ZibKx_TcpRoomReport* report);

/* What the socket's thread found of a connection's kept output. */
typedef struct {
    ZibKx_Boolean Stuck;   /* nothing left its socket for the send timeout, and its peer is behind the minimum rate */
    ZibKx_Boolean Enforce; /* the budget is passed and this thread is to enforce it (EnforceBudget) */
} ZibKx_TcpJudgement;

/* Looks at the connection's kept output at `now`: offers it to its socket
 * (the system tells of room only once much of the socket's buffer is
 * free), measures what its peer took, and brings *remaining forward to
 * when it is to be looked at again (its send deadline, the moment it is
 * judged for the budget, and each second while the budget is passed). What
 * its socket took makes `report` for a watch. Nothing when no output is
 * kept. On the socket's thread, with the Mutex held. */
ZibKx_TcpJudgement ZibKx_TcpFlow_JudgeOutput(TcpConnection* connection, ZibKx_UInt32 now, ZibKx_UInt32* remaining,
                                             ZibKx_TcpRoomReport* report);

/* Whether the connection's peer takes its kept output, as far as its
 * socket showed at the last look (false with none kept): it is taking it
 * this moment, or was seen taking after its first moments and that still
 * pays for the time (ZibKx_TcpTaking_Served); what only filled its window
 * shows nothing. With the Mutex held. */
ZibKx_Boolean ZibKx_TcpFlow_Taking(TcpConnection* connection, ZibKx_UInt32 now);

/* Looks at every connection with kept output at `now`: what its peer took
 * is measured at its socket, with the list's lock let go, so that a choice
 * made under that lock afterwards (ZibKx_TcpFlow_Taking) asks the system
 * nothing. Holding no connection's Mutex. */
void ZibKx_TcpFlow_MeasureKept(TcpListener* listener, ZibKx_UInt32 now);

/*
 * The budget, the line and the ceiling of what all connections keep
 * together (see ZibKx_TcpTaking_ChooseShed): past them, the connections
 * that rule chooses are closed, each only if its output is still the one
 * it was chosen for; past the line, those that keep output are not read
 * meanwhile, and one that keeps nothing is read on. Each connection with
 * kept output is measured at its socket with the list's lock let go, and
 * closed with it let go. On the writer's thread that passed it, or on a
 * socket's thread whose look found it passed; holding no connection's
 * Mutex (the list's lock comes before one).
 */
void ZibKx_TcpFlow_EnforceBudget(TcpListener* listener);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_TCPLISTENER_INTERNAL_H */
