/* The client's TCP connection. */
#include "zibkx_tcpconnection.h"

#include <stdbool.h>
#include <string.h>

#include "zibkx_config.h"
#include "zibkx_encoder.h"
#include "zibkx_platform.h"
#include "zibkx_tcpoutput.h"
#include "zibkx_tcpstream.h"
#include "zibkx_testpoints.h"
#include "zibkx_trace.h"
#include "zibkx_platformcalls.h"

typedef struct _ZibKx_TcpConnection {
    ZibKx_UInt32 Signature;
    ZibKx_UInt32 State;
    ZibKx_Socket Socket;
    /* The owner's callback: written under Mutex by Connect, with atomic
     * stores, so that the threads that tell the owner read it without. */
    ZibKx_Connection_PfnNotify Callback;
    void* CallbackData;
    ZibKx_Mutex Mutex;
    ZibKx_Stream* InputStream;
    ZibKx_Stream* OutputStream; /* the sender's claim (atomic, see SENDING) */
    ZibKx_DateTime DisconnectTime;
    ZibKx_UInt32 ReceiveBufferSize;
    ZibKx_UInt32 SendBufferSize;
    ZibKx_UInt32 MaxMessageSize;
    ZibKx_UInt32 MaxChunkCount;
    ZibKx_UInt32 ChunkCounter;
    ZibKx_String Url;
    ZibKx_SocketManager SocketManager;
    ZibKx_UInt32 ProtocolVersion;
    ZibKx_Connection* Record;
    /* Bytes read from the socket ahead of the chunk being assembled: one
     * read takes what the socket holds, and the chunks are cut from it
     * (ReadAhead[AheadStart..AheadEnd), AheadEnd <= READ_AHEAD_SIZE). Used
     * by the socket's reader only: the socket thread, or the caller that
     * borrowed the socket (the socket manager's lock orders the hand-overs),
     * as are InputStream, KeptInput (the stream of the last chunk, kept for
     * the next), ChunkCounter, ReaderMode and Reading; the socket thread
     * resets them when a new socket connects. */
    ZibKx_Stream* KeptInput;
    ZibKx_Byte* ReadAhead;
    ZibKx_UInt32 AheadStart;
    ZibKx_UInt32 AheadEnd;
    /* Who reads: READER_SOCKET_THREAD, or a caller that borrowed the socket
     * (READER_CALLER_WAIT: its next read from the socket waits for bytes;
     * READER_CALLER: it takes only what is there). */
    ZibKx_UInt32 ReaderMode;
    ZibKx_UInt32 ReaderWait; /* how a borrowing caller's first read waits (SocketReadBorrowed) */
    /* The socket the reader reads: the one whose event the socket thread
     * handles, or the one a caller borrowed. */
    ZibKx_Socket Reading;
    /* Handed over with the socket by a caller, for the socket thread to call
     * before it reads on (guarded by Mutex). */
    ZibKx_Connection_PfnResume Resume;
    void* ResumeData;
    /* Chunks written through the output stream wait in Out, for OutSocket,
     * until a sender, once it no longer keeps the next sender waiting, writes
     * them (Flush); one thread at a time writes (Writing), the others leave
     * their chunks to it. A chunk too large to wait, or one that would make
     * Out too long, is written at once, behind what waits. Spare is the
     * writer's alone. OutMutex guards Out, OutSocket, Writing, WriterWaits,
     * WaitsForRoom and Closing; WriterDone wakes those who wait to write.
     * WaitsForRoom: the writer waits until the socket takes the rest of a
     * write. Closing: a disconnect has begun (until the next connect): no
     * write waits for room any more, so that a peer that stopped reading
     * cannot hold the disconnect up. */
    ZibKx_Mutex OutMutex;
    ZibKx_Semaphore WriterDone;
    ZibKx_Byte* Out;
    ZibKx_UInt32 OutLength;
    ZibKx_UInt32 OutCapacity;
    ZibKx_Byte* Spare;
    ZibKx_UInt32 SpareCapacity;
    ZibKx_Socket OutSocket;
    ZibKx_Boolean Writing;
    ZibKx_UInt32 WriterWaits;
    ZibKx_Boolean OwnerFlushes; /* set by the first Flush: before it, chunks are written at once */
    ZibKx_Boolean WaitsForRoom;
    ZibKx_Boolean Closing;
    /* Keep mode (ZibKx_TcpConnection_SetKeepUnsent): no write waits for room.
     * What the socket does not take at once is kept in Kept, for KeptSocket,
     * and the next writes queue behind it; the socket thread sends it on the
     * socket's write events (watched while WriteWatched). Keep is set while
     * the connection is disconnected, under Mutex and OutMutex both, so that
     * either lock reads it; Kept, KeptSocket, WriteWatched, KeptAbove (the
     * bytes kept went above UnsentBound since the last report) and the report
     * (UnsentReport, UnsentData) are guarded by OutMutex. Unsent is Kept's
     * byte count, stored with atomic stores whenever it changes, for
     * GetUnsentBytes. A connection that ends drops what is kept. KeptTotal
     * counts every byte ever kept and KeptSettled those of them sent or
     * dropped since (GetKeptTotals), under OutMutex too; a connect settles
     * whatever an earlier socket left. */
    ZibKx_Boolean Keep;
    ZibKx_TcpOutput Kept;
    ZibKx_UInt64 KeptTotal;
    ZibKx_UInt64 KeptSettled;
    ZibKx_Socket KeptSocket;
    ZibKx_Boolean WriteWatched;
    ZibKx_Boolean KeptAbove;
    ZibKx_UInt32 UnsentBound;
    ZibKx_TcpConnection_PfnUnsent UnsentReport;
    void* UnsentData;
    ZibKx_UInt32 Unsent;
    /* Read metering (ZibKx_TcpConnection_MeterReading), guarded by Mutex:
     * while Metered, the socket thread reads the socket only while Allowance
     * is above 0; at 0 it turns the socket's read event off (ReadPaused)
     * until a grant. Its read looks at them under the mutex it reads under
     * anyway, as a grant changes them, so that no grant meets a pause
     * half-made. */
    ZibKx_Boolean Metered;
    ZibKx_UInt32 Allowance;
    ZibKx_Boolean ReadPaused;
    /* The socket of the output stream's message (its sender's alone): a
     * message begun before a disconnect never goes out on the next socket. */
    ZibKx_Socket OutputSocket;
    /* The output stream of the last message, kept for the next one (the
     * claim's, see SENDING). */
    ZibKx_Stream* KeptOutput;
    /* A socket a write failed on (written under Mutex, with atomic stores, so
     * that a sender may look without it): its loss is the socket thread's to
     * report, whichever thread wrote. */
    ZibKx_Socket FailedSocket;
    /* The socket of the latest Connect, kept when it closes (written under
     * Mutex, with atomic stores): what any other socket brings belongs to
     * an earlier connect, and is told nobody, as its owner may be
     * connecting anew by then. */
    ZibKx_Socket Latest;
    /* The socket whose event the socket thread handles right now (null:
     * none): set under Mutex as it takes the event on, cleared with an
     * atomic store once it is done. EventWaiters (atomic, changed under
     * Mutex) wait on EventDone until then (AwaitEvents). */
    ZibKx_Socket Serving;
    ZibKx_UInt32 EventWaiters;
    ZibKx_Semaphore EventDone;
} ZibKx_TcpConnection;

/* The connection whose event the socket thread of this thread handles. */
static _Thread_local ZibKx_TcpConnection* t_serving = NULL;

#define OUT_CHUNK_LIMIT 16384u  /* larger chunks are written at once */
#define OUT_LIMIT       262144u /* a sender that would leave more writes */
#define OUT_WAITERS_MAX 1024u

#define READER_SOCKET_THREAD 0u
#define READER_CALLER_WAIT   1u
#define READER_CALLER        2u

#define READ_AHEAD_SIZE 65536u

static const char* const g_eventNames[] = {
    "ZIBKX_SOCKET_NO_EVENT",       "ZIBKX_SOCKET_READ_EVENT",    "ZIBKX_SOCKET_WRITE_EVENT",
    "ZIBKX_SOCKET_CLOSE_EVENT",    "ZIBKX_SOCKET_EXCEPT_EVENT",  "ZIBKX_SOCKET_TIMEOUT_EVENT",
    "ZIBKX_SOCKET_SHUTDOWN_EVENT", "ZIBKX_SOCKET_CONNECT_EVENT", "ZIBKX_SOCKET_ACCEPT_EVENT",
    "ZIBKX_SOCKET_NEED_BUFFER",    "ZIBKX_SOCKET_FREE_BUFFER"};

static const char* EventName(ZibKx_UInt32 event)
{
    if (event == 0) return g_eventNames[0];
    for (unsigned i = 0; i < 10; ++i) {
        if (event == (1u << i)) return g_eventNames[i + 1];
    }
    return "ERROR DEFAULT!";
}

static void Lock(ZibKx_TcpConnection* c)
{
    P_CALLS->MutexLock(c->Mutex);
}

static void Unlock(ZibKx_TcpConnection* c)
{
    P_CALLS->MutexUnlock(c->Mutex);
}

/* State and Socket are written under the mutex, always with release
 * stores, so that the reading and writing paths may read them without it.
 * A socket handle read so may be closed meanwhile by a disconnect on
 * another thread: every socket call on it then fails as on a closed socket
 * (the handle names that socket, not its slot). */
static void SetState(ZibKx_TcpConnection* c, ZibKx_UInt32 state)
{
    /* Sequentially consistent: HandleDisconnect's store and its look at
     * OutputStream must not be reordered (see SENDING). */
    __atomic_store_n(&c->State, state, __ATOMIC_SEQ_CST);
}

static ZibKx_UInt32 StateNow(ZibKx_TcpConnection* c)
{
    return __atomic_load_n(&c->State, __ATOMIC_ACQUIRE);
}

static void SetSocket(ZibKx_TcpConnection* c, ZibKx_Socket socket)
{
    __atomic_store_n(&c->Socket, socket, __ATOMIC_RELEASE);
}

/* The connection's socket of now. */
static ZibKx_Socket SocketOf(ZibKx_TcpConnection* c)
{
    return __atomic_load_n(&c->Socket, __ATOMIC_ACQUIRE);
}

/*
 * One message at a time: a sender claims OutputStream with a compare-and-
 * swap (SENDING while it makes its stream) and lets go of it in End or
 * Abort; whoever holds the claim owns KeptOutput and OutputSocket too. So
 * a send takes no lock. A loss of the connection while a message is being
 * written leaves the socket open for its sender (HandleDisconnect stores
 * the state, then looks at OutputStream); the sender lets go of its claim,
 * then looks at the state and closes the socket itself. Both orders are
 * sequentially consistent, so one of the two sees the other and closes.
 */
#define SENDING ((ZibKx_Stream*)(void*)&g_sendingMark)
static const int g_sendingMark = 0;

static ZibKx_Stream* OutputOf(ZibKx_TcpConnection* c)
{
    return __atomic_load_n(&c->OutputStream, __ATOMIC_SEQ_CST);
}

static void CloseSocket(ZibKx_TcpConnection* c);

/* The sender lets go of its claim; a socket lost while it wrote is closed. */
static void ReleaseOutput(ZibKx_TcpConnection* c)
{
    __atomic_store_n(&c->OutputStream, (ZibKx_Stream*)NULL, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&c->State, __ATOMIC_SEQ_CST) == ZIBKX_TCPCONNECTION_STATE_DISCONNECTED) {
        Lock(c);
        if (c->State == ZIBKX_TCPCONNECTION_STATE_DISCONNECTED && c->Socket != NULL) {
            CloseSocket(c); /* lost while the stream was being written */
        }
        Unlock(c);
    }
}

/* Stops the socket thread's reading of the connection's socket until a
 * grant (metered, the allowance used up): the server's bytes wait in the
 * socket. True when it stopped it now. Called with the mutex held. */
static ZibKx_Boolean PauseReading(ZibKx_TcpConnection* c)
{
    if (c->ReadPaused) {
        return false;
    }
    c->ReadPaused = true;
    (void)P_CALLS->SocketWatchReadable(c->Socket, false);
    return true;
}

/* Lets the socket thread read the connection's socket again (it reads what
 * waited at once). Called with the mutex held. */
static void ResumeReading(ZibKx_TcpConnection* c)
{
    if (!c->ReadPaused) {
        return;
    }
    c->ReadPaused = false;
    if (c->Socket != NULL) {
        (void)P_CALLS->SocketWatchReadable(c->Socket, true);
    }
}

/* The input streams' socket read: from the read-ahead block, refilled with
 * one read of the reader's socket when it is empty. The socket thread's read
 * does not wait, and it is made under the mutex, so that a disconnect cannot
 * close the socket in between; it reads only while its socket is the
 * connection's (a socket closed under it has nothing more to say, and the
 * slot's next socket, maybe the connection's again, is not its), and, while
 * reading is metered, only while the allowance lasts: at 0 it stops reading
 * until a grant, and finds nothing there meanwhile. A borrowing caller's
 * first read of a Read waits for bytes (a close meanwhile ends the wait),
 * later ones take what is there, metered or not; neither closes the socket
 * on a failure, which the socket thread is to find. */
static ZibKx_StatusCode AheadRead(ZibKx_Socket socket, ZibKx_Byte* buffer, ZibKx_UInt32 size, ZibKx_UInt32* read)
{
    ZibKx_TcpConnection* c = (ZibKx_TcpConnection*)socket;
    *read = 0;
    if (c->AheadStart == c->AheadEnd) {
        ZibKx_UInt32 got = 0;
        ZibKx_StatusCode status;
        c->AheadStart = c->AheadEnd = 0;
        if (c->ReaderMode == READER_SOCKET_THREAD) {
            ZibKx_Boolean paused = false;
            Lock(c);
            if (c->Reading == NULL || c->Reading != c->Socket) {
                status = ZibKx_BadDisconnect;
            } else if (c->Metered && c->Allowance == 0) {
                paused = PauseReading(c);
                status = ZibKx_BadWouldBlock;
            } else {
                status = P_CALLS->SocketRead(c->Reading, c->ReadAhead, READ_AHEAD_SIZE, &got);
                if (c->Metered && !ZibKx_IsBad(status)) {
                    c->Allowance = got < c->Allowance ? c->Allowance - got : 0;
                }
            }
            Unlock(c);
            if (paused) {
                ZibKx_TestPoint_Reach(ZibKx_TestPoint_ReadingPaused, c);
            }
        } else {
            ZibKx_Socket own = c->Reading;
            status = own == NULL
                         ? ZibKx_BadDisconnect
                         : P_CALLS->SocketReadBorrowed(
                               own, c->ReadAhead, READ_AHEAD_SIZE,
                               c->ReaderMode == READER_CALLER_WAIT ? c->ReaderWait : ZIBKX_SOCKET_READ_NO_WAIT, &got);
            ZibKx_TestPoint_Reach(ZibKx_TestPoint_BorrowedRead, c);
            c->ReaderMode = READER_CALLER;
        }
        if (ZibKx_IsBad(status)) {
            return status;
        }
        c->AheadEnd = got <= READ_AHEAD_SIZE ? got : READ_AHEAD_SIZE;
    }
    ZibKx_UInt32 available = c->AheadEnd - c->AheadStart;
    ZibKx_UInt32 n = size < available ? size : available;
    memcpy(buffer, c->ReadAhead + c->AheadStart, n);
    c->AheadStart += n;
    *read = n;
    return ZibKx_Good;
}

static void HandleDisconnect(ZibKx_TcpConnection* c, ZibKx_Socket socket);

/* Writes on `socket` outside every lock, out of keep mode. What the socket
 * does not take at once is waited for, with WaitsForRoom set, unless a
 * disconnect has begun: then the write fails. Called by the writer. */
static ZibKx_Boolean WriteOut(ZibKx_TcpConnection* c, ZibKx_Socket socket, const ZibKx_Byte* data, ZibKx_UInt32 length)
{
    if (length == 0) {
        return true;
    }
    ZibKx_Int32 sent = socket != NULL ? P_CALLS->SocketWrite(socket, data, length, false) : -1;
    if (sent < 0 || (ZibKx_UInt32)sent == length) {
        return sent >= 0;
    }
    P_CALLS->MutexLock(c->OutMutex);
    ZibKx_Boolean wait = !c->Closing;
    c->WaitsForRoom = wait;
    P_CALLS->MutexUnlock(c->OutMutex);
    if (!wait) {
        return false;
    }
    ZibKx_UInt32 rest = length - (ZibKx_UInt32)sent;
    ZibKx_Boolean written = P_CALLS->SocketWrite(socket, data + sent, rest, true) == (ZibKx_Int32)rest;
    P_CALLS->MutexLock(c->OutMutex);
    c->WaitsForRoom = false;
    P_CALLS->MutexUnlock(c->OutMutex);
    return written;
}

/* Keeps what the socket did not take of a write, behind what is kept
 * already, for the socket thread to send as the peer takes more (keep
 * mode), and has the socket's write events watched. False, nothing kept:
 * a disconnect has begun (no write waits for the peer then: the write
 * fails, and the socket is closed), the connection was lost (its loss has
 * dropped what was kept, and nobody would send it), the bytes kept belong
 * to another socket, or no memory. Called by the writer with OutMutex held. */
static ZibKx_Boolean KeepBytes(ZibKx_TcpConnection* c, ZibKx_Socket socket, const ZibKx_Byte* data, ZibKx_UInt32 length)
{
    if (c->Closing || socket == NULL || StateNow(c) == ZIBKX_TCPCONNECTION_STATE_DISCONNECTED ||
        (c->Kept.Bytes > 0 && c->KeptSocket != socket) || length > 0xFFFFFFFFu - c->Kept.Bytes ||
        ZibKx_IsBad(ZibKx_TcpOutput_Append(&c->Kept, data, length, P_CALLS->GetTickCount()))) {
        return false;
    }
    c->KeptSocket = socket;
    c->KeptTotal += length;
    if (c->Kept.Bytes > c->UnsentBound) {
        c->KeptAbove = true;
    }
    __atomic_store_n(&c->Unsent, c->Kept.Bytes, __ATOMIC_RELAXED);
    if (!c->WriteWatched) {
        c->WriteWatched = true;
        (void)P_CALLS->SocketWatchWritable(socket, true);
    }
    return true;
}

/* Writes on `socket`, in order behind what went before. Out of keep mode
 * as WriteOut does; in keep mode behind what is kept (kept too, the socket
 * is not written), or else what the socket takes at once, the rest kept: no
 * write waits for room. Called by the writer with OutMutex held; it returns
 * without it, having left it for the write itself. */
static ZibKx_Boolean WriteInOrder(ZibKx_TcpConnection* c, ZibKx_Socket socket, const ZibKx_Byte* data,
                                  ZibKx_UInt32 length)
{
    const ZibKx_Boolean keep = c->Keep;
    ZibKx_Boolean written;
    if (keep && c->Kept.Bytes > 0) {
        written = length == 0 || KeepBytes(c, socket, data, length);
        P_CALLS->MutexUnlock(c->OutMutex);
        return written;
    }
    P_CALLS->MutexUnlock(c->OutMutex);
    if (!keep) {
        return WriteOut(c, socket, data, length);
    }
    ZibKx_Int32 sent = length == 0 ? 0 : socket != NULL ? P_CALLS->SocketWrite(socket, data, length, false) : -1;
    if (sent < 0 || (ZibKx_UInt32)sent == length) {
        return sent >= 0;
    }
    P_CALLS->MutexLock(c->OutMutex);
    written = KeepBytes(c, socket, data + sent, length - (ZibKx_UInt32)sent);
    P_CALLS->MutexUnlock(c->OutMutex);
    return written;
}

/* Drops what is kept (the connection ends) and stops watching for room.
 * *report gets the owner's report when bytes were kept (else null), to be
 * called with no lock held. Called with OutMutex held. */
static void DropKept(ZibKx_TcpConnection* c, ZibKx_TcpConnection_PfnUnsent* report, void** data)
{
    *report = c->Kept.Bytes > 0 ? c->UnsentReport : NULL;
    *data = c->UnsentData;
    c->KeptSettled += c->Kept.Bytes;
    ZibKx_TcpOutput_Clear(&c->Kept);
    c->KeptAbove = false;
    __atomic_store_n(&c->Unsent, 0u, __ATOMIC_RELAXED);
    if (c->WriteWatched) {
        c->WriteWatched = false;
        (void)P_CALLS->SocketWatchWritable(c->KeptSocket, false); /* refused once it is closed */
    }
    c->KeptSocket = NULL;
}

/* The connection ends: what it kept goes, and the owner hears of it. */
static void EndKept(ZibKx_TcpConnection* c)
{
    ZibKx_TcpConnection_PfnUnsent report = NULL;
    void* data = NULL;
    P_CALLS->MutexLock(c->OutMutex);
    DropKept(c, &report, &data);
    P_CALLS->MutexUnlock(c->OutMutex);
    if (report != NULL) {
        report(data, 0);
    }
}

/* Closes `socket` if it is still the connection's, which is then
 * disconnected without an event: a disconnect under way reports it. */
static void CloseQuietly(ZibKx_TcpConnection* c, ZibKx_Socket socket)
{
    Lock(c);
    if (socket != NULL && c->Socket == socket) {
        SetState(c, ZIBKX_TCPCONNECTION_STATE_DISCONNECTED);
        CloseSocket(c);
    }
    Unlock(c);
}

/* A disconnect begins: no write waits for room from now on, and what keep
 * mode kept is dropped at once, with what waits behind it (a message cut
 * short: nothing may follow it on the socket). True when the socket is to
 * be closed at once: the writer waits for room right now, or bytes were
 * kept. The owner hears of bytes dropped. */
static ZibKx_Boolean BeginClosing(ZibKx_TcpConnection* c)
{
    ZibKx_TcpConnection_PfnUnsent report = NULL;
    void* data = NULL;
    P_CALLS->MutexLock(c->OutMutex);
    c->Closing = true;
    ZibKx_Boolean cut = c->WaitsForRoom;
    if (c->Kept.Bytes > 0) {
        DropKept(c, &report, &data);
        c->OutLength = 0;
        cut = true;
    }
    P_CALLS->MutexUnlock(c->OutMutex);
    if (report != NULL) {
        report(data, 0);
    }
    return cut;
}

/* A write on `socket` failed: the loss of the connection if that is its
 * socket of now; not if a disconnect closed it meanwhile (the connection
 * may be open again on another). The loss is left to the socket thread,
 * which reports it at its next read of the socket: the writer may be an
 * application's thread, holding its owner's send lock, where the owner's
 * callbacks must not run. A socket a write failed on is broken, so the
 * socket thread is woken at once (a borrowing reader meets the break and
 * gives the socket back). Once a disconnect has begun, the failure (a chunk
 * that found no room, partly written) closes the socket instead, and the
 * disconnect reports the end. */
static void ReportFailedWrite(ZibKx_TcpConnection* c, ZibKx_Socket socket)
{
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                "ZibKx_TcpConnection_ConnectionDisconnectCB: Connection %p is being reported as broken!\n", (void*)c);
    P_CALLS->MutexLock(c->OutMutex);
    ZibKx_Boolean closing = c->Closing;
    P_CALLS->MutexUnlock(c->OutMutex);
    if (closing) {
        CloseQuietly(c, socket);
        return;
    }
    Lock(c);
    if (socket != NULL && c->Socket == socket) {
        __atomic_store_n(&c->FailedSocket, socket, __ATOMIC_RELEASE);
    }
    Unlock(c);
}

/* Whether a write failed on the connection's socket of now. */
static ZibKx_Boolean WriteFailed(ZibKx_TcpConnection* c)
{
    ZibKx_Socket failed = __atomic_load_n(&c->FailedSocket, __ATOMIC_ACQUIRE);
    return (ZibKx_Boolean)(failed != NULL && failed == SocketOf(c));
}

/* Makes the calling thread the writer. Called with OutMutex held. */
static void BecomeWriter(ZibKx_TcpConnection* c)
{
    while (c->Writing) {
        c->WriterWaits++;
        P_CALLS->MutexUnlock(c->OutMutex);
        P_CALLS->SemaphoreWait(c->WriterDone);
        P_CALLS->MutexLock(c->OutMutex);
    }
    c->Writing = true;
}

static void StopWriting(ZibKx_TcpConnection* c)
{
    c->Writing = false;
    if (c->WriterWaits > 0) {
        P_CALLS->SemaphorePost(c->WriterDone, c->WriterWaits);
        c->WriterWaits = 0;
    }
}

/* The writer writes what waits, in order, until nothing does. Called with
 * OutMutex held, which it leaves for every write. The socket of a failed
 * write, if any, is returned for ReportFailedWrite. */
static ZibKx_Socket WriteWaiting(ZibKx_TcpConnection* c)
{
    ZibKx_Socket failed = NULL;
    while (c->OutLength > 0) {
        ZibKx_Byte* batch = c->Out;
        ZibKx_UInt32 length = c->OutLength;
        ZibKx_Socket socket = c->OutSocket;
        c->Out = c->Spare;
        c->Spare = batch;
        ZibKx_UInt32 capacity = c->OutCapacity;
        c->OutCapacity = c->SpareCapacity;
        c->SpareCapacity = capacity;
        c->OutLength = 0;
        ZibKx_Boolean written = WriteInOrder(c, socket, batch, length);
        ZibKx_TestPoint_Reach(ZibKx_TestPoint_BatchWritten, c);
        P_CALLS->MutexLock(c->OutMutex);
        if (!written) {
            failed = socket;
            if (c->OutSocket == socket) {
                c->OutLength = 0; /* its socket is lost */
            }
        }
    }
    return failed;
}

/* The output stream's write, called under the secure connection's send
 * lock: the chunk waits for the sender's Flush, behind the chunks before
 * it, unless it is too large to wait. */
static ZibKx_Int32 AheadWrite(ZibKx_Socket socket, const ZibKx_Byte* data, ZibKx_UInt32 length, ZibKx_Boolean blocking)
{
    (void)blocking;
    ZibKx_TcpConnection* c = (ZibKx_TcpConnection*)socket;
    ZibKx_Socket own = c->OutputSocket;
    if (own == NULL) {
        return -1;
    }
    P_CALLS->MutexLock(c->OutMutex);
    if (c->OutSocket != own) {
        c->OutLength = 0; /* for a socket that is gone */
        c->OutSocket = own;
    }
    if (c->OwnerFlushes && length <= OUT_CHUNK_LIMIT && c->OutLength + length <= OUT_LIMIT) {
        if (c->OutLength + length > c->OutCapacity) {
            ZibKx_UInt32 capacity = c->OutCapacity > 0 ? c->OutCapacity : 4096u;
            while (capacity < c->OutLength + length) {
                capacity *= 2u;
            }
            ZibKx_Byte* grown = (ZibKx_Byte*)ZibKx_Memory_ReAlloc(c->Out, capacity);
            if (grown != NULL) {
                c->Out = grown;
                c->OutCapacity = capacity;
            }
        }
        if (c->OutLength + length <= c->OutCapacity) {
            memcpy(c->Out + c->OutLength, data, length);
            c->OutLength += length;
            P_CALLS->MutexUnlock(c->OutMutex);
            return (ZibKx_Int32)length;
        }
    }
    /* Written now, behind what waits (no other sender appends meanwhile:
     * they wait for the send lock this caller holds). */
    BecomeWriter(c);
    ZibKx_Socket failed = WriteWaiting(c);
    ZibKx_Boolean written = false;
    if (failed == NULL) {
        written = WriteInOrder(c, own, data, length);
    } else {
        P_CALLS->MutexUnlock(c->OutMutex);
    }
    P_CALLS->MutexLock(c->OutMutex);
    StopWriting(c);
    P_CALLS->MutexUnlock(c->OutMutex);
    if (!written) {
        ReportFailedWrite(c, failed != NULL ? failed : own);
    }
    return written ? (ZibKx_Int32)length : -1;
}

/* Writes what waits, unless another thread writes right now. */
static void FlushWaiting(ZibKx_TcpConnection* c)
{
    ZibKx_Socket failed = NULL;
    P_CALLS->MutexLock(c->OutMutex);
    c->OwnerFlushes = true;
    if (!c->Writing && c->OutLength > 0) {
        c->Writing = true;
        failed = WriteWaiting(c);
        StopWriting(c);
    }
    P_CALLS->MutexUnlock(c->OutMutex);
    if (failed != NULL) {
        ReportFailedWrite(c, failed);
    }
}

/* Writes what waits before the socket closes (a closing message among it).
 * Another thread that is writing is waited for: having written its bytes,
 * it would find what waits behind them and write it on a socket closed
 * meanwhile, where it is lost. It writes at once, as a disconnect has begun
 * (Closing) and no write waits for room any more; unless it waits for room
 * already: then the close is what ends its wait, and what waits behind it
 * goes with the socket. */
static void WriteBeforeClose(ZibKx_TcpConnection* c)
{
    P_CALLS->MutexLock(c->OutMutex);
    if (!c->WaitsForRoom) {
        if (c->Writing) {
            ZibKx_TestPoint_Reach(ZibKx_TestPoint_CloseAwaitsWriter, c);
        }
        BecomeWriter(c);
        (void)WriteWaiting(c); /* a failure is the close's own business */
        StopWriting(c);
    }
    P_CALLS->MutexUnlock(c->OutMutex);
}

/* Keeps a finished output stream for the next message when none is kept
 * yet, else deletes it. Called by the sender that holds the claim. */
static void KeepOutput(ZibKx_TcpConnection* c, ZibKx_Stream** stream)
{
    if (c->KeptOutput == NULL && *stream != NULL && ZibKx_TcpStream_GetState(*stream) != NULL &&
        ZibKx_TcpStream_GetState(*stream)->Buffer.Data == NULL) {
        c->KeptOutput = *stream;
        *stream = NULL;
    }
    ZibKx_Stream_Delete(stream);
}

static ZibKx_StatusCode AheadLastError(ZibKx_Socket socket)
{
    ZibKx_Socket s = SocketOf((ZibKx_TcpConnection*)socket);
    return s != NULL ? P_CALLS->SocketGetLastError(s) : ZibKx_BadDisconnect;
}

static const ZibKx_TcpStream_Io g_aheadIo = {AheadRead, AheadWrite, AheadLastError};

static ZibKx_TcpConnection* StateOf(ZibKx_Connection* connection)
{
    if (connection == NULL || connection->Handle == NULL ||
        ((ZibKx_TcpConnection*)connection->Handle)->Signature != ZIBKX_TCPCONNECTION_SIGNATURE) {
        return NULL;
    }
    return (ZibKx_TcpConnection*)connection->Handle;
}

/* Calls the owner's callback (none before the first Connect). */
static ZibKx_StatusCode Tell(ZibKx_TcpConnection* c, ZibKx_ConnectionEvent event, ZibKx_Stream** stream,
                             ZibKx_StatusCode status)
{
    ZibKx_Connection_PfnNotify callback = __atomic_load_n(&c->Callback, __ATOMIC_ACQUIRE);
    if (callback == NULL) {
        return ZibKx_Good;
    }
    return callback(c->Record, __atomic_load_n(&c->CallbackData, __ATOMIC_ACQUIRE), event, stream, status);
}

/* Tells the owner what `socket` brought (its loss too, once it is closed),
 * unless a Connect began anew since that socket's: the owner may be waiting
 * for the new connect's answer by then, and would take the old socket's
 * news for it. */
static ZibKx_StatusCode Notify(ZibKx_TcpConnection* c, ZibKx_Socket socket, ZibKx_ConnectionEvent event,
                               ZibKx_Stream** stream, ZibKx_StatusCode status)
{
    if (socket == NULL || __atomic_load_n(&c->Latest, __ATOMIC_ACQUIRE) != socket) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_TcpConnection_Notify: event %d of an earlier socket dropped\n",
                    (int)event);
        return ZibKx_Good;
    }
    ZibKx_TestPoint_Reach(ZibKx_TestPoint_OwnerToBeTold, c);
    return Tell(c, event, stream, status);
}

static ZibKx_UInt32 ConfiguredChunkSize(void)
{
    ZibKx_Int32 size = ZibKx_ProxyStub_g_Configuration.TcpConnectionDefaultChunkSize;
    return size >= 8192 ? (ZibKx_UInt32)size : 65536u;
}

/* ------------------------------------------------------------------------ */
/* socket events                                                            */
/* ------------------------------------------------------------------------ */

static void CloseSocket(ZibKx_TcpConnection* c)
{
    if (c->Socket != NULL) {
        P_CALLS->SocketClose(c->Socket);
        SetSocket(c, NULL);
    }
    c->DisconnectTime = P_CALLS->UtcNow();
}

/* The loss of `socket`, unless it is no longer the connection's: a
 * disconnect closed it already (and reports the end), and a new connect may
 * have begun meanwhile, whose socket this loss is not. */
static void HandleDisconnect(ZibKx_TcpConnection* c, ZibKx_Socket socket)
{
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_TcpConnection_HandleDisconnect!\n");
    Lock(c);
    if (c->State == ZIBKX_TCPCONNECTION_STATE_DISCONNECTED || socket == NULL || c->Socket != socket) {
        Unlock(c);
        return;
    }
    /* The state before the look at the sender: a sender who lets go of its
     * stream meanwhile finds the state and closes (see ReleaseOutput). */
    SetState(c, ZIBKX_TCPCONNECTION_STATE_DISCONNECTED);
    if (OutputOf(c) == NULL) {
        CloseSocket(c);
    }
    Unlock(c);
    /* After the state: a writer that would keep bytes from now on finds the
     * connection lost (KeepBytes), so that nothing is kept past this. */
    EndKept(c);
    ZibKx_TestPoint_Reach(ZibKx_TestPoint_LossToBeTold, c);
    Notify(c, socket, ZibKx_ConnectionEvent_Disconnect, NULL, ZibKx_BadDisconnect);
}

static ZibKx_StatusCode ConnectHandler(ZibKx_TcpConnection* c, ZibKx_Socket socket)
{
    Lock(c);
    if (c->Socket != socket || c->State != ZIBKX_TCPCONNECTION_STATE_CONNECTING) {
        Unlock(c); /* a disconnect closed it meanwhile */
        return ZibKx_Good;
    }
    /* The socket thread is the reader now: what it kept of an earlier
     * socket goes. */
    c->ChunkCounter = 0;
    c->AheadStart = c->AheadEnd = 0;
    ZibKx_Stream_Delete(&c->InputStream);
    ZibKx_Stream* hello = NULL;
    ZibKx_StatusCode status = ZibKx_TcpStream_CreateOutput(socket, ZibKx_TcpStream_MessageType_Hello, NULL,
                                                           ConfiguredChunkSize(), NULL, NULL, c->MaxChunkCount, &hello);
    if (!ZibKx_IsBad(status)) status = ZibKx_Int32_BinaryEncode((ZibKx_Int32)c->ProtocolVersion, hello);
    if (!ZibKx_IsBad(status)) status = ZibKx_Int32_BinaryEncode((ZibKx_Int32)c->ReceiveBufferSize, hello);
    if (!ZibKx_IsBad(status)) status = ZibKx_Int32_BinaryEncode((ZibKx_Int32)c->SendBufferSize, hello);
    if (!ZibKx_IsBad(status)) status = ZibKx_Int32_BinaryEncode((ZibKx_Int32)c->MaxMessageSize, hello);
    if (!ZibKx_IsBad(status)) status = ZibKx_Int32_BinaryEncode((ZibKx_Int32)c->MaxChunkCount, hello);
    if (!ZibKx_IsBad(status)) {
        ZibKx_UInt32 length = ZibKx_String_StrLen(&c->Url);
        status = ZibKx_Int32_BinaryEncode((ZibKx_Int32)(length > 0 ? length : 0xFFFFFFFFu), hello);
        if (!ZibKx_IsBad(status) && length > 0) {
            status = ZibKx_Stream_Write(hello, (const ZibKx_Byte*)ZibKx_String_GetRawString(&c->Url), length);
        }
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "Requesting: SB:%u RB:%u\n", c->SendBufferSize, c->ReceiveBufferSize);
    if (!ZibKx_IsBad(status)) status = ZibKx_Stream_Close(hello);
    ZibKx_Stream_Delete(&hello);
    Unlock(c);
    return status;
}

static ZibKx_StatusCode ReadU32(ZibKx_Stream* s, ZibKx_UInt32* value)
{
    ZibKx_Byte b[4];
    ZibKx_UInt32 count = 4;
    ZibKx_StatusCode status = ZibKx_Stream_Read(s, b, &count);
    if (ZibKx_IsBad(status) || count != 4) {
        return ZibKx_BadDecodingError;
    }
    *value = (ZibKx_UInt32)b[0] | (ZibKx_UInt32)b[1] << 8 | (ZibKx_UInt32)b[2] << 16 | (ZibKx_UInt32)b[3] << 24;
    return ZibKx_Good;
}

static ZibKx_StatusCode ProcessAcknowledge(ZibKx_TcpConnection* c, ZibKx_Stream* stream)
{
    ZibKx_UInt32 v[5] = {0};
    ZibKx_StatusCode status = ZibKx_Good;
    for (int i = 0; i < 5 && !ZibKx_IsBad(status); ++i) {
        status = ReadU32(stream, &v[i]);
    }
    Lock(c);
    if (c->Reading != c->Socket || c->State == ZIBKX_TCPCONNECTION_STATE_DISCONNECTED) {
        /* The socket was closed under the chunk: the connection is not up. */
        Unlock(c);
        return ZibKx_Good;
    }
    if (!ZibKx_IsBad(status)) {
        c->ProtocolVersion = v[0];
        if (v[1] > c->ReceiveBufferSize || v[2] > c->SendBufferSize) {
            status = ZibKx_BadConnectionRejected;
        } else {
            c->ReceiveBufferSize = v[1];
            c->SendBufferSize = v[2];
            if (v[3] < c->MaxMessageSize) {
                c->MaxMessageSize = v[3];
            }
            /* A server's 0 (no limit) also replaces an own limit. */
            if (c->MaxChunkCount == 0 || c->MaxChunkCount >= v[4]) {
                c->MaxChunkCount = v[4];
            }
        }
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "Set:       SB:%u RB:%u\n", c->SendBufferSize, c->ReceiveBufferSize);
    }
    SetState(c, ZIBKX_TCPCONNECTION_STATE_CONNECTED);
    Unlock(c);
    return Notify(c, c->Reading, ZibKx_ConnectionEvent_Connect, NULL, status);
}

static ZibKx_StatusCode ProcessResponse(ZibKx_TcpConnection* c, ZibKx_Stream** stream)
{
    ZibKx_TcpStream* t = ZibKx_TcpStream_GetState(*stream);
    if (t->MessageType == ZibKx_TcpStream_MessageType_Error) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING, "ZibKx_TcpConnection_ProcessResponse: Error Message!\n");
        ZibKx_UInt32 error = 0;
        ZibKx_String reason;
        ZibKx_String_Initialize(&reason);
        ZibKx_StatusCode status = ReadU32(*stream, &error);
        if (!ZibKx_IsBad(status)) {
            ZibKx_Int32 limit = ZibKx_ProxyStub_g_Configuration.MaxStringLength;
            ZibKx_String_BinaryDecode(&reason, limit > 0 ? (ZibKx_UInt32)limit : 0, *stream);
        }
        Lock(c);
        ZibKx_Boolean current = c->Reading == c->Socket && c->State != ZIBKX_TCPCONNECTION_STATE_DISCONNECTED;
        if (current) {
            SetState(c, ZIBKX_TCPCONNECTION_STATE_ERROR);
        }
        Unlock(c);
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING, "ZibKx_TcpConnection_ProcessResponse: Status 0x%08x!\n", error);
        ZibKx_UInt32 length = ZibKx_String_StrLen(&reason);
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING, "ZibKx_TcpConnection_ProcessResponse: Reason %*.*s\n", (int)length,
                    (int)length, length > 0 ? ZibKx_String_GetRawString(&reason) : "");
        ZibKx_String_Clear(&reason);
        if (!current) {
            return ZibKx_Good; /* the error of a socket closed under it */
        }
        /* An error message that names no failure still ends the
         * conversation: the owner must not see it as a success. */
        if (ZibKx_IsBad(status) || !ZibKx_IsBad(error)) {
            error = ZibKx_BadCommunicationError;
        }
        return Notify(c, c->Reading, ZibKx_ConnectionEvent_UnexpectedError, NULL, error);
    }
    if (t->MessageType != ZibKx_TcpStream_MessageType_SecureChannel) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ERROR: Message Type %d cannot be handled!\n", (int)t->MessageType);
        return ZibKx_BadInternalError;
    }
    ZibKx_ConnectionEvent event;
    if (t->IsAbort) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO, "ZibKx_TcpConnection_ProcessResponse: Message aborted after %u chunks!\n",
                    c->ChunkCounter);
        c->ChunkCounter = 0;
        event = ZibKx_ConnectionEvent_ResponseAbort;
    } else if (t->IsFinal) {
        c->ChunkCounter = 0;
        event = ZibKx_ConnectionEvent_Response;
    } else {
        c->ChunkCounter++;
        event = ZibKx_ConnectionEvent_ResponsePartial;
        if (c->MaxChunkCount != 0 && c->ChunkCounter >= c->MaxChunkCount) {
            c->ChunkCounter = 0;
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING,
                        "ZibKx_TcpConnection_ProcessResponse: Chunk count limit exceeded!\n");
            return Notify(c, c->Reading, ZibKx_ConnectionEvent_Response, NULL, ZibKx_BadTcpMessageTooLarge);
        }
    }
    ZibKx_Stream_SetPosition(*stream, 0);
    return Notify(c, c->Reading, event, stream, ZibKx_Good);
}

/* One chunk towards completion; *more tells that bytes of a further chunk
 * are held already (no read event will announce them). On a borrowing
 * caller's thread, a failure leaves the chunk being read as it is (the
 * socket thread meets the failure again and reports it), and an event the
 * owner answers with GoodCallAgain ends the reading there. */
static ZibKx_StatusCode ReadChunk(ZibKx_TcpConnection* c, ZibKx_Socket socket, ZibKx_Boolean* more)
{
    *more = false;
    const ZibKx_Boolean caller = c->ReaderMode != READER_SOCKET_THREAD;
    if (c->InputStream == NULL) {
        if (c->KeptInput != NULL) {
            c->InputStream = c->KeptInput;
            c->KeptInput = NULL;
        } else {
            ZibKx_StatusCode status = ZibKx_TcpStream_CreateInput(c, ConfiguredChunkSize(), &c->InputStream);
            if (ZibKx_IsBad(status)) {
                return status;
            }
            ZibKx_TcpStream_SetIo(c->InputStream, &g_aheadIo);
            ZibKx_TcpStream_KeepBuffer(c->InputStream);
        }
    }
    ZibKx_Stream* stream = c->InputStream;
    ZibKx_StatusCode status = ZibKx_TcpStream_DataReady(stream);
    if (status == ZibKx_GoodCallAgain) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                    "ZibKx_TcpConnection_ReadEventHandler: CallAgain result for stream %p on socket %p!\n",
                    (void*)stream, socket);
        return ZibKx_Good;
    }
    if (ZibKx_IsBad(status) && caller) {
        return status;
    }
    c->InputStream = NULL;
    if (ZibKx_IsBad(status)) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                    "ZibKx_TcpConnection_ReadEventHandler: Bad (%x) status for stream %p on socket %p!\n", status,
                    (void*)stream, socket);
        ZibKx_Stream_Delete(&stream);
        HandleDisconnect(c, socket);
        return status;
    }
    ZibKx_TcpStream* t = ZibKx_TcpStream_GetState(stream);
    switch (t->MessageType) {
    case ZibKx_TcpStream_MessageType_Acknowledge:
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_TcpConnection_ReadEventHandler: MessageType ACKNOWLEDGE\n");
        status = ProcessAcknowledge(c, stream);
        break;
    case ZibKx_TcpStream_MessageType_Error:
    case ZibKx_TcpStream_MessageType_SecureChannel:
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_TcpConnection_ReadEventHandler: MessageType MESSAGE\n");
        status = ProcessResponse(c, &stream);
        break;
    default:
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_TcpConnection_ReadEventHandler: Invalid MessageType (%d)\n",
                    (int)t->MessageType);
        status = ZibKx_BadInternalError;
        break;
    }
    if (stream != NULL && c->KeptInput == NULL && !ZibKx_IsBad(ZibKx_TcpStream_ResetInput(stream))) {
        c->KeptInput = stream; /* for the next chunk (the owner left it) */
        stream = NULL;
    }
    ZibKx_Stream_Delete(&stream);
    if (caller) {
        /* What the owner made of the event is its own business, unless it
         * wants the socket thread to go on. */
        if (status == ZibKx_GoodCallAgain) {
            return ZibKx_GoodCallAgain;
        }
        status = ZibKx_Good;
    }
    /* Bytes of a socket closed under them are not read on: what follows
     * them would never come. */
    *more =
        c->AheadStart < c->AheadEnd && StateNow(c) != ZIBKX_TCPCONNECTION_STATE_DISCONNECTED && SocketOf(c) == socket;
    return status;
}

static ZibKx_StatusCode ReadHandler(ZibKx_TcpConnection* c, ZibKx_Socket socket)
{
    ZibKx_Boolean more = true;
    ZibKx_StatusCode status = ZibKx_Good;
    while (more) {
        status = ReadChunk(c, socket, &more);
    }
    return status;
}

/* Calls what a caller handed over with the socket, on the socket thread. */
static void Resume(ZibKx_TcpConnection* c)
{
    Lock(c);
    ZibKx_Connection_PfnResume resume = c->Resume;
    void* data = c->ResumeData;
    c->Resume = NULL;
    c->ResumeData = NULL;
    Unlock(c);
    if (resume != NULL) {
        resume(data);
    }
}

static ZibKx_StatusCode ExceptHandler(ZibKx_TcpConnection* c, ZibKx_Socket socket)
{
    Lock(c);
    if (c->Socket != socket) {
        Unlock(c); /* a disconnect closed it meanwhile */
        return ZibKx_Good;
    }
    if (c->State != ZIBKX_TCPCONNECTION_STATE_CONNECTING) {
        /* A hang-up of a socket not read (metered): the loss of a connection
         * that was up, as a read would have found it. */
        Unlock(c);
        HandleDisconnect(c, socket);
        return ZibKx_Good;
    }
    SetState(c, ZIBKX_TCPCONNECTION_STATE_DISCONNECTED);
    /* The platform closed a socket that failed to connect itself. */
    SetSocket(c, NULL);
    c->DisconnectTime = P_CALLS->UtcNow();
    Unlock(c);
    return Notify(c, socket, ZibKx_ConnectionEvent_UnexpectedError, NULL, ZibKx_BadCommunicationError);
}

/* Sends what is kept as far as the peer takes it now (a write event of
 * `socket`), and stops watching for room once all is out. The owner hears
 * when the bytes kept fall to its bound. A failed send is the loss of the
 * connection, reported here, on the socket thread. */
static ZibKx_Int32 SendNow(void* target, const ZibKx_Byte* data, ZibKx_UInt32 length)
{
    return P_CALLS->SocketWrite((ZibKx_Socket)target, data, length, false);
}

static void SendKept(ZibKx_TcpConnection* c, ZibKx_Socket socket)
{
    ZibKx_TcpConnection_PfnUnsent report = NULL;
    void* data = NULL;
    ZibKx_Boolean sent = true;
    P_CALLS->MutexLock(c->OutMutex);
    if (c->Kept.Bytes > 0 && c->KeptSocket == socket) {
        const ZibKx_UInt32 before = c->Kept.Bytes;
        sent = ZibKx_TcpOutput_Send(&c->Kept, SendNow, socket, P_CALLS->GetTickCount());
        c->KeptSettled += before - c->Kept.Bytes;
        __atomic_store_n(&c->Unsent, c->Kept.Bytes, __ATOMIC_RELAXED);
        if (sent && c->KeptAbove && c->Kept.Bytes <= c->UnsentBound) {
            c->KeptAbove = false;
            report = c->UnsentReport;
            data = c->UnsentData;
        }
    }
    const ZibKx_UInt32 unsent = c->Kept.Bytes;
    if (sent && unsent == 0) {
        c->WriteWatched = false;
        (void)P_CALLS->SocketWatchWritable(socket, false);
    } else if (c->KeptSocket != socket) {
        /* Nothing is kept for it: its write events would come at every pass. */
        (void)P_CALLS->SocketWatchWritable(socket, false);
    }
    P_CALLS->MutexUnlock(c->OutMutex);
    if (report != NULL) {
        report(data, unsent);
    }
    if (!sent) {
        HandleDisconnect(c, socket); /* drops what is left, and tells */
    }
}

/* The socket thread is done with its event: a caller waiting for that
 * (AwaitEvents) goes on. Its store comes before its look at the waiters,
 * as a waiter's count comes before its look at Serving: one of the two
 * sees the other. */
static void Served(ZibKx_TcpConnection* c)
{
    __atomic_store_n(&c->Serving, (ZibKx_Socket)NULL, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&c->EventWaiters, __ATOMIC_SEQ_CST) != 0) {
        Lock(c);
        ZibKx_UInt32 waiters = __atomic_load_n(&c->EventWaiters, __ATOMIC_SEQ_CST);
        if (waiters > 0) {
            __atomic_store_n(&c->EventWaiters, 0u, __ATOMIC_SEQ_CST);
            P_CALLS->SemaphorePost(c->EventDone, waiters);
        }
        Unlock(c);
    }
}

static ZibKx_StatusCode SocketCallback(ZibKx_Socket socket, ZibKx_UInt32 event, void* data, ZibKx_UInt16 port,
                                       ZibKx_Boolean flag)
{
    (void)flag;
    ZibKx_TcpConnection* c = (ZibKx_TcpConnection*)data;
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                " * ZibKx_TcpConnection_SocketCallback: Socket(%p), Port(%d), Data(%p), Event(%s)\n", socket, (int)port,
                data, EventName(event));
    ZibKx_TestPoint_Reach(ZibKx_TestPoint_SocketEventTaken, c);
    /* Only an event of the connection's socket of now is handled: the
     * socket of one that was on its way while a disconnect or a loss closed
     * it is over, and the connection may be connecting another by now,
     * which would take the old socket's end for its own. */
    Lock(c);
    ZibKx_UInt32 state = c->State;
    const ZibKx_Boolean handled = state != ZIBKX_TCPCONNECTION_STATE_DISCONNECTED && socket == c->Socket;
    if (handled) {
        __atomic_store_n(&c->Serving, socket, __ATOMIC_SEQ_CST);
    }
    Unlock(c);
    if (!handled) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                    " * ZibKx_TcpConnection_SocketCallback: Ignoring Socket(%p) Event(%s) due state %u!\n", socket,
                    EventName(event), state);
        return ZibKx_Good;
    }
    ZibKx_TcpConnection* outer = t_serving;
    t_serving = c;
    c->Reading = socket; /* the socket thread is the reader while it has events */
    ZibKx_StatusCode status = ZibKx_Good;
    switch (event) {
    case ZIBKX_SOCKET_READ_EVENT:
        Resume(c);
        status = ReadHandler(c, socket);
        if (WriteFailed(c)) {
            HandleDisconnect(c, socket); /* the socket may still read well */
        }
        break;
    case ZIBKX_SOCKET_WRITE_EVENT:
        SendKept(c, socket);
        /* The watch stays as SendKept left it: it turns it off itself, under
         * the lock a writer that keeps bytes turns it on under. */
        status = ZibKx_GoodCallAgain;
        break;
    case ZIBKX_SOCKET_EXCEPT_EVENT: status = ExceptHandler(c, socket); break;
    case ZIBKX_SOCKET_CONNECT_EVENT: status = ConnectHandler(c, socket); break;
    default: break;
    }
    t_serving = outer;
    Served(c);
    if (ZibKx_IsBad(status)) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING, "ZibKx_TcpConnection_SocketCallback: Handler returned error 0x%08X!",
                    status);
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, " * ZibKx_TcpConnection_SocketCallback: Event Handler returned.\n");
    return status;
}

/* ------------------------------------------------------------------------ */
/* members                                                                  */
/* ------------------------------------------------------------------------ */

static ZibKx_StatusCode TcpConnection_Connect(ZibKx_Connection* connection, const ZibKx_String* url,
                                              ZibKx_ClientSecurityConfig* securityConfig, ZibKx_UInt32 timeout,
                                              ZibKx_Connection_PfnNotify callback, void* callbackData)
{
    (void)securityConfig;
    (void)timeout;
    ZibKx_TcpConnection* c = StateOf(connection);
    if (c == NULL || url == NULL || callback == NULL || ZibKx_String_StrLen(url) == 0) {
        return ZibKx_BadInvalidArgument;
    }
    Lock(c);
    if (c->State != ZIBKX_TCPCONNECTION_STATE_DISCONNECTED) {
        Unlock(c);
        return ZibKx_BadInvalidState;
    }
    if (c->Socket != NULL) {
        CloseSocket(c); /* one lost while a sender still held it */
    }
    __atomic_store_n(&c->Callback, callback, __ATOMIC_RELEASE);
    __atomic_store_n(&c->CallbackData, callbackData, __ATOMIC_RELEASE);
    SetState(c, ZIBKX_TCPCONNECTION_STATE_CONNECTING);
    __atomic_store_n(&c->FailedSocket, (ZibKx_Socket)NULL, __ATOMIC_RELEASE);
    /* The new socket is read unmetered until its owner says otherwise. */
    c->Metered = false;
    c->Allowance = 0;
    c->ReadPaused = false;
    P_CALLS->MutexLock(c->OutMutex);
    c->Closing = false;
    /* Every end of the last socket dropped what it kept; a writer of that
     * socket keeps nothing after its end (KeepBytes). */
    ZibKx_TcpOutput_Clear(&c->Kept);
    c->KeptSettled = c->KeptTotal;
    c->KeptSocket = NULL;
    c->WriteWatched = false;
    c->KeptAbove = false;
    __atomic_store_n(&c->Unsent, 0u, __ATOMIC_RELAXED);
    P_CALLS->MutexUnlock(c->OutMutex);
    ZibKx_String_Clear(&c->Url);
    ZibKx_StatusCode status = ZibKx_String_StrnCpy(&c->Url, url, 0xFFFFFFFFu);
    ZibKx_Socket socket = NULL;
    if (!ZibKx_IsBad(status)) {
        status = P_CALLS->SocketManagerCreateClient(c->SocketManager, ZibKx_String_GetRawString(&c->Url), 0,
                                                    SocketCallback, c, &socket);
    }
    if (ZibKx_IsBad(status)) {
        SetState(c, ZIBKX_TCPCONNECTION_STATE_DISCONNECTED);
        Unlock(c);
        return status;
    }
    /* The connection's from now on (its events wait for the mutex): a
     * disconnect before it connects closes it, and whatever an earlier
     * socket still brings is told nobody. */
    SetSocket(c, socket);
    __atomic_store_n(&c->Latest, socket, __ATOMIC_RELEASE);
    Unlock(c);
    return ZibKx_GoodCompletesAsynchronously;
}

static ZibKx_StatusCode TcpConnection_Disconnect(ZibKx_Connection* connection, ZibKx_Boolean notify)
{
    ZibKx_TcpConnection* c = StateOf(connection);
    if (c == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    /* What was sent before goes out before the socket closes (a closing
     * message among it), if the socket takes it now. */
    (void)BeginClosing(c);
    Lock(c);
    ZibKx_Boolean open = c->State == ZIBKX_TCPCONNECTION_STATE_CONNECTING ||
                         c->State == ZIBKX_TCPCONNECTION_STATE_CONNECTED || c->State == ZIBKX_TCPCONNECTION_STATE_ERROR;
    Unlock(c);
    if (!open) {
        return ZibKx_BadInvalidState;
    }
    WriteBeforeClose(c);
    Lock(c);
    /* A connect given up before the server's ACK: a server that never took
     * the connection up (its thread that accepts and reads stopped) would
     * keep it, closed plainly, among those it has not accepted yet until it
     * reads again; reset, its system drops it at once, and nothing of it
     * was the server's yet. */
    if (c->State == ZIBKX_TCPCONNECTION_STATE_CONNECTING && c->Socket != NULL && P_CALLS->SocketResetOnClose != NULL) {
        (void)P_CALLS->SocketResetOnClose(c->Socket);
    }
    /* A writer that the close waited for may have closed the socket on a
     * write that failed meanwhile (ReportFailedWrite): closed all the same. */
    SetState(c, ZIBKX_TCPCONNECTION_STATE_DISCONNECTED);
    CloseSocket(c);
    Unlock(c);
    if (notify) {
        if (__atomic_load_n(&c->Callback, __ATOMIC_ACQUIRE) == NULL) {
            return ZibKx_BadInvalidArgument;
        }
        Tell(c, ZibKx_ConnectionEvent_Disconnect, NULL, ZibKx_Good);
    }
    return ZibKx_Good;
}

static ZibKx_StatusCode TcpConnection_BeginSendRequest(ZibKx_Connection* connection, ZibKx_Stream** stream)
{
    ZibKx_TcpConnection* c = StateOf(connection);
    if (c == NULL || stream == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *stream = NULL;
    ZibKx_Stream* none = NULL;
    if (!__atomic_compare_exchange_n(&c->OutputStream, &none, SENDING, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_TcpConnection_BeginSendRequest: Open outstream detected!\n");
        return ZibKx_BadInvalidState;
    }
    ZibKx_StatusCode status;
    ZibKx_Socket failed = __atomic_load_n(&c->FailedSocket, __ATOMIC_ACQUIRE);
    if (__atomic_load_n(&c->State, __ATOMIC_SEQ_CST) != ZIBKX_TCPCONNECTION_STATE_CONNECTED ||
        (failed != NULL && failed == SocketOf(c))) {
        /* Lost, or a write failed on its socket (which the socket thread is
         * to report): a message after a broken one would not be read right. */
        status = ZibKx_BadConnectionClosed;
    } else {
        /* Its writes go through the connection's queue, which reports a
         * failed write itself. */
        if (c->KeptOutput != NULL && !ZibKx_IsBad(ZibKx_TcpStream_ReuseOutput(c->KeptOutput, (ZibKx_Socket)c,
                                                                              c->SendBufferSize, c->MaxChunkCount))) {
            *stream = c->KeptOutput;
            c->KeptOutput = NULL;
            status = ZibKx_Good;
        } else {
            ZibKx_Stream_Delete(&c->KeptOutput);
            status = ZibKx_TcpStream_CreateOutput((ZibKx_Socket)c, ZibKx_TcpStream_MessageType_SecureChannel, NULL,
                                                  c->SendBufferSize, NULL, NULL, c->MaxChunkCount, stream);
        }
        if (!ZibKx_IsBad(status)) {
            ZibKx_TcpStream_SetIo(*stream, &g_aheadIo);
            c->OutputSocket = SocketOf(c);
            __atomic_store_n(&c->OutputStream, *stream, __ATOMIC_SEQ_CST);
        }
    }
    if (ZibKx_IsBad(status)) {
        ReleaseOutput(c);
    }
    return status;
}

static ZibKx_StatusCode TcpConnection_EndSendRequest(ZibKx_Connection* connection, ZibKx_Stream** stream,
                                                     ZibKx_UInt32 timeout, ZibKx_Connection_PfnOnResponse callback,
                                                     void* callbackData)
{
    (void)timeout;
    (void)callback;
    (void)callbackData;
    ZibKx_TcpConnection* c = StateOf(connection);
    if (c == NULL || stream == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    if (OutputOf(c) != *stream) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR, "ZibKx_TcpConnection_EndSendRequest: no outgoing stream\n");
        ZibKx_Stream_Delete(stream);
        return ZibKx_Good;
    }
    ZibKx_StatusCode status;
    if (StateNow(c) == ZIBKX_TCPCONNECTION_STATE_CONNECTED) {
        /* Outside the mutex: a failed write reports the disconnect, which
         * takes it. */
        status = ZibKx_Stream_Close(*stream);
        if (ZibKx_IsBad(status)) {
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR, "ZibKx_TcpConnection_EndSendRequest: close failed! 0x%08X \n", status);
        }
    } else {
        /* Lost meanwhile: only bytes still held are lost with it (the
         * secure stream hands over every chunk as it is full). */
        ZibKx_TcpStream* t = ZibKx_TcpStream_GetState(*stream);
        status = t != NULL && t->Buffer.Position > 0 ? ZibKx_BadConnectionClosed : ZibKx_Good;
    }
    KeepOutput(c, stream);
    ReleaseOutput(c);
    return status;
}

static ZibKx_StatusCode TcpConnection_AbortSendRequest(ZibKx_Connection* connection, ZibKx_StatusCode status,
                                                       const ZibKx_String* reason, ZibKx_Stream** stream)
{
    (void)status;
    (void)reason;
    ZibKx_TcpConnection* c = StateOf(connection);
    if (c == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    ZibKx_Stream* own = OutputOf(c);
    if (own == NULL || own == SENDING || (stream != NULL && *stream != own)) {
        /* Not the claim's stream: nothing to let go of. */
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR, "ZibKx_TcpConnection_AbortSendRequest: no active stream detected!\n");
        if (stream != NULL) {
            ZibKx_Stream_Delete(stream);
        }
        return ZibKx_Good;
    }
    if (stream != NULL) {
        KeepOutput(c, stream);
    }
    ReleaseOutput(c);
    return ZibKx_Good;
}

static ZibKx_StatusCode TcpConnection_GetReceiveBufferSize(ZibKx_Connection* connection, ZibKx_UInt32* size)
{
    ZibKx_TcpConnection* c = StateOf(connection);
    if (c == NULL || size == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    Lock(c);
    *size = c->ReceiveBufferSize;
    Unlock(c);
    return ZibKx_Good;
}

static void TcpConnection_Delete(ZibKx_Connection** connection)
{
    if (connection == NULL) {
        return;
    }
    ZibKx_TcpConnection* c = StateOf(*connection);
    if (c == NULL) {
        return;
    }
    Lock(c);
    if (c->State != ZIBKX_TCPCONNECTION_STATE_DISCONNECTED) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING, "ZibKx_TcpConnection_Delete: Rude disconnect!\n");
        SetState(c, ZIBKX_TCPCONNECTION_STATE_DISCONNECTED);
        CloseSocket(c);
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO, "ZibKx_TcpConnection_Delete: Stopping communication.\n");
    Unlock(c);
    P_CALLS->SocketManagerDelete(&c->SocketManager);
    EndKept(c);
    Lock(c);
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO, "ZibKx_TcpConnection_Delete: Communication stopped.\n");
    ZibKx_String_Clear(&c->Url);
    if (OutputOf(c) != NULL) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING, "ZibKx_TcpConnection_Delete: Active output stream!\n");
    }
    if (c->InputStream != NULL) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING, "ZibKx_TcpConnection_Delete: Active input stream!\n");
        ZibKx_Stream_Delete(&c->InputStream);
    }
    ZibKx_Stream_Delete(&c->KeptInput);
    ZibKx_Stream_Delete(&c->KeptOutput);
    Unlock(c);
    P_CALLS->MutexDelete(&c->Mutex);
    P_CALLS->MutexDelete(&c->OutMutex);
    P_CALLS->SemaphoreDelete(&c->WriterDone);
    P_CALLS->SemaphoreDelete(&c->EventDone);
    c->Signature = 0;
    ZibKx_Memory_Free(c->ReadAhead);
    ZibKx_Memory_Free(c->Out);
    ZibKx_Memory_Free(c->Spare);
    ZibKx_Memory_Free(c);
    ZibKx_Memory_Free(*connection);
    *connection = NULL;
}

ZibKx_StatusCode ZibKx_TcpConnection_Create(ZibKx_Connection** connection)
{
    if (connection == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *connection = NULL;
    ZibKx_Connection* r = (ZibKx_Connection*)ZibKx_Memory_Alloc(sizeof(ZibKx_Connection));
    ZibKx_TcpConnection* c = (ZibKx_TcpConnection*)ZibKx_Memory_Alloc(sizeof(ZibKx_TcpConnection));
    if (r == NULL || c == NULL) {
        ZibKx_Memory_Free(r);
        ZibKx_Memory_Free(c);
        return ZibKx_BadOutOfMemory;
    }
    memset(r, 0, sizeof(*r));
    memset(c, 0, sizeof(*c));
    c->ReadAhead = (ZibKx_Byte*)ZibKx_Memory_Alloc(READ_AHEAD_SIZE);
    ZibKx_StatusCode status = c->ReadAhead != NULL ? P_CALLS->MutexCreate(&c->Mutex) : ZibKx_BadOutOfMemory;
    if (!ZibKx_IsBad(status)) {
        status = P_CALLS->MutexCreate(&c->OutMutex);
        if (!ZibKx_IsBad(status)) {
            status = P_CALLS->SemaphoreCreate(&c->WriterDone, 0, OUT_WAITERS_MAX);
            if (!ZibKx_IsBad(status)) {
                status = P_CALLS->SemaphoreCreate(&c->EventDone, 0, OUT_WAITERS_MAX);
                if (ZibKx_IsBad(status)) {
                    P_CALLS->SemaphoreDelete(&c->WriterDone);
                }
            }
            if (ZibKx_IsBad(status)) {
                P_CALLS->MutexDelete(&c->OutMutex);
            }
        }
        if (ZibKx_IsBad(status)) {
            P_CALLS->MutexDelete(&c->Mutex);
        }
    }
    if (!ZibKx_IsBad(status)) {
        status = P_CALLS->SocketManagerCreate(&c->SocketManager, 1, 0);
        if (ZibKx_IsBad(status)) {
            P_CALLS->MutexDelete(&c->Mutex);
            P_CALLS->MutexDelete(&c->OutMutex);
            P_CALLS->SemaphoreDelete(&c->WriterDone);
            P_CALLS->SemaphoreDelete(&c->EventDone);
        }
    }
    if (ZibKx_IsBad(status)) {
        ZibKx_Memory_Free(c->ReadAhead);
        ZibKx_Memory_Free(r);
        ZibKx_Memory_Free(c);
        return status;
    }
    const ZibKx_ProxyStubConfiguration* config = &ZibKx_ProxyStub_g_Configuration;
    c->Signature = ZIBKX_TCPCONNECTION_SIGNATURE;
    SetState(c, ZIBKX_TCPCONNECTION_STATE_DISCONNECTED);
    c->ReceiveBufferSize = c->SendBufferSize = ConfiguredChunkSize();
    c->MaxMessageSize =
        config->TcpTransportMaxMessageLength > 0 ? (ZibKx_UInt32)config->TcpTransportMaxMessageLength : 16777216u;
    c->MaxChunkCount = config->TcpTransportMaxChunkCount > 0 ? (ZibKx_UInt32)config->TcpTransportMaxChunkCount : 0;
    ZibKx_String_Initialize(&c->Url);
    c->Record = r;
    r->Handle = c;
    r->Connect = TcpConnection_Connect;
    r->Disconnect = TcpConnection_Disconnect;
    r->BeginSendRequest = TcpConnection_BeginSendRequest;
    r->EndSendRequest = TcpConnection_EndSendRequest;
    r->AbortSendRequest = TcpConnection_AbortSendRequest;
    r->GetReceiveBufferSize = TcpConnection_GetReceiveBufferSize;
    r->Delete = TcpConnection_Delete;
    *connection = r;
    return ZibKx_Good;
}

/* ------------------------------------------------------------------------ */
/* reading on a caller's thread                                             */
/* ------------------------------------------------------------------------ */

static ZibKx_StatusCode Reader_Borrow(ZibKx_Connection* connection)
{
    ZibKx_TcpConnection* c = StateOf(connection);
    if (c == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    Lock(c);
    /* Never in keep mode: a write event cannot reach a socket that is lent,
     * and what is kept would wait behind a caller waiting for its answer. */
    ZibKx_StatusCode status = c->State == ZIBKX_TCPCONNECTION_STATE_CONNECTED && c->Socket != NULL && !c->Keep
                                  ? P_CALLS->SocketBorrow(c->Socket)
                                  : ZibKx_BadInvalidState;
    Unlock(c);
    return status;
}

static ZibKx_StatusCode Reader_Read(ZibKx_Connection* connection, ZibKx_UInt32 wait)
{
    ZibKx_TcpConnection* c = StateOf(connection);
    if (c == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    ZibKx_Socket socket = SocketOf(c);
    if (socket == NULL) {
        return ZibKx_BadDisconnect;
    }
    /* What the chunks bring goes to the owner as the socket thread's does. */
    c->ReaderMode = READER_CALLER_WAIT;
    c->ReaderWait = wait;
    c->Reading = socket;
    ZibKx_StatusCode status = ReadHandler(c, socket);
    c->ReaderMode = READER_SOCKET_THREAD;
    return status;
}

static void Reader_Recall(ZibKx_Connection* connection)
{
    ZibKx_TcpConnection* c = StateOf(connection);
    if (c != NULL) {
        Lock(c);
        if (c->Socket != NULL) {
            P_CALLS->SocketRecall(c->Socket);
        }
        Unlock(c);
    }
}

static void Reader_GiveBack(ZibKx_Connection* connection, ZibKx_Connection_PfnResume resume, void* data)
{
    ZibKx_TcpConnection* c = StateOf(connection);
    if (c != NULL) {
        Lock(c);
        if (resume != NULL) {
            c->Resume = resume;
            c->ResumeData = data;
        }
        if (c->Socket != NULL) {
            ZibKx_Boolean readNow = resume != NULL || c->AheadStart < c->AheadEnd;
            if (readNow) {
                /* What the caller left, or read ahead, is the socket
                 * thread's to handle however reading is metered: it stops
                 * again at its next read of the socket. */
                ResumeReading(c);
            }
            /* Bytes taken off the socket already announce themselves no more. */
            P_CALLS->SocketGiveBack(c->Socket, readNow);
        }
        Unlock(c);
    }
}

static void Writer_Flush(ZibKx_Connection* connection)
{
    ZibKx_TcpConnection* c = StateOf(connection);
    if (c != NULL) {
        FlushWaiting(c);
    }
}

/* A writer may wait for room in the socket for as long as the peer does
 * not read, and its sender holds the owner's sending side meanwhile:
 * closing the socket under it is what ends that wait. A writer that does
 * not wait is left to finish, so that what it writes goes out whole. */
static void Writer_BeginDisconnect(ZibKx_Connection* connection)
{
    ZibKx_TcpConnection* c = StateOf(connection);
    if (c != NULL && BeginClosing(c)) {
        CloseQuietly(c, SocketOf(c));
    }
}

ZibKx_StatusCode ZibKx_TcpConnection_SetKeepUnsent(ZibKx_Connection* connection, ZibKx_Boolean keep)
{
    ZibKx_TcpConnection* c = StateOf(connection);
    if (c == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    Lock(c);
    ZibKx_StatusCode status = ZibKx_BadInvalidState;
    if (c->State == ZIBKX_TCPCONNECTION_STATE_DISCONNECTED) {
        P_CALLS->MutexLock(c->OutMutex);
        c->Keep = keep ? true : false;
        P_CALLS->MutexUnlock(c->OutMutex);
        status = ZibKx_Good;
    }
    Unlock(c);
    return status;
}

ZibKx_StatusCode ZibKx_TcpConnection_SetUnsentReport(ZibKx_Connection* connection, ZibKx_UInt32 bound,
                                                     ZibKx_TcpConnection_PfnUnsent report, void* data)
{
    ZibKx_TcpConnection* c = StateOf(connection);
    if (c == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    P_CALLS->MutexLock(c->OutMutex);
    c->UnsentBound = bound;
    c->UnsentReport = report;
    c->UnsentData = data;
    if (c->Kept.Bytes > bound) {
        c->KeptAbove = true;
    }
    P_CALLS->MutexUnlock(c->OutMutex);
    return ZibKx_Good;
}

ZibKx_UInt32 ZibKx_TcpConnection_GetUnsentBytes(ZibKx_Connection* connection)
{
    ZibKx_TcpConnection* c = StateOf(connection);
    return c != NULL ? __atomic_load_n(&c->Unsent, __ATOMIC_RELAXED) : 0u;
}

void ZibKx_TcpConnection_GetKeptTotals(ZibKx_Connection* connection, ZibKx_UInt64* kept, ZibKx_UInt64* settled)
{
    ZibKx_TcpConnection* c = StateOf(connection);
    *kept = 0;
    *settled = 0;
    if (c != NULL) {
        P_CALLS->MutexLock(c->OutMutex);
        *kept = c->KeptTotal;
        *settled = c->KeptSettled;
        P_CALLS->MutexUnlock(c->OutMutex);
    }
}

ZibKx_StatusCode ZibKx_TcpConnection_MeterReading(ZibKx_Connection* connection, ZibKx_Boolean metered)
{
    ZibKx_TcpConnection* c = StateOf(connection);
    if (c == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    Lock(c);
    c->Metered = metered ? true : false;
    c->Allowance = 0;
    if (!c->Metered) {
        ResumeReading(c);
    }
    Unlock(c);
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_TcpConnection_GrantReading(ZibKx_Connection* connection, ZibKx_UInt32 bytes)
{
    ZibKx_TcpConnection* c = StateOf(connection);
    if (c == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    Lock(c);
    if (c->Metered) {
        c->Allowance = bytes < 0xFFFFFFFFu - c->Allowance ? c->Allowance + bytes : 0xFFFFFFFFu;
        if (c->Allowance > 0) {
            /* Under the mutex the socket thread stops reading under: a grant
             * finds the pause made, or the read finds the grant. */
            ResumeReading(c);
        }
    }
    Unlock(c);
    return ZibKx_Good;
}

void ZibKx_TcpConnection_AwaitEvents(ZibKx_Connection* connection)
{
    ZibKx_TcpConnection* c = StateOf(connection);
    if (c == NULL || t_serving == c) {
        return;
    }
    Lock(c);
    if (__atomic_load_n(&c->Serving, __ATOMIC_SEQ_CST) != NULL) {
        /* Counted before the second look (see Served). */
        __atomic_add_fetch(&c->EventWaiters, 1u, __ATOMIC_SEQ_CST);
        if (__atomic_load_n(&c->Serving, __ATOMIC_SEQ_CST) != NULL) {
            Unlock(c);
            ZibKx_TestPoint_Reach(ZibKx_TestPoint_EventsAwaited, c);
            P_CALLS->SemaphoreWait(c->EventDone);
            return;
        }
        __atomic_sub_fetch(&c->EventWaiters, 1u, __ATOMIC_SEQ_CST);
    }
    Unlock(c);
}

const ZibKx_ConnectionCallerSide ZibKx_TcpConnection_CallerSide = {
    Reader_Borrow, Reader_Read, Reader_Recall, Reader_GiveBack, Writer_Flush, Writer_BeginDisconnect};

ZibKx_StatusCode ZibKx_TcpConnection_GetLimits(ZibKx_Connection* connection, ZibKx_UInt32* state,
                                               ZibKx_UInt32* receiveBufferSize, ZibKx_UInt32* sendBufferSize,
                                               ZibKx_UInt32* maxMessageSize, ZibKx_UInt32* maxChunkCount,
                                               ZibKx_UInt32* protocolVersion)
{
    ZibKx_TcpConnection* c = StateOf(connection);
    if (c == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    Lock(c);
    if (state) *state = c->State;
    if (receiveBufferSize) *receiveBufferSize = c->ReceiveBufferSize;
    if (sendBufferSize) *sendBufferSize = c->SendBufferSize;
    if (maxMessageSize) *maxMessageSize = c->MaxMessageSize;
    if (maxChunkCount) *maxChunkCount = c->MaxChunkCount;
    if (protocolVersion) *protocolVersion = c->ProtocolVersion;
    Unlock(c);
    return ZibKx_Good;
}
