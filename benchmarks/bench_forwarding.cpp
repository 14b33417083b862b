// The forwarding server's costs, each against its baseline of the same run:
// - a synchronous Read of one Double through the forwarding server
//   (recording on, no hook) against the same Read sent straight to the
//   loopback test server (goal: at most 3x);
// - the client trace's transfer of queued rows into a model full to its
//   capacity, so that every new row drops the oldest, at 100,000 rows against
//   1,000 rows, per row (goal: at most 2x).
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "median_reporter.h"
#include "kxapplicationtypes.h"
#include "clienttest/support/forwarding_environment.h"
#include "stack/support/raw_socket.h"
#include "kxserver.h"
#include "kxstructures_generated.h"
#include "qzibapplicationinterface.h"
#include "qzibclienttracemodel.h"
#include "qzibplproject.h"
#include "qzibresultmodel.h"
#include "qzibsettingsmodel.h"
#include "test_server.h"

extern "C" {
#include "zibkx_channel.h"
#include "zibkx_proxystub.h"
#include "zibkx_typeregistry.h"
#include "zibkx_uris.h"
}

namespace {

using ProjectEnvironment = kxtest::ForwardingProjectEnvironment;

class Application : public QzibApplicationInterface {
public:
    QMainWindow* mainWindow() override { return nullptr; }
    QzibPLProject* project() override { return plProject; }
    void addLog(int, const QString&, const QString&) override {}
    QzibPLProject* plProject = nullptr;
};

ZibKx_Channel* Connect(const std::string& url)
{
    ZibKx_String policy;
    ZibKx_String_Initialize(&policy);
    ZibKx_String_AttachReadOnly(&policy, ZibKx_SecurityPolicy_None);
    static ZibKx_PKIConfig pki{ZibKx_PKI_Type_None, nullptr, nullptr};
    ZibKx_ByteString none{-1, nullptr};
    ZibKx_Channel* channel = nullptr;
    ZibKx_Channel_Create(&channel, ZIBKX_CHANNEL_SERIALIZER_BINARY);
    if (ZibKx_Channel_Connect(channel, url.c_str(), nullptr, nullptr, &none, &none, &none, &pki, &policy, 600000, 1,
                              nullptr, 10000) != ZibKx_Good)
        std::fprintf(stderr, "bench_forwarding: could not connect to %s\n", url.c_str());
    return channel;
}

QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "bench_forwarding";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// The stack, the test server, the forwarding server in front of it and a
// client channel to each.
struct Setup {
    Setup()
    {
        App();
        ZibKx_ProxyStubConfiguration configuration = ZibKx_ProxyStub_DefaultConfiguration();
        ZibKx_P_Initialize(&table);
        ZibKx_ProxyStub_Initialize(table, &configuration);
        kxCreateApplicationEncodeableTypes();
        KxStructures_installBodies();
        server.reset(new kxtest::TestServer({{ZibKx_SecurityPolicy_None, ZIBKX_SECURITY_MODE_MASK_NONE}}));
        server->Start();
        server->SetDouble(1, 2.5);
        server->SetRecording(false);

        project.reset(new QzibPLProject(&environment));
        project->setProjectDir(QDir(dir.path()));
        application.plProject = project.get();
        g_pMainWindow = &application;
        const std::string endpoint = "zib.tcp://127.0.0.1:" + std::to_string(kxtest::FreePort());
        environment.settings->setPendingValue(QStringLiteral("/Client Test/Endpoint URL"),
                                              QString::fromStdString(endpoint));
        environment.settings->setPendingValue(QStringLiteral("/Client Test/Underlying Server URL"),
                                              QString::fromStdString(server->url()));
        environment.settings->commit();
        forwarding.reset(new KxServer(&application));
        forwarding->startup();
        direct = Connect(server->url());
        forwarded = Connect(endpoint);
    }

    QTemporaryDir dir;
    ZibKx_P_CallTable* table = nullptr;
    std::unique_ptr<kxtest::TestServer> server;
    ProjectEnvironment environment;
    Application application;
    std::unique_ptr<QzibPLProject> project;
    std::unique_ptr<KxServer> forwarding;
    ZibKx_Channel* direct = nullptr;
    ZibKx_Channel* forwarded = nullptr;
};

Setup& S()
{
    static Setup setup;
    return setup;
}

void ReadOnce(benchmark::State& state, ZibKx_Channel* channel)
{
    ZibKx_ReadRequest request;
    ZibKx_ReadRequest_Initialize(&request);
    ZibKx_ReadValueId item;
    ZibKx_ReadValueId_Initialize(&item);
    item.NodeId.NamespaceIndex = 1;
    item.NodeId.Identifier.Numeric = 1;
    item.AttributeId = 13;
    request.RequestHeader.TimeoutHint = 10000;
    request.NoOfNodesToRead = 1;
    request.NodesToRead = &item;
    void* response = nullptr;
    ZibKx_EncodeableType* type = nullptr;
    const ZibKx_StatusCode status =
        ZibKx_Channel_InvokeService(channel, "Read", &request, &ZibKx_ReadRequest_EncodeableType, &response, &type);
    if (status != ZibKx_Good || !type || type->TypeId != 632 ||
        static_cast<ZibKx_ReadResponse*>(response)->Results[0].Value.Value.Double != 2.5)
        state.SkipWithError("the Read failed");
    ZibKx_EncodeableObject_Delete(type, &response);
}

void DirectRead(benchmark::State& state)
{
    Setup& s = S();
    for (auto _ : state)
        ReadOnce(state, s.direct);
}
BENCHMARK(DirectRead)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void ForwardedRead(benchmark::State& state)
{
    Setup& s = S();
    int sinceTransfer = 0;
    for (auto _ : state) {
        ReadOnce(state, s.forwarded);
        // The GUI thread's transfer, outside the time as it is off the
        // client's road.
        if (++sinceTransfer == 1000) {
            state.PauseTiming();
            QMetaObject::invokeMethod(s.environment.trace, "internalAddData", Qt::DirectConnection);
            state.ResumeTiming();
            sinceTransfer = 0;
        }
    }
}
BENCHMARK(ForwardedRead)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// One batch of 1,000 calls queued and transferred into a model already
// holding `rows` rows at its capacity.
void TransferAtCapacity(benchmark::State& state)
{
    App();
    const int rows = static_cast<int>(state.range(0));
    const int batch = 1000;
    QzibClientTraceModel model(rows);
    auto queue = [&](int count) {
        for (int i = 0; i < count; ++i) {
            auto* record = new QzibClientTraceRecord(629);
            model.addRequest(record);
        }
    };
    for (int filled = 0; filled < rows; filled += batch) {
        queue(batch);
        QMetaObject::invokeMethod(&model, "internalAddData", Qt::DirectConnection);
    }
    for (auto _ : state) {
        state.PauseTiming();
        queue(batch);
        state.ResumeTiming();
        QMetaObject::invokeMethod(&model, "internalAddData", Qt::DirectConnection);
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(TransferAtCapacity)->Arg(1000)->Arg(100000)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);


} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    kxbench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double direct = reporter.real["DirectRead"];
    const double forwarded = reporter.real["ForwardedRead"];
    if (direct > 0 && forwarded > 0)
        std::printf("Read through the forwarding server / direct Read = %.2f (goal <= 3)\n", forwarded / direct);
    // The transfer runs on this thread alone: its CPU time is its cost, while
    // the wall time also holds the waits for a processor of a loaded machine.
    const double small = reporter.cpu["TransferAtCapacity/1000"];
    const double large = reporter.cpu["TransferAtCapacity/100000"];
    if (small > 0 && large > 0)
        std::printf("Transfer per row at 100,000 rows / at 1,000 rows, CPU time = %.2f (goal <= 2); wall time = %.2f\n",
                    large / small,
                    reporter.real["TransferAtCapacity/100000"] / reporter.real["TransferAtCapacity/1000"]);
    if (direct > 0)
        S().forwarding->shutdown();
    benchmark::Shutdown();
    return 0;
}
