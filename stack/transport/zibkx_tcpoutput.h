/*
 * zibkx_tcpoutput.h - the output a TCP listener keeps for one connection.
 *
 * A server's thread never waits for a peer to take bytes: what the socket
 * does not take at once is kept here, in the order it was written, and sent
 * when the peer takes more. The queue knows nothing of sockets: it sends
 * through the write function its caller gives (a write that never waits).
 *
 * Threads: none of its own; the owner serialises every call (the TCP
 * listener holds the connection's mutex).
 * Private to the stack (not installed).
 */
#ifndef ZIBKX_TCPOUTPUT_H
#define ZIBKX_TCPOUTPUT_H

#include "zibkx_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _ZibKx_TcpOutputBlock ZibKx_TcpOutputBlock;

/* Writes up to `length` bytes without waiting: the bytes taken (0 when
 * there is no room now), or below 0 when the target failed. */
typedef ZibKx_Int32 (*ZibKx_TcpOutput_PfnWrite)(void* target, const ZibKx_Byte* data, ZibKx_UInt32 length);

/*
 * The kept output. A zeroed record is an empty queue.
 * Invariants: Bytes > 0 exactly when Head is set (and Tail then is its last
 * block); Bytes is the sum of the blocks' unsent bytes; Taken counts the
 * bytes sent since the queue was last empty (0 while it is); BegunAt is the
 * tick at which the queue last stopped being empty, MovedAt the tick at
 * which it began or last moved, and both mean nothing while it is empty.
 */
typedef struct _ZibKx_TcpOutput {
    ZibKx_TcpOutputBlock* Head; /* oldest first */
    ZibKx_TcpOutputBlock* Tail;
    ZibKx_UInt32 Bytes;   /* unsent bytes kept */
    ZibKx_UInt32 Taken;   /* bytes sent since it was last empty */
    ZibKx_UInt32 MovedAt; /* tick the kept output began or last moved */
    ZibKx_UInt32 BegunAt; /* tick the kept output began */
} ZibKx_TcpOutput;

/* Frees every block; the queue is empty afterwards. Null does nothing. */
void ZibKx_TcpOutput_Clear(ZibKx_TcpOutput* output);

/* Keeps a copy of `length` bytes (more than 0) behind what is kept; an
 * empty queue begins at `now` (BegunAt and MovedAt). The caller checks its bounds
 * before. Good. BadOutOfMemory: nothing kept, the queue as it was. */
ZibKx_StatusCode ZibKx_TcpOutput_Append(ZibKx_TcpOutput* output, const ZibKx_Byte* data, ZibKx_UInt32 length,
                                        ZibKx_UInt32 now);

/* Sends as much as `write` takes now, oldest first; each move sets MovedAt
 * to `now` and adds to Taken, and a block sent whole is freed (Taken back
 * at 0 once all is sent). True: sent what the target
 * took (the queue may still hold bytes); false: the target failed (the
 * queue holds what was not sent). */
ZibKx_Boolean ZibKx_TcpOutput_Send(ZibKx_TcpOutput* output, ZibKx_TcpOutput_PfnWrite write, void* target,
                                   ZibKx_UInt32 now);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_TCPOUTPUT_H */
