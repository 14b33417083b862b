// The kxtestserver program under a hostile peer, on 127.0.0.1 only and
// bounded in count: mutated HEL, OPN, MSG and CLO chunks (flipped bytes, cut
// lengths, a huge MessageSize, zero and negative counts, wrong channel ids,
// sequence numbers out of order), policy URIs in other letter cases,
// unfinished messages of up to 200 chunks left by a hang-up, sixty
// half-sent HELs held while a real client works, and a thousand
// connect-and-close cycles. Afterwards a real Read succeeds, the server holds
// no more file descriptors than before, and it exits cleanly (under the
// sanitizers a report would make the exit status non-zero). Sixty hang-ups
// in the middle of large messages leave no memory behind in the server.
//
// KX_HOSTILE_SECONDS=<n> repeats the load for n seconds and prints the
// server's resident set size every minute (the soak benchmark,
// benchmarks/soak_hostile_peer.sh); KX_HOSTILE_SERVER_ARGS adds options of
// the server, such as --no-record. KX_HOSTILE_PROGRAM runs another program
// that serves as kxtestserver does and takes its options (the forwarding
// server in front of it, benchmarks/soak_forwarding_server.sh). During a
// soak a steady client keeps one channel and reads every 10 s; its count of
// answered Reads is printed with the memory.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "support/raw_secure_client.h"
#include "support/stack_fixture.h"
#include "support/testserver_program.h"
#include "support/wait_until.h"

namespace {

static const bool registered = kxtest::UseStack();

using kxtest::ByteVector;
using kxtest::RawClient;
using kxtest::RawSecureClient;

struct Server : kxtest::TestServerProgram {
    unsigned port = 0;

    explicit Server(const std::vector<std::string>& args)
        : TestServerProgram(
              std::getenv("KX_HOSTILE_PROGRAM") ? std::getenv("KX_HOSTILE_PROGRAM") : KX_TESTSERVER_PROGRAM, args),
          port(ReadPort())
    {
    }

    int OpenDescriptors() const
    {
        int n = 0;
        if (DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
            while (readdir(dir) != nullptr) {
                ++n;
            }
            closedir(dir);
        }
        return n - 2; // "." and ".."
    }

    long ResidentKb() const
    {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmRSS:", 0) == 0) {
                return std::strtol(line.c_str() + 6, nullptr, 10);
            }
        }
        return -1;
    }
};

// A real client's Read of ns=1;i=3, which the server is told holds 4.25.
bool RealRead(uint16_t port)
{
    RawSecureClient client(port);
    if (!client.Hello() || !client.Open()) {
        return false;
    }
    client.SendMessage(client.ReadRequestBody(8, 3));
    ZibKx_EncodeableType* type = nullptr;
    void* message = client.ReadResponse(&type);
    const bool ok = kxtest::IsType(type, &ZibKx_ReadResponse_EncodeableType) &&
                    static_cast<ZibKx_ReadResponse*>(message)->NoOfResults == 1 &&
                    static_cast<ZibKx_ReadResponse*>(message)->Results[0].Value.Value.Double == 4.25;
    ZibKx_EncodeableObject_Delete(type, &message);
    return ok;
}

// A well-formed client that keeps its channel and reads every 10 s while the
// soak runs, renewing the channel's token well before its 600 s lifetime
// ends; a lost channel is opened again. Counts the Reads answered.
class SteadyReader {
public:
    explicit SteadyReader(uint16_t port) : port_(port), thread_([this] { Run(); }) {}
    ~SteadyReader()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    int answered() const { return answered_; }
    int sent() const { return sent_; }

private:
    void Run()
    {
        std::unique_ptr<RawSecureClient> client;
        std::unique_lock<std::mutex> lock(mutex_);
        uint32_t handle = 100;
        auto opened = std::chrono::steady_clock::now();
        while (!stop_) {
            lock.unlock();
            if (client && std::chrono::steady_clock::now() - opened > std::chrono::seconds(300)) {
                if (client->Open(true)) {
                    opened = std::chrono::steady_clock::now();
                } else {
                    client.reset();
                }
            }
            if (!client) {
                client = std::make_unique<RawSecureClient>(port_);
                if (!client->Hello() || !client->Open()) {
                    client.reset();
                }
                opened = std::chrono::steady_clock::now();
            }
            ++sent_;
            bool ok = false;
            if (client) {
                client->SendMessage(client->ReadRequestBody(++handle, 3));
                ZibKx_EncodeableType* type = nullptr;
                void* message = client->ReadResponse(&type);
                ok = kxtest::IsType(type, &ZibKx_ReadResponse_EncodeableType) &&
                     static_cast<ZibKx_ReadResponse*>(message)->Results[0].Value.Value.Double == 4.25;
                ZibKx_EncodeableObject_Delete(type, &message);
            }
            if (ok) {
                ++answered_;
            } else {
                client.reset();
            }
            lock.lock();
            wake_.wait_for(lock, std::chrono::seconds(10), [this] { return stop_; });
        }
    }

    uint16_t port_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::atomic<int> answered_{0};
    std::atomic<int> sent_{0};
    std::thread thread_;
};

// Reads whatever the server answers until it closes or stays quiet.
void Drain(RawClient& socket)
{
    for (int i = 0; i < 3 && !socket.ReadChunk(60).empty(); ++i) {
    }
}

ByteVector ReadBodyWithCount(RawSecureClient& client, int32_t count)
{
    ZibKx_ReadRequest request;
    ZibKx_ReadRequest_Initialize(&request);
    ByteVector body = kxtest::EncodeMessage(&request, &ZibKx_ReadRequest_EncodeableType);
    (void)client;
    // The array count is the last field of an empty ReadRequest.
    for (int i = 0; i < 4; ++i) {
        body[body.size() - 4 + static_cast<size_t>(i)] =
            static_cast<unsigned char>(static_cast<uint32_t>(count) >> (8 * i));
    }
    return body;
}

ByteVector CloseBody()
{
    ZibKx_CloseSecureChannelRequest request;
    ZibKx_CloseSecureChannelRequest_Initialize(&request);
    return kxtest::EncodeMessage(&request, &ZibKx_CloseSecureChannelRequest_EncodeableType);
}

// One mutation of a chunk: flipped bytes, a cut length or a huge size.
void Mutate(ByteVector& chunk, std::mt19937& random)
{
    switch (random() % 4) {
    case 0:
        for (int i = 0; i < 1 + static_cast<int>(random() % 4); ++i) {
            chunk[random() % chunk.size()] ^= static_cast<unsigned char>(1u << (random() % 8));
        }
        break;
    case 1:
        chunk.resize(1 + random() % chunk.size()); // cut, the header's size unchanged
        break;
    case 2: {
        const uint32_t size = random() % 2 ? 0xFFFFFFF0u : static_cast<uint32_t>(chunk.size() - 1 - random() % 8);
        for (int i = 0; i < 4; ++i) {
            chunk[4 + static_cast<size_t>(i)] = static_cast<unsigned char>(size >> (8 * i));
        }
        break;
    }
    default: {
        const uint32_t size = static_cast<uint32_t>(random() % 2 ? 0 : 7); // below a header
        for (int i = 0; i < 4; ++i) {
            chunk[4 + static_cast<size_t>(i)] = static_cast<unsigned char>(size >> (8 * i));
        }
        break;
    }
    }
}

// Opens a channel (policy None), sends `chunks` intermediate MSG chunks of
// 65,000 bytes of one message and hangs up. False when the channel did not
// open or a chunk could not be sent: then no such hang-up took place.
bool UnfinishedMessageAndHangUp(uint16_t port, int chunks)
{
    RawSecureClient client(port);
    if (!client.Hello() || !client.Open()) {
        return false;
    }
    const ByteVector body(65000 - 24, 0x5A);
    uint32_t sequence = client.nextSequence();
    for (int i = 0; i < chunks; ++i) {
        if (!client.socket().Send(
                client.SymmetricChunk("MSG", 'C', client.channelId(), client.tokenId(), sequence++, 9, body))) {
            return false;
        }
    }
    return true;
}

// One round of hostile traffic; `round` picks what is sent.
void HostileRound(uint16_t port, int round, std::mt19937& random)
{
    const ByteVector hello = kxtest::Hello(0, 65536, 65536, 0, 0, "zib.tcp://127.0.0.1");
    switch (round % 9) {
    case 0: { // a mutated HEL
        RawClient socket(port);
        ByteVector bytes = hello;
        Mutate(bytes, random);
        socket.Send(bytes);
        Drain(socket);
        break;
    }
    case 1: { // a mutated OPN, or one in another letter case of a policy
        RawSecureClient client(port);
        if (!client.Hello()) {
            break;
        }
        static const char* const policies[] = {ZibKx_SecurityPolicy_None, ZibKx_SecurityPolicy_Basic128Rsa15,
                                               ZibKx_SecurityPolicy_Basic256};
        std::string policy = policies[random() % 3];
        if (random() % 2) {
            for (char& c : policy) {
                c = static_cast<char>(random() % 2 ? toupper(c) : tolower(c));
            }
            client.socket().Send(client.OpenChunk(0, 0, 1, policy.c_str()));
        } else {
            ByteVector chunk = client.OpenChunk(0, 0, 1, policy.c_str());
            Mutate(chunk, random);
            client.socket().Send(chunk);
        }
        Drain(client.socket());
        break;
    }
    case 2:
    case 3: { // a mutated MSG or CLO on an open channel
        RawSecureClient client(port);
        if (!client.Hello() || !client.Open()) {
            break;
        }
        const bool close = round % 8 == 3;
        ByteVector chunk = client.SymmetricChunk(close ? "CLO" : "MSG", 'F', client.channelId(), client.tokenId(),
                                                 client.nextSequence(), 1,
                                                 close ? CloseBody() : client.ReadRequestBody(1));
        Mutate(chunk, random);
        client.socket().Send(chunk);
        Drain(client.socket());
        break;
    }
    case 4: { // zero, negative and huge array counts
        RawSecureClient client(port);
        if (!client.Hello() || !client.Open()) {
            break;
        }
        static const int32_t counts[] = {0, -1, -5, INT32_MIN, INT32_MAX, 65537};
        client.SendMessage(ReadBodyWithCount(client, counts[random() % 6]));
        Drain(client.socket());
        break;
    }
    case 5: { // a wrong channel id, a wrong token, a sequence number out of order
        RawSecureClient client(port);
        if (!client.Hello() || !client.Open()) {
            break;
        }
        client.SendMessage(client.ReadRequestBody(1));
        Drain(client.socket());
        const uint32_t kind = random() % 3;
        client.socket().Send(client.SymmetricChunk(
            "MSG", 'F', client.channelId() + (kind == 0 ? 1 + random() % 1000 : 0), client.tokenId() + (kind == 1),
            kind == 2 ? client.nextSequence() - 2 : client.nextSequence(), 2, client.ReadRequestBody(2)));
        Drain(client.socket());
        break;
    }
    case 6: { // intermediate chunks without end, then an abort
        RawSecureClient client(port);
        if (!client.Hello() || !client.Open()) {
            break;
        }
        ByteVector body = client.ReadRequestBody(3);
        uint32_t sequence = client.nextSequence();
        for (int i = 0; i < 3; ++i) {
            client.socket().Send(
                client.SymmetricChunk("MSG", 'C', client.channelId(), client.tokenId(), sequence++, 3, body));
        }
        client.socket().Send(client.SymmetricChunk("MSG", 'A', client.channelId(), client.tokenId(), sequence, 3, {}));
        Drain(client.socket());
        break;
    }
    case 8: // an unfinished message, then a hang-up (as far as the server lets it get)
        (void)UnfinishedMessageAndHangUp(port, 1 + static_cast<int>(random() % 200));
        break;
    default: { // a CLO, then a MSG on the closed channel
        RawSecureClient client(port);
        if (!client.Hello() || !client.Open()) {
            break;
        }
        client.SendMessage(CloseBody(), "CLO");
        client.SendMessage(client.ReadRequestBody(4));
        Drain(client.socket());
        break;
    }
    }
}

// Sixty sockets with part of a HEL held while a real client reads. The
// connects are paced for the short listen backlog (see ConnectAndClose).
bool IdleSocketsAndARealRead(uint16_t port)
{
    const ByteVector hello = kxtest::Hello(0, 65536, 65536, 0, 0, "zib.tcp://127.0.0.1");
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 60; ++i) {
        idle.push_back(std::make_unique<RawClient>(port));
        idle.back()->Send(ByteVector(hello.begin(), hello.begin() + (i % 2 ? 3 : 20)));
        // Pacing, not a wait: nothing is expected to have happened after it;
        // a connect that still outruns the accepts is only retried later.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return RealRead(port);
}

// The listen backlog is short: connects that outrun the accepts are dropped
// by the kernel and retried a second later, so the cycles are paced.
void ConnectAndClose(uint16_t port, int cycles)
{
    for (int i = 0; i < cycles; ++i) {
        RawClient socket(port);
        // Pacing of the attack, not a wait for anything.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::vector<std::string> ServerArgs()
{
    std::vector<std::string> args{"--value", "3=4.25"};
    if (const char* extra = std::getenv("KX_HOSTILE_SERVER_ARGS")) {
        std::istringstream words(extra);
        std::string word;
        while (words >> word) {
            args.push_back(word);
        }
    }
    return args;
}

// Sets an environment variable for the programs started while it lives.
struct ScopedEnvironment {
    std::string name;
    std::string saved;
    bool had;
    ScopedEnvironment(const char* variable, const std::string& value) : name(variable)
    {
        const char* old = std::getenv(variable);
        had = old != nullptr;
        saved = had ? old : "";
        setenv(variable, value.c_str(), 1);
    }
    ~ScopedEnvironment()
    {
        if (had) {
            setenv(name.c_str(), saved.c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
};

// Clients that open a channel, send 200 intermediate chunks of 65,000 bytes
// and hang up cost the server nothing once they are gone: 60 of them (12.8 MB
// each while they last) leave it within 64 MB of where it started, and a
// real client is served afterwards.
TEST(HostilePeer, HangUpsInTheMiddleOfLargeMessagesLeaveNoMemoryBehind)
{
    // Under the address sanitizer freed memory waits in a quarantine (256 MB
    // by default) before it is used again, which would count here as held;
    // a small quarantine keeps the figure about the server's own keeping.
    const char* options = std::getenv("ASAN_OPTIONS");
    ScopedEnvironment asan("ASAN_OPTIONS", std::string(options ? options : "") + ":quarantine_size_mb=8");
    Server server(ServerArgs());
    ASSERT_GT(server.port, 0u);
    const uint16_t port = static_cast<uint16_t>(server.port);
    ASSERT_TRUE(RealRead(port));
    const long before = server.ResidentKb();

    for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(UnfinishedMessageAndHangUp(port, 200)) << "hang-up " << i << " did not get its chunks out";
    }
    EXPECT_TRUE(RealRead(port)) << "a real client is served after the hang-ups";
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer's allocator keeps what was freed for itself, so the
    // resident size says nothing about the server's keeping there; the run
    // above is still looked at for races, in the exit status below.
    (void)before;
#else
    long after = 0;
    EXPECT_TRUE(kxtest::WaitUntil(
        [&] {
            after = server.ResidentKb();
            return after - before <= 64 * 1024;
        },
        std::chrono::seconds(15)))
        << "RSS " << before << " kB before, " << after << " kB after";
#endif
    EXPECT_EQ(server.Stop(), 0) << "a clean exit: no sanitizer report";
}

TEST(HostilePeer, TheServerSurvivesAndServesAReadAfterwards)
{
    Server server(ServerArgs());
    ASSERT_GT(server.pid, 0);
    ASSERT_GT(server.port, 0u);
    const uint16_t port = static_cast<uint16_t>(server.port);
    ASSERT_TRUE(RealRead(port)) << "before the attack";
    // Descriptors the server opens on its first client (random source and
    // the like) are in the baseline.
    const int baseline = server.OpenDescriptors();

    std::mt19937 random(20261212);
    const char* secondsText = std::getenv("KX_HOSTILE_SECONDS");
    const long seconds = secondsText ? std::strtol(secondsText, nullptr, 10) : 0;
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    };
    long reported = 0;
    int rounds = 0;
    std::unique_ptr<SteadyReader> steady;
    if (seconds > 0) {
        steady = std::make_unique<SteadyReader>(port);
    }
    do {
        for (int round = 0; round < 240; ++round) {
            HostileRound(port, round, random);
        }
        EXPECT_TRUE(IdleSocketsAndARealRead(port)) << "a real client gets through sixty idle sockets";
        ConnectAndClose(port, 1000);
        EXPECT_TRUE(RealRead(port));
        ++rounds;
        if (seconds > 0 && elapsed() / 60 > reported) {
            reported = elapsed() / 60;
            std::printf("minute %ld: server RSS %ld kB, %d descriptors after %d rounds; steady Reads answered %d of "
                        "%d\n",
                        reported, server.ResidentKb(), server.OpenDescriptors(), rounds, steady->answered(),
                        steady->sent());
            std::fflush(stdout);
        }
    } while (elapsed() < seconds);

    if (steady) {
        std::printf("steady Reads answered: %d of %d\n", steady->answered(), steady->sent());
        EXPECT_EQ(steady->answered(), steady->sent());
        steady.reset();
    }
    EXPECT_TRUE(RealRead(port)) << "after the attack";
    // The server closes the last attackers' sockets as it notices them go.
    int open = 0;
    EXPECT_TRUE(kxtest::WaitUntil(
        [&] {
            open = server.OpenDescriptors();
            return open <= baseline;
        },
        std::chrono::seconds(15)))
        << "no descriptor left open: " << open << " against " << baseline;
    if (seconds > 0) {
        std::printf("descriptors: %d after the first client, %d after the load\n", baseline, open);
    }
    EXPECT_EQ(server.Stop(), 0) << "a clean exit: no sanitizer report";
}

} // namespace
