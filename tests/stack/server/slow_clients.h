// What the system tests of slow clients of the kxtestserver program share:
// the answers they ask (the 1 MB value of ns=1;i=5 listed some times), how
// a client takes them (whole at full speed, or paced), and what a test
// watches of the server meanwhile (its resident size, which clients it
// still serves, whether a fresh client is served at once).
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_secure_client.h"
#include "support/tcp_table.h"
#include "support/wait_until.h"

namespace slowclients {

using Clock = std::chrono::steady_clock;
using kxtest::ByteVector;
using kxtest::RawSecureClient;

inline long Ms(Clock::duration d)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// What the kernel says of a process: a line of /proc/<pid>/status, in KB
// (-1 when it has none).
inline long StatusKb(pid_t pid, const char* field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
        }
    }
    return -1;
}

// Adds to the sanitizer options that child processes started meanwhile
// inherit (this process read its own at its start).
class ChildAsanOptions {
public:
    explicit ChildAsanOptions(const std::string& more)
    {
        const char* current = std::getenv("ASAN_OPTIONS");
        had_ = current != nullptr;
        saved_ = had_ ? current : "";
        setenv("ASAN_OPTIONS", (saved_.empty() ? more : saved_ + ":" + more).c_str(), 1);
    }
    ~ChildAsanOptions()
    {
        if (had_) {
            setenv("ASAN_OPTIONS", saved_.c_str(), 1);
        } else {
            unsetenv("ASAN_OPTIONS");
        }
    }

private:
    bool had_ = false;
    std::string saved_;
};

// The encoded body of a Read of the Value of ns=1;i=<id>, listed `times`
// times: an answer of about `times` copies of the value.
inline ByteVector ReadTimesBody(uint32_t handle, uint32_t id, uint32_t times)
{
    ZibKx_ReadRequest request;
    ZibKx_ReadRequest_Initialize(&request);
    std::vector<ZibKx_ReadValueId> items(times);
    for (ZibKx_ReadValueId& item : items) {
        ZibKx_ReadValueId_Initialize(&item);
        item.NodeId.NamespaceIndex = 1;
        item.NodeId.Identifier.Numeric = id;
        item.AttributeId = 13;
    }
    request.RequestHeader.RequestHandle = handle;
    request.RequestHeader.TimeoutHint = 60000;
    request.NoOfNodesToRead = static_cast<ZibKx_Int32>(times);
    request.NodesToRead = items.data();
    return kxtest::EncodeMessage(&request, &ZibKx_ReadRequest_EncodeableType);
}

// Waits, at most `timeout`, until the answer `client` asked has begun to
// arrive or the server closed it: the server builds each answer whole
// before it turns to anything else.
inline void WaitAnswerBegun(RawSecureClient& client, std::chrono::seconds timeout)
{
    (void)kxtest::WaitUntil([&] { return client.socket().Unread() > 0 || client.socket().WaitPeerClosed(0); }, timeout);
}

// Reads a whole message's chunks; its size, or 0 when an ERR, the close or
// nothing within the timeout came first.
inline size_t ReadWholeMessage(RawSecureClient& client, int timeoutMs)
{
    size_t size = 0;
    for (;;) {
        const ByteVector chunk = client.socket().ReadChunk(timeoutMs);
        if (chunk.size() < 8 || std::string(chunk.begin(), chunk.begin() + 3) != "MSG") {
            return 0;
        }
        size += chunk.size();
        if (chunk[3] == 'F') {
            return size;
        }
    }
}

constexpr size_t kLargeText = 1u << 20; // the value a Read asks twice: 2 MB answers

// Writes a text of `text` bytes to ns=1;i=5 and reads it back `listings`
// times in one Read (twice, as the slow takers ask): the size of that
// answer, 0 when it did not come.
inline size_t WriteValueAndMeasureAnswer(uint16_t port, size_t text, uint32_t listings = 2)
{
    RawSecureClient writer(port);
    if (!writer.Hello() || !writer.Open()) {
        return 0;
    }
    for (const ByteVector& chunk : writer.MessageChunks(RawSecureClient::WriteTextBody(5, text))) {
        if (!writer.socket().Send(chunk)) {
            return 0;
        }
    }
    ZibKx_EncodeableType* type = nullptr;
    void* response = writer.ReadResponse(&type, 10000);
    const bool written = kxtest::IsType(type, &ZibKx_WriteResponse_EncodeableType);
    ZibKx_EncodeableObject_Delete(type, &response);
    if (!written) {
        return 0;
    }
    writer.SendMessage(ReadTimesBody(1, 5, listings));
    return ReadWholeMessage(writer, 10000);
}

// The client ports whose connections to the server at `port` the server
// still holds established, from one read of the system's table: a test that
// watches many clients looks at them all at once, not with a read each.
inline std::set<uint16_t> ServedClientPorts(uint16_t port)
{
    std::set<uint16_t> served;
    (void)kxtest::ForEachTcpSocket([&](const kxtest::TcpSocket& s) {
        if (s.localPort == port && s.state == kxtest::kTcpEstablished) {
            served.insert(s.remotePort);
        }
        return false;
    });
    return served;
}

// The port of the client's own end.
inline uint16_t OwnPort(RawSecureClient& client)
{
    sockaddr_in self{};
    socklen_t length = sizeof(self);
    return getsockname(client.socket().descriptor(), reinterpret_cast<sockaddr*>(&self), &length) == 0
               ? ntohs(self.sin_port)
               : 0;
}

// Clients of the server at `port` that each sent a Read and take its answer
// at `rate` bytes a second from the moment they are added, all on one
// thread: each tenth of a second a client reads what its rate has earned it
// so far, as far as its socket has it. A client whose end of file or reset
// comes, or whose server end is gone (looked at each second, gone at two
// looks in a row), counts as closed.
class PacedTakers {
public:
    PacedTakers(uint16_t port, size_t rate) : port_(port), rate_(rate)
    {
        thread_ = std::thread([this] { Run(); });
    }
    ~PacedTakers() { Stop(); }
    PacedTakers(const PacedTakers&) = delete;
    PacedTakers& operator=(const PacedTakers&) = delete;

    // Takes `client`'s answer from now on; its index.
    size_t Add(RawSecureClient* client)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        takers_.push_back(Taker{client, OwnPort(*client), Clock::now(), 0, false, 0, Clock::time_point()});
        return takers_.size() - 1;
    }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    size_t Received(size_t i)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return takers_[i].received;
    }
    bool Closed(size_t i)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return takers_[i].closed;
    }
    // When the taker was found closed (the epoch while it is served).
    Clock::time_point ClosedAt(size_t i)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return takers_[i].closedAt;
    }
    size_t ClosedCount()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<size_t>(
            std::count_if(takers_.begin(), takers_.end(), [](const Taker& t) { return t.closed; }));
    }

private:
    struct Taker {
        RawSecureClient* client;
        uint16_t port;
        Clock::time_point start;
        size_t received;
        bool closed;
        int unlisted; // looks in a row that found no server end of it
        Clock::time_point closedAt;
    };

    void Run()
    {
        auto nextLook = Clock::now();
        unsigned char buffer[65536];
        while (!stop_) {
            // Paced by the clock: each client may read what its rate earned.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::set<uint16_t> served;
            const auto lookedAt = Clock::now();
            const bool look = lookedAt >= nextLook;
            if (look) {
                nextLook = lookedAt + std::chrono::seconds(1);
                served = ServedClientPorts(port_);
            }
            std::vector<Taker> takers;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                takers = takers_;
            }
            for (size_t i = 0; i < takers.size(); ++i) {
                Taker& t = takers[i];
                if (t.closed) {
                    continue;
                }
                const size_t earned = static_cast<size_t>(Ms(Clock::now() - t.start)) * rate_ / 1000;
                bool gone = false;
                while (t.received < earned) {
                    const ssize_t n = recv(t.client->socket().descriptor(), buffer,
                                           std::min(earned - t.received, sizeof(buffer)), MSG_DONTWAIT);
                    if (n > 0) {
                        t.received += static_cast<size_t>(n);
                        continue;
                    }
                    gone = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                    break;
                }
                // A taker added after the table was read is not in it yet,
                // and a read of the table can miss a line that other
                // connections' comings and goings move: gone only when two
                // looks in a row miss it.
                if (look && t.start < lookedAt) {
                    t.unlisted = served.count(t.port) == 0 ? t.unlisted + 1 : 0;
                }
                gone = gone || t.unlisted >= 2;
                std::lock_guard<std::mutex> lock(mutex_);
                takers_[i].received = t.received;
                takers_[i].closed = gone;
                takers_[i].unlisted = t.unlisted;
                takers_[i].closedAt = gone ? Clock::now() : t.closedAt;
            }
        }
    }

    const uint16_t port_;
    const size_t rate_;
    std::mutex mutex_;
    std::vector<Taker> takers_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A client with a receive buffer of `receiveBuffer` bytes (0: the system's
// default) that has sent the Read of WriteValueAndMeasureAnswer (the value
// listed `listings` times); null when it did not get its channel.
inline std::unique_ptr<RawSecureClient> ClientAskingTheLargeAnswer(uint16_t port, int receiveBuffer, uint32_t handle,
                                                                   uint32_t listings = 2)
{
    auto client = std::make_unique<RawSecureClient>(port, receiveBuffer);
    if (!client->Hello() || !client->Open()) {
        ADD_FAILURE() << "client " << handle << " did not get its channel";
        return nullptr;
    }
    client->SendMessage(ReadTimesBody(handle, 5, listings));
    return client;
}

// `count` clients with receive buffers of `receiveBuffer` bytes, added to
// `clients`, each asking the large answer (the value listed `listings`
// times) and taken by `takers` from then.
inline void AddTakingClients(uint16_t port, uint32_t count, int receiveBuffer, PacedTakers& takers,
                             std::vector<std::unique_ptr<RawSecureClient>>& clients, uint32_t listings = 2)
{
    for (uint32_t c = 1; c <= count; ++c) {
        clients.push_back(ClientAskingTheLargeAnswer(port, receiveBuffer, c, listings));
        ASSERT_NE(clients.back(), nullptr);
        takers.Add(clients.back().get());
    }
}

// Resident memory the server may add beyond what it keeps and builds: the
// allocator's fragments and what it holds back, each connection's own
// state, and under ASan a quarantine of 16 MB (ChildAsanOptions) and
// the shadow of what was touched.
constexpr uint64_t kResidentSlack = 24u << 20;

// Clients whose server ends are watched in the system's table, all at one
// read of it: a client counts as closed at the first of two looks in a row
// that miss its server end (a read of the table may miss a line that other
// sockets move).
class CloseWatch {
public:
    explicit CloseWatch(uint16_t port) : port_(port), start_(Clock::now()) {}

    // Watches `client`, connected already; its index.
    size_t Add(RawSecureClient& client)
    {
        watched_.push_back(Watched{OwnPort(client), 0, -1, -1});
        return watched_.size() - 1;
    }
    void Look()
    {
        const std::set<uint16_t> served = ServedClientPorts(port_);
        const long now = Ms(Clock::now() - start_);
        for (Watched& w : watched_) {
            if (w.closedAtMs >= 0) {
                continue;
            }
            if (served.count(w.port) > 0) {
                w.missed = 0;
            } else if (++w.missed == 1) {
                w.firstMissMs = now;
            } else {
                w.closedAtMs = w.firstMissMs;
            }
        }
    }
    size_t Closed() const
    {
        return static_cast<size_t>(
            std::count_if(watched_.begin(), watched_.end(), [](const Watched& w) { return w.closedAtMs >= 0; }));
    }
    // When the client was found closed, in ms from the watch's start; -1
    // while it is served.
    long ClosedAtMs(size_t i) const { return watched_[i].closedAtMs; }

private:
    struct Watched {
        uint16_t port;
        int missed; // looks in a row that missed it
        long firstMissMs;
        long closedAtMs;
    };
    const uint16_t port_;
    const Clock::time_point start_;
    std::vector<Watched> watched_;
};

// A fresh client of the server at `port` every 2 s, whenever the test
// comes by: each must have its HEL, OpenSecureChannel and GetEndpoints
// answered within a second. With a turn, a probe waits for it first: the
// server builds an answer whole before it turns to anything else, which
// takes a large answer most of a second under the sanitizers, so clients
// that ask large answers in a loop share the turn with the probes.
class FreshProbes {
public:
    explicit FreshProbes(uint16_t port, std::mutex* turn = nullptr) : port_(port), turn_(turn) {}
    void Due(const std::string& when)
    {
        if (Clock::now() >= next_) {
            Now(when);
        }
    }
    void Now(const std::string& when)
    {
        std::unique_lock<std::mutex> lock;
        if (turn_ != nullptr) {
            lock = std::unique_lock<std::mutex>(*turn_);
        }
        kxtest::ExpectServedAtOnce(port_, "fresh client " + std::to_string(++count_) + " " + when);
        next_ = Clock::now() + std::chrono::seconds(2);
    }

private:
    const uint16_t port_;
    std::mutex* const turn_;
    int count_ = 0;
    Clock::time_point next_ = Clock::now();
};

// Waits until `done` holds, at most `timeout`, looking at `watch` four times
// a second and probing meanwhile; whether `done` held.
template <typename Done>
bool WaitWatching(CloseWatch& watch, FreshProbes& probes, std::chrono::milliseconds timeout, Done&& done)
{
    return kxtest::WaitUntil(
        [&] {
            watch.Look();
            return done();
        },
        timeout,
        [&] {
            probes.Due("while they are closed");
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        });
}

} // namespace slowclients
