// The kxtestserver program under slow-drip peers, on 127.0.0.1. One
// attacker opens secure channels until the server takes no more, then sends
// one byte of an unfinished MSG chunk on each at a steady pace, and opens a
// channel again for each one the server closes, so that the server's table
// stays full of it. The server's deadlines and the attack's intervals are a
// fifth of the real ones (a chunk's deadline 2 s instead of 10 s, a byte
// every 800 ms instead of every 4 s, a new client every 400 ms instead of
// every 2 s), so that the attack keeps its shape in a few seconds.
//
// While the attack runs every new client opens its channel and has its Read
// answered within 5 s; a client that connected while the attack ran and
// stayed idle is served at the end; and the server closes every one of the
// attacker's connections: a dripping one once its deadline has passed (with
// BadTimeout), or earlier to make room for a client (BadTcpServerTooBusy),
// and an idle channel never for time.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "support/raw_secure_client.h"
#include "support/stack_fixture.h"
#include "support/testserver_program.h"
#include "support/wait_until.h"

namespace {

static const bool registered = kxtest::UseStack();

using Clock = std::chrono::steady_clock;
using kxtest::ByteVector;
using kxtest::RawSecureClient;

constexpr int kChunkDeadlineMs = 2000;   // the server's deadline of a chunk (and of a HEL)
constexpr int kMessageDeadlineMs = 4000; // of a message, kept above the chunk's as by default
constexpr int kDripMs = 800;             // the attacker's pace: one byte on each connection
constexpr int kNewClientMs = 400;        // the pace of new clients
constexpr int kRounds = 15;              // new clients while the attack runs
constexpr int kAnswerMs = 5000;          // what a new client may wait at most
// The socket layer notices a quiet socket in whole seconds, at a pass of its
// loop at least once a second: a deadline is acted on within about three
// seconds of passing, and a loaded machine adds to that.
constexpr int kNoticeSlackMs = 5000;

long Ms(Clock::duration d)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// One connection of the attacker: an open channel whose next message goes
// out one byte at a time, never to the end.
struct Drip {
    std::unique_ptr<RawSecureClient> client;
    ByteVector chunk;
    size_t sent = 0;
    Clock::time_point firstByte;
    bool closed = false;
    uint32_t status = 0; // the ERR the server sent before closing; 0 for none
    Clock::time_point closedAt;
};

class Dripper {
public:
    explicit Dripper(uint16_t port) : port_(port) {}
    ~Dripper() { Stop(); }

    // Opens channels until the server takes no more: an open fails, or the
    // server closed one of those already open to make room. Returns how many
    // it holds then.
    size_t Fill(size_t most)
    {
        for (size_t i = 0; i < most && Open(false); ++i) {
            if (Poll(20) > 0) {
                break;
            }
        }
        return target_ = Live();
    }

    void Start()
    {
        thread_ = std::thread([this] { Run(); });
    }

    // Ends the dripping and the refilling; the connections stay open.
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    int ticks() const { return ticks_; }

    // After Stop: waits until the server has closed every connection.
    bool WaitAllClosed(int timeoutMs)
    {
        return kxtest::WaitUntil(
            [&] {
                Poll(50);
                return Live() == 0;
            },
            std::chrono::milliseconds(timeoutMs));
    }

    // After Stop.
    const std::vector<std::unique_ptr<Drip>>& drips() const { return drips_; }

private:
    // A new channel; with `drip` its first byte goes out at once, so that
    // it is a dripping connection from the start.
    bool Open(bool drip)
    {
        auto d = std::make_unique<Drip>();
        d->client = std::make_unique<RawSecureClient>(port_);
        if (!d->client->Hello() || !d->client->Open()) {
            return false;
        }
        d->chunk = d->client->SymmetricChunk("MSG", 'F', d->client->channelId(), d->client->tokenId(),
                                             d->client->nextSequence(), 1, ByteVector(200, 0x5A));
        if (drip) {
            DripOne(*d);
        }
        drips_.push_back(std::move(d));
        return true;
    }

    void DripOne(Drip& d)
    {
        if (d.sent == 0) {
            d.firstByte = Clock::now();
        }
        if (d.sent + 1 < d.chunk.size()) { // never the last byte
            d.client->socket().Send(ByteVector{d.chunk[d.sent++]});
        }
    }

    size_t Live() const
    {
        return static_cast<size_t>(
            std::count_if(drips_.begin(), drips_.end(), [](const std::unique_ptr<Drip>& d) { return !d->closed; }));
    }

    // Waits up to `timeoutMs` for the server to close connections; notes
    // each closing, with its ERR. Returns how many it closed.
    int Poll(int timeoutMs)
    {
        std::vector<pollfd> fds;
        std::vector<Drip*> which;
        for (auto& d : drips_) {
            if (!d->closed) {
                fds.push_back(pollfd{d->client->socket().descriptor(), POLLIN, 0});
                which.push_back(d.get());
            }
        }
        if (fds.empty() || poll(fds.data(), fds.size(), timeoutMs) <= 0) {
            return 0;
        }
        const Clock::time_point now = Clock::now();
        int closed = 0;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            Drip& d = *which[i];
            ByteVector err = d.client->socket().ReadChunk(200);
            if (err.size() >= 12 && std::string(err.begin(), err.begin() + 3) == "ERR") {
                d.status = kxtest::GetU32(err, 8);
            }
            d.closed = d.client->socket().WaitClosed(1000);
            d.closedAt = now;
            closed += d.closed ? 1 : 0;
        }
        return closed;
    }

    void Run()
    {
        Clock::time_point next = Clock::now();
        while (!stop_) {
            for (auto& d : drips_) {
                if (!d->closed) {
                    DripOne(*d);
                }
            }
            for (size_t live = Live(); live < target_ && !stop_ && Open(true); ++live) {
            }
            ++ticks_;
            next += std::chrono::milliseconds(kDripMs);
            while (!stop_ && Clock::now() < next) {
                Poll(static_cast<int>(std::min<long>(50, std::max<long>(1, Ms(next - Clock::now())))));
            }
        }
    }

    uint16_t port_;
    size_t target_ = 0;
    std::vector<std::unique_ptr<Drip>> drips_;
    std::atomic<bool> stop_{false};
    std::atomic<int> ticks_{0};
    std::thread thread_;
};

// A client's channel and its Read of ns=1;i=3 (4.25 on this server); false
// when either failed.
bool ReadOnce(RawSecureClient& client, uint32_t handle)
{
    client.SendMessage(client.ReadRequestBody(handle, 3));
    ZibKx_EncodeableType* type = nullptr;
    void* message = client.ReadResponse(&type, kAnswerMs);
    const bool ok = kxtest::IsType(type, &ZibKx_ReadResponse_EncodeableType) &&
                    static_cast<ZibKx_ReadResponse*>(message)->NoOfResults == 1 &&
                    static_cast<ZibKx_ReadResponse*>(message)->Results[0].Value.Value.Double == 4.25;
    ZibKx_EncodeableObject_Delete(type, &message);
    return ok;
}

TEST(SlowDrip, NewClientsAreAnsweredWhileDrippersHoldTheTableAndTheDrippersAreClosed)
{
    kxtest::TestServerProgram server(KX_TESTSERVER_PROGRAM, {"--policy", "none", "--value", "3=4.25",
                                                             "--handshake-timeout", std::to_string(kChunkDeadlineMs),
                                                             "--message-timeout", std::to_string(kMessageDeadlineMs)});
    ASSERT_GT(server.pid, 0);
    const uint16_t port = static_cast<uint16_t>(server.ReadPort());
    ASSERT_GT(port, 0u);

    Dripper dripper(port);
    const size_t held = dripper.Fill(60);
    EXPECT_GE(held, 45u) << "the table holds 50 clients";
    dripper.Start();
    ASSERT_TRUE(kxtest::WaitUntil([&] { return dripper.ticks() >= 1; })) << "every channel drips";

    // A client that connects now and then stays idle between its calls.
    RawSecureClient idle(port);
    ASSERT_TRUE(idle.Hello() && idle.Open());
    ASSERT_TRUE(ReadOnce(idle, 1));

    long longest = 0;
    for (int round = 0; round < kRounds; ++round) {
        const Clock::time_point begin = Clock::now();
        RawSecureClient client(port);
        const bool served = client.Hello() && client.Open() && ReadOnce(client, 2);
        const long waited = Ms(Clock::now() - begin);
        longest = std::max(longest, waited);
        EXPECT_TRUE(served) << "new client " << round;
        EXPECT_LT(waited, kAnswerMs) << "new client " << round;
        // The pace of the clients, not a wait for anything.
        std::this_thread::sleep_for(std::chrono::milliseconds(kNewClientMs));
    }
    EXPECT_TRUE(ReadOnce(idle, 3)) << "the idle client is still served";
    dripper.Stop();
    EXPECT_TRUE(dripper.WaitAllClosed(kChunkDeadlineMs + kNoticeSlackMs + 2000))
        << "every dripping connection is closed once its deadline has passed";

    int timedOut = 0;
    int madeRoom = 0;
    long soonest = 1L << 30;
    long latest = 0;
    for (const auto& d : dripper.drips()) {
        if (!d->closed) {
            continue; // counted above
        }
        if (d->status == ZibKx_BadTcpServerTooBusy) {
            ++madeRoom;
            continue;
        }
        EXPECT_EQ(d->status, ZibKx_BadTimeout) << "closed with an ERR of its reason";
        ASSERT_GT(d->sent, 0u) << "a channel between messages is not closed for time";
        const long after = Ms(d->closedAt - d->firstByte);
        soonest = std::min(soonest, after);
        latest = std::max(latest, after);
        EXPECT_GE(after, kChunkDeadlineMs) << "not before its deadline";
        EXPECT_LE(after, kChunkDeadlineMs + kNoticeSlackMs) << "soon after its deadline";
        ++timedOut;
    }
    EXPECT_GT(timedOut, 0);
    std::printf("slow drip: %d new clients, the longest answered after %ld ms; %zu dripping connections, %d closed "
                "%ld to %ld ms after their first byte (deadline %d ms), %d to make room\n",
                kRounds, longest, dripper.drips().size(), timedOut, soonest, latest, kChunkDeadlineMs, madeRoom);
    ::testing::Test::RecordProperty("LongestNewClientWaitMs", static_cast<int>(longest));
    EXPECT_EQ(server.Stop(), 0) << "a clean exit: no sanitizer report";
}

} // namespace
