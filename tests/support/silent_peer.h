// A server that never answers: a TCP peer on 127.0.0.1 that accepts every
// connection and never sends a byte, so a client's Hello (or a forwarding
// server's connect to it) waits until its own time is over. The
// connections stay open until Close, or until the object goes; closing
// them ends every connect that still waits.
#pragma once

#include <QtCore/QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace kxtest {

class SilentPeer {
public:
    SilentPeer()
    {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(m_listener, 64) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 || pipe(m_stop) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            for (;;) {
                pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
                if (poll(fds, 2, -1) < 0 || fds[1].revents != 0)
                    return;
                const int connection = accept(m_listener, nullptr, nullptr);
                if (connection >= 0)
                    m_connections.push_back(connection);
            }
        });
    }
    ~SilentPeer() { Close(); }
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;

    // Stops accepting and closes every connection: the clients see their
    // connections end. Called again, does nothing.
    void Close()
    {
        if (m_thread.joinable()) {
            (void)!write(m_stop[1], "x", 1);
            m_thread.join();
        }
        for (int connection : m_connections)
            close(connection);
        m_connections.clear();
        for (int* fd : {&m_listener, &m_stop[0], &m_stop[1]}) {
            if (*fd >= 0)
                close(*fd);
            *fd = -1;
        }
    }
    // 0 when the peer could not be set up.
    int port() const { return m_port; }
    QString url() const { return QStringLiteral("zib.tcp://127.0.0.1:%1").arg(m_port); }

private:
    int m_listener = -1;
    int m_stop[2] = {-1, -1};
    int m_port = 0;
    std::thread m_thread;
    std::vector<int> m_connections; // the accepting thread's until it is joined
};

} // namespace kxtest
