// A plain TCP client on 127.0.0.1 for tests that speak bytes to a server, and
// a free ephemeral port to open servers on.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "stack/support/tcp_table.h"
#include "stack/support/wait_until.h"

namespace kxtest {

using ByteVector = std::vector<unsigned char>;

// A port the system just handed out; the caller opens on it and retries with
// another one when it was taken in between.
inline uint16_t FreePort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t length = sizeof(a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    close(s);
    return ntohs(a.sin_port);
}

inline void PutU32(ByteVector& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
}

inline uint32_t GetU32(const ByteVector& in, size_t at)
{
    return uint32_t(in[at]) | uint32_t(in[at + 1]) << 8 | uint32_t(in[at + 2]) << 16 | uint32_t(in[at + 3]) << 24;
}

// A chunk: three letters, chunk type, size, then the body.
inline ByteVector Chunk(const char* type, char chunkType, const ByteVector& body)
{
    ByteVector out(type, type + 3);
    out.push_back(static_cast<unsigned char>(chunkType));
    PutU32(out, static_cast<uint32_t>(body.size() + 8));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline ByteVector Hello(uint32_t version, uint32_t receiveBuffer, uint32_t sendBuffer, uint32_t maxMessage,
                        uint32_t maxChunks, const std::string& url)
{
    ByteVector body;
    PutU32(body, version);
    PutU32(body, receiveBuffer);
    PutU32(body, sendBuffer);
    PutU32(body, maxMessage);
    PutU32(body, maxChunks);
    PutU32(body, static_cast<uint32_t>(url.size()));
    body.insert(body.end(), url.begin(), url.end());
    return Chunk("HEL", 'F', body);
}

class RawClient {
public:
    // With `receiveBuffer` the socket's receive buffer is set that small
    // before it connects: a client that reads nothing then holds little of
    // what its server sends, and the server must keep the rest itself.
    explicit RawClient(uint16_t port, int receiveBuffer = 0)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        if (receiveBuffer > 0) {
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    }
    ~RawClient()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }

    // Closes the connection at once with a reset: the peer hung up, rather
    // than ended its sending (a close sends all it holds, then the end, and
    // a server may still answer what it sent).
    void Abort()
    {
        if (fd_ >= 0) {
            linger now{1, 0};
            setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof(now));
            close(fd_);
            fd_ = -1;
        }
    }

    // Closes the connection as a client that is done does: what it sent
    // goes out, then its end (a reset instead only when bytes it did not
    // read wait here).
    void Close()
    {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }

    // For a test that waits on many sockets at once (poll).
    int descriptor() const { return fd_; }

    bool Send(const ByteVector& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    // One whole chunk, or an empty vector when the peer closed or nothing
    // came within the timeout.
    ByteVector ReadChunk(int timeoutMs = 5000)
    {
        ByteVector header = ReadExactly(8, timeoutMs);
        if (header.size() != 8) {
            return {};
        }
        uint32_t size = GetU32(header, 4);
        if (size < 8) {
            return header;
        }
        ByteVector body = ReadExactly(size - 8, timeoutMs);
        header.insert(header.end(), body.begin(), body.end());
        return header;
    }

    // True when the peer closed the connection (reading gives end of file or
    // a reset) within the timeout; chunks still arriving are skipped.
    bool WaitClosed(int timeoutMs = 5000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        unsigned char scratch[4096];
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                ssize_t n = recv(fd_, scratch, sizeof(scratch), 0);
                if (n <= 0) {
                    return true;
                }
            }
        }
        return false;
    }

    ByteVector ReadExactly(size_t count, int timeoutMs)
    {
        ByteVector out;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out.size() < count && std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) {
                continue;
            }
            unsigned char buffer[65536];
            size_t want = std::min(count - out.size(), sizeof(buffer));
            ssize_t n = recv(fd_, buffer, want, 0);
            if (n <= 0) {
                break;
            }
            out.insert(out.end(), buffer, buffer + n);
        }
        return out;
    }

    // The bytes that wait in this end's receive queue, not read yet (0 when
    // closed).
    int Unread() const
    {
        int unread = 0;
        return fd_ >= 0 && ioctl(fd_, FIONREAD, &unread) == 0 ? unread : 0;
    }

    // True once the server end of this connection, served on this machine,
    // has read everything sent to it so far, or is closed; false when bytes
    // still wait in its receive queue at the deadline. A test that moves a
    // server's clock on, or wants the server to see separate reads, waits
    // here after each send instead of sleeping.
    bool WaitPeerRead(int timeoutMs = 10000) const
    {
        return WaitUntil([this] { return PeerUnread() == 0; }, std::chrono::milliseconds(timeoutMs));
    }

    // True once the server end of this connection, served on this machine,
    // has stopped reading it (bytes wait in its receive queue, the same
    // count over 50 polls in a row) or is closed; false when it still reads
    // at the deadline. Nothing is read here meanwhile.
    bool WaitPeerStopsReading(int timeoutMs) const
    {
        int last = 0;
        int still = 0;
        return WaitUntil(
            [&] {
                const int unread = PeerUnread();
                still = unread > 0 && unread == last ? still + 1 : 0;
                last = unread;
                return still >= 50 || (!PeerEstablished() && !PeerEstablished() && !PeerEstablished());
            },
            std::chrono::milliseconds(timeoutMs));
    }

    // True once the server end of this connection, served on this machine,
    // is closed (gone from the system's table of sockets, or no longer
    // established), without reading anything here: reading would make room
    // for what the server keeps. The table is read three times over before
    // the end counts: a read of it while other sockets come and go may miss
    // a line.
    bool WaitPeerClosed(int timeoutMs) const
    {
        return WaitUntil([this] { return !PeerEstablished() && !PeerEstablished() && !PeerEstablished(); },
                         std::chrono::milliseconds(timeoutMs));
    }

private:
    bool PeerEstablished() const
    {
        sockaddr_in self{}, server{};
        socklen_t length = sizeof(self);
        if (getsockname(fd_, reinterpret_cast<sockaddr*>(&self), &length) != 0) {
            return false;
        }
        length = sizeof(server);
        if (getpeername(fd_, reinterpret_cast<sockaddr*>(&server), &length) != 0) {
            return false;
        }
        unsigned state = 0;
        return FindTcpSocket(server, self, nullptr, &state) && state == kTcpEstablished;
    }

    // Bytes waiting in the receive queue of the accepted end of this
    // connection: the system's table of TCP sockets has it as the socket
    // whose own address is this client's peer and whose peer is this client.
    // 0 when there is none. Read from the table rather than through the
    // server's descriptors, which its threads close and reuse meanwhile.
    int PeerUnread() const
    {
        sockaddr_in self{}, server{};
        socklen_t length = sizeof(self);
        if (getsockname(fd_, reinterpret_cast<sockaddr*>(&self), &length) != 0) {
            return 0;
        }
        length = sizeof(server);
        if (getpeername(fd_, reinterpret_cast<sockaddr*>(&server), &length) != 0) {
            return 0;
        }
        unsigned unread = 0;
        return FindTcpSocket(server, self, &unread) ? static_cast<int>(unread) : 0;
    }

    int fd_ = -1;
    bool connected_ = false;
};

// The bytes that arrived at the listening port `port` of 127.0.0.1 and that
// its server has not read yet: the largest receive queue of its established
// connections, from the kernel's table; -1 when the table cannot be read.
inline long long UnreadBytesAt(uint16_t port)
{
    FILE* table = std::fopen("/proc/net/tcp", "r");
    if (!table) return -1;
    char local[16];
    std::snprintf(local, sizeof local, "0100007F:%04X", static_cast<unsigned>(port));
    long long largest = 0;
    char line[512];
    while (std::fgets(line, sizeof line, table)) {
        // sl local_address rem_address st tx_queue:rx_queue ...; 01 is an
        // established connection.
        char address[64], remote[64], state[8];
        unsigned long long sent = 0, unread = 0;
        if (std::sscanf(line, " %*s %63s %63s %7s %llx:%llx", address, remote, state, &sent, &unread) == 5 &&
            std::strcmp(address, local) == 0 && std::strcmp(state, "01") == 0 &&
            static_cast<long long>(unread) > largest)
            largest = static_cast<long long>(unread);
    }
    std::fclose(table);
    return largest;
}

} // namespace kxtest
