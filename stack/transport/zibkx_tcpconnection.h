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
 * Reading: the socket is lent through the platform's SocketBorrow,
 * SocketReadBorrowed, SocketRecall and SocketGiveBack. A borrowing caller's
 * read never closes the socket: a failure it meets (hang-up, reset, a chunk
 * that does not parse) is left for the socket thread, which meets it again
 * and reports it. Writing: Flush writes what waits (above). */
extern const ZibKx_ConnectionCallerSide ZibKx_TcpConnection_CallerSide;

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_TCPCONNECTION_H */
