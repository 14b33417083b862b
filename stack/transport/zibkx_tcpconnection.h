/*
 * zibkx_tcpconnection.h - the client's TCP transport: a ZibKx_Connection on
 * one socket served by a socket manager (and thread) of its own. It sends
 * the Hello when the socket connects, revises its sizes and limits from the
 * Acknowledge (Connect event), hands every received secure channel chunk to
 * its owner as a Response, ResponsePartial or ResponseAbort event, reports a
 * server's Error message and socket failures as UnexpectedError and a lost
 * connection as Disconnect, and gives out one output stream at a time.
 * Not installed.
 *
 * Owner callbacks run on the connection's socket thread without the
 * connection's mutex held; the owner takes a chunk's stream over by setting
 * the stream pointer to null, otherwise the connection deletes it. While a
 * caller's thread has borrowed the socket (below), that thread reads it and
 * the owner callbacks of what it reads run there; lost connections and
 * server errors of the socket are always reported from the socket thread.
 *
 * Each Connect starts a new socket, the connection's from then on: a
 * Disconnect closes it whether it has connected yet or not. What an earlier
 * socket still brings is told nobody: an event of a socket that is not the
 * connection's of now (a disconnect or a loss closed it while the event was
 * on its way) is dropped, and once a Connect has begun anew the owner hears
 * nothing more of an earlier socket, its loss neither. What the socket
 * thread began to tell before that Connect may still reach the owner after
 * it, though: an owner that connects again waits for it with AwaitEvents
 * (below) before it takes any news for the new connect's.
 *
 * Writing: once its owner has called Flush (below), the output stream's
 * chunks of up to 16384 bytes wait in the connection until the owner's next
 * Flush, which writes them, or leaves them to another thread that writes
 * right now; larger chunks, and a chunk that would make more than 262144
 * bytes wait, are written at once behind what waits. Disconnect writes what
 * waits before it closes the socket. A failed write is a lost connection,
 * which the socket thread reports (Disconnect event) at its next read of
 * the socket, to which the broken socket wakes it: never the writing thread,
 * which may be an application's, holding its owner's send lock. A write on
 * a socket that a disconnect closed meanwhile is no loss of the next one.
 *
 * A write waits for room in the socket as long as the peer does not read,
 * and its sender holds the owner's sending side meanwhile. So once a
 * disconnect has begun (Disconnect, or the caller side's BeginDisconnect
 * before the owner waits for its sending side), until the next Connect, no
 * write waits: the one waiting right now fails at once (the socket is
 * closed under it), and a later one the socket does not take whole fails
 * and closes the socket. Neither raises an event (the disconnect is the
 * news); the writer's sender gets BadDisconnect.
 *
 * Keep mode (SetKeepUnsent) takes that wait away: a write sends what the
 * socket takes at once and keeps the rest, in order, and every later write
 * queues behind what is kept; the socket thread sends it on the socket's
 * write events (the platform's SocketWatchWritable, watched while something
 * is kept). A write the socket takes whole costs what it costs out of keep
 * mode: it looks whether something is kept under the lock it takes anyway.
 * What is kept belongs to the socket it was written for, and goes when that
 * socket's connection ends: a disconnect drops it at once (and, as the
 * message it cut short must not be followed by anything, what waits for the
 * next Flush too, and closes the socket without writing more), as a loss
 * or Delete does; a writer that would keep bytes once the connection is
 * lost or its disconnect has begun fails instead, as out of keep mode. A
 * failed send of the socket thread is a loss, which it reports. In keep
 * mode the socket is never lent to a caller (Borrow refuses): its write
 * events would not come while it is lent, and what is kept would wait
 * behind a caller waiting for its answer.
 *
 * Read metering (MeterReading): while metered, the socket thread reads the
 * socket only while its allowance is above 0, each read (up to 64 KiB)
 * taken from it; at 0 it turns the socket's read event off (the platform's
 * SocketWatchReadable) until GrantReading adds to it. Bytes read before
 * are handed on. A caller that borrowed the socket reads unmetered; when
 * it gives the socket back with bytes read ahead or work left to the socket
 * thread, reading is turned on until the socket thread's next read of the
 * socket, so that the socket thread handles them. The platform reports
 * a hang-up, or the server's close, of a client socket whose read event is
 * off as an except event: the loss of a connection that was up (Disconnect
 * event), of one still connecting its connect's failure.
 */
#ifndef ZIBKX_TCPCONNECTION_H
#define ZIBKX_TCPCONNECTION_H

#include "zibkx_transport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Connection states. */
#define ZIBKX_TCPCONNECTION_STATE_CONNECTING   1u
#define ZIBKX_TCPCONNECTION_STATE_CONNECTED    2u
#define ZIBKX_TCPCONNECTION_STATE_DISCONNECTED 3u
#define ZIBKX_TCPCONNECTION_STATE_ERROR        4u /* an Error message arrived */

/* A new connection (state disconnected) with its socket manager.
 * BadInvalidArgument: null out. BadOutOfMemory, or the socket manager's
 * failure. */
ZibKx_StatusCode ZibKx_TcpConnection_Create(ZibKx_Connection** connection);

/* What the connection negotiated (for tests and the secure connection):
 * any output may be null. BadInvalidArgument for a foreign record. */
ZibKx_StatusCode ZibKx_TcpConnection_GetLimits(ZibKx_Connection* connection, ZibKx_UInt32* state,
                                               ZibKx_UInt32* receiveBufferSize, ZibKx_UInt32* sendBufferSize,
                                               ZibKx_UInt32* maxMessageSize, ZibKx_UInt32* maxChunkCount,
                                               ZibKx_UInt32* protocolVersion);

/* The work a caller does on its own thread (see ZibKx_ConnectionCallerSide).
 * Reading (never in keep mode): the socket is lent through the platform's SocketBorrow,
 * SocketReadBorrowed, SocketRecall and SocketGiveBack. A borrowing caller's
 * read never closes the socket: a failure it meets (hang-up, reset, a chunk
 * that does not parse) is left for the socket thread, which meets it again
 * and reports it. Writing: Flush writes what waits (above). */
extern const ZibKx_ConnectionCallerSide ZibKx_TcpConnection_CallerSide;

/* Keep mode on or off from the next Connect on (see above). Good.
 * BadInvalidState: the connection is connecting or up (nothing changes).
 * BadInvalidArgument: a foreign record. Any thread. */
ZibKx_StatusCode ZibKx_TcpConnection_SetKeepUnsent(ZibKx_Connection* connection, ZibKx_Boolean keep);

/* The report of kept bytes: called with `data` and the bytes kept left
 * (`unsent`), on the socket thread, each time they fall to `bound` or below
 * after they rose above it (or were above it when the report was set);
 * and once with 0 when the connection ends with bytes kept, on the thread
 * that ends it (the socket thread for a loss; the thread of Disconnect, of
 * the caller side's BeginDisconnect or of Delete otherwise). No lock of the
 * connection is held; the report must not wait, nor call Disconnect or
 * Delete of this connection. Null: none. Kept across connects. Any thread;
 * a report under way may still call the one set before. Good.
 * BadInvalidArgument: a foreign record. */
typedef void (*ZibKx_TcpConnection_PfnUnsent)(void* data, ZibKx_UInt32 unsent);
ZibKx_StatusCode ZibKx_TcpConnection_SetUnsentReport(ZibKx_Connection* connection, ZibKx_UInt32 bound,
                                                     ZibKx_TcpConnection_PfnUnsent report, void* data);

/* The bytes kept that the socket has not taken yet (0 for a foreign
 * record). Any thread; one atomic load. */
ZibKx_UInt32 ZibKx_TcpConnection_GetUnsentBytes(ZibKx_Connection* connection);

/* Where keep mode stands, as two counts of bytes: *kept, every byte kept
 * so far (what a write kept goes behind all kept before it), and *settled,
 * those of them that are no longer kept, as the socket took them or as
 * they were dropped with the connection that kept them (a connect settles
 * all that came before it). So a message whose bytes were written (sent
 * or kept) when its writer read *kept = K is out of the connection, sent
 * or dropped, once *settled reaches K; one that the socket took whole at
 * once is so already. Chunks that a sender's Flush left to a thread
 * writing at that moment are written by that thread, a moment later. Both
 * only grow; 0 and 0 for a foreign record. Any thread; takes the
 * connection's output lock for a moment, never waits for the peer. */
void ZibKx_TcpConnection_GetKeptTotals(ZibKx_Connection* connection, ZibKx_UInt64* kept, ZibKx_UInt64* settled);

/* Read metering (see above). MeterReading: metered or not; either starts
 * with an allowance of 0, and unmetered reading resumes at once.
 * GrantReading: adds `bytes` to the allowance (up to 0xFFFFFFFF) while
 * metered, and turns reading on again; nothing unmetered. A Connect starts
 * unmetered. Both: any thread, the socket thread too (inside an owner
 * callback: its next read of the socket sees it); they take the
 * connection's mutex, which the socket thread's read takes too, so that no
 * grant is lost to a pause made at the same moment; never wait for the
 * peer. Good. BadInvalidArgument: a foreign record. */
ZibKx_StatusCode ZibKx_TcpConnection_MeterReading(ZibKx_Connection* connection, ZibKx_Boolean metered);
ZibKx_StatusCode ZibKx_TcpConnection_GrantReading(ZibKx_Connection* connection, ZibKx_UInt32 bytes);

/* Waits until the socket thread has handled the event it handles right
 * now, if any: the owner callbacks it makes for it have returned. At once
 * on the socket thread itself, and for a foreign record. Call it with no
 * lock held that an owner callback may take. */
void ZibKx_TcpConnection_AwaitEvents(ZibKx_Connection* connection);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_TCPCONNECTION_H */
