// Which clients the kxtestserver program closes when what its clients keep
// passes what it may hold, on 127.0.0.1: past the line at twice the output
// budget, and when a new client finds the table of 50 full.
//
// Every client is judged by what it does, never by the size of its window:
// it stands still while its kept output does not leave its socket, and one
// whose answer only now began has stood still for no time. Past the line
// the clients whose output stands still are closed at once, those that
// showed no taking of their current answer first, the one standing still
// longest first; a client taking its output this moment, or whose answer
// only now began, is kept up to the line and one largest message more.
// Past the line a client that keeps output is not read again until its
// output has gone or the total is back under the line. In a full table a
// client whose output stands still is idle since it last moved, and gives
// way before a reader between two answers. An answer that alone passes the
// line goes out whole to a client that takes it as it comes; a client
// closed in the middle of an answer gets what had left, then the end. A
// fresh client is served within a second throughout.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/slow_clients.h"
#include "support/raw_secure_client.h"
#include "support/stack_fixture.h"
#include "support/testserver_program.h"
#include "support/wait_until.h"

namespace {

static const bool registered = kxtest::UseStack();

using namespace slowclients;

// The largest message the server sends (its default maximum): past the
// line, answers only now begun are kept up to the line and one of these.
constexpr uint64_t kLargestMessage = 16u << 20;

// `value` as a status is written: 0x and eight hexadecimal digits.
std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", value);
    return text;
}

// What a client got of one answer, read as it came.
struct Got {
    size_t bytes = 0;   // of the answer, its chunks' headers included, up to where it stopped
    bool whole = false; // its final chunk came
    bool ended = false; // the connection's end (or a reset) came instead, right behind what came of it
    std::string how;    // how it stopped, for the failure's message
};

// Reads the answer to the client's last request as it comes: MSG chunks of
// its own channel, the last one final. It stops at that final chunk, at
// anything else (an ERR, another chunk), at the connection's end, or after
// `quietMs` in which nothing came.
Got ReadAnswer(RawSecureClient& client, int quietMs)
{
    Got got;
    ByteVector pending;
    const auto stopped = [&](const std::string& what) {
        got.how = what + " after " + std::to_string(got.bytes) + " bytes";
        return got;
    };
    for (;;) {
        while (pending.size() >= 12) {
            const std::string kind(pending.begin(), pending.begin() + 3);
            const uint32_t size = kxtest::GetU32(pending, 4);
            if (kind == "ERR") {
                return stopped("an ERR (" + Hex(kxtest::GetU32(pending, 8)) + ")");
            }
            if (kind != "MSG" || (pending[3] != 'C' && pending[3] != 'F') || size < 12 ||
                kxtest::GetU32(pending, 8) != client.channelId()) {
                return stopped("a chunk not of the answer (" + kind + static_cast<char>(pending[3]) + ")");
            }
            if (pending.size() < size) {
                break;
            }
            const bool last = pending[3] == 'F';
            got.bytes += size;
            pending.erase(pending.begin(), pending.begin() + size);
            if (last) {
                got.whole = true;
                got.how = "whole, " + std::to_string(got.bytes) + " bytes";
                return got;
            }
        }
        pollfd p{client.socket().descriptor(), POLLIN, 0};
        if (poll(&p, 1, quietMs) <= 0) {
            return stopped("nothing for " + std::to_string(quietMs) + " ms");
        }
        unsigned char buffer[65536];
        const ssize_t n = recv(client.socket().descriptor(), buffer, sizeof(buffer), 0);
        if (n <= 0) {
            got.bytes += pending.size(); // the part of a chunk that had left
            got.ended = true;
            return stopped(n == 0 ? "the end" : "a reset");
        }
        pending.insert(pending.end(), buffer, buffer + n);
    }
}

// A client on a thread of its own that Reads the value listed `listings`
// times, takes each answer as fast as it comes and asks the next `pauseMs`
// later, until stopped: how many answers it got whole, and how it lost one
// (it stops there: an answer cut short, an ERR, the end, or nothing for
// 10 s). It holds `turn` from each Read until its answer is whole (see
// FreshProbes).
class FullSpeedReader {
public:
    FullSpeedReader(uint16_t port, uint32_t listings, int pauseMs, std::mutex& turn)
        : thread_([this, port, listings, pauseMs, &turn] { Run(port, listings, pauseMs, turn); })
    {
    }
    ~FullSpeedReader() { Stop(); }
    FullSpeedReader(const FullSpeedReader&) = delete;
    FullSpeedReader& operator=(const FullSpeedReader&) = delete;

    // Whether it got its channel, or failed to, within `timeout`.
    bool WaitStarted(std::chrono::milliseconds timeout)
    {
        return kxtest::WaitUntil([this] { return started_.load(); }, timeout);
    }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    uint32_t Whole() const { return whole_; }
    // How it lost an answer; empty while it got each whole.
    std::string Lost()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lost_;
    }

private:
    void Run(uint16_t port, uint32_t listings, int pauseMs, std::mutex& turn)
    {
        RawSecureClient client(port);
        if (!client.Hello() || !client.Open()) {
            SetLost("its channel");
            started_ = true;
            return;
        }
        started_ = true;
        for (uint32_t h = 1; !stop_; ++h) {
            std::unique_lock<std::mutex> lock(turn);
            const auto asked = Clock::now();
            client.SendMessage(ReadTimesBody(h, 5, listings));
            const Got got = ReadAnswer(client, 10000);
            lock.unlock();
            if (!got.whole || got.bytes <= listings * kLargeText) {
                SetLost("answer " + std::to_string(h) + ": " + got.how + ", " +
                        std::to_string(Ms(Clock::now() - asked)) + " ms after it asked");
                return;
            }
            ++whole_;
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
    }
    void SetLost(const std::string& how)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lost_ = how;
    }

    std::atomic<bool> stop_{false};
    std::atomic<bool> started_{false};
    std::atomic<uint32_t> whole_{0};
    std::mutex mutex_;
    std::string lost_;
    std::thread thread_; // last: it runs on the members above
};

// Whether any of `readers` lost an answer.
bool AnyLost(std::vector<std::unique_ptr<FullSpeedReader>>& readers)
{
    return std::any_of(readers.begin(), readers.end(), [](auto& r) { return !r->Lost().empty(); });
}

// Stops `readers` and expects that each got every answer whole, and some.
void ExpectEveryAnswerWhole(std::vector<std::unique_ptr<FullSpeedReader>>& readers)
{
    for (auto& reader : readers) {
        reader->Stop();
    }
    for (size_t r = 0; r < readers.size(); ++r) {
        EXPECT_EQ(readers[r]->Lost(), "")
            << "reader " << r << " got every answer whole (" << readers[r]->Whole() << " whole)";
        EXPECT_GT(readers[r]->Whole(), 0u) << "reader " << r;
    }
}

// Adds `count` clients with the system's default buffers to `clients`,
// each of which Reads the value listed `listings` times and reads nothing,
// watched by `watch`. Each asks once the answer before it has begun (they
// are built one at a time); `probes` come by meanwhile.
void AddNonReaders(uint16_t port, int count, uint32_t listings, CloseWatch& watch, FreshProbes& probes,
                   std::vector<std::unique_ptr<RawSecureClient>>& clients)
{
    for (int c = 0; c < count; ++c) {
        clients.push_back(std::make_unique<RawSecureClient>(port));
        RawSecureClient& client = *clients.back();
        ASSERT_TRUE(client.Hello()) << "client " << c;
        ASSERT_TRUE(client.Open()) << "client " << c;
        client.SendMessage(ReadTimesBody(static_cast<uint32_t>(100 + c), 5, listings));
        WaitAnswerBegun(client, std::chrono::seconds(10));
        watch.Add(client);
        watch.Look();
        probes.Due("while they ask");
    }
}

// The times at which the watched clients were found closed (-1: served).
std::string ClosedTimes(const CloseWatch& watch, size_t count)
{
    std::string times;
    for (size_t i = 0; i < count; ++i) {
        times += (i > 0 ? " " : "") + std::to_string(watch.ClosedAtMs(i));
    }
    return times;
}

// The server with the value ns=1;i=5 at 1 MB, at a budget of `budget`
// bytes (0: its default).
std::vector<std::string> ServerArgs(uint64_t budget)
{
    std::vector<std::string> args{"--policy", "none", "--value", "5=0", "--no-record"};
    if (budget > 0) {
        args.insert(args.end(), {"--output-budget", std::to_string(budget)});
    }
    return args;
}

// As measured against the program at a budget of 16 MB (line 32 MB): four
// clients with the system's default buffers each Read a 6 MB answer and
// read nothing; seconds later two clients Read 8 MB answers in a loop and
// take each at full speed (in turns with each other and the fresh
// clients). A reader's answer passes the line as it begins,
// beside outputs that have stood still for seconds: at least one of those
// goes, so that it fits, and the reader, whose answer only now began, is
// kept and gets every answer whole.
TEST(Line, ClosesClientsThatReadNothingAndNotTheFullSpeedReadersBesideThem)
{
    kxtest::TestServerProgram server(KX_TESTSERVER_PROGRAM, ServerArgs(16000000));
    ASSERT_GT(server.pid, 0);
    const uint16_t port = static_cast<uint16_t>(server.ReadPort());
    ASSERT_GT(port, 0u);
    ASSERT_GT(WriteValueAndMeasureAnswer(port, kLargeText, 8), 8 * kLargeText);
    std::mutex turn; // of the readers' answers and the probes
    CloseWatch watch(port);
    FreshProbes probes(port, &turn);
    std::vector<std::unique_ptr<RawSecureClient>> deaf;
    ASSERT_NO_FATAL_FAILURE(AddNonReaders(port, 4, 6, watch, probes, deaf));
    // Their outputs stand still a while before the readers come.
    (void)WaitWatching(watch, probes, std::chrono::seconds(3), [] { return false; });

    std::vector<std::unique_ptr<FullSpeedReader>> readers;
    for (int r = 0; r < 2; ++r) {
        readers.push_back(std::make_unique<FullSpeedReader>(port, 8, 50, turn));
    }
    const auto start = Clock::now();
    (void)WaitWatching(watch, probes, std::chrono::seconds(10), [&] { return AnyLost(readers); });
    RecordProperty("readersMs", static_cast<int>(Ms(Clock::now() - start)));
    ExpectEveryAnswerWhole(readers);
    watch.Look();
    const std::string times = ClosedTimes(watch, deaf.size());
    RecordProperty("deafClosedAtMs", times);
    EXPECT_GE(watch.Closed(), 1u) << "a client that reads nothing goes (closed at ms: " << times << ")";
    probes.Now("at the end");
    readers.clear();
    deaf.clear();
    EXPECT_EQ(server.Stop(), 0) << "the server exits cleanly";
}

// As measured against the program at a budget of 8 MB (line 16 MB): four
// clients with the system's default buffers each Read a 2 MB answer and
// read nothing; seconds later five clients Read 2 MB answers and take them
// at 1 KB/s through receive buffers of 16 KB (together they keep less than
// the line). The takers' answers pass the line as they begin, beside
// outputs that have stood still for seconds: those go, and no taker is
// closed.
TEST(Line, ClosesClientsThatReadNothingAndNoSlowTakerBesideThem)
{
    constexpr uint32_t kTakers = 5;
    kxtest::TestServerProgram server(KX_TESTSERVER_PROGRAM, ServerArgs(8000000));
    ASSERT_GT(server.pid, 0);
    const uint16_t port = static_cast<uint16_t>(server.ReadPort());
    ASSERT_GT(port, 0u);
    ASSERT_GT(WriteValueAndMeasureAnswer(port, kLargeText, 2), 2 * kLargeText);
    const auto watched = Clock::now(); // what the watch's times count from
    CloseWatch watch(port);
    FreshProbes probes(port);
    std::vector<std::unique_ptr<RawSecureClient>> deaf;
    ASSERT_NO_FATAL_FAILURE(AddNonReaders(port, 4, 2, watch, probes, deaf));
    (void)WaitWatching(watch, probes, std::chrono::seconds(3), [] { return false; });

    std::vector<std::unique_ptr<RawSecureClient>> taking; // outlives the takers, which read them
    PacedTakers takers(port, 1024);
    const auto start = Clock::now();
    AddTakingClients(port, kTakers, 16384, takers, taking);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    (void)WaitWatching(watch, probes, std::chrono::seconds(15), [&] { return takers.ClosedCount() > 0; });
    const long spanMs = Ms(Clock::now() - start);
    takers.Stop();
    std::string takerTimes;
    for (size_t t = 0; t < taking.size(); ++t) {
        takerTimes += (t > 0 ? " " : "") + std::to_string(takers.Closed(t) ? Ms(takers.ClosedAt(t) - watched) : -1);
    }
    const std::string times = ClosedTimes(watch, deaf.size());
    RecordProperty("takerClosedAtMs", takerTimes);
    RecordProperty("deafClosedAtMs", times);
    EXPECT_EQ(takers.ClosedCount(), 0u) << "no taker is closed in " << spanMs << " ms (at ms: " << takerTimes
                                        << "; those that read nothing at ms: " << times << ")";
    EXPECT_GE(watch.Closed(), 1u) << "a client that reads nothing goes (at ms: " << times << ")";
    for (size_t t = 0; t < taking.size(); ++t) {
        if (!takers.Closed(t)) {
            EXPECT_GE(takers.Received(t), static_cast<size_t>(spanMs) / 2) << "taker " << t << " took as it came";
        }
    }
    probes.Now("at the end");
    taking.clear();
    deaf.clear();
    EXPECT_EQ(server.Stop(), 0) << "the server exits cleanly";
}

// As measured against the program at its default budget: 45 clients with
// the system's default buffers each Read a 2 MB answer and read nothing;
// then ten clients connect one after another and Read 1 MB answers in a
// loop, each taken at full speed, in turns (55 clients for a table of 50).
// A client
// whose output has stood still since its answer began is idle since then:
// the newcomers push those out, not a reader between two answers, and
// every reader gets every answer whole.
TEST(FullTable, NewClientsPushOutClientsThatReadNothingAndNotReadersBetweenAnswers)
{
    constexpr int kDeaf = 45;
    constexpr int kReaders = 10;
    kxtest::TestServerProgram server(KX_TESTSERVER_PROGRAM, ServerArgs(0));
    ASSERT_GT(server.pid, 0);
    const uint16_t port = static_cast<uint16_t>(server.ReadPort());
    ASSERT_GT(port, 0u);
    ASSERT_GT(WriteValueAndMeasureAnswer(port, kLargeText, 2), 2 * kLargeText);
    std::mutex turn; // of the readers' answers and the probes
    CloseWatch watch(port);
    FreshProbes probes(port, &turn);
    std::vector<std::unique_ptr<RawSecureClient>> deaf;
    ASSERT_NO_FATAL_FAILURE(AddNonReaders(port, kDeaf, 2, watch, probes, deaf));
    (void)WaitWatching(watch, probes, std::chrono::seconds(2), [] { return false; });

    std::vector<std::unique_ptr<FullSpeedReader>> readers;
    const auto start = Clock::now();
    for (int r = 0; r < kReaders; ++r) {
        readers.push_back(std::make_unique<FullSpeedReader>(port, 1, 200, turn));
        EXPECT_TRUE(readers.back()->WaitStarted(std::chrono::seconds(10))) << "reader " << r;
        watch.Look();
        probes.Due("while the readers come");
    }
    (void)WaitWatching(watch, probes, std::chrono::seconds(5), [&] { return AnyLost(readers); });
    RecordProperty("readersMs", static_cast<int>(Ms(Clock::now() - start)));
    ExpectEveryAnswerWhole(readers);
    watch.Look();
    const std::string times = ClosedTimes(watch, deaf.size());
    RecordProperty("deafClosedAtMs", times);
    EXPECT_GE(watch.Closed(), static_cast<size_t>(kDeaf + kReaders - 50))
        << "those that read nothing made room (closed at ms: " << times << ")";
    probes.Now("at the end");
    readers.clear();
    deaf.clear();
    EXPECT_EQ(server.Stop(), 0) << "the server exits cleanly";
}

struct LargeAnswerCase {
    const char* name;
    bool history; // it takes a 1 MB answer at full speed right before each
};

void PrintTo(const LargeAnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

class AnswerPastTheLine : public ::testing::TestWithParam<LargeAnswerCase> {};

// The budget of the cases below, at which a 12 MB answer alone passes the
// line (8 MB).
constexpr uint64_t kTinyBudget = 4000000;

// As measured against the program at a budget of 4 MB (line 8 MB): a
// client with the system's default buffers Reads a 12 MB answer and takes
// it as it comes, or does so right after it took a 1 MB answer at full
// speed, three times. Its answer only now began, and then it moves: it goes
// out whole, each time.
TEST_P(AnswerPastTheLine, GoesOutWholeToAClientThatTakesItAsItComes)
{
    const LargeAnswerCase& c = GetParam();
    kxtest::TestServerProgram server(KX_TESTSERVER_PROGRAM, ServerArgs(kTinyBudget));
    ASSERT_GT(server.pid, 0);
    const uint16_t port = static_cast<uint16_t>(server.ReadPort());
    ASSERT_GT(port, 0u);
    ASSERT_GT(WriteValueAndMeasureAnswer(port, kLargeText, 1), kLargeText);
    FreshProbes probes(port);
    RawSecureClient client(port);
    ASSERT_TRUE(client.Hello());
    ASSERT_TRUE(client.Open());
    // The case a few times over: what the sockets take as it leaves varies
    // from one answer to the next.
    for (uint32_t a = 1; a <= 3; ++a) {
        if (c.history) {
            client.SendMessage(ReadTimesBody(a, 5, 1));
            const Got got = ReadAnswer(client, 10000);
            ASSERT_TRUE(got.whole) << "the 1 MB answer before answer " << a << ": " << got.how;
        }
        const auto asked = Clock::now();
        client.SendMessage(ReadTimesBody(10 + a, 5, 12));
        const Got got = ReadAnswer(client, 10000);
        EXPECT_TRUE(got.whole) << "answer " << a << ": " << got.how << ", " << Ms(Clock::now() - asked)
                               << " ms after it asked";
        if (!got.whole) {
            break;
        }
        EXPECT_GT(got.bytes, 12 * kLargeText) << "answer " << a;
        probes.Due("between the answers");
    }
    probes.Now("at the end");
    EXPECT_EQ(server.Stop(), 0) << "the server exits cleanly";
}

INSTANTIATE_TEST_SUITE_P(Line, AnswerPastTheLine,
                         ::testing::Values(LargeAnswerCase{"AtFullSpeed", false},
                                           LargeAnswerCase{"RightAfterASmallerAnswer", true}),
                         [](const ::testing::TestParamInfo<LargeAnswerCase>& info) { return info.param.name; });

// At the same budget, a client with the system's default buffers Reads a
// 12 MB answer and reads nothing: it is closed within seconds, and then
// finds in its socket what had left of its answer, whole chunks of it and
// maybe the start of one, and the connection's end right behind: no ERR can
// follow a partial message.
TEST(Line, LeavesAClientThatReadsNothingOfAnAnswerPastItAPrefixThenTheEnd)
{
    kxtest::TestServerProgram server(KX_TESTSERVER_PROGRAM, ServerArgs(kTinyBudget));
    ASSERT_GT(server.pid, 0);
    const uint16_t port = static_cast<uint16_t>(server.ReadPort());
    ASSERT_GT(port, 0u);
    const size_t answer = WriteValueAndMeasureAnswer(port, kLargeText, 1);
    ASSERT_GT(answer, kLargeText);
    CloseWatch watch(port);
    FreshProbes probes(port);
    probes.Now("at the start");
    RawSecureClient client(port);
    ASSERT_TRUE(client.Hello());
    ASSERT_TRUE(client.Open());
    client.SendMessage(ReadTimesBody(2, 5, 12));
    const auto asked = Clock::now();
    // The next probe comes once the answer has begun to arrive: building
    // it takes seconds under the thread sanitizer on one core.
    WaitAnswerBegun(client, std::chrono::seconds(20));
    probes.Now("once the answer began");
    watch.Add(client);
    EXPECT_TRUE(WaitWatching(watch, probes, std::chrono::seconds(10), [&] { return watch.Closed() == 1; }))
        << "the client that reads nothing is closed";
    RecordProperty("closedAfterMs", static_cast<int>(Ms(Clock::now() - asked)));
    const Got got = ReadAnswer(client, 5000);
    RecordProperty("received", static_cast<int>(got.bytes));
    EXPECT_TRUE(got.ended && !got.whole) << "a prefix of the answer, then the end: " << got.how;
    EXPECT_LT(got.bytes, 12 * answer) << "a prefix";
    probes.Now("at the end");
    EXPECT_EQ(server.Stop(), 0) << "the server exits cleanly";
}

// Scaled from a run measured against the program at a budget of 8 MB
// (line 16 MB): ten clients with receive buffers of 4 KB each Read a 1 MB
// answer and, while they take it at 80 KB/s, Read 10 MB behind it; the
// server reads that Read once the first answer is nearly taken (what its
// socket holds), some 12 s in. Past the line a client that keeps output is
// not read again until its output has gone or the total is back under the
// line: the large Reads wait in their sockets, and the server's resident
// size stays within the line, one largest message, the answer being built
// and the slack of process overhead, however many such clients come. A
// fresh client is served within a second throughout. Some of the ten may be
// closed past the line: the test records which. The clients come a second
// apart, so that the server, which builds each answer on its one thread
// (some 0.7 s for 10 MB under the sanitizers), does not have all ten large
// answers to build in the same moment.
TEST(Line, ClientsKeepingOutputAreNotReadPastItSoWhatTheyAskBehindCannotPileUp)
{
    constexpr uint32_t kClients = 10;
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer makes the server build a 10 MB answer in seconds,
    // which holds fresh clients up behind it: 2 MB answers take the same
    // ways, and the run is looked at for races, not for memory (below).
    constexpr uint32_t kListings = 2;
#else
    constexpr uint32_t kListings = 10;
#endif
    constexpr size_t kRate = 80 * 1024;
    constexpr uint64_t kBudget = 8000000;
    const ChildAsanOptions quarantine("quarantine_size_mb=16");
    kxtest::TestServerProgram server(KX_TESTSERVER_PROGRAM, ServerArgs(kBudget));
    ASSERT_GT(server.pid, 0);
    const uint16_t port = static_cast<uint16_t>(server.ReadPort());
    ASSERT_GT(port, 0u);
    const size_t answer = WriteValueAndMeasureAnswer(port, kLargeText, kListings);
    ASSERT_GT(answer, kListings * kLargeText);
    FreshProbes probes(port);
    probes.Now("at the start");
    const long idleKb = StatusKb(server.pid, "VmRSS:");
    ASSERT_GT(idleKb, 0);

    std::vector<std::unique_ptr<RawSecureClient>> clients; // outlives the takers, which read them
    PacedTakers takers(port, kRate);
    CloseWatch watch(port);
    for (uint32_t c = 0; c < kClients; ++c) {
        clients.push_back(ClientAskingTheLargeAnswer(port, 4096, c + 1, 1));
        ASSERT_NE(clients.back(), nullptr);
        takers.Add(clients.back().get());
        watch.Add(*clients.back());
        // It takes some of its first answer before it asks the large one.
        (void)WaitWatching(watch, probes, std::chrono::milliseconds(500), [] { return false; });
        clients.back()->SendMessage(ReadTimesBody(100 + c, 5, kListings));
        (void)WaitWatching(watch, probes, std::chrono::milliseconds(500), [] { return false; });
    }
    (void)WaitWatching(watch, probes, std::chrono::seconds(14), [] { return false; });
    const long peakKb = StatusKb(server.pid, "VmHWM:");
    takers.Stop();
    const std::string closed = ClosedTimes(watch, clients.size());
    RecordProperty("idleKb", static_cast<int>(idleKb));
    RecordProperty("peakAboveIdleKb", static_cast<int>(peakKb - idleKb));
    RecordProperty("closedAtMs", closed);
    RecordProperty("closed", static_cast<int>(watch.Closed()));
#if defined(__SANITIZE_THREAD__)
    (void)peakKb;
#else
    // The one answer being built counts twice: its values, and its chunks.
    EXPECT_LE(static_cast<uint64_t>(peakKb - idleKb) * 1024u,
              2 * kBudget + kLargestMessage + 2u * answer + kResidentSlack)
        << "bytes above the idle figure at the peak (answers of " << answer << " bytes; closed at ms: " << closed
        << ")";
#endif
    probes.Now("at the end");
    clients.clear();
    EXPECT_EQ(server.Stop(), 0) << "the server exits cleanly";
}

} // namespace
