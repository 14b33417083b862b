// What clients that read nothing cost the forwarding server, against what
// the same calls cost when the clients read their answers: KxServer in this
// process, in front of the kxtestserver program (whose own memory is not
// counted here), and raw clients on 127.0.0.1.
//
// A program of its own for its allocator's options: under AddressSanitizer a
// freed block waits in a quarantine (256 MB by default) before it is used
// again, so the 1 MB answers freed while the clients read would fill it and
// show as resident memory that belongs to no run. This program's quarantine
// is small, so that the figures are the server's own.
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>

#include <atomic>
#include <cstddef>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clienttest/support/forwarding_environment.h"
#include "stack/support/tcp_table.h"
#include "engine/support/engine_fixture.h"
#include "kxserver.h"
#include "qzibplproject.h"
#include "qzibsettingsmodel.h"
#include "stack/support/raw_secure_client.h"
#include "stack/support/read_request.h"
#include "stack/support/testserver_program.h"
#include "support/wait_for.h"

extern "C" {
#include "zibkx_proxystub.h"
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator's own count (GCC ships no header of it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16";
}
#else
#include <malloc.h>
#endif

namespace {

const bool registered = kxtest::UseEngine();

using kxtest::ByteVector;
using kxtest::RawSecureClient;
using kxtest::waitFor;

const int kClients = 49;
const uint32_t kReads = 14;
const std::size_t kValueBytes = std::size_t(1) << 20;
// How much more the clients that read nothing may cost the server than the
// same calls cost when the clients read them: 64 MB. What the server holds
// for each of them is about one answer, kept for it, as it holds about one
// answer on its way for a client that reads; the 13 answers more that each
// asked for (637 MB for 49 clients) wait in the underlying server.
const long kBoundKb = 64 * 1024;
// An answer's bytes, in kB.
const long kAnswerKb = static_cast<long>(kValueBytes / 1024);

class Window : public kxtest::FakeWindow {
public:
    QzibPLProject* project() override { return plProject; }
    QzibPLProject* plProject = nullptr;
};

// The heap this process's blocks take now, in kB: without what the
// allocator keeps free (the arenas of its threads, and under
// AddressSanitizer its quarantine), which depends on the allocator more than
// on the server.
long LiveHeapKb()
{
#if defined(__SANITIZE_ADDRESS__)
    return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    const struct mallinfo2 heap = mallinfo2();
    return static_cast<long>((heap.uordblks + heap.hblkhd) / 1024);
#endif
}

// This process's peak resident memory (VmHWM), in kB.
long PeakResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

// A client of the forwarding server with a 4 KB receive buffer that has
// sent its Reads of ns=1;i=5.
std::unique_ptr<RawSecureClient> PipeliningClient(uint16_t port)
{
    auto client = std::make_unique<RawSecureClient>(port, 4096);
    EXPECT_TRUE(client->Hello());
    EXPECT_TRUE(client->Open());
    // In one piece, so that the server reads them all before any answer.
    ByteVector requests;
    for (uint32_t handle = 1; handle <= kReads; ++handle) {
        // Time enough for every answer while 49 clients share the server.
        kxtest::ReadOfValue read(5, handle, 120000);
        const ByteVector body = kxtest::EncodeMessage(&read.request, &ZibKx_ReadRequest_EncodeableType);
        for (const ByteVector& chunk : client->MessageChunks(body))
            requests.insert(requests.end(), chunk.begin(), chunk.end());
    }
    client->socket().Send(requests);
    return client;
}

// Reads the client's answers chunk by chunk, keeping none: the messages
// that arrived whole. The 686 MB of all clients' answers pass through three
// processes, so a client may wait long for its first on one loaded core.
uint32_t TakeAnswers(RawSecureClient& client)
{
    uint32_t whole = 0;
    while (whole < kReads) {
        const ByteVector chunk = client.socket().ReadChunk(120000);
        if (chunk.size() < 24 || std::string(chunk.begin(), chunk.begin() + 3) != "MSG") {
            ADD_FAILURE() << "after " << whole << " answers: "
                          << (chunk.empty()
                                  ? std::string("nothing within 120 s")
                                  : std::string(chunk.begin(), chunk.begin() + 4) +
                                        (chunk.size() >= 12 ? " status " + std::to_string(kxtest::GetU32(chunk, 8))
                                                            : std::string()));
            break;
        }
        whole += chunk[3] == 'F' ? 1 : 0;
    }
    return whole;
}

class ForwardingMemory : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_GT(underlyingPort, 0u);
        // The value the clients read, written once.
        RawSecureClient writer(static_cast<uint16_t>(underlyingPort));
        ASSERT_TRUE(writer.Hello());
        ASSERT_TRUE(writer.Open());
        for (const ByteVector& chunk : writer.MessageChunks(RawSecureClient::WriteTextBody(5, kValueBytes)))
            writer.socket().Send(chunk);
        ZibKx_EncodeableType* type = nullptr;
        void* written = writer.ReadResponse(&type);
        ASSERT_TRUE(kxtest::IsType(type, &ZibKx_WriteResponse_EncodeableType));
        EXPECT_EQ(static_cast<ZibKx_WriteResponse*>(written)->Results[0], ZibKx_Good);
        ZibKx_EncodeableObject_Delete(type, &written);

        project.reset(new QzibPLProject(&environment));
        project->setProjectDir(QDir(dir.path()));
        project->setProjectType(QzibPLProject::ClientProject);
        window.plProject = project.get();
        endpointUrl = QStringLiteral("zib.tcp://127.0.0.1:%1").arg(kxtest::FreePort());
        environment.settings->setPendingValue(QStringLiteral("/Client Test/Endpoint URL"), endpointUrl);
        environment.settings->setPendingValue(QStringLiteral("/Client Test/Underlying Server URL"),
                                              QStringLiteral("zib.tcp://127.0.0.1:%1").arg(underlyingPort));
        environment.settings->commit();
        // The clients that read nothing stay while the test looks at them,
        // however loaded the machine: the server's listener closes a client
        // whose kept answers stand still for its send timeout, which it
        // takes when it starts.
        ZibKx_ProxyStubConfiguration& configuration = ZibKx_ProxyStub_g_Configuration;
        const ZibKx_Int32 sendTimeout = configuration.TcpListenerSendTimeout;
        configuration.TcpListenerSendTimeout = 300000;
        const ZibKx_StatusCode started = kxtest::OpenOnAFreePort(environment.settings, endpointUrl, [&] {
            server.reset(new KxServer(&window));
            return server->startup();
        });
        configuration.TcpListenerSendTimeout = sendTimeout;
        ASSERT_EQ(started, ZibKx_Good);
        // Recording would keep every answer in the trace, whichever way the
        // clients take them: the figures are the server's own.
        server->setTraceEnabled(false);
        port = static_cast<uint16_t>(QUrl(endpointUrl).port());
    }
    void TearDown() override
    {
        if (server)
            server->shutdown();
        server.reset();
        EXPECT_EQ(underlying.Stop(), 0) << "the underlying server did not end cleanly";
    }

    // Every client left and every call ended.
    bool allGone()
    {
        return waitFor(
            [&] {
                return server->channels().isEmpty() && server->retiredChannels() == 0 && server->callsInFlight() == 0;
            },
            30000);
    }

    // The underlying server, as shipped: it keeps the answers that the
    // forwarding server does not take yet, about one for each forwarding
    // channel, and stops reading that channel meanwhile (its memory is not
    // measured here).
    kxtest::TestServerProgram underlying{KX_TESTSERVER_PROGRAM, {"--policy", "none", "--value", "5=0", "--no-record"}};
    unsigned underlyingPort = underlying.ReadPort();
    QTemporaryDir dir;
    kxtest::ForwardingProjectEnvironment environment;
    Window window;
    std::unique_ptr<QzibPLProject> project;
    std::unique_ptr<KxServer> server;
    QString endpointUrl;
    uint16_t port = 0;
};

TEST_F(ForwardingMemory, ClientsThatReadNothingCostNoMoreThanClientsThatRead)
{
    const long idle = PeakResidentKb();
    RecordProperty("peakMbIdle", static_cast<int>(idle / 1024));
    // The calls as clients that read make them, each client on a thread of
    // its own.
    {
        std::atomic<int> served{0};
        std::vector<std::thread> readers;
        for (int i = 0; i < kClients; ++i) {
            readers.emplace_back([&] {
                std::unique_ptr<RawSecureClient> client = PipeliningClient(port);
                const uint32_t taken = TakeAnswers(*client);
                EXPECT_EQ(taken, kReads) << "answers taken by a client that reads";
                served += taken == kReads ? 1 : 0;
            });
        }
        for (std::thread& reader : readers)
            reader.join();
        ASSERT_EQ(served.load(), kClients);
    }
    ASSERT_TRUE(allGone());
    const long reading = PeakResidentKb();

    // The same calls by clients that read nothing: each one's forwarding
    // channel stops taking answers from the underlying server, which keeps
    // them.
    const long liveBefore = LiveHeapKb();
    std::vector<std::unique_ptr<RawSecureClient>> deaf;
    for (int i = 0; i < kClients; ++i)
        deaf.push_back(PipeliningClient(port));
    EXPECT_TRUE(waitFor([&] { return kxtest::SocketsHoldingUnreadBytesFrom(underlyingPort) == kClients; }, 60000))
        << kxtest::SocketsHoldingUnreadBytesFrom(underlyingPort) << " forwarding channels hold answers back";
    // What the server holds for each of them is its answer, kept for it (or
    // what its socket did not take of it), and no second copy: the answer's
    // chunks as they came from the underlying server go once it is decoded.
    const long live = LiveHeapKb() - liveBefore;
    EXPECT_LE(live, kClients * kAnswerKb * 3 / 2) << live / kClients << " kB held for each client that reads nothing";
    RecordProperty("liveKbForEachClientThatReadsNothing", static_cast<int>(live / kClients));
    // A fresh client's calls go to the underlying server on a channel of
    // their own; the one before has gone first, so that the underlying
    // server's table of clients (50) never gives way.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(waitFor([&] { return server->channels().size() == kClients && server->retiredChannels() == 0; }));
        kxtest::ExpectServedAtOnce(port, "a fresh client while the answers pile up, round " + std::to_string(round));
    }
    const long deafPeak = PeakResidentKb();
    EXPECT_LE(deafPeak - reading, kBoundKb)
        << "peak " << deafPeak / 1024 << " MB against " << reading / 1024 << " MB when the clients read";
    RecordProperty("peakMbWhenTheClientsRead", static_cast<int>(reading / 1024));
    RecordProperty("peakMbWhenTheyReadNothing", static_cast<int>(deafPeak / 1024));

    deaf.clear();
    EXPECT_TRUE(allGone()) << "the clients' channels and calls did not end once they left";
    kxtest::ExpectServedAtOnce(port, "a fresh client after they left");
}

} // namespace
