// What clients that read nothing cost a server program in resident memory,
// and what the same calls cost when the clients read: the server (the
// kxtestserver program, or soak_forwarding_server, the forwarding server in
// front of one) runs as a child process of this one, and raw clients on
// 127.0.0.1 with receive buffers of 4 KB pipeline their requests at it.
//
//   resident_unread_answers [--clients 49] [--reads 14 | --get-endpoints 3500]
//       [--value-bytes 1048576] [--read] [--settle-timeout 90]
//       <server program> [its options]...
//
// With --reads each client sends its Reads of ns=1;i=5 in one piece, after
// the value was written once with a string of --value-bytes (so the server
// needs `--value 5=0`); with --get-endpoints it sends that many GetEndpoints
// (4.6 KB answers) from a thread of its own, as the server may stop reading
// them. The server's resident set (VmRSS) is taken once it has served the
// Write and gone quiet, its peak (VmHWM) once the calls have settled: every
// client has an answer begun and the server's processes (its children too)
// have used next to no processor for a second, or with --read once every
// client has read all its answers. Prints one line,
//
//   idle_kb=... peak_kb=... growth_kb=... answers=... settled=1 seconds=...
//
// where answers counts the whole answers read (0 without --read) and
// settled is 0 when the settle timeout passed first. Each run is a fresh
// server process: the peak only grows. Exit status 0, or 2 when the server
// did not start or a step failed (said on the standard error).
#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_secure_client.h"
#include "support/read_request.h"
#include "support/testserver_program.h"

extern "C" {
#include "zibkx_proxystub.h"
}

namespace {

using Clock = std::chrono::steady_clock;
using kxtest::ByteVector;
using kxtest::RawSecureClient;

struct Options {
    int clients = 49;
    uint32_t reads = 14;
    uint32_t getEndpoints = 0; // instead of the Reads when above 0
    size_t valueBytes = size_t(1) << 20;
    bool read = false;
    int settleTimeoutS = 90;
    std::vector<std::string> server; // the program and its options
};

bool ParseOptions(int argc, char** argv, Options& o)
{
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        const std::string arg = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--read") {
            o.read = true;
            continue;
        }
        if (!next)
            return false;
        const long value = std::strtol(next, nullptr, 10);
        if (value <= 0)
            return false;
        if (arg == "--clients")
            o.clients = static_cast<int>(value);
        else if (arg == "--reads")
            o.reads = static_cast<uint32_t>(value);
        else if (arg == "--get-endpoints")
            o.getEndpoints = static_cast<uint32_t>(value);
        else if (arg == "--value-bytes")
            o.valueBytes = static_cast<size_t>(value);
        else if (arg == "--settle-timeout")
            o.settleTimeoutS = static_cast<int>(value);
        else
            return false;
        ++i;
    }
    for (; i < argc; ++i)
        o.server.emplace_back(argv[i]);
    return !o.server.empty();
}

// A line of /proc/<pid>/status, in kB (-1 when it has none).
long StatusKb(pid_t pid, const char* field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    }
    return -1;
}

// The processor time (clock ticks) that `root` and every process below it
// have used so far: the forwarding server's underlying server is its child.
long long TreeCpuTicks(pid_t root)
{
    std::map<pid_t, std::vector<pid_t>> children;
    std::map<pid_t, long long> ticks;
    DIR* proc = opendir("/proc");
    if (!proc)
        return 0;
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        if (pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        if (!std::getline(stat, text))
            continue;
        // Behind the command's closing parenthesis: state, ppid, ... utime
        // (the 14th field of the line), stime (15th).
        const size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(text.substr(close + 2));
        std::string state;
        long long ppid = 0, skip = 0, utime = 0, stime = 0;
        fields >> state >> ppid;
        for (int f = 0; f < 9; ++f)
            fields >> skip;
        fields >> utime >> stime;
        children[static_cast<pid_t>(ppid)].push_back(pid);
        ticks[pid] = utime + stime;
    }
    closedir(proc);
    long long total = 0;
    std::vector<pid_t> open{root};
    while (!open.empty()) {
        const pid_t pid = open.back();
        open.pop_back();
        total += ticks[pid];
        for (pid_t child : children[pid])
            open.push_back(child);
    }
    return total;
}

// True once `done` holds and the server's processes have used at most
// 2% of a processor over the last second; false when the deadline comes
// first.
template <typename Done>
bool Settle(pid_t server, Done done, Clock::time_point deadline)
{
    const long tick = sysconf(_SC_CLK_TCK);
    const auto second = std::chrono::seconds(1);
    std::vector<std::pair<Clock::time_point, long long>> samples;
    while (Clock::now() < deadline) {
        const Clock::time_point now = Clock::now();
        samples.emplace_back(now, TreeCpuTicks(server));
        while (samples.size() > 1 && now - samples[1].first >= second)
            samples.erase(samples.begin());
        if (now - samples.front().first >= second && done() &&
            samples.back().second - samples.front().second <= tick / 50) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Reads whole answers until `count` arrived, the connection ended or none
// came for two minutes; keeps none of them.
uint32_t TakeAnswers(RawSecureClient& client, uint32_t count)
{
    uint32_t whole = 0;
    while (whole < count) {
        const ByteVector chunk = client.socket().ReadChunk(120000);
        if (chunk.size() < 24 || std::memcmp(chunk.data(), "MSG", 3) != 0)
            break;
        whole += chunk[3] == 'F' ? 1 : 0;
    }
    return whole;
}

int Fail(const char* what)
{
    std::fprintf(stderr, "resident_unread_answers: %s\n", what);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        std::fprintf(stderr, "usage: resident_unread_answers [--clients N] [--reads N | --get-endpoints N] "
                             "[--value-bytes N] [--read] [--settle-timeout S] <server program> [options]...\n");
        return 2;
    }
    ZibKx_P_CallTable* table = nullptr;
    ZibKx_P_Initialize(&table);
    ZibKx_ProxyStubConfiguration configuration = ZibKx_ProxyStub_DefaultConfiguration();
    ZibKx_ProxyStub_Initialize(table, &configuration);

    const std::vector<std::string> serverArgs(o.server.begin() + 1, o.server.end());
    kxtest::TestServerProgram server(o.server[0].c_str(), serverArgs);
    const uint16_t port = static_cast<uint16_t>(server.ReadPort());
    if (server.pid <= 0 || port == 0)
        return Fail("the server program did not start");
    const Clock::time_point begun = Clock::now();
    const Clock::time_point deadline = begun + std::chrono::seconds(o.settleTimeoutS);

    // The value the Reads read, written once; the writer leaves before the
    // clients come, so that they and it never fill the server's table.
    if (o.getEndpoints == 0) {
        RawSecureClient writer(port);
        if (!writer.Hello() || !writer.Open())
            return Fail("the writer could not open a channel");
        for (const ByteVector& chunk : writer.MessageChunks(RawSecureClient::WriteTextBody(5, o.valueBytes)))
            writer.socket().Send(chunk);
        ZibKx_EncodeableType* type = nullptr;
        void* written = writer.ReadResponse(&type, 60000);
        const bool good = kxtest::IsType(type, &ZibKx_WriteResponse_EncodeableType) &&
                          static_cast<ZibKx_WriteResponse*>(written)->NoOfResults == 1 &&
                          static_cast<ZibKx_WriteResponse*>(written)->Results[0] == ZibKx_Good;
        ZibKx_EncodeableObject_Delete(type, &written);
        if (!good)
            return Fail("the Write of the value was not answered Good (does the server have --value 5=0?)");
    }
    const auto nothingElse = [] { return true; };
    if (!Settle(server.pid, nothingElse, deadline))
        return Fail("the server did not go quiet before the clients came");
    const long idleKb = StatusKb(server.pid, "VmRSS:");

    // Each client's requests, encoded before any goes out.
    std::vector<std::unique_ptr<RawSecureClient>> clients;
    std::vector<ByteVector> requests;
    for (int c = 0; c < o.clients; ++c) {
        clients.push_back(std::make_unique<RawSecureClient>(port, 4096));
        RawSecureClient& client = *clients.back();
        if (!client.Hello() || !client.Open())
            return Fail("a client could not open a channel");
        ByteVector all;
        const uint32_t count = o.getEndpoints > 0 ? o.getEndpoints : o.reads;
        for (uint32_t handle = 1; handle <= count; ++handle) {
            ByteVector body;
            if (o.getEndpoints > 0) {
                body = RawSecureClient::GetEndpointsBody(handle);
            } else {
                // Time enough for every answer while the clients share the server.
                kxtest::ReadOfValue read(5, handle, 120000);
                body = kxtest::EncodeMessage(&read.request, &ZibKx_ReadRequest_EncodeableType);
            }
            for (const ByteVector& chunk : client.MessageChunks(body))
                all.insert(all.end(), chunk.begin(), chunk.end());
        }
        requests.push_back(std::move(all));
    }
    // A server that stops reading a client leaves its sender waiting in
    // send(): the shutdown at the end ends that wait.
    const uint32_t expected = o.getEndpoints > 0 ? o.getEndpoints : o.reads;
    std::atomic<int> readersDone{0};
    std::atomic<uint32_t> answers{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < o.clients; ++c) {
        RawSecureClient* client = clients[static_cast<size_t>(c)].get();
        threads.emplace_back([client, &requests, c] { client->socket().Send(requests[static_cast<size_t>(c)]); });
        if (o.read) {
            threads.emplace_back([client, expected, &readersDone, &answers] {
                answers += TakeAnswers(*client, expected);
                ++readersDone;
            });
        }
    }
    // Every client has something to read: an answer begun, which it leaves there.
    const auto answersBegun = [&] {
        for (const auto& client : clients) {
            if (client->socket().Unread() <= 1024)
                return false;
        }
        return true;
    };
    const auto readersFinished = [&] { return readersDone.load() == o.clients; };
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const bool settled = o.read ? kxtest::WaitUntil(readersFinished, left,
                                                    [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); })
                                : Settle(server.pid, answersBegun, deadline);
    const long peakKb = StatusKb(server.pid, "VmHWM:");
    const double seconds = std::chrono::duration<double>(Clock::now() - begun).count();

    for (const auto& client : clients)
        ::shutdown(client->socket().descriptor(), SHUT_RDWR);
    for (std::thread& thread : threads)
        thread.join();
    clients.clear();
    const int exit = server.Stop();
    std::printf("idle_kb=%ld peak_kb=%ld growth_kb=%ld answers=%u settled=%d seconds=%.1f\n", idleKb, peakKb,
                peakKb - idleKb, answers.load(), settled ? 1 : 0, seconds);
    if (exit != 0)
        std::fprintf(stderr, "resident_unread_answers: the server exited with %d\n", exit);
    ZibKx_ProxyStub_Clear();
    ZibKx_P_Clean(&table);
    return idleKb > 0 && peakKb > 0 ? 0 : 2;
}
