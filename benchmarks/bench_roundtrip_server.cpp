// The round trip of bench_roundtrip.cpp against the stack's own endpoint: a
// synchronous Read of one Double through the client channel against the
// loopback test server, in policy None and in Basic256 SignAndEncrypt, and
// a raw TCP ping-pong over 127.0.0.1 of the same byte counts in the same
// run. The closing lines print each Read's time relative to its ping-pong
// (goals: within 3x for None, 5x for Basic256 SignAndEncrypt), the server
// road's share alone, measured with a client of plain bytes, the Read in
// None while its channel has a Publish outstanding (the server keeps it),
// and the calls/s of eight callers sharing the None channel against one.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "median_reporter.h"
#include "support/raw_secure_client.h"
#include "support/stack_fixture.h"
#include "test_server.h"

extern "C" {
#include "zibkx_channel.h"
#include "zibkx_utilities.h"
}

namespace {

// Chunk sizes of one Read of one Double: the request and the response as
// they go over the wire in mode None, and in mode SignAndEncrypt (sequence
// header, body, padding and a 20-byte signature in whole 16-byte blocks
// behind the 16 bytes of message and security header).
struct Sizes {
    size_t request;
    size_t response;
};

size_t Secured(size_t body)
{
    size_t plain = 8 + body + 1 + 20;
    size_t padded = (plain + 15) / 16 * 16;
    return 16 + padded;
}

Sizes ReadSizes(bool encrypted)
{
    kxtest::ReadOfValue read(1, 1);
    size_t requestBody = kxtest::EncodeMessage(&read.request, &ZibKx_ReadRequest_EncodeableType).size();
    ZibKx_ReadResponse response;
    ZibKx_ReadResponse_Initialize(&response);
    ZibKx_DataValue value;
    ZibKx_DataValue_Initialize(&value);
    value.Value.Datatype = ZibKx_BuiltInType_Double;
    value.SourceTimestamp = ZibKx_DateTime_UtcNow();
    value.ServerTimestamp = value.SourceTimestamp;
    response.NoOfResults = 1;
    response.Results = &value;
    response.ResponseHeader.Timestamp = value.SourceTimestamp;
    size_t responseBody = kxtest::EncodeMessage(&response, &ZibKx_ReadResponse_EncodeableType).size();
    if (!encrypted) {
        return {24 + requestBody, 24 + responseBody};
    }
    return {Secured(requestBody), Secured(responseBody)};
}

// The stack, the test server and one connected channel per policy.
struct Setup {
    ZibKx_P_CallTable* table = nullptr;
    kxtest::TestServer* server = nullptr;
    std::map<std::string, ZibKx_Channel*> channels;

    Setup()
    {
        ZibKx_ProxyStubConfiguration configuration = ZibKx_ProxyStub_DefaultConfiguration();
        ZibKx_P_Initialize(&table);
        ZibKx_ProxyStub_Initialize(table, &configuration);
        server = new kxtest::TestServer();
        server->Start();
        server->SetDouble(1, 2.5);
        // Copying every request into the test server's record is the test
        // server's cost, not the server road's.
        server->SetRecording(false);
        // A Publish is kept, as a server keeps it until it has news.
        server->SetServiceMode(kxtest::TestServer::RequestTypeIdOf("Publish"), kxtest::ServerMode::Silent);
        Connect("None", ZibKx_SecurityPolicy_None, 1);
        Connect("Basic256", ZibKx_SecurityPolicy_Basic256, 3);
        Connect("NonePublishing", ZibKx_SecurityPolicy_None, 1);
        ZibKx_PublishRequest publish;
        ZibKx_PublishRequest_Initialize(&publish);
        if (ZibKx_Channel_BeginInvokeService(channels["NonePublishing"], "Publish", &publish,
                                             &ZibKx_PublishRequest_EncodeableType, OnPublished,
                                             nullptr) != ZibKx_Good) {
            std::fprintf(stderr, "bench_roundtrip: could not send the Publish\n");
        }
    }

    // The Publish ends when the server stops, at the program's end.
    static ZibKx_StatusCode OnPublished(ZibKx_Channel*, void* response, ZibKx_EncodeableType* type, void*,
                                        ZibKx_StatusCode)
    {
        ZibKx_EncodeableObject_Delete(type, &response);
        return ZibKx_Good;
    }

    void Connect(const std::string& name, const char* policy, ZibKx_UInt32 mode)
    {
        const kxtest::Credentials& c = server->credentials();
        static std::vector<ZibKx_ByteString> keep;
        ZibKx_ByteString cert{(ZibKx_Int32)c.clientCertificate.size(), (ZibKx_Byte*)c.clientCertificate.data()};
        ZibKx_ByteString key{(ZibKx_Int32)c.clientPrivateKey.size(), (ZibKx_Byte*)c.clientPrivateKey.data()};
        ZibKx_ByteString server{(ZibKx_Int32)c.serverCertificate.size(), (ZibKx_Byte*)c.serverCertificate.data()};
        ZibKx_String uri;
        uri.Flags = 0;
        ZibKx_String_Initialize(&uri);
        ZibKx_String_AttachReadOnly(&uri, policy);
        static ZibKx_PKIConfig pki{ZibKx_PKI_Type_None, nullptr, nullptr};
        ZibKx_Channel* channel = nullptr;
        ZibKx_Channel_Create(&channel, ZIBKX_CHANNEL_SERIALIZER_BINARY);
        if (ZibKx_Channel_Connect(channel, this->server->url().c_str(), nullptr, nullptr, &cert, &key, &server, &pki,
                                  &uri, 600000, mode, nullptr, 10000) != ZibKx_Good) {
            std::fprintf(stderr, "bench_roundtrip: could not connect with %s\n", name.c_str());
        }
        channels[name] = channel;
    }
};

Setup& S()
{
    static Setup setup;
    return setup;
}

void Read(benchmark::State& state, const char* name)
{
    ZibKx_Channel* channel = S().channels[name];
    kxtest::ReadOfValue read(1, 1);
    for (auto _ : state) {
        void* response = nullptr;
        ZibKx_EncodeableType* type = nullptr;
        if (ZibKx_Channel_InvokeService(channel, "Read", &read.request, &ZibKx_ReadRequest_EncodeableType, &response,
                                        &type) != ZibKx_Good) {
            state.SkipWithError("Read failed");
            break;
        }
        benchmark::DoNotOptimize(static_cast<ZibKx_ReadResponse*>(response)->Results[0].Value.Value.Double);
        ZibKx_EncodeableObject_Delete(type, &response);
    }
}

void ReadNone(benchmark::State& state)
{
    Read(state, "None");
}

void ReadNonePublishOutstanding(benchmark::State& state)
{
    Read(state, "NonePublishing");
}

// Callers at once on the None channel: calls/s of them all.
void ReadNoneShared(benchmark::State& state)
{
    Read(state, "None");
    state.counters["calls_per_s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

// The same Read from a client of plain bytes (mode None): the server road's
// share of a round trip, without the client road.
void RawReadNone(benchmark::State& state)
{
    kxtest::RawSecureClient client(S().server->port());
    if (!client.Hello() || !client.Open()) {
        state.SkipWithError("no channel");
        return;
    }
    for (auto _ : state) {
        client.SendMessage(client.ReadRequestBody(1));
        if (client.socket().ReadChunk().empty()) {
            state.SkipWithError("no response");
            break;
        }
    }
}
void ReadBasic256(benchmark::State& state)
{
    Read(state, "Basic256");
}

// A raw TCP ping-pong: the client sends `request` bytes, the peer answers
// with `response` bytes.
void PingPong(benchmark::State& state, Sizes sizes)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t length = sizeof(a);
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    listen(listener, 1);
    std::thread peer([&] {
        int fd = accept(listener, nullptr, nullptr);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        std::vector<char> in(sizes.request), out(sizes.response, 'r');
        for (;;) {
            size_t have = 0;
            while (have < in.size()) {
                ssize_t n = recv(fd, in.data() + have, in.size() - have, 0);
                if (n <= 0) {
                    close(fd);
                    return;
                }
                have += static_cast<size_t>(n);
            }
            send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        }
    });
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    std::vector<char> out(sizes.request, 'q'), in(sizes.response);
    for (auto _ : state) {
        send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        size_t have = 0;
        while (have < in.size()) {
            ssize_t n = recv(fd, in.data() + have, in.size() - have, 0);
            if (n <= 0) {
                break;
            }
            have += static_cast<size_t>(n);
        }
    }
    close(fd);
    peer.join();
    close(listener);
}

void PingPongNone(benchmark::State& state)
{
    S();
    PingPong(state, ReadSizes(false));
}
void PingPongBasic256(benchmark::State& state)
{
    S();
    PingPong(state, ReadSizes(true));
}

BENCHMARK(PingPongNone)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(ReadNone)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(ReadNonePublishOutstanding)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(ReadNoneShared)->Threads(1)->Threads(8)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(RawReadNone)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(PingPongBasic256)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(ReadBasic256)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);


// The median reporter, with the wall time per call of ReadNoneShared for one
// and for eight callers (the plain reporter keys by name only).
class SharedReporter : public kxbench::MedianReporter {
public:
    double sharedOne = 0;
    double sharedEight = 0;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" &&
                run.run_name.function_name == "ReadNoneShared") {
                (run.threads == 1 ? sharedOne : sharedEight) = run.GetAdjustedRealTime();
            }
        }
        kxbench::MedianReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    SharedReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* policy : {"None", "Basic256"}) {
        double raw = reporter.real["PingPong" + std::string(policy)];
        double ours = reporter.real["Read" + std::string(policy)];
        if (raw > 0 && ours > 0) {
            std::printf("Read %s: client road + endpoint / raw TCP ping-pong = %.2f\n", policy, ours / raw);
        }
    }
    double raw = reporter.real["PingPongNone"];
    double server = reporter.real["RawReadNone"];
    if (raw > 0 && server > 0) {
        std::printf("Read None from a client of plain bytes (the server road alone) / raw TCP ping-pong = %.2f\n",
                    server / raw);
    }
    double publishing = reporter.real["ReadNonePublishOutstanding"];
    if (raw > 0 && publishing > 0) {
        std::printf("Read None with a Publish outstanding / raw TCP ping-pong = %.2f\n", publishing / raw);
    }
    if (reporter.sharedOne > 0 && reporter.sharedEight > 0) {
        std::printf("Read None, 8 callers on one channel: calls/s of 8 / calls/s of 1 = %.2f\n",
                    reporter.sharedOne / reporter.sharedEight);
    }
    benchmark::Shutdown();
    return 0;
}
