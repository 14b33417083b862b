/*
 * zibkx_p_socket.h - socket slots and socket managers of the POSIX platform
 * layer. Private to stack/platforms/posix; the rest of the stack sees a slot
 * as an opaque ZibKx_Socket and a manager as an opaque ZibKx_SocketManager.
 *
 * A socket manager owns a fixed array of at most 60 slots and serves them
 * with an epoll loop on a thread of its own. Slot 0 is kept for the manager's
 * signal socket (the eventfd that wakes the loop); every other socket takes
 * the first free slot from 1 on.
 */
#ifndef ZIBKX_P_SOCKET_H
#define ZIBKX_P_SOCKET_H

#include <stdint.h>

#include "zibkx_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Limits. */
#define ZIBKX_P_SOCKET_MAX_SLOTS           60u /* slots per manager, signal slot included */
#define ZIBKX_P_SOCKET_MAX_CLIENT_MANAGERS 60u /* per-client managers alive at once */
#define ZIBKX_P_SOCKET_BUFFER_SIZE         65536
#define ZIBKX_P_SOCKET_LISTEN_BACKLOG      5
#define ZIBKX_P_SOCKET_MAX_WAIT_MS         1000u /* longest single wait of a loop pass */
#define ZIBKX_P_SOCKET_INFINITE            0xFFFFFFFFu

/* Slot flags. Bits 0..10 hold the event mask (ZIBKX_SOCKET_*_EVENT). */
#define ZIBKX_P_SOCKET_EVENT_MASK         0x000007FFu
#define ZIBKX_P_SOCKET_FLAG_LISTEN        0x00000800u /* readable means accept */
#define ZIBKX_P_SOCKET_FLAG_CLOSED        0x00001000u
#define ZIBKX_P_SOCKET_FLAG_CLIENT_CONN   0x00002000u /* closing it ends its per-client manager */
#define ZIBKX_P_SOCKET_FLAG_DISPATCHING   0x00004000u /* left out of the poll set meanwhile */
#define ZIBKX_P_SOCKET_FLAG_IN_USE        0x00008000u
#define ZIBKX_P_SOCKET_FLAG_CALLBACK_FLAG 0x00020000u /* the Boolean handed to the callback */
#define ZIBKX_P_SOCKET_FLAG_BORROWED      0x00040000u /* left out of the poll set: a caller's thread reads it */
#define ZIBKX_P_SOCKET_FLAG_RECALLED      0x00080000u /* the borrower is asked to give it back */
#define ZIBKX_P_SOCKET_FLAG_READ_NOW      0x00100000u /* given back with bytes taken off it: read at the next pass */
/* A socket this side connected: its peer's end of sending (a close) is its
 * loss, found as the except event while reading is off. */
#define ZIBKX_P_SOCKET_FLAG_OUTGOING 0x00200000u
/* The peer's end of its sending was reported (the close event), or a read
 * found it: the socket asks epoll for it no more, which would report it at
 * every wait. */
#define ZIBKX_P_SOCKET_FLAG_PEER_ENDED 0x00400000u

/* Event masks of new sockets. */
#define ZIBKX_P_SOCKET_MASK_SERVER                                                                                 \
    (ZIBKX_SOCKET_READ_EVENT | ZIBKX_SOCKET_CLOSE_EVENT | ZIBKX_SOCKET_EXCEPT_EVENT | ZIBKX_SOCKET_TIMEOUT_EVENT | \
     ZIBKX_SOCKET_ACCEPT_EVENT)
#define ZIBKX_P_SOCKET_MASK_CLIENT \
    (ZIBKX_SOCKET_READ_EVENT | ZIBKX_SOCKET_EXCEPT_EVENT | ZIBKX_SOCKET_TIMEOUT_EVENT | ZIBKX_SOCKET_CONNECT_EVENT)
#define ZIBKX_P_SOCKET_MASK_ACCEPTED                                                                               \
    (ZIBKX_SOCKET_READ_EVENT | ZIBKX_SOCKET_CLOSE_EVENT | ZIBKX_SOCKET_EXCEPT_EVENT | ZIBKX_SOCKET_TIMEOUT_EVENT | \
     ZIBKX_SOCKET_ACCEPT_EVENT)
#define ZIBKX_P_SOCKET_MASK_SIGNAL (ZIBKX_SOCKET_CLOSE_EVENT | ZIBKX_SOCKET_EXCEPT_EVENT | ZIBKX_SOCKET_TIMEOUT_EVENT)

/* Manager flags. */
#define ZIBKX_P_SOCKETMANAGER_FLAG_STOP              0x1u
#define ZIBKX_P_SOCKETMANAGER_FLAG_THREAD_PER_CLIENT 0x2u
#define ZIBKX_P_SOCKETMANAGER_FLAG_REJECT_NO_THREAD  0x4u

/* Creation flags of ZibKx_P_SocketManager_Create (all below 8). */
#define ZIBKX_P_SOCKETMANAGER_CREATE_REJECT_NO_THREAD  0x1u
#define ZIBKX_P_SOCKETMANAGER_CREATE_UNUSED            0x2u
#define ZIBKX_P_SOCKETMANAGER_CREATE_THREAD_PER_CLIENT 0x4u

struct _ZibKx_P_SocketManager;

/* One socket slot.
 * Invariants: RawSocket is -1 whenever FLAG_CLOSED is set; a slot without
 * FLAG_IN_USE and without Users is free and may be taken by the next socket;
 * AcceptSemaphore is set only for listen sockets. Index is the slot's place
 * in the process-wide slot registry for as long as its manager lives.
 * Generation changes every time the slot is taken, so the loop can tell a
 * slot it polled from a slot that was closed and taken again while it
 * waited; the handle handed out for a socket is the slot's index and its
 * whole generation, so a call on the handle of a closed socket never
 * reaches the slot's next socket (nor, once the manager is deleted, the
 * slot that gets the index next).
 * Locking: every field is written under the manager's mutex, from any
 * thread. Manager alone is set once, when the manager makes its slots, and
 * is read without the lock to find that mutex. Read, Write, GetPeerInfo and
 * ReadBorrowed use the descriptor outside the lock and take no lock to get
 * it: OpenTag publishes the open socket's generation and descriptor (0 while
 * the slot is not open), LendState whether it is lent and recalled. Such a
 * call counts itself in Users (atomically) and only then reads OpenTag; a
 * Close clears OpenTag and only then reads Users, both sequentially
 * consistent, so that either the call sees the socket closed or the Close
 * sees the call: it then only shuts the descriptor down and leaves it in
 * RetiredRaw for the last user to close (an atomic exchange decides who
 * closes it). So a descriptor number is never given back to the system, and
 * never reused by another connection, while a call may still send on it.
 * LastActivity is stored atomically: only the socket's events other than
 * write renew it (a write is no sign of the peer's), and SetTimeout. */
typedef struct _ZibKx_P_Socket {
    int RawSocket;
    ZibKx_Socket_EventCallback EventCallback;
    void* CallbackData;
    struct _ZibKx_P_SocketManager* Manager;
    ZibKx_UInt32 Port; /* UInt16 value */
    ZibKx_UInt32 Flags;
    ZibKx_UInt32 Timeout;      /* seconds, 0 = none */
    ZibKx_UInt32 LastActivity; /* tick count / 1000 */
    ZibKx_Semaphore AcceptSemaphore;
    ZibKx_UInt32 Index;
    ZibKx_UInt32 Generation;
    int WatchedRaw;             /* the descriptor in the manager's epoll set, -1 for none */
    ZibKx_UInt32 WatchedEvents; /* its events there */
    ZibKx_UInt32 WatchedGeneration;
    ZibKx_UInt32 Users;     /* calls using the descriptor outside the lock (atomic) */
    int RetiredRaw;         /* closed while in use: the last user closes it, else -1 (atomic) */
    uint64_t OpenTag;       /* Generation << 32 | RawSocket + 1 while open, else 0 (atomic) */
    ZibKx_UInt32 LendState; /* 0 not lent, 1 lent, 2 lent and recalled (atomic) */
    /* The descriptor's blocking receives (a borrower's alone): set to block
     * at its first lending (everyone else passes MSG_DONTWAIT), and the
     * receive limit it has now (ms, 0 none), set only when a borrower asks
     * for another. Reset when the slot is taken again. */
    ZibKx_Boolean ReceivesBlock;
    ZibKx_UInt32 ReceiveLimit;
    int RecallRaw;             /* eventfd ending a borrower's wait; -1 until first borrowed, kept with the slot */
    ZibKx_Boolean RecallPoked; /* RecallRaw's counter is set (emptied before the slot is lent again) */
} ZibKx_P_Socket;

/* One socket manager. Mutex guards Sockets (every field of every slot),
 * SignalSocket, PendingEvents and Flags. SignalSocket, when set, is a slot
 * of this manager whose raw socket is an eventfd: writing to it wakes the
 * loop from its wait. PendingEvents collects the flags of SignalEvent; only
 * a loop that hands them out to a waiting caller clears them. EpollRaw is
 * the epoll set the loop waits on: every open slot that asks for events
 * and is not lent, registered with those events (the slot's Watched*
 * fields), so that lending and giving back change what the loop waits for
 * without waking it. One thread at a time serves a manager. */
typedef struct _ZibKx_P_SocketManager {
    ZibKx_P_Socket* Sockets;
    ZibKx_UInt32 SocketCount;
    ZibKx_P_Socket* SignalSocket;
    ZibKx_UInt32 PendingEvents;
    ZibKx_Semaphore LoopEnd;
    ZibKx_RawThread Thread;
    ZibKx_Mutex Mutex;
    ZibKx_UInt32 Flags;
    int EpollRaw;
} ZibKx_P_SocketManager;

/*
 * The operations (declared in zibkx_p_internal.h, reached through the call
 * table). A null manager means the default manager.
 *
 * ZibKx_P_Socket_InitializeNetwork: clears the per-client manager table and
 *   creates its mutex and the client-thread mutex. Returns a mutex failure
 *   (after cleaning up) or Good.
 * ZibKx_P_Socket_CleanupNetwork: signals shutdown to the default manager and
 *   every per-client manager, waits (polling every 500 ms, without limit)
 *   until no per-client thread is left, deletes both mutexes. Good.
 * ZibKx_P_SocketManager_Create(out, sockets, flags): a manager for `sockets`
 *   sockets (0xFFFFFFFF: 59) plus the signal slot, with its own loop thread;
 *   with a null out, initialises the threadless default manager.
 *   Creation flags: 0x4 thread per accepted client, 0x1 refuse a client
 *   whose thread cannot start, 0x2 accepted without effect.
 *   BadInvalidArgument: flags >= 8 or sockets >= 60. BadOutOfMemory, mutex,
 *   semaphore or thread failures as returned. BadInvalidState: the default
 *   manager exists already.
 * ZibKx_SocketManager_Delete(reference): stops the loop, waits for its
 *   thread, closes every socket, frees the manager and nulls *reference.
 *   A null reference deletes the default manager; a null *reference does
 *   nothing. Called on the manager's own thread (a callback of one of its
 *   sockets), where the wait for the loop would never end, it traces
 *   "ZibKx_SocketManager_Delete: Called on its own thread!" (level 32) and
 *   returns, leaving the manager and *reference as they were: its owner
 *   deletes it from another thread.
 * ZibKx_P_SocketManager_CreateServer(manager, url, callback, data, out):
 *   listens on the URL's port on every local address (backlog 5). The slot
 *   stays owned by the manager; *out is valid until closed.
 *   BadInvalidArgument: null out. ZibKx_P_ParseUrl's failures.
 *   BadMaxConnectionsReached: no free slot. BadCommunicationError: socket,
 *   bind or listen failed.
 * ZibKx_P_SocketManager_CreateClient(manager, url, localPort, callback, data,
 *   out): starts a non-blocking connect; its outcome arrives as the connect
 *   event (local port filled in) or the except event (socket then closed).
 *   BadInvalidArgument: null out or url, or an address that is no IPv4
 *   text. ZibKx_P_ParseUrl's failures. BadMaxConnectionsReached: no free
 *   slot. BadCommunicationError: socket, bind or connect failed at once.
 * ZibKx_P_SocketManager_SignalEvent(manager, events, allManagers): ORs the
 *   events into the pending flags and wakes the loop. Shutdown (32) stays
 *   pending and ends every later pass of that manager.
 *   BadInternalError: events 0. BadCommunicationError: the wake-up failed.
 * ZibKx_P_SocketManager_ServeLoopOnce(manager, ms, runOnce): serves the
 *   manager on the caller's thread, one pass (runOnce) or until shutdown;
 *   each wait lasts at most 1000 ms. Good, GoodShutdownEvent,
 *   BadNotFound (nothing to serve), BadResourceUnavailable (no slot for the
 *   signal socket), BadCommunicationError (poll failed).
 * ZibKx_P_Socket_Read(socket, buffer, size, read): what the socket holds,
 *   without waiting. Good with *read > 0, or Good with 0 for size 0.
 *   BadWouldBlock: nothing there yet (socket stays open). BadDisconnect:
 *   the peer closed or reset (socket closed). BadCommunicationError: other
 *   failures (socket closed). BadInvalidArgument: a null argument.
 * ZibKx_P_Socket_ReadUntilEnd(socket, buffer, size, read): as Read, but
 *   the peer's end of its sending is BadEndOfStream (nothing read) and the
 *   socket stays open, so that its owner can still send on it.
 * ZibKx_P_Socket_Write(socket, data, length, blocking): bytes written; a
 *   blocking write waits until every byte went out (or the socket is closed
 *   meanwhile, which ends the wait at once); one that does not block writes
 *   what the socket takes now and never waits for room: fewer bytes than
 *   asked, 0 when it has none (GetLastError then tells BadWouldBlock).
 *   -1: null socket or data, length 0, or the send failed (GetLastError
 *   tells why); BadDisconnect (as Int32): the socket is closed. A write
 *   does not renew the socket's last activity.
 * ZibKx_P_Socket_WatchWritable(socket, on): sets or clears the socket's
 *   write event (its epoll registration follows at once). BadInvalidArgument:
 *   null or closed.
 * ZibKx_P_Socket_WatchReadable(socket, on): sets or clears the socket's
 *   read event (its epoll registration follows at once); while it is off, a
 *   hang-up or error is reported as the except event (and the slot closed
 *   after it), since epoll reports those whatever is asked for. On a socket
 *   made by CreateClient the peer's close counts as a hang-up too: a server
 *   that ends its sending side ends the connection, and a client that reads
 *   nothing for a while would otherwise keep a dead connection for good.
 *   On an accepted socket the peer's close alone (no hang-up, no error) is
 *   the close event instead, once: the socket stays open with what the
 *   peer sent before still unread, and asks for the close no more (nor
 *   after a ReadUntilEnd that found the end).
 *   BadInvalidArgument: null or closed.
 * ZibKx_P_Socket_UnreadBytes(socket, count): the bytes that wait unread in
 *   the socket now. BadInvalidArgument: null socket or count, or closed.
 *   BadCommunicationError: the system could not tell.
 * ZibKx_P_Socket_Shutdown(socket): shuts the descriptor down both ways,
 *   leaving the slot open for its loop to find hung up. BadInvalidArgument:
 *   null or closed.
 * ZibKx_P_Socket_GetUnsent(socket, unsent): the bytes written that the
 *   peer has not acknowledged yet (the socket's output queue).
 *   BadInvalidArgument: null or closed socket, null unsent. BadNotSupported:
 *   the system has no such count.
 * ZibKx_P_Socket_GetPeerWindow(socket, room, edge, inFlight): the receive
 *   window the peer last advertised (room), where it ends in the
 *   connection's bytes (edge: those acknowledged and the room, from one
 *   reading of the system's) and the bytes sent and not acknowledged yet
 *   (inFlight) (zibkx_p_tcpinfo.h). BadInvalidArgument: null or closed
 *   socket, null room, edge or inFlight. BadNotSupported: the system does
 *   not tell.
 * ZibKx_P_Socket_ResetOnClose(socket): the socket's close resets its
 *   connection (a zero linger) instead of ending it. BadInvalidArgument:
 *   null or closed. BadCommunicationError: the system refused.
 * ZibKx_P_Socket_Close(socket): closes the socket and frees its slot.
 *   BadInvalidArgument: null. Bad: already closed (the slot may hold
 *   another socket by now, which stays open). BadCommunicationError:
 *   close failed (the slot is freed all the same).
 * ZibKx_P_Socket_SetTimeout(socket, seconds): the idle time after which
 *   the socket gets the timeout event (0: never), counted from now and from
 *   each later event of the socket but a write event. BadInvalidArgument:
 *   null or closed.
 * Every call on a socket handle treats the handle of a closed socket as
 * closed, whatever socket its slot holds by now.
 * ZibKx_P_Socket_GetPeerInfo(socket, buffer, length): "a.b.c.d:port".
 *   BadInvalidArgument: null, closed, or a buffer under 64 bytes.
 *   BadInternalError: the peer's address is unknown (not connected).
 * ZibKx_P_Socket_GetLastError(socket): the last socket error of the
 *   calling thread: Good (none), BadWouldBlock, BadDisconnect (reset,
 *   aborted, broken pipe), BadCommunicationError (any other).
 *   BadInvalidArgument: null socket.
 */

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_P_SOCKET_H */
