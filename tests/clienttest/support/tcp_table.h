// The machine's IPv4 TCP sockets as the kernel lists them (/proc/net/tcp):
// where a test sees what waits in a socket, unsent or unread, as a server's
// flow control leaves it there.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kxtest {

struct TcpSocket {
    uint16_t localPort = 0;
    uint16_t remotePort = 0;
    int state = 0;       // 1 ESTABLISHED, 8 CLOSE_WAIT, ...
    uint32_t unsent = 0; // bytes in the send queue
    uint32_t unread = 0; // bytes in the receive queue
};

inline std::vector<TcpSocket> TcpSockets()
{
    // "sl local_address rem_address st tx_queue:rx_queue ...", addresses as
    // hexadecimal "ADDRESS:PORT".
    const auto port = [](const std::string& address) {
        const std::size_t colon = address.find(':');
        return colon == std::string::npos ? uint16_t(0)
                                          : static_cast<uint16_t>(std::stoul(address.substr(colon + 1), nullptr, 16));
    };
    std::vector<TcpSocket> sockets;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        if (!(fields >> slot >> local >> remote >> state >> queues))
            continue;
        TcpSocket s;
        s.localPort = port(local);
        s.remotePort = port(remote);
        s.state = static_cast<int>(std::stoul(state, nullptr, 16));
        const std::size_t colon = queues.find(':');
        if (colon != std::string::npos) {
            s.unsent = static_cast<uint32_t>(std::stoul(queues.substr(0, colon), nullptr, 16));
            s.unread = static_cast<uint32_t>(std::stoul(queues.substr(colon + 1), nullptr, 16));
        }
        sockets.push_back(s);
    }
    return sockets;
}

// The sockets connected to `port` that hold bytes not read yet: a client of
// the server at `port` that does not read what the server sent.
inline int SocketsHoldingUnreadBytesFrom(uint16_t port)
{
    int n = 0;
    for (const TcpSocket& s : TcpSockets())
        n += s.remotePort == port && s.unread > 0 ? 1 : 0;
    return n;
}

} // namespace kxtest
