// The forwarding server as a program of its own, for the hostile-peer soak
// (benchmarks/soak_forwarding_server.sh): KxServer on 127.0.0.1 in front of
// the kxtestserver program, which it runs as a child process, with the real
// settings model and client trace of an open project and a running event
// loop, so that the trace is transferred as the program transfers it.
//
//   soak_forwarding_server [--no-trace] [kxtestserver options]...
//
// The other options go to the underlying kxtestserver unchanged. Prints the
// port the forwarding server listens on as its first line, flushed at once,
// and stops when its standard input closes, as kxtestserver does. Recording
// into the client trace is on unless --no-trace is given: the trace keeps up
// to its capacity of rows, so a long run's memory grows with it until it is
// full. The trace log goes nowhere (it is counted and its count
// printed on the standard error at the end).
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kxapplicationtypes.h"
#include "clienttest/support/forwarding_environment.h"
#include "stack/support/raw_socket.h"
#include "stack/support/testserver_program.h"
#include "kxserver.h"
#include "kxstructures_generated.h"
#include "qzibapplicationinterface.h"
#include "qzibplproject.h"

extern "C" {
#include "zibkx_proxystub.h"
}

namespace {

class Application : public QzibApplicationInterface {
public:
    QMainWindow* mainWindow() override { return nullptr; }
    QzibPLProject* project() override { return plProject; }
    void addLog(int, const QString&, const QString&) override { ++logged; }
    QzibPLProject* plProject = nullptr;
    std::atomic<long> logged{0};
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::vector<std::string> args;
    bool trace = true;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--no-trace")
            trace = false;
        else
            args.emplace_back(argv[i]);
    }
    kxtest::TestServerProgram underlying(KX_TESTSERVER_PROGRAM, args);
    const unsigned underlyingPort = underlying.ReadPort();
    if (underlyingPort == 0) {
        std::fprintf(stderr, "soak_forwarding_server: %s did not start\n", KX_TESTSERVER_PROGRAM);
        return 2;
    }

    ZibKx_ProxyStubConfiguration configuration = ZibKx_ProxyStub_DefaultConfiguration();
    ZibKx_P_CallTable* table = nullptr;
    ZibKx_P_Initialize(&table);
    ZibKx_ProxyStub_Initialize(table, &configuration);
    kxCreateApplicationEncodeableTypes();
    KxStructures_installBodies();

    QTemporaryDir dir;
    kxtest::ForwardingProjectEnvironment environment;
    Application application;
    auto project = std::make_unique<QzibPLProject>(&environment);
    project->setProjectDir(QDir(dir.path()));
    project->setProjectType(QzibPLProject::ClientProject);
    application.plProject = project.get();
    g_pMainWindow = &application;
    environment.settings->setPendingValue(QStringLiteral("/Client Test/Underlying Server URL"),
                                          QStringLiteral("zib.tcp://127.0.0.1:%1").arg(underlyingPort));

    std::unique_ptr<KxServer> forwarding;
    uint16_t port = 0;
    for (int attempt = 0; attempt < 20 && !forwarding; ++attempt) {
        port = kxtest::FreePort();
        environment.settings->setPendingValue(QStringLiteral("/Client Test/Endpoint URL"),
                                              QStringLiteral("zib.tcp://127.0.0.1:%1").arg(port));
        environment.settings->commit();
        forwarding.reset(new KxServer(&application));
        if (forwarding->startup() != ZibKx_Good)
            forwarding.reset();
    }
    if (!forwarding) {
        std::fprintf(stderr, "soak_forwarding_server: the forwarding server did not open\n");
        underlying.Stop();
        return 2;
    }
    forwarding->setTraceEnabled(trace);
    std::printf("%u\n", port);
    std::fflush(stdout);

    // The end of the standard input ends the event loop.
    std::thread watcher([&app] {
        char buffer[64];
        while (read(0, buffer, sizeof buffer) > 0) {
        }
        QMetaObject::invokeMethod(&app, "quit", Qt::QueuedConnection);
    });
    app.exec();
    watcher.join();

    forwarding->shutdown();
    forwarding.reset();
    g_pMainWindow = nullptr;
    project.reset();
    std::fprintf(stderr, "soak_forwarding_server: %ld trace log lines\n", application.logged.load());
    const int underlyingExit = underlying.Stop();
    ZibKx_ProxyStub_Clear();
    ZibKx_P_Clean(&table);
    return underlyingExit;
}
