// A byte-level peer for the client road: a TCP server on 127.0.0.1 (an
// ephemeral port) that runs a scripted exchange per accepted connection on
// a thread of its own, reading the client's chunks and answering bytes the
// test builds. It stands in for a server without using the stack's server
// side. Also the builders of the server's messages in policy None; the
// tests start the stack with kxtest::UseStack() (stack_fixture.h).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include "zibkx_encoder.h"
#include "zibkx_memorystream.h"
#include "zibkx_platform.h"
#include "zibkx_proxystub.h"
#include "zibkx_types_generated.h"
}

#include "stack_fixture.h"
#include "tcp_table.h"
#include "wait_until.h"

namespace kxtest {

using Bytes = std::vector<unsigned char>;

inline void PutU32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back((unsigned char)(v >> (8 * i)));
}
inline uint32_t GetU32(const Bytes& b, size_t at)
{
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}
inline void SetSize(Bytes& chunk)
{
    uint32_t size = (uint32_t)chunk.size();
    for (int i = 0; i < 4; ++i) chunk[4 + i] = (unsigned char)(size >> (8 * i));
}

// A message as the stack's encoder writes it (encoding id and fields).
inline Bytes EncodeMessage(void* message, ZibKx_EncodeableType* type)
{
    ZibKx_Encoder* factory = nullptr;
    ZibKx_BinaryEncoder_Create(&factory);
    ZibKx_Stream* stream = nullptr;
    ZibKx_MemoryStream_CreateOutput(0, &stream);
    ZibKx_MessageContext context;
    ZibKx_MessageContext_Initialize(&context);
    context.NamespaceUris = &ZibKx_ProxyStub_g_NamespaceUris;
    context.KnownTypes = &ZibKx_ProxyStub_g_EncodeableTypes;
    ZibKx_Encoder* handle = nullptr;
    EXPECT_EQ(factory->Open(factory, stream, &context, &handle), ZibKx_Good);
    EXPECT_EQ(handle->WriteMessage(handle, message, type), ZibKx_Good);
    factory->Close(factory, &handle);
    const ZibKx_Byte* data = nullptr;
    ZibKx_UInt32 length = 0;
    ZibKx_MemoryStream_GetData(stream, &data, &length);
    Bytes out(data, data + length);
    ZibKx_MemoryStream_Delete(&stream);
    ZibKx_Encoder_Delete(&factory);
    return out;
}

// The type id of an encoded message's body (its numeric encoding id).
inline uint32_t BodyEncodingId(const Bytes& chunk, size_t bodyAt)
{
    if (chunk.size() < bodyAt + 2) return 0;
    switch (chunk[bodyAt]) {
    case 0x00: return chunk[bodyAt + 1];
    case 0x01: return (uint32_t)chunk[bodyAt + 2] | (uint32_t)chunk[bodyAt + 3] << 8;
    default: return GetU32(chunk, bodyAt + 3);
    }
}

inline Bytes Acknowledge(uint32_t receive = 65536, uint32_t send = 65536, uint32_t maxMessage = 0,
                         uint32_t maxChunks = 0)
{
    Bytes b = {'A', 'C', 'K', 'F'};
    PutU32(b, 28);
    PutU32(b, 0);
    PutU32(b, receive);
    PutU32(b, send);
    PutU32(b, maxMessage);
    PutU32(b, maxChunks);
    return b;
}

inline Bytes ErrorMessage(uint32_t error, const std::string& reason)
{
    Bytes b = {'E', 'R', 'R', 'F', 0, 0, 0, 0};
    PutU32(b, error);
    PutU32(b, (uint32_t)reason.size());
    b.insert(b.end(), reason.begin(), reason.end());
    SetSize(b);
    return b;
}

// An OPN response chunk in policy None.
inline Bytes OpenResponse(uint32_t channelId, uint32_t tokenId, uint32_t sequence, uint32_t requestId,
                          uint32_t lifetime = 600000)
{
    ZibKx_OpenSecureChannelResponse response;
    ZibKx_OpenSecureChannelResponse_Initialize(&response);
    response.SecurityToken.ChannelId = channelId;
    response.SecurityToken.TokenId = tokenId;
    response.SecurityToken.RevisedLifetime = lifetime;
    unsigned char nonce = 1;
    response.ServerNonce.Length = 1;
    response.ServerNonce.Data = &nonce;
    Bytes body = EncodeMessage(&response, &ZibKx_OpenSecureChannelResponse_EncodeableType);
    const std::string uri = "http://kestrix.org/Kx/SecurityPolicy#None";
    Bytes b = {'O', 'P', 'N', 'F', 0, 0, 0, 0};
    PutU32(b, channelId);
    PutU32(b, (uint32_t)uri.size());
    b.insert(b.end(), uri.begin(), uri.end());
    PutU32(b, 0xFFFFFFFFu);
    PutU32(b, 0xFFFFFFFFu);
    PutU32(b, sequence);
    PutU32(b, requestId);
    b.insert(b.end(), body.begin(), body.end());
    SetSize(b);
    return b;
}

// A symmetric chunk in policy None around `body`.
inline Bytes MessageChunk(const char* letters, uint32_t channelId, uint32_t tokenId, uint32_t sequence,
                          uint32_t requestId, const Bytes& body)
{
    Bytes b(letters, letters + 4);
    PutU32(b, 0);
    PutU32(b, channelId);
    PutU32(b, tokenId);
    PutU32(b, sequence);
    PutU32(b, requestId);
    b.insert(b.end(), body.begin(), body.end());
    SetSize(b);
    return b;
}

// One accepted connection, seen from the peer.
class PeerSession {
public:
    explicit PeerSession(int fd) : fd_(fd) {}
    ~PeerSession() { Close(); }
    // The next chunk the client sent (header included); empty when the
    // client closed, failed or sent nothing within `timeoutMs`.
    Bytes ReadChunk(int timeoutMs = 5000)
    {
        Bytes header = ReadExactly(8, timeoutMs);
        if (header.size() < 8) return {};
        uint32_t size = GetU32(header, 4);
        if (size < 8 || size > (1u << 24)) return {};
        Bytes rest = ReadExactly(size - 8, timeoutMs);
        if (rest.size() < size - 8) return {};
        header.insert(header.end(), rest.begin(), rest.end());
        return header;
    }
    bool Write(const Bytes& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += (size_t)n;
        }
        return true;
    }
    // True when the client closed its side within `timeoutMs`.
    bool WaitForClose(int timeoutMs = 5000)
    {
        for (;;) {
            Bytes b = ReadExactly(1, timeoutMs);
            if (b.empty()) return closedByPeer_;
        }
    }
    // Bytes the client sent that this side has not read.
    size_t Unread() const
    {
        int unread = 0;
        return fd_ >= 0 && ioctl(fd_, FIONREAD, &unread) == 0 ? (size_t)unread : 0;
    }
    // Resets the connection (an RST, not a close), and waits until the
    // client's end has taken the reset: the system's table of TCP sockets no
    // longer holds it. False when it still does after `timeoutMs`.
    bool Reset(int timeoutMs = 5000)
    {
        sockaddr_in own{}, client{};
        socklen_t length = sizeof(own);
        getsockname(fd_, (sockaddr*)&own, &length);
        length = sizeof(client);
        getpeername(fd_, (sockaddr*)&client, &length);
        linger abortive{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive));
        Close();
        return WaitUntil([&] { return !FindTcpSocket(client, own); }, std::chrono::milliseconds(timeoutMs));
    }
    void Close()
    {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    // The handshake and an OPN None exchange; returns the OPN request.
    // `helloIn` (if any) runs once the Hello is read.
    Bytes Open(uint32_t channelId = 5, uint32_t tokenId = 1, uint32_t lifetime = 600000,
               const std::function<void()>& helloIn = {})
    {
        Bytes hello = ReadChunk();
        if (hello.size() < 32 || memcmp(hello.data(), "HELF", 4) != 0) return {};
        if (helloIn) helloIn();
        Write(Acknowledge());
        Bytes open = ReadChunk();
        if (open.size() < 8 || memcmp(open.data(), "OPNF", 4) != 0) return {};
        // Sequence number and request id behind the None security header.
        size_t at = 12 + 4 + GetU32(open, 12) + 4 + 4;
        Write(OpenResponse(channelId, tokenId, nextSequence++, GetU32(open, at + 4), lifetime));
        return open;
    }
    uint32_t nextSequence = 1;

private:
    Bytes ReadExactly(size_t count, int timeoutMs)
    {
        Bytes out;
        while (out.size() < count) {
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0) return out;
            unsigned char buffer[65536];
            ssize_t n = recv(fd_, buffer, std::min(sizeof(buffer), count - out.size()), 0);
            if (n <= 0) {
                closedByPeer_ = true;
                return out;
            }
            out.insert(out.end(), buffer, buffer + n);
        }
        return out;
    }
    int fd_;
    bool closedByPeer_ = false;
};

// Listens on an ephemeral port; every accepted connection runs `script` on
// the peer's thread, one after the other.
class BytePeer {
public:
    using Script = std::function<void(PeerSession&)>;
    explicit BytePeer(Script script) : script_(std::move(script))
    {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        bind(listen_, (sockaddr*)&a, sizeof(a));
        listen(listen_, 8);
        socklen_t len = sizeof(a);
        getsockname(listen_, (sockaddr*)&a, &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~BytePeer()
    {
        stop_ = true;
        thread_.join();
        ::close(listen_);
    }
    std::string Url() const { return "zib.tcp://127.0.0.1:" + std::to_string(port_); }
    int Sessions() const { return sessions_; }

private:
    void Run()
    {
        while (!stop_) {
            pollfd p = {listen_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            int fd = accept(listen_, nullptr, nullptr);
            if (fd < 0) continue;
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            PeerSession session(fd);
            ++sessions_;
            script_(session);
        }
    }
    Script script_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> sessions_{0};
    std::thread thread_;
};

} // namespace kxtest
