// The system's table of TCP sockets (/proc/net/tcp), for tests that need to
// know what the kernel holds of a connection: bytes a side has not read, or
// whether a side is gone (a reset takes it out of the table at once).
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kxtest {

// The table's state of an established connection, and of one whose peer
// has hung up while this side has not closed yet.
constexpr unsigned kTcpEstablished = 1;
constexpr unsigned kTcpCloseWait = 8;

// One row of the table. Addresses as the table writes them: the address's
// four bytes as one number in host order, then the port.
struct TcpSocket {
    uint32_t localAddress = 0;
    uint16_t localPort = 0;
    uint32_t remoteAddress = 0;
    uint16_t remotePort = 0;
    unsigned state = 0;  // kTcpEstablished, kTcpCloseWait, ...
    unsigned unsent = 0; // bytes in the send queue
    unsigned unread = 0; // bytes in the receive queue
};

// Calls `visit` with each IPv4 socket of the table until it returns true;
// true when one did.
template <typename Visit>
bool ForEachTcpSocket(Visit&& visit)
{
    FILE* table = std::fopen("/proc/net/tcp", "r");
    if (table == nullptr) {
        return false;
    }
    char line[512];
    bool stopped = false;
    while (!stopped && std::fgets(line, sizeof(line), table) != nullptr) {
        unsigned localAddress = 0, localPort = 0, remoteAddress = 0, remotePort = 0;
        TcpSocket s;
        if (std::sscanf(line, " %*u: %x:%x %x:%x %x %x:%x", &localAddress, &localPort, &remoteAddress, &remotePort,
                        &s.state, &s.unsent, &s.unread) == 7) {
            s.localAddress = localAddress;
            s.localPort = static_cast<uint16_t>(localPort);
            s.remoteAddress = remoteAddress;
            s.remotePort = static_cast<uint16_t>(remotePort);
            stopped = visit(s);
        }
    }
    std::fclose(table);
    return stopped;
}

// Whether the table holds the socket whose own address is `own` and whose
// peer is `peer`; *receiveQueue (if given) gets the bytes waiting in it,
// *tcpState (if given) its state (kTcpEstablished, ...).
inline bool FindTcpSocket(const sockaddr_in& own, const sockaddr_in& peer, unsigned* receiveQueue = nullptr,
                          unsigned* tcpState = nullptr)
{
    return ForEachTcpSocket([&](const TcpSocket& s) {
        if (s.localAddress != own.sin_addr.s_addr || s.localPort != ntohs(own.sin_port) ||
            s.remoteAddress != peer.sin_addr.s_addr || s.remotePort != ntohs(peer.sin_port)) {
            return false;
        }
        if (receiveQueue != nullptr) {
            *receiveQueue = s.unread;
        }
        if (tcpState != nullptr) {
            *tcpState = s.state;
        }
        return true;
    });
}

// The sockets connected to `port` that hold bytes not read yet: a client of
// the server at `port` that does not read what the server sent.
inline int SocketsHoldingUnreadBytesFrom(uint16_t port)
{
    int n = 0;
    ForEachTcpSocket([&](const TcpSocket& s) {
        n += s.remotePort == port && s.unread > 0 ? 1 : 0;
        return false;
    });
    return n;
}

} // namespace kxtest
