// The system's table of TCP sockets (/proc/net/tcp), for tests that need to
// know what the kernel holds of a connection: bytes a side has not read, or
// whether a side is gone (a reset takes it out of the table at once).
#pragma once

#include <netinet/in.h>

#include <cstdio>
#include <cstring>

namespace kxtest {

// The table's state of an established connection.
constexpr unsigned kTcpEstablished = 1;

// Whether the table holds the socket whose own address is `own` and whose
// peer is `peer`; *receiveQueue (if given) gets the bytes waiting in it,
// *tcpState (if given) its state (kTcpEstablished, ...).
inline bool FindTcpSocket(const sockaddr_in& own, const sockaddr_in& peer, unsigned* receiveQueue = nullptr,
                          unsigned* tcpState = nullptr)
{
    // Addresses as the table writes them: the address's four bytes as one
    // hexadecimal number in host order, then the port.
    char local[32], remote[32];
    std::snprintf(local, sizeof(local), "%08X:%04X", own.sin_addr.s_addr, ntohs(own.sin_port));
    std::snprintf(remote, sizeof(remote), "%08X:%04X", peer.sin_addr.s_addr, ntohs(peer.sin_port));
    FILE* table = std::fopen("/proc/net/tcp", "r");
    if (table == nullptr) {
        return false;
    }
    char line[512];
    bool found = false;
    while (!found && std::fgets(line, sizeof(line), table) != nullptr) {
        char ownText[64], peerText[64];
        unsigned state = 0, sendQueue = 0, queue = 0;
        if (std::sscanf(line, " %*u: %63s %63s %x %x:%x", ownText, peerText, &state, &sendQueue, &queue) == 5 &&
            std::strcmp(ownText, local) == 0 && std::strcmp(peerText, remote) == 0) {
            found = true;
            if (receiveQueue != nullptr) {
                *receiveQueue = queue;
            }
            if (tcpState != nullptr) {
                *tcpState = state;
            }
        }
    }
    std::fclose(table);
    return found;
}

} // namespace kxtest
