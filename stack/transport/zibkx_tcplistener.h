/*
 * zibkx_tcplistener.h - the server side of the TCP transport.
 *
 * The TCP listener listens on an endpoint URL through a socket manager of its
 * own (51 sockets: the listen socket and 50 clients), makes a connection of
 * every socket that sends a valid HEL (answered with an ACK), assembles the
 * chunks arriving on each connection into TCP input streams and raises them
 * to the layer above through the listener event callback (zibkx_transport.h).
 * For responses it gives out TCP output streams bound to a connection, ends
 * or drops them, sends ERR messages and closes connections on request.
 *
 * Every path that drops a connection raises ZibKx_ListenerEvent_ConnectionClosed
 * first (not while the listener closes), so that the layer above lets go of
 * it. Connections (the ZibKx_Handle the events carry) are reference counted:
 * the connection list, every output stream, every event callback in progress
 * and every reference taken with ZibKx_TcpListener_Connection_AddRef keep
 * one alive, so no path frees a connection another thread still uses.
 * Messages of one connection go out whole, one at a time: a response stream
 * holds the connection's send lock from BeginSendResponse until it is ended
 * or aborted (on the same thread).
 *
 * No thread waits for a peer to take bytes. A chunk goes out as far as the
 * socket takes it at once, and the rest is kept for the connection; the
 * socket-manager thread sends it when the peer takes more.
 * Flow control: a connection whose answers are not taken is not served
 * further. Once its kept output passes its room bound (its send buffer, one
 * chunk), its socket is not read (the platform's SocketWatchReadable; set
 * by whichever thread kept the output), and neither its timeout event nor
 * a full table reads it: its requests wait in the socket. Once the peer
 * has taken enough that the kept output is back at or below the bound (the
 * write event), reading resumes. The deadlines of a chunk or message under
 * way do not run meanwhile (they are shifted by the time held); the send
 * deadline does. So what is kept is at most the bound plus the answers under
 * way when it was passed.
 * What a peer takes is measured at its socket: the bytes that left it, as
 * the system counts what the peer has not taken yet (the platform's
 * SocketGetUnsent), looked at whenever the output is judged, with the kept
 * output offered to the socket first (the system tells of room only once
 * much of the socket's buffer is free). Each byte the peer takes pays for
 * the time it takes at the minimum rate (TcpListenerMinRate, 500 bytes/s),
 * added to what it paid for before, up to the deadline ceiling ahead: a
 * peer reading slowly through a large receive buffer lets the server see
 * it only when its window opens again, after it has read much of that
 * buffer (95 KB at 1 KB/s through the system's default buffer: about two
 * minutes), and what it took pays for that wait. What fills its window in
 * the first moments of the output shows no reading, but pays from the
 * output's beginning, as a slow reader opens its window again only once
 * it has read most of it; what it took before the output began buys
 * nothing.
 * Bounds: once nothing has left the socket for the configuration's
 * TcpListenerSendTimeout (30 s) and what the peer took no longer pays for
 * the time, the connection is closed and what it had kept is freed: a peer
 * that takes at the minimum rate or faster is never closed so. So is one
 * whose kept output would pass its limit, a safety net flow control never
 * reaches for a client served one answer at a time: the room bound and,
 * for each answer owed (requests taken up by the layer above and not
 * ended, at least one; the most owed since its output began to be kept),
 * the largest message its HEL accepts (the configured maximum when it says
 * 0). The kept output of all connections together has a budget, the
 * configuration's TcpListenerOutputBudget (64 MiB), a line at twice it and
 * a ceiling one largest message (TcpTransportMaxMessageLength) above the
 * line. A connection that keeps nothing is always read, so that a fresh
 * client is served whatever the others keep; connections are closed
 * instead, by one rule for all (ZibKx_TcpTaking_ChooseShed), by what their
 * peers do and never by how much their windows hold: the output that stood
 * still longest goes first, those whose peers showed no taking since it
 * began before the others. Past the budget, looked at about once a second,
 * those whose peers' taking no longer pays for the time are closed until
 * the total is back within it (ZibKx_TcpTaking_ShedOrder): a peer taking
 * at the minimum rate or faster is never closed for it. Past the line, at
 * the write that passes it, paid time does not count: the outputs that
 * stand still are closed at once until the total is back under it
 * (ZibKx_TcpTaking_LineOrder); one whose peer is taking it this moment, or
 * that began within it, is kept, and those are closed too, in the same
 * order, past the ceiling (ZibKx_TcpTaking_CeilingOrder). Past the line a
 * connection that keeps output is not read, so that what it keeps does not
 * grow by answers to further requests; they wait in its socket until its
 * output has gone or the total is back within the line. So what is kept
 * stays within the ceiling plus the answers being written at that moment,
 * each within its connection's limit. A connection closed in the middle of
 * an answer gets what had left its socket, then the end (no ERR can follow
 * a message cut off).
 * A peer that ends its sending (it shut its sending side down, having sent
 * all it will send) is read no more, and the connection stays until the
 * answers to everything it sent have gone out: no answer owed
 * (Connection_AddRequest), none being written and nothing kept; then it
 * closes at once (the end of each request owed, written or released,
 * wakes the socket's thread to look, which also looks again each second
 * meanwhile). While answers are owed, the layer above is told of the end
 * (ZibKx_ListenerEvent_PeerEnded): a peer that closed its socket looks the
 * same until something is written to it, and the layer above may end what
 * it owes rather than keep it. It closes as well once nothing went out to
 * it for the send deadline (TcpListenerSendTimeout). The platform's SocketReadUntilEnd
 * tells that end apart from a hang-up (a host's table without it closes at
 * the end, as after a hang-up). A held client's end is found as well while
 * its socket is not read (the platform's close event; without it, once
 * reading resumes): with nothing it sent left unread, it is that end, and
 * a client owed nothing goes at once; requests it sent that wait unread
 * behind the hold are read once nothing holds it (then its end), and until
 * then the connection is closed once it was held for the send deadline
 * since its end (or since it was last read).
 * An ERR goes out only when it can go at once, whole and
 * behind nothing; a connection ended while a response is being written is
 * closed without one, and the writer's next chunk fails (BadDisconnect).
 *
 * Threads: every socket event, and so every event callback, runs on the
 * listener's socket-manager thread (on a per-client thread when the
 * configuration asks for them). BeginSendResponse, EndSendResponse,
 * AbortSendResponse and CloseConnection may be called from any thread;
 * none of them waits for a peer. Locks: the connection list before
 * a connection's mutex; a writer that passes the budget ends others after
 * letting go of its own connection's mutex.
 *
 * Private to the stack (not installed).
 */
#ifndef ZIBKX_TCPLISTENER_H
#define ZIBKX_TCPLISTENER_H

#include "zibkx_transport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sockets of the listener's socket manager: the listen socket and 50 clients.
 * The limit stays: each client costs a socket, buffers of up to the listener
 * buffer size for its partial message and, upstream, a secure channel with
 * its keys, so a bound on clients bounds what peers can make the server hold.
 * Peers cannot keep a well-formed client out with it, however:
 * - Deadlines run from a HEL's accept, a chunk's and a message's first byte
 *   (the configuration's TcpListenerHandshakeTimeout, 10 s, for a HEL and a
 *   chunk, and TcpListenerMessageTimeout, 60 s, for a message), and each
 *   grows by a second for every TcpListenerMinRate bytes (500) it has
 *   received: what comes at that rate or faster is never cut for taking
 *   long, what trickles in slower meets its deadline nearly as it was. One
 *   still unfinished once the listener looks after its deadline closes its
 *   socket, a connection's with an ERR (BadTimeout); only bytes from the
 *   peer count, not the server's answers; a peer that goes quiet is looked
 *   at within about three seconds of it. A grown deadline stops at the
 *   configuration's TcpListenerDeadlineCeiling (360 s, which lets a 16 MiB
 *   message at 50 KB/s through); a base deadline above it stays.
 * - When the table is full, a new client takes the place of the socket that
 *   has made the least progress (zibkx_tcpeviction.h), and a connection
 *   that goes so gets an ERR (BadTcpServerTooBusy) when it can go at once. A
 *   HEL or message under way slower than the minimum rate goes first, the
 *   one furthest behind it (fewest bytes for its time, which counts as at
 *   least a second and leaves out the time the server held it); then the
 *   idle connection whose last message ended (or, while its peer does not
 *   take its kept output, whose output last moved) longest ago; then a HEL
 *   or message coming at the minimum rate or faster, the one least ahead of
 *   it; a connection being served goes last: one whose peer takes its
 *   answers (this moment, or seen taking after its first moments while that
 *   still pays for the time, ZibKx_TcpTaking_Served: a window's fill alone
 *   serves no one) or that waits for an answer under way
 *   (ZibKx_TcpListener_Connection_AddRequest) with nothing kept and no hold
 *   of the layer above, the one whose output moved (or whose last message
 *   ended) longest ago first. Each candidate's bytes are read first, unless
 *   its reading is held, so that a client whose HEL or message is complete
 *   by then is not taken for a slow one. */
#define ZIBKX_TCPLISTENER_MAX_SOCKETS 51u
/* Longest endpoint URL a HEL may carry (bytes). */
#define ZIBKX_TCPLISTENER_MAX_URL_LENGTH 4096u
/* Smallest revised buffer size. */
#define ZIBKX_TCPLISTENER_MIN_BUFFER_SIZE 8192u

/*
 * Creates a listener (not listening) and fills its record: Open, Close,
 * BeginSendResponse, EndSendResponse, AbortSendResponse, GetReceiveBufferSize,
 * CloseConnection, Delete. The buffer size and limits are read from the
 * proxy stub's configuration now.
 * BadInvalidArgument: null out. BadOutOfMemory (nothing left allocated).
 *
 * Members:
 * - Open(listener, url, callback, data): listens on the URL's port; raises
 *   ZibKx_ListenerEvent_Open. BadInvalidArgument: null listener or url, a
 *   record that is not a TCP listener's. BadInvalidState: already listening.
 *   BadResourceUnavailable: 64 listeners of the process listen already.
 *   Socket-manager and listen-socket failures are returned (the listener is
 *   closed again).
 * - Close(listener): closes the listen socket and every connection (no
 *   ConnectionClosed events), waits for socket events in progress (also on
 *   per-client threads) and lets no later one reach the listener, stops the
 *   socket-manager thread (must not be called from a socket event) and
 *   raises ZibKx_ListenerEvent_Close. Good.
 * - BeginSendResponse(listener, connection, request stream, out stream):
 *   closes and deletes the request's TCP input stream (may be null), takes
 *   the connection's send lock (held by other writers only while they
 *   encode) and gives out a TCP output stream for a secure-channel message,
 *   whose chunks go out or are kept as above. BadInvalidArgument: null
 *   argument. BadDisconnect: connection not connected (or ended).
 *   BadInternalError: the connection's send buffer is above the configured
 *   size. A chunk's flush fails with BadDisconnect once the connection is
 *   gone, and with BadTcpServerTooBusy (the kept output's limit, or the
 *   budget passed and this connection ended for it) or BadOutOfMemory when
 *   the connection ends because its output cannot be kept.
 * - EndSendResponse(listener, status, stream): Good or BadDisconnect sends
 *   the last chunk (the close's status is returned); another Bad status sends
 *   an ERR with it instead (when it can go at once) and drops the connection
 *   (Good). The stream is deleted and the send lock released in every case.
 * - AbortSendResponse(listener, status, reason, stream): deletes the stream
 *   without sending, releases the send lock. A null stream (or *stream) is
 *   Good and does nothing.
 * - GetReceiveBufferSize(listener, connection, out size).
 * - CloseConnection(listener, connection, status): a Bad status sends an ERR
 *   with it first, when it can go at once; the connection is dropped at
 *   once, also while another thread writes a response on it. Good (also
 *   when the ERR could not go). BadDisconnect: the socket was gone already.
 *   BadNotFound: not (any more) a connection of this listener.
 * - Delete(reference): closes a listener that still listens, frees it and
 *   nulls the reference.
 */
ZibKx_StatusCode ZibKx_TcpListener_Create(ZibKx_Listener** listener);

/* Before Open: listen on the URL's host only (true) or on every local
 * address (false, the default); takes effect at the next Open.
 * BadInvalidArgument: not a TCP listener. */
ZibKx_StatusCode ZibKx_TcpListener_SetBindToUrlHost(ZibKx_Listener* listener, ZibKx_Boolean onHost);

/* Keeps a connection handle (an event's `connection`) valid beyond the
 * callback; Release gives the reference back. Null does nothing. */
void ZibKx_TcpListener_Connection_AddRef(ZibKx_Handle connection);
void ZibKx_TcpListener_Connection_Release(ZibKx_Handle connection);
/* The same for a request taken up by the layer above, from its start until
 * its answer is sent or cancelled: the connection then counts as waiting
 * for an answer under way (see the table-full order), and may keep that
 * many whole messages (see Output limits). Costs what AddRef and Release
 * cost: one atomic operation each (and, once the peer ended its sending,
 * a wake of the socket's thread at each release, which closes the
 * connection at once when that was the last answer owed). */
void ZibKx_TcpListener_Connection_AddRequest(ZibKx_Handle connection);
void ZibKx_TcpListener_Connection_ReleaseRequest(ZibKx_Handle connection);

/*
 * Holds: the layer above stops (hold true) or resumes (false) reading the
 * connection's requests, which wait in its socket meanwhile (as when its
 * answers are not taken). Holds are counted: reading resumes once each
 * hold was let go of and nothing else stops it (its kept output); a
 * release without a hold does nothing. While held, the
 * deadlines of what the connection has under way stand still, its
 * standing in the table's order is judged as when it stopped, it is not
 * being served (for that order) unless its answers move, and its secure
 * channel's lifetime does not run out (Connection_HeldWithin). A read the
 * socket's thread has begun when the hold comes may still hand up the
 * chunk it reads. Any thread, the socket's thread too (also inside an
 * event callback); it takes the connection's mutex, which no thread holds
 * while it waits, and waits for no peer. On a host whose call table has no
 * SocketWatchReadable the socket is read on.
 * Good. BadConnectionClosed: the connection is closed or ending (nothing
 * is counted). BadInvalidArgument: null or not a connection.
 */
ZibKx_StatusCode ZibKx_TcpListener_HoldReading(ZibKx_Handle connection, ZibKx_Boolean hold);

/* Whether the listener holds the connection now (does not read it: a hold,
 * its kept output) or resumed reading it less than `span` ms
 * ago: a renewal that waited unread in its socket meanwhile is the
 * server's doing, not the client's. False for null, a connection closed or
 * ending, or one whose peer ended its sending. Any thread; takes the
 * connection's mutex (below every lock of the layers above). */
ZibKx_Boolean ZibKx_TcpListener_Connection_HeldWithin(ZibKx_Handle connection, ZibKx_UInt32 span);

/*
 * Room reports, for a layer above that waits on no thread for a client to
 * take its answers. WatchRoom arms a watch on the connection and tells,
 * atomically with arming it, whether the connection has room now (*room:
 * its kept output is within its room bound, a send buffer; then no watch
 * is armed, as there is nothing to report). While armed, each write event
 * that moves the kept output reports, on the socket's thread: `taken`, the
 * bytes its peer took since the last report (or since the watch was armed),
 * and `room`. The report with room true is the last: the watch is disarmed
 * with it. A connection that ends while watched reports room true (with
 * what was taken and not reported yet) on the thread that ends it (its
 * socket's thread, a thread that closes it, a writer once it let go of its
 * send lock), but not while the listener closes. Arming an armed watch is
 * Good and changes nothing but the answer (the first tag stays).
 * The callback gets `tag` as WatchRoom was given it. It runs with no lock
 * of the listener held, on a thread that may serve many clients: it must
 * not wait; it may call HoldReading, WatchRoom and
 * the writers' functions of any connection.
 * SetRoomCallback: before Open (null: none). BadInvalidArgument: not a
 * TCP listener. BadInvalidState: the listener is open.
 * WatchRoom: any thread; takes the connection's mutex. Good (*room set).
 * BadConnectionClosed: closed or ending (*room true, no watch).
 * BadInvalidArgument: null or not a connection, null room.
 */
typedef void (*ZibKx_TcpListener_PfnRoom)(void* data, ZibKx_UInt32 tag, ZibKx_UInt32 taken, ZibKx_Boolean room);
ZibKx_StatusCode ZibKx_TcpListener_SetRoomCallback(ZibKx_Listener* listener, ZibKx_TcpListener_PfnRoom callback,
                                                   void* data);
ZibKx_StatusCode ZibKx_TcpListener_WatchRoom(ZibKx_Handle connection, ZibKx_UInt32 tag, ZibKx_Boolean* room);

/* The revised HEL values of a connection, and the output kept for it now
 * (for tests and traces). BadInvalidArgument: null argument. */
typedef struct _ZibKx_TcpListener_ConnectionInfo {
    ZibKx_UInt32 ProtocolVersion;
    ZibKx_UInt32 ReceiveBufferSize;
    ZibKx_UInt32 SendBufferSize;
    ZibKx_UInt32 MaxMessageSize;
    ZibKx_UInt32 MaxChunkCount;
    ZibKx_UInt32 KeptOutput; /* bytes its socket has not taken yet */
    ZibKx_Boolean Reading;   /* its socket is read (false while held: its kept output, a hold) */
    ZibKx_Boolean PeerEnded; /* its peer ended its sending: a read found the end, or it closed while held */
} ZibKx_TcpListener_ConnectionInfo;
ZibKx_StatusCode ZibKx_TcpListener_GetConnectionInfo(ZibKx_Handle connection, ZibKx_TcpListener_ConnectionInfo* info);

/* Number of accepted sockets that have not completed their HEL yet. */
ZibKx_UInt32 ZibKx_TcpListener_GetHandshakeCount(ZibKx_Listener* listener);

/* Number of connections the listener holds now. */
ZibKx_UInt32 ZibKx_TcpListener_GetConnectionCount(ZibKx_Listener* listener);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_TCPLISTENER_H */
