/*
 * zibkx_platform.h - the platform call table.
 *
 * Every service the stack takes from the operating system and from OpenSSL
 * goes through one record of operations. The platform layer owns one static
 * instance; ZibKx_P_Initialize starts the platform services and hands it out,
 * ZibKx_P_Clean takes it back. The stack's core calls the members through
 * ZibKx_ProxyStub_g_PlatformLayerCalltable, set by the proxy stub (or, in
 * tests of the core alone, by the test).
 *
 * The first 59 members, in their order, are the platform's fixed table. The
 * members behind them are this system's own additions, kept here in one
 * place: each says why the fixed members cannot do its work.
 */
#ifndef ZIBKX_PLATFORM_H
#define ZIBKX_PLATFORM_H

#include "zibkx_builtintypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void* ZibKx_Mutex;
typedef void* ZibKx_Semaphore;
typedef void* ZibKx_RawThread; /* a platform thread record */
typedef void* ZibKx_Socket;    /* one socket of a socket manager's slot; opaque, and
                                * never the handle of the slot's next socket */
typedef void* ZibKx_SocketManager;
typedef void* ZibKx_Timer; /* the address of a timer slot */

typedef struct _ZibKx_TimeVal {
    ZibKx_Int32 Seconds; /* since 1970-01-01 UTC */
    ZibKx_Int32 Microseconds;
} ZibKx_TimeVal;

typedef void (*ZibKx_ThreadFunction)(void* argument);

typedef ZibKx_StatusCode (*ZibKx_Socket_EventCallback)(ZibKx_Socket socket, ZibKx_UInt32 event, void* callbackData,
                                                       ZibKx_UInt16 port, ZibKx_Boolean flag);

typedef ZibKx_StatusCode (*ZibKx_Timer_Callback)(void* callbackData, ZibKx_Timer timer,
                                                 ZibKx_UInt32 elapsedMilliseconds);

typedef int (*ZibKx_PfnCompare)(const void* a, const void* b);

struct _ZibKx_CryptoProvider;
struct _ZibKx_PKIProvider;
struct _ZibKx_PKIConfig;

/* Socket events. */
#define ZIBKX_SOCKET_NO_EVENT          0u
#define ZIBKX_SOCKET_READ_EVENT        1u
#define ZIBKX_SOCKET_WRITE_EVENT       2u
#define ZIBKX_SOCKET_CLOSE_EVENT       4u
#define ZIBKX_SOCKET_EXCEPT_EVENT      8u
#define ZIBKX_SOCKET_TIMEOUT_EVENT     16u
#define ZIBKX_SOCKET_SHUTDOWN_EVENT    32u
#define ZIBKX_SOCKET_CONNECT_EVENT     64u
#define ZIBKX_SOCKET_ACCEPT_EVENT      128u
#define ZIBKX_SOCKET_NEED_BUFFER_EVENT 256u
#define ZIBKX_SOCKET_FREE_BUFFER_EVENT 512u
/* Raised on a listen socket whose manager has no free slot for a client
 * that is being accepted: the callback may close a socket to make room,
 * then the accept takes a slot again (without one the client is closed). */
#define ZIBKX_SOCKET_TABLE_FULL_EVENT 1024u

typedef struct _ZibKx_P_CallTable {
    ZibKx_UInt32 Initialized; /* 1 while the platform layer is initialised */
    void* (*MemAlloc)(ZibKx_UInt32 size);
    void (*MemFree)(void* buffer);
    void* (*MemReAlloc)(void* buffer, ZibKx_UInt32 size);
    ZibKx_StatusCode (*MemCpy)(void* dst, ZibKx_UInt32 dstSize, const void* src, ZibKx_UInt32 count);
    ZibKx_DateTime (*UtcNow)(void);
    void (*GetTimeOfDay)(ZibKx_TimeVal* value);
    ZibKx_StatusCode (*GetStringFromDateTime)(ZibKx_DateTime value, ZibKx_CharA* buffer, ZibKx_UInt32 length);
    ZibKx_StatusCode (*GetDateTimeFromString)(const ZibKx_CharA* text, ZibKx_DateTime* value);
    ZibKx_StatusCode (*MutexCreate)(ZibKx_Mutex* mutex);
    void (*MutexDelete)(ZibKx_Mutex* mutex);
    void (*MutexLock)(ZibKx_Mutex mutex);
    void (*MutexUnlock)(ZibKx_Mutex mutex);
    ZibKx_Guid* (*GuidCreate)(ZibKx_Guid* guid);
    ZibKx_StatusCode (*SemaphoreCreate)(ZibKx_Semaphore* semaphore, ZibKx_UInt32 initial, ZibKx_UInt32 maximum);
    void (*SemaphoreDelete)(ZibKx_Semaphore* semaphore);
    ZibKx_StatusCode (*SemaphoreWait)(ZibKx_Semaphore semaphore);
    ZibKx_StatusCode (*SemaphoreTimedWait)(ZibKx_Semaphore semaphore, ZibKx_UInt32 milliseconds);
    ZibKx_StatusCode (*SemaphorePost)(ZibKx_Semaphore semaphore, ZibKx_UInt32 count);
    ZibKx_StatusCode (*ThreadCreate)(ZibKx_RawThread* thread);
    void (*ThreadDelete)(ZibKx_RawThread* thread);
    ZibKx_StatusCode (*ThreadStart)(ZibKx_RawThread thread, ZibKx_ThreadFunction function, void* argument);
    void (*ThreadSleep)(ZibKx_UInt32 milliseconds);
    ZibKx_UInt32 (*GetCurrentThreadId)(void);
    void (*Trace)(const ZibKx_CharA* line);
    ZibKx_StatusCode (*TraceInitialize)(void);
    void (*TraceClear)(void);
    ZibKx_StatusCode (*StrnCpy)(ZibKx_CharA* dst, ZibKx_UInt32 dstSize, const ZibKx_CharA* src, ZibKx_UInt32 count);
    ZibKx_StatusCode (*StrnCat)(ZibKx_CharA* dst, ZibKx_UInt32 dstSize, const ZibKx_CharA* src, ZibKx_UInt32 count);
    ZibKx_UInt32 (*StrLen)(const ZibKx_CharA* text);
    ZibKx_Int32 (*StrnCmp)(const ZibKx_CharA* a, const ZibKx_CharA* b, ZibKx_UInt32 count);
    ZibKx_Int32 (*StrniCmp)(const ZibKx_CharA* a, const ZibKx_CharA* b, ZibKx_UInt32 count);
    ZibKx_Int32 (*VsnPrintf)(ZibKx_CharA* buffer, ZibKx_UInt32 size, const ZibKx_CharA* format, va_list args);
    void (*QSort)(void* elements, ZibKx_UInt32 count, ZibKx_UInt32 size, ZibKx_PfnCompare compare, void* context);
    void* (*BSearch)(const void* key, const void* elements, ZibKx_UInt32 count, ZibKx_UInt32 size,
                     ZibKx_PfnCompare compare, void* context);
    ZibKx_UInt32 (*GetErrno)(void);
    ZibKx_UInt32 (*GetTickCount)(void);
    ZibKx_Int32 (*CharAToInt)(const ZibKx_CharA* text);
    ZibKx_UInt32 (*SocketInetAddr)(const ZibKx_CharA* dotted);
    ZibKx_StatusCode (*SocketManagerCreate)(ZibKx_SocketManager* manager, ZibKx_UInt32 sockets, ZibKx_UInt32 flags);
    void (*SocketManagerDelete)(ZibKx_SocketManager* manager);
    ZibKx_StatusCode (*SocketManagerCreateServer)(ZibKx_SocketManager manager, const ZibKx_CharA* url,
                                                  ZibKx_Socket_EventCallback callback, void* data,
                                                  ZibKx_Socket* socket);
    ZibKx_StatusCode (*SocketManagerCreateClient)(ZibKx_SocketManager manager, const ZibKx_CharA* url,
                                                  ZibKx_UInt16 localPort, ZibKx_Socket_EventCallback callback,
                                                  void* data, ZibKx_Socket* socket);
    ZibKx_StatusCode (*SocketManagerSignalEvent)(ZibKx_SocketManager manager, ZibKx_UInt32 event,
                                                 ZibKx_Boolean allManagers);
    ZibKx_StatusCode (*SocketManagerServeLoop)(ZibKx_SocketManager manager, ZibKx_UInt32 milliseconds,
                                               ZibKx_Boolean runOnce);
    ZibKx_StatusCode (*SocketRead)(ZibKx_Socket socket, ZibKx_Byte* buffer, ZibKx_UInt32 size, ZibKx_UInt32* read);
    ZibKx_Int32 (*SocketWrite)(ZibKx_Socket socket, const ZibKx_Byte* data, ZibKx_UInt32 length,
                               ZibKx_Boolean blocking);
    ZibKx_StatusCode (*SocketClose)(ZibKx_Socket socket);
    ZibKx_StatusCode (*SocketGetPeerInfo)(ZibKx_Socket socket, ZibKx_CharA* buffer, ZibKx_UInt32 length);
    ZibKx_StatusCode (*SocketGetLastError)(ZibKx_Socket socket);
    ZibKx_StatusCode (*InitializeNetwork)(void);
    ZibKx_StatusCode (*CleanupNetwork)(void);
    ZibKx_StatusCode (*CreateCryptoProvider)(const ZibKx_CharA* securityPolicyUri,
                                             struct _ZibKx_CryptoProvider* provider);
    ZibKx_StatusCode (*DeleteCryptoProvider)(struct _ZibKx_CryptoProvider* provider);
    ZibKx_StatusCode (*CreatePKIProvider)(struct _ZibKx_PKIConfig* config, struct _ZibKx_PKIProvider* provider);
    ZibKx_StatusCode (*DeletePKIProvider)(struct _ZibKx_PKIProvider* provider);
    /*
     * Timers, fired on the platform's one timer thread. Neither a timer's
     * callback nor a kill callback runs with the timer table locked: a
     * callback may create and delete timers, and may wait for another
     * thread that does (deleting a connection waits for its socket thread,
     * which may be creating or deleting a timer of its own just then).
     * That one thread fires every timer of the process, so a callback
     * waits for nothing that one peer can hold up: not for a peer's socket
     * (a write that waits for room), nor for a lock that a thread waiting
     * on a peer may hold (a connection's sending side). Such work is handed
     * to a thread of its own.
     */
    /* Starts a timer that calls onTimer(data, timer, elapsed) every
     * `interval` ms, `elapsed` being the time since its last firing (or its
     * start); a late firing fires once. onTimer and onKill may be null.
     * Good with *timer set. BadInvalidArgument: null timer, or interval 0.
     * BadResourceUnavailable: all 100 slots in use. BadInvalidState: the
     * timer thread is not running. *timer is null on failure. */
    ZibKx_StatusCode (*TimerCreate)(ZibKx_Timer* timer, ZibKx_UInt32 interval, ZibKx_Timer_Callback onTimer,
                                    ZibKx_Timer_Callback onKill, void* data);
    /* Ends a timer: onKill(data, timer, ms since the last firing) runs once,
     * on the calling thread, before Delete returns, and *timer is cleared.
     * Called on any thread but the one that runs the timer's own callback,
     * Delete first waits for that callback to return: once it returns, the
     * callback is not running and never runs again (so the callback must
     * not wait for the deleting thread). Called from the timer's own
     * callback, it deletes the timer at once: the callback runs on to its
     * end and is not called again, and the timer's slot is handed to no new
     * timer before it ended. BadInvalidArgument: null, not a timer, or
     * deleted already (then no kill callback runs again). */
    ZibKx_StatusCode (*TimerDelete)(ZibKx_Timer* timer);
    /* Stops the timer thread (after the callback it runs, if any) and
     * deletes the timers left, each kill callback once. Good. */
    ZibKx_StatusCode (*CleanupTimers)(void);

    /* ---- additions: nothing above can do their work ------------------- */

    /* Idle limit of a socket in seconds (0: none): once nothing came from
     * the peer for longer (no event of the socket but its write event, and
     * not since the limit was set), its callback gets
     * ZIBKX_SOCKET_TIMEOUT_EVENT (again after each further such span); the
     * socket's own writes do not count. Counted on the installed tick source.
     * The fixed members keep a socket's timeout but have no way to set it;
     * the listener drops idle connections with it. */
    ZibKx_StatusCode (*SocketSetTimeout)(ZibKx_Socket socket, ZibKx_UInt32 seconds);
    /* As SocketManagerCreateServer, but listening on the URL's host only (an
     * IPv4 address text or a name with an IPv4 address) instead of every
     * local address. BadCommunicationError also when the host has no IPv4
     * address of this machine. The fixed member always listens on every
     * address; the test server must listen on the loopback alone. */
    ZibKx_StatusCode (*SocketManagerCreateServerOnHost)(ZibKx_SocketManager manager, const ZibKx_CharA* url,
                                                        ZibKx_Socket_EventCallback callback, void* data,
                                                        ZibKx_Socket* socket);

    /*
     * Lending a client socket to a caller's thread. A caller that waits for
     * an answer reads the socket itself, so that the answer wakes one thread
     * (the caller) instead of the manager's thread and then the caller. The
     * fixed members cannot express that: every socket of a manager is read
     * by the manager's loop, whose thread would then wake for the same bytes
     * too, and SocketRead closes a socket on a failure, which must be found
     * by the loop (whose callback reports the loss) and not by the caller.
     * The one who borrows makes sure that one thread at a time reads it.
     */
    /* Takes the socket out of its loop's set. Good (also when it is lent
     * already). BadInvalidState: closed, or its loop is handling an event
     * of it right now or is to read it next (GiveBack with readNow).
     * BadCommunicationError: the recall's wake-up could not be made.
     * BadInvalidArgument: a null socket. */
    ZibKx_StatusCode (*SocketBorrow)(ZibKx_Socket socket);
    /* Reads what the lent socket holds, at most `size` bytes, never closing
     * it. `wait` says how it waits for bytes when none are there:
     * ZIBKX_SOCKET_READ_NO_WAIT not at all; ZIBKX_SOCKET_READ_RECALLABLE
     * without limit until bytes arrive, the socket is hung up or closed, or
     * it is recalled; any other value in one receive of at most `wait`
     * milliseconds (ZIBKX_SOCKET_READ_UNBOUNDED: no limit) that bytes, a
     * hang-up, a close or its limit end, but a recall does not: one made
     * meanwhile is seen by the next read. That receive is the only system
     * call of the read, where a recallable wait takes one more; the
     * borrower chooses it when whatever would recall it also closes the
     * socket, or when it would stop waiting by the limit anyway.
     * Good with *read > 0. BadOperationAbandoned: recalled (nothing read).
     * BadDisconnect: hung up, reset or closed (nothing read; the loop finds
     * and reports it once the socket is given back). BadWouldBlock: nothing
     * there (without wait, or the limit passed). BadCommunicationError:
     * another failure (nothing read, the socket left as it is).
     * BadInvalidState: not lent. BadInvalidArgument: a null socket, buffer
     * or out, or size 0. */
    ZibKx_StatusCode (*SocketReadBorrowed)(ZibKx_Socket socket, ZibKx_Byte* buffer, ZibKx_UInt32 size,
                                           ZibKx_UInt32 wait, ZibKx_UInt32* read);
    /* Ends the borrower's wait, at once or at its next one, until the socket
     * is given back (and lent again). From any thread; nothing for a socket
     * that is not lent. */
    void (*SocketRecall)(ZibKx_Socket socket);
    /* Puts the socket back into its loop's set and wakes the loop. With
     * `readNow` the loop calls its read event at its next pass whether or
     * not new bytes arrived (the borrower took bytes off it that its
     * callback is to handle). Nothing for a socket that is not lent. */
    void (*SocketGiveBack)(ZibKx_Socket socket, ZibKx_Boolean readNow);

    /* Makes present at once the pages wholly inside [start, start + size)
     * that are not in memory yet, as writing to each would, and leaves
     * those in memory as they are; their contents do not change. The
     * range lies in one block the caller owns. A block the allocator has
     * just mapped afresh otherwise costs a page fault for each of its
     * pages as they are first written (about a microsecond a page on a
     * virtual machine), one at a time; made present in one step, they
     * cost about half. The fixed members have no way to ask for it. Does
     * nothing where the system cannot tell or cannot do it. May be null (a
     * host's own table made before the member was added): the pages are
     * then faulted in as they are written. */
    void (*MemPrefault)(void* start, ZibKx_UInt32 size);

    /*
     * A server's socket thread serves many peers, so it must never wait for
     * room on one socket: its writers send what a socket takes at once and
     * keep the rest, which the thread sends when the peer takes more. The
     * fixed members can ask for no write event on an accepted socket, and
     * can end a connection only by closing its socket, which its loop then
     * never reports to the socket's owner.
     */
    /* With `on`, the socket's callback gets ZIBKX_SOCKET_WRITE_EVENT at each
     * pass of its loop in which the socket takes bytes, until this is called
     * with off, or a write event's callback returns another status than
     * GoodCallAgain. From any thread, also inside a callback of the socket.
     * Good. BadInvalidArgument: a null or closed socket. */
    ZibKx_StatusCode (*SocketWatchWritable)(ZibKx_Socket socket, ZibKx_Boolean on);
    /* Ends the socket's connection in both directions at once, without
     * waiting and without closing the socket: a write under way on another
     * thread fails, and the socket's loop finds it hung up (a read event
     * whose read reports the end), so that its callback lets go of it as
     * after the peer's close. From any thread. Good. BadInvalidArgument: a
     * null or closed socket. */
    ZibKx_StatusCode (*SocketShutdown)(ZibKx_Socket socket);

    /*
     * A server must not take more requests from a client that does not take
     * its answers: each one read is answered, and the answers are kept. Its
     * requests are to wait in the client's own socket until it reads. The
     * fixed members always read an accepted socket as soon as bytes come.
     */
    /* With `on` false, the socket's loop no longer reads the socket: its
     * callback gets no ZIBKX_SOCKET_READ_EVENT, and the peer's bytes wait in
     * the socket (its write, except and timeout events go on). A socket that
     * hangs up or fails meanwhile gets ZIBKX_SOCKET_EXCEPT_EVENT instead,
     * after which the loop closes it, so that the loop never spins on it.
     * On a socket of SocketManagerCreateClient the peer's close counts as a
     * hang-up then: a client that reads nothing for a while still finds its
     * server gone (what the server sent before is lost with the socket).
     * On an accepted socket the peer's close alone (the end of its sending,
     * no reset) comes once as ZIBKX_SOCKET_CLOSE_EVENT then: what the peer
     * sent before still waits unread (SocketUnreadBytes), and the socket
     * stays open, so that a server that holds a client still finds that it
     * left (a host's table may not report it: the server then finds the end
     * once it reads again). An end that SocketReadUntilEnd found already is
     * not reported again.
     * With `on` true, reading resumes at the loop's next pass, with what
     * waited. From any thread, also inside a callback of the socket.
     * Good. BadInvalidArgument: a null or closed socket. May be null (a
     * host's own table made before the member was added): the server then
     * reads on, and keeps what it answers within its bounds. */
    ZibKx_StatusCode (*SocketWatchReadable)(ZibKx_Socket socket, ZibKx_Boolean on);

    /*
     * A client that has sent all it will send may shut its sending side
     * down and still read the answers to what it sent. SocketRead closes
     * the socket when it finds that end, as for a peer that hung up, and
     * what the server still owes the client is lost.
     */
    /* As SocketRead, but the peer's end of its sending (a receive that finds
     * no byte will ever come) is BadEndOfStream, with nothing read, and the
     * socket stays open: its owner can still send on it, and closes it when
     * done. The socket stays readable at its end: its owner stops reading
     * it (SocketWatchReadable off), or its loop would report it at every
     * pass. Other failures close it, as SocketRead does. May be null (a
     * host's own table made before the member was added): its owner then
     * reads with SocketRead, and the end closes the socket. */
    ZibKx_StatusCode (*SocketReadUntilEnd)(ZibKx_Socket socket, ZibKx_Byte* buffer, ZibKx_UInt32 size,
                                           ZibKx_UInt32* read);

    /*
     * A server told that a client it holds has closed (the close event of
     * SocketWatchReadable) must tell a client whose every request it read,
     * which it may let go of once it owes it nothing, from one whose
     * requests still wait unread behind the hold. The fixed members can
     * only read them.
     */
    /* The bytes that wait unread in the socket now, taking none. Good with
     * *count set. BadInvalidArgument: a null or closed socket, or a null
     * count. BadCommunicationError: the system could not tell. May be null
     * (a host's own table made before the member was added): the server
     * then takes bytes to wait whenever its client's close comes while it
     * holds it. */
    ZibKx_StatusCode (*SocketUnreadBytes)(ZibKx_Socket socket, ZibKx_UInt32* count);

    /*
     * A server judges whether a client takes its answers by what leaves its
     * socket: the system tells of room to write only once much of the
     * socket's buffer is free, so a client that reads slowly through a large
     * buffer would look as if it took nothing for a long while.
     */
    /* The bytes written to the socket that its peer has not taken yet (its
     * system has not acknowledged them), in *unsent. From any thread.
     * Good. BadInvalidArgument: a null or closed socket, or a null unsent.
     * BadNotSupported: the system does not tell. May be null (a host's own
     * table made before the member was added): the server then counts what
     * the socket takes as taken. */
    ZibKx_StatusCode (*SocketGetUnsent)(ZibKx_Socket socket, ZibKx_UInt32* unsent);

    /*
     * A client that gives up a connect its server never took up (the
     * server's thread that accepts and reads stopped) leaves, with a plain
     * close, a connection that the server's system holds open in its queue
     * of connections not accepted yet, waiting for the server to take it
     * and find it closed. The fixed members can only close plainly.
     */
    /* Has the socket's close reset its connection rather than end it: the
     * peer's system drops the connection at once, also one its server has
     * not accepted yet, and what either side had not taken yet is lost.
     * From any thread, before SocketClose. Good. BadInvalidArgument: a null
     * or closed socket. BadCommunicationError: the system refused. May be
     * null (a host's own table made before the member was added): the
     * socket then closes plainly. */
    ZibKx_StatusCode (*SocketResetOnClose)(ZibKx_Socket socket);

    /*
     * What leaves a server's socket in a client's first moments may only
     * fill the client's receive window, which a client that reads nothing
     * fills as fast as one that reads; the window the client offers shows
     * which it is: once its buffer is full, only its reading opens it again.
     */
    /* The window the socket's peer offers, as the system last heard of it:
     * *room, the bytes the peer has room for beyond those it acknowledged
     * (0 while its buffer is full), *edge, where that room ends, counted in
     * bytes of the connection (those acknowledged and the room, read
     * together), and *inFlight, the bytes sent toward that room that the
     * peer has not acknowledged yet. From any thread. Good.
     * BadInvalidArgument: a null or closed socket, or a null room, edge or
     * inFlight. BadNotSupported: the system does not tell. May be null (a
     * host's own table made before the member was added): the server then
     * sees a client read only after its first moments. */
    ZibKx_StatusCode (*SocketGetPeerWindow)(ZibKx_Socket socket, ZibKx_UInt32* room, ZibKx_UInt64* edge,
                                            ZibKx_UInt32* inFlight);
} ZibKx_P_CallTable;

/* How SocketReadBorrowed waits (other values: a limit in milliseconds). */
#define ZIBKX_SOCKET_READ_NO_WAIT    0u
#define ZIBKX_SOCKET_READ_UNBOUNDED  0xFFFFFFFEu
#define ZIBKX_SOCKET_READ_RECALLABLE 0xFFFFFFFFu

/* Starts the platform layer and hands out the table.
 * BadInvalidArgument: table is null. BadInvalidState: already initialised
 * (also after a failed start: the program is expected to end then).
 * Otherwise the status of the first failing step (timers, OpenSSL, random). */
ZibKx_StatusCode ZibKx_P_Initialize(ZibKx_P_CallTable** table);

/* Stops what ZibKx_P_Initialize started (not the timer thread: that is
 * CleanupTimers) and clears *table.
 * BadInvalidState: *table is null or the layer is not initialised.
 * BadInvalidArgument: *table is not the platform's table. */
ZibKx_StatusCode ZibKx_P_Clean(ZibKx_P_CallTable** table);

/* Asks the C library's allocator, for the whole process, to keep the pages
 * of large freed blocks for the next ones: on glibc, blocks up to 32 MB
 * (glibc's own upper bound, with 64-bit longs) come from the heap instead of
 * fresh mappings, and up to 64 MB of free space stays at the top of each heap
 * instead of going back to the kernel. One large decoded message after
 * another then reuses the pages of the last instead of faulting in new ones
 * (about a microsecond a page on a virtual machine).
 * The stack never does this on its own, and works without it: ZibKx_P_Initialize
 * leaves the allocator as the host set it. A program that wants the trade
 * calls this once, at its start, before its threads allocate.
 * What it costs: up to 64 MB of freed memory may stay resident in each of
 * the allocator's heaps (the main one and one for each group of threads
 * that allocated at once), for any block the process frees, not only the
 * stack's: a freed 24 MB block stays resident, and so does most of a large
 * decoded response once freed. It replaces both thresholds, also those the
 * host set before (with mallopt or through the environment), and glibc no
 * longer adjusts them itself. Any thread, any time; needs no started
 * platform layer.
 * Good: both settings made. BadNotSupported: the C library offers no such
 * settings (not glibc); nothing changed. BadInternalError: the C library
 * refused a setting; the mapping threshold may have been set already. */
ZibKx_StatusCode ZibKx_P_Memory_KeepFreedPages(void);

/* The table the stack's core calls through. */
extern ZibKx_P_CallTable* ZibKx_ProxyStub_g_PlatformLayerCalltable;

/* The application's trace hook: when set, every trace line goes to it and
 * nowhere else. Called with the trace mutex held; it must not trace. */
typedef void (*ZibKx_P_TraceHookFunction)(const ZibKx_CharA* line);
extern ZibKx_P_TraceHookFunction ZibKx_P_TraceHook;

/* Tick source behind GetTickCount and the timer thread. Production reads
 * CLOCK_MONOTONIC; tests may install their own to run expiry and renewal
 * logic in milliseconds. Passing null restores the monotonic clock.
 * ZibKx_P_Timer_Wake makes the timer thread re-check its table at once
 * (call it after advancing an injected clock). */
typedef ZibKx_UInt32 (*ZibKx_P_TickSource)(void);
void ZibKx_P_SetTickSource(ZibKx_P_TickSource source);
void ZibKx_P_Timer_Wake(void);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_PLATFORM_H */
