/* What the system tells of a TCP connection's peer (see zibkx_p_tcpinfo.h). */
#include "zibkx_p_tcpinfo.h"

#if defined(__linux__)
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <stddef.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#endif

int ZibKx_P_TcpInfo_PeerWindow(int descriptor, ZibKx_UInt32* room, ZibKx_UInt64* edge, ZibKx_UInt32* inFlight)
{
#if defined(__linux__) && defined(TCP_INFO) && defined(SIOCOUTQ)
    struct tcp_info info;
    socklen_t length = sizeof(info);
    int queued = 0;

    memset(&info, 0, sizeof(info));
    if (getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        ioctl(descriptor, SIOCOUTQ, &queued) != 0 || queued < 0) {
        return -1;
    }
    /* An older kernel fills a shorter record: the window is not in it. */
    if (length < offsetof(struct tcp_info, tcpi_snd_wnd) + sizeof(info.tcpi_snd_wnd)) {
        return -1;
    }
    *room = info.tcpi_snd_wnd;
    *edge = (ZibKx_UInt64)info.tcpi_bytes_acked + info.tcpi_snd_wnd;
    *inFlight = (ZibKx_UInt32)queued > info.tcpi_notsent_bytes ? (ZibKx_UInt32)queued - info.tcpi_notsent_bytes : 0u;
    return 0;
#else
    (void)descriptor;
    (void)room;
    (void)edge;
    (void)inFlight;
    return -1;
#endif
}
