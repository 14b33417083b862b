// A synchronous Read of one Double through the client channel (policy None)
// against a raw TCP ping-pong of the same byte counts on 127.0.0.1, in the
// same run. The channel's peer is a plain socket thread answering a
// prepared response with the sequence number and RequestId patched in, so
// the figure is the client road's own cost. Each line is the median of nine
// repetitions, best run with --benchmark_enable_random_interleaving=true so
// that a machine's changing load meets every case alike; the closing lines
// print the ratios, and then the mutex locks and allocations that one
// synchronous Read makes in the whole process (socket and timer threads
// included), counted by call_counts.h in a pass of their own, and those of
// one asynchronous Read out of keep mode and in it, which are to be the same.
// Goals pinned to one core (taskset -c N), where no wake-up crosses cores
// and the stack's own work shows:
// - BM_ChannelRead within 1.3x of BM_RawPingPong;
// - BM_ChannelReadPublishOutstanding, the same Read while the channel has an
//   asynchronous Publish outstanding (as a session nearly always has; the
//   peer answers it after every 256 Reads and the callback sends the next),
//   within 1.45x of BM_RawPingPong;
// - at most 10 mutex locks and 6 allocations per Read with nothing else
//   outstanding.
// Goals pinned to two cores (taskset -c 6,7):
// - BM_ChannelReadCallers/threads:8, one caller per channel, at least 1.3x
//   the calls/s of BM_ChannelReadCallers/threads:1 (32 callers shown too);
// - BM_ChannelReadSharedCallers/threads:8, eight callers on one channel, at
//   least 1.3x the calls/s of BM_ChannelReadSharedCallers/threads:1;
// - BM_ChannelReadLateAnswer (the peer answers 1 ms late): the callers'
//   own CPU time at most 5 % of the calls' wall time (cpu_percent), with
//   the CPU time per call (cpu_us_per_call).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(pos_str)
#endif

#include "call_counts.h"
#include "median_reporter.h"

extern "C" {
#include "zibkx_channel.h"
#include "zibkx_encoder.h"
#include "zibkx_memorystream.h"
#include "zibkx_platform.h"
#include "zibkx_proxystub.h"
#include "zibkx_typeregistry.h"
#include "zibkx_types_generated.h"
}

namespace {

constexpr int kRepetitions = 9;

using Bytes = std::vector<unsigned char>;

void PutU32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back((unsigned char)(v >> (8 * i)));
}
uint32_t GetU32(const unsigned char* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
void SetU32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (unsigned char)(v >> (8 * i));
}

struct Stack {
    Stack()
    {
        ZibKx_P_CallTable* table = nullptr;
        ZibKx_P_Initialize(&table);
        ZibKx_ProxyStubConfiguration config = ZibKx_ProxyStub_DefaultConfiguration();
        ZibKx_ProxyStub_Initialize(table, &config);
    }
};

Stack& TheStack()
{
    static Stack stack;
    return stack;
}

Bytes Encode(void* message, ZibKx_EncodeableType* type)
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
    factory->Open(factory, stream, &context, &handle);
    handle->WriteMessage(handle, message, type);
    factory->Close(factory, &handle);
    const ZibKx_Byte* data = nullptr;
    ZibKx_UInt32 length = 0;
    ZibKx_MemoryStream_GetData(stream, &data, &length);
    Bytes out(data, data + length);
    ZibKx_MemoryStream_Delete(&stream);
    ZibKx_Encoder_Delete(&factory);
    return out;
}

Bytes Chunk(const char* letters, uint32_t channelId, const Bytes& body)
{
    Bytes b(letters, letters + 4);
    PutU32(b, (uint32_t)(24 + body.size()));
    PutU32(b, channelId);
    PutU32(b, 1);
    PutU32(b, 0);
    PutU32(b, 0);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// The request and response chunks of a Read of one Double, and what the
// peer needs of a Publish: the first bytes of its request (the type's
// encoding id) and its response chunk.
struct ReadMessages {
    ZibKx_ReadRequest request;
    ZibKx_ReadValueId node;
    Bytes requestChunk;
    Bytes responseChunk;
    Bytes publishPrefix;
    Bytes publishResponseChunk;
    ReadMessages()
    {
        TheStack();
        ZibKx_ReadRequest_Initialize(&request);
        ZibKx_ReadValueId_Initialize(&node);
        node.NodeId.Identifier.Numeric = 2258;
        node.AttributeId = 13;
        request.NoOfNodesToRead = 1;
        request.NodesToRead = &node;
        requestChunk = Chunk("MSGF", 5, Encode(&request, &ZibKx_ReadRequest_EncodeableType));
        ZibKx_ReadResponse response;
        ZibKx_ReadResponse_Initialize(&response);
        ZibKx_DataValue value;
        memset(&value, 0, sizeof(value));
        value.Value.Datatype = ZibKx_BuiltInType_Double;
        value.Value.Value.Double = 42.5;
        response.NoOfResults = 1;
        response.Results = &value;
        responseChunk = Chunk("MSGF", 5, Encode(&response, &ZibKx_ReadResponse_EncodeableType));
        ZibKx_PublishRequest publish;
        ZibKx_PublishRequest_Initialize(&publish);
        publishPrefix = Encode(&publish, &ZibKx_PublishRequest_EncodeableType);
        publishPrefix.resize(4);
        ZibKx_PublishResponse published;
        ZibKx_PublishResponse_Initialize(&published);
        publishResponseChunk = Chunk("MSGF", 5, Encode(&published, &ZibKx_PublishResponse_EncodeableType));
    }
};

ReadMessages& Messages()
{
    static ReadMessages messages;
    return messages;
}

bool ReadExactly(int fd, unsigned char* buffer, size_t count)
{
    size_t done = 0;
    while (done < count) {
        ssize_t n = recv(fd, buffer + done, count - done, 0);
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}

bool WriteAll(int fd, const unsigned char* data, size_t count)
{
    size_t done = 0;
    while (done < count) {
        ssize_t n = send(fd, data + done, count - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}

// A listening socket on an ephemeral port and one accepted connection
// served by `serve` on a thread.
class Server {
public:
    template <typename F>
    explicit Server(F serve)
    {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, (sockaddr*)&a, sizeof(a));
        listen(listen_, 1);
        socklen_t len = sizeof(a);
        getsockname(listen_, (sockaddr*)&a, &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, serve] {
            int fd = accept(listen_, nullptr, nullptr);
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            serve(fd);
            ::close(fd);
        });
    }
    ~Server()
    {
        thread_.join();
        ::close(listen_);
    }
    int Port() const { return port_; }

private:
    int listen_ = -1;
    int port_ = 0;
    std::thread thread_;
};

void BM_RawPingPong(benchmark::State& state)
{
    const Bytes request = Messages().requestChunk;
    const Bytes response = Messages().responseChunk;
    Server server([&](int fd) {
        std::vector<unsigned char> in(request.size());
        while (ReadExactly(fd, in.data(), in.size())) {
            if (!WriteAll(fd, response.data(), response.size()))
                break;
        }
    });
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)server.Port());
    connect(fd, (sockaddr*)&a, sizeof(a));
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    std::vector<unsigned char> in(response.size());
    for (auto _ : state) {
        WriteAll(fd, request.data(), request.size());
        ReadExactly(fd, in.data(), in.size());
    }
    ::close(fd);
    state.counters["request_bytes"] = (double)request.size();
    state.counters["response_bytes"] = (double)response.size();
}
BENCHMARK(BM_RawPingPong)->UseRealTime()->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

// After how many Reads the peer answers a Publish it holds.
constexpr unsigned kReadsPerPublish = 256;

// The peer of the channel: handshake and OpenSecureChannel by hand, then the
// prepared response to every Read, `delay` late. A Publish is held and
// answered after the next kReadsPerPublish Reads.
void ServeChannel(int fd, std::chrono::microseconds delay = std::chrono::microseconds(0))
{
    // Chunks are cut from what one receive brought, as the raw peer's one
    // receive takes a whole request.
    unsigned char header[8];
    std::vector<unsigned char> body;
    std::vector<unsigned char> in(65536);
    size_t start = 0, end = 0;
    auto take = [&](unsigned char* to, size_t count) -> bool {
        while (count > 0) {
            if (start == end) {
                ssize_t n = recv(fd, in.data(), in.size(), 0);
                if (n <= 0)
                    return false;
                start = 0;
                end = (size_t)n;
            }
            size_t part = std::min(count, end - start);
            memcpy(to, in.data() + start, part);
            start += part;
            to += part;
            count -= part;
        }
        return true;
    };
    auto readChunk = [&]() -> bool {
        if (!take(header, 8))
            return false;
        uint32_t size = GetU32(header + 4);
        if (size < 8)
            return false;
        body.resize(size - 8);
        return take(body.data(), body.size());
    };
    if (!readChunk())
        return; // Hello
    Bytes ack = {'A', 'C', 'K', 'F'};
    PutU32(ack, 28);
    PutU32(ack, 0);
    PutU32(ack, 65536);
    PutU32(ack, 65536);
    PutU32(ack, 0);
    PutU32(ack, 0);
    WriteAll(fd, ack.data(), ack.size());
    if (!readChunk())
        return;                                          // OpenSecureChannel
    size_t at = 4 + 4 + GetU32(body.data() + 4) + 4 + 4; // behind the security header (body offsets)
    uint32_t openRequestId = GetU32(body.data() + at + 4);
    ZibKx_OpenSecureChannelResponse open;
    ZibKx_OpenSecureChannelResponse_Initialize(&open);
    open.SecurityToken.ChannelId = 5;
    open.SecurityToken.TokenId = 1;
    open.SecurityToken.RevisedLifetime = 3600000;
    unsigned char nonce = 1;
    open.ServerNonce.Length = 1;
    open.ServerNonce.Data = &nonce;
    Bytes openBody = Encode(&open, &ZibKx_OpenSecureChannelResponse_EncodeableType);
    const std::string uri = "http://kestrix.org/Kx/SecurityPolicy#None";
    Bytes opn = {'O', 'P', 'N', 'F', 0, 0, 0, 0};
    PutU32(opn, 5);
    PutU32(opn, (uint32_t)uri.size());
    opn.insert(opn.end(), uri.begin(), uri.end());
    PutU32(opn, 0xFFFFFFFFu);
    PutU32(opn, 0xFFFFFFFFu);
    PutU32(opn, 1);
    PutU32(opn, openRequestId);
    opn.insert(opn.end(), openBody.begin(), openBody.end());
    SetU32(opn.data() + 4, (uint32_t)opn.size());
    WriteAll(fd, opn.data(), opn.size());
    Bytes response = Messages().responseChunk;
    Bytes published = Messages().publishResponseChunk;
    const Bytes& publishPrefix = Messages().publishPrefix;
    std::deque<uint32_t> held; // RequestIds of the Publishes held
    unsigned reads = 0;
    uint32_t sequence = 2;
    while (readChunk()) {
        if (memcmp(header, "MSG", 3) != 0)
            break;
        const uint32_t requestId = GetU32(body.data() + 12); // RequestId at 20 of the chunk
        if (body.size() >= 20 && memcmp(body.data() + 16, publishPrefix.data(), publishPrefix.size()) == 0) {
            held.push_back(requestId);
            continue;
        }
        SetU32(response.data() + 16, sequence++);
        SetU32(response.data() + 20, requestId);
        if (delay.count() > 0)
            std::this_thread::sleep_for(delay);
        if (!WriteAll(fd, response.data(), response.size()))
            break;
        if (++reads % kReadsPerPublish == 0 && !held.empty()) {
            SetU32(published.data() + 16, sequence++);
            SetU32(published.data() + 20, held.front());
            held.pop_front();
            if (!WriteAll(fd, published.data(), published.size()))
                break;
        }
    }
}

// A channel connected to its own peer, disconnected and deleted at the end;
// with `keep`, in keep mode.
class ChannelToPeer {
public:
    explicit ChannelToPeer(std::chrono::microseconds delay = std::chrono::microseconds(0), bool keep = false)
        : server_([delay](int fd) { ServeChannel(fd, delay); })
    {
        ZibKx_Channel_Create(&channel_, 1);
        ZibKx_Channel_SetKeepUnsent(channel_, keep);
        ZibKx_String policy;
        ZibKx_String_Initialize(&policy);
        ZibKx_String_AttachReadOnly(&policy, "http://kestrix.org/Kx/SecurityPolicy#None");
        std::string url = "zib.tcp://127.0.0.1:" + std::to_string(server_.Port());
        connected_ = ZibKx_Channel_Connect(channel_, url.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           &policy, 3600000, 1, nullptr, 5000) == ZibKx_Good;
    }
    ~ChannelToPeer()
    {
        ZibKx_Channel_Disconnect(channel_);
        ZibKx_Channel_Delete(&channel_);
    }
    bool Connected() const { return connected_; }
    ZibKx_Channel* channel() const { return channel_; }

    bool Read()
    {
        void* response = nullptr;
        ZibKx_EncodeableType* type = nullptr;
        bool good = ZibKx_Channel_InvokeService(channel_, "Read", &Messages().request,
                                                &ZibKx_ReadRequest_EncodeableType, &response, &type) == ZibKx_Good;
        ZibKx_EncodeableObject_Delete(type, &response);
        return good;
    }

    // An asynchronous Read, waited for: its completion wakes this thread
    // through a condition variable.
    bool ReadAsync()
    {
        answered_ = false;
        if (ZibKx_Channel_BeginInvokeService(channel_, "Read", &Messages().request, &ZibKx_ReadRequest_EncodeableType,
                                             OnRead, this) != ZibKx_Good) {
            return false;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        answer_.wait(lock, [this] { return answered_; });
        return good_;
    }

private:
    static ZibKx_StatusCode OnRead(ZibKx_Channel*, void* response, ZibKx_EncodeableType* type, void* data,
                                   ZibKx_StatusCode status)
    {
        auto* self = static_cast<ChannelToPeer*>(data);
        ZibKx_EncodeableObject_Delete(type, &response);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->good_ = status == ZibKx_Good;
        self->answered_ = true;
        self->answer_.notify_one();
        return ZibKx_Good;
    }

    std::mutex mutex_;
    std::condition_variable answer_;
    bool answered_ = false;
    bool good_ = false;
    Server server_;
    ZibKx_Channel* channel_ = nullptr;
    bool connected_ = false;
};

// Synchronous Reads on a channel of its own to the peer, as long as the
// benchmark runs.
void ReadOnOwnChannel(benchmark::State& state)
{
    Messages();
    ChannelToPeer channel;
    if (!channel.Connected()) {
        state.SkipWithError("connect failed");
        return;
    }
    for (auto _ : state) {
        if (!channel.Read()) {
            state.SkipWithError("read failed");
            break;
        }
    }
}

void BM_ChannelRead(benchmark::State& state)
{
    ReadOnOwnChannel(state);
}
BENCHMARK(BM_ChannelRead)->UseRealTime()->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

// Callers at once, each on a channel of its own: calls/s of them all.
void BM_ChannelReadCallers(benchmark::State& state)
{
    ReadOnOwnChannel(state);
    // Summed over the callers, each divided by the run's wall time.
    state.counters["calls_per_s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChannelReadCallers)
    ->Threads(1)
    ->Threads(8)
    ->Threads(32)
    ->UseRealTime()
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

// A Publish kept outstanding on a channel: each answer's callback (on the
// socket thread) sends the next, until Stop. It outlives the channel, whose
// deletion ends the last one.
class PublishLoop {
public:
    PublishLoop() { ZibKx_PublishRequest_Initialize(&request_); }
    bool Start(ZibKx_Channel* channel)
    {
        channel_ = channel;
        return Send();
    }
    void Stop() { running_ = false; }
    unsigned Answers() const { return answers_; }

private:
    bool Send()
    {
        return ZibKx_Channel_BeginInvokeService(channel_, "Publish", &request_, &ZibKx_PublishRequest_EncodeableType,
                                                OnPublished, this) == ZibKx_Good;
    }
    static ZibKx_StatusCode OnPublished(ZibKx_Channel*, void* response, ZibKx_EncodeableType* type, void* data,
                                        ZibKx_StatusCode status)
    {
        auto* self = static_cast<PublishLoop*>(data);
        ZibKx_EncodeableObject_Delete(type, &response);
        if (status == ZibKx_Good && self->running_) {
            ++self->answers_;
            self->Send();
        }
        return ZibKx_Good;
    }

    ZibKx_Channel* channel_ = nullptr;
    ZibKx_PublishRequest request_;
    std::atomic<bool> running_{true};
    std::atomic<unsigned> answers_{0};
};

// The Read of BM_ChannelRead while the channel has a Publish outstanding.
void BM_ChannelReadPublishOutstanding(benchmark::State& state)
{
    Messages();
    PublishLoop publishing;
    ChannelToPeer channel;
    if (!channel.Connected()) {
        state.SkipWithError("connect failed");
        return;
    }
    if (!publishing.Start(channel.channel())) {
        state.SkipWithError("publish failed");
        return;
    }
    for (auto _ : state) {
        if (!channel.Read()) {
            state.SkipWithError("read failed");
            break;
        }
    }
    publishing.Stop();
    state.counters["publish_answers"] = (double)publishing.Answers();
}
BENCHMARK(BM_ChannelReadPublishOutstanding)->UseRealTime()->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

// Callers at once on one channel: calls/s of them all. The first caller
// connects the channel before the run and lets go of it after.
ChannelToPeer* g_shared = nullptr;

void BM_ChannelReadSharedCallers(benchmark::State& state)
{
    Messages();
    if (state.thread_index() == 0) {
        g_shared = new ChannelToPeer();
    }
    // The run starts once every caller is here, the channel made.
    for (auto _ : state) {
        if (!g_shared->Connected() || !g_shared->Read()) {
            state.SkipWithError("read failed");
            break;
        }
    }
    state.counters["calls_per_s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    // ... and ends once every caller is done.
    if (state.thread_index() == 0) {
        delete g_shared;
        g_shared = nullptr;
    }
}
BENCHMARK(BM_ChannelReadSharedCallers)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime()
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

double ThreadCpuMicroseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

// The peer answers each Read 1 ms late: what the waiting callers cost the
// machine meanwhile, their own threads' CPU time summed over the callers.
void BM_ChannelReadLateAnswer(benchmark::State& state)
{
    Messages();
    ChannelToPeer channel(std::chrono::milliseconds(1));
    if (!channel.Connected()) {
        state.SkipWithError("connect failed");
        return;
    }
    const double cpuStart = ThreadCpuMicroseconds();
    const auto wallStart = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!channel.Read()) {
            state.SkipWithError("read failed");
            break;
        }
    }
    const double cpu = ThreadCpuMicroseconds() - cpuStart;
    const double wall = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - wallStart).count();
    const double calls = (double)state.iterations();
    state.counters["cpu_us_per_call"] = benchmark::Counter(cpu / calls, benchmark::Counter::kAvgThreads);
    state.counters["cpu_percent"] = benchmark::Counter(100.0 * cpu / wall, benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_ChannelReadLateAnswer)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime()
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

// Remembers the median wall time of each benchmark per thread count.
class Reporter : public kxbench::MedianReporter {
public:
    std::map<std::string, double> byThreads; // "name/threads:N"

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                byThreads[run.run_name.function_name + "/threads:" + std::to_string(run.threads)] =
                    run.GetAdjustedRealTime();
            }
        }
        kxbench::MedianReporter::ReportRuns(runs);
    }
    // Wall time per call of `name` with `threads` callers (0 when not run).
    double At(const std::string& name, int threads) { return byThreads[name + "/threads:" + std::to_string(threads)]; }
};

// The mutex locks and allocations of one synchronous Read, in the whole
// process (the channel's socket thread and timer thread included), averaged
// over many Reads after a warm-up; with `publishing`, while the channel has
// a Publish outstanding. Under callgrind each pass's instructions are dumped
// on their own (`valgrind --tool=callgrind bench_roundtrip
// --benchmark_filter=NONE`: the files ending in .1 and .2), so that the
// instructions of one Read are the dump's total over the Reads counted.
kxbench::CallCounts CountPerRead(bool publishing, unsigned reads)
{
    Messages();
    PublishLoop publish;
    ChannelToPeer channel;
    if (!channel.Connected() || (publishing && !publish.Start(channel.channel())))
        return {};
    for (unsigned i = 0; i < 1000; ++i)
        channel.Read();
    kxbench::StartCounting();
    CALLGRIND_ZERO_STATS;
    for (unsigned i = 0; i < reads; ++i)
        channel.Read();
    CALLGRIND_DUMP_STATS_AT(publishing ? "reads with a Publish outstanding" : "reads alone");
    kxbench::CallCounts counts = kxbench::StopCounting();
    publish.Stop();
    return counts;
}

// The mutex locks and allocations of one asynchronous Read, out of keep
// mode and in it: a request that the socket takes at once costs the same in
// both (the wait for the completion counts alike in both passes).
kxbench::CallCounts CountPerAsyncRead(bool keep, unsigned reads)
{
    Messages();
    ChannelToPeer channel(std::chrono::microseconds(0), keep);
    if (!channel.Connected())
        return {};
    for (unsigned i = 0; i < 1000; ++i)
        channel.ReadAsync();
    kxbench::StartCounting();
    for (unsigned i = 0; i < reads; ++i)
        channel.ReadAsync();
    return kxbench::StopCounting();
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double raw = reporter.At("BM_RawPingPong", 1);
    auto latency = [&](const char* what, const char* name, const char* goal) {
        double ours = reporter.At(name, 1);
        if (raw > 0 && ours > 0)
            std::printf("%s / raw TCP ping-pong = %.2f (goal on one core <= %s)\n", what, ours / raw, goal);
    };
    latency("Read, one caller alone", "BM_ChannelRead", "1.30");
    latency("Read with a Publish outstanding", "BM_ChannelReadPublishOutstanding", "1.45");
    auto scaling = [&](const char* what, const char* name) {
        double one = reporter.At(name, 1);
        double eight = reporter.At(name, 8);
        if (one > 0 && eight > 0)
            std::printf("%s: calls/s of 8 / calls/s of 1 = %.2f (goal >= 1.30)\n", what, one / eight);
    };
    scaling("8 callers on their own channels", "BM_ChannelReadCallers");
    scaling("8 callers on one channel", "BM_ChannelReadSharedCallers");
    if (kxbench::CountsCalls()) {
        constexpr unsigned kCountedReads = 20000;
        for (bool publishing : {false, true}) {
            kxbench::CallCounts counts = CountPerRead(publishing, kCountedReads);
            if (publishing) {
                std::printf("Per synchronous Read with a Publish outstanding: %.2f mutex locks, %.2f allocations\n",
                            (double)counts.locks / kCountedReads, (double)counts.allocations / kCountedReads);
            } else {
                std::printf("Per synchronous Read, nothing else outstanding: %.2f mutex locks (goal <= 10), %.2f "
                            "allocations (goal <= 6)\n",
                            (double)counts.locks / kCountedReads, (double)counts.allocations / kCountedReads);
            }
        }
        for (bool keep : {false, true}) {
            kxbench::CallCounts counts = CountPerAsyncRead(keep, kCountedReads);
            std::printf("Per asynchronous Read%s: %.2f mutex locks, %.2f allocations\n", keep ? " in keep mode" : "",
                        (double)counts.locks / kCountedReads, (double)counts.allocations / kCountedReads);
        }
    }
    benchmark::Shutdown();
    return 0;
}
