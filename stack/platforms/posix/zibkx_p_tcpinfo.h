/*
 * zibkx_p_tcpinfo.h - what the system tells of a TCP connection's peer
 * beyond the socket calls: the receive window it offers.
 *
 * Apart from zibkx_p_socket.c, since the system's own record of a
 * connection (with the window) and the C library's older copy of it
 * cannot be declared in one file. Any thread; no lock, no allocation.
 * Private to the platform layer.
 */
#ifndef ZIBKX_P_TCPINFO_H
#define ZIBKX_P_TCPINFO_H

#include "zibkx_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The receive window the peer of the connected TCP socket `descriptor`
 * last advertised, in *room (0 while its buffer is full), and where it
 * ends, in *edge: the data bytes it acknowledged and the room, from one
 * reading; and in *inFlight the bytes sent that it has not acknowledged
 * yet (the output queue less what is not sent yet, read a moment later).
 * 0 on success; -1 when the system does not tell (not Linux, a kernel too
 * old to report the window, or not a TCP socket), with nothing written. */
int ZibKx_P_TcpInfo_PeerWindow(int descriptor, ZibKx_UInt32* room, ZibKx_UInt64* edge, ZibKx_UInt32* inFlight);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_P_TCPINFO_H */
