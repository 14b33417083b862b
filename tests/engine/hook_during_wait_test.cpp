// Hooks of the forwarding server while a script on a test thread waits: in
// "wait", in a session's call and in a channel's blocking connect. The hook
// comes from another thread, as the stack's threads call it, and must run
// well within the wait; the script sees its effect afterwards.
#include <QtCore/QElapsedTimer>
#include <QtCore/QThread>
#include <QtNetwork/QTcpServer>
#include <QtScript/QScriptEngine>

#include <memory>
#include <thread>

#include "engine/support/engine_fixture.h"
#include "kxapplicationtypes.h"
#include "kxstructures_generated.h"

extern "C" {
#include "zibkx_proxystub.h"
}
#include "test_server.h"

namespace {

// Calls kxtest::UseEngine during static initialisation; the stored result is not read anywhere
// else.
const bool registered = kxtest::UseEngine();

using namespace kxtest;

// Registers hook 631, which stores its argument in "hooked" and returns it plus one. Called with
// 41, it sets hooked to 41 and returns 42.
const char* const kHook = "var hooked = 0; addHook(631, function(r) { hooked = r; return r + 1; });\n";

// One way for a script to block while the hook is called from another thread.
struct WaitCase {
    const char* name;
    const char* script;  // after kHook; sets `seen` when the wait is over
    bool readDelayed;    // the test server answers Read after 3000 ms
    bool silentListener; // `url` names a listener that never answers
};

// In the session case, "seen" adds the read value to hooked. The final check expects 41 + 42, so
// the node reads as 42. The other two cases see 41.
const WaitCase kCases[] = {
    {"wait", "wait(3000); var seen = hooked;", false, false},
    {"session call",
     "var channel = new KxChannel(); channel.connect(url); var session = new KxSession(channel);\n"
     "var r = new KxReadRequest(); session.buildRequestHeader(r.RequestHeader); r.RequestHeader.TimeoutHint = 20000;\n"
     "r.NodesToRead[0].NodeId = KxNodeId.fromString('ns=1;s=Number'); r.NodesToRead[0].AttributeId = 13;\n"
     "var response = new KxReadResponse(); session.read(r, response);\n"
     "var seen = hooked + response.Results[0].Value.toInt32(); channel.disconnect();",
     true, false},
    {"channel connect",
     "var channel = new KxChannel(); channel.NetworkTimeout = 3000; channel.connect(url); var seen = hooked;", false,
     true},
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const WaitCase& c, std::ostream* os)
{
    *os << c.name;
}

// The fake window is wired to the fake project and hook server before the engine is created; the
// destructor deletes the engine.
class HookDuringWait : public ::testing::TestWithParam<WaitCase> {
protected:
    HookDuringWait()
    {
        window.projectDouble = &project;
        window.hookServer = &hooks;
        host.initScriptEngine();
    }
    ~HookDuringWait() override { host.deleteScriptEngine(); }

    // Under the guard on this thread: nothing evaluates meanwhile.
    QScriptValue global(const char* name)
    {
        QScriptValue value;
        // Reads a global under the host's guard from the test thread. This runs only after the
        // script thread has finished.
        host.runUnderGuard([&] { value = host.engine()->globalObject().property(QLatin1String(name)); });
        return value;
    }

    // Members are built in declaration order. "dir" comes before "project", which uses its path,
    // and "host" comes last because it takes the window.
    QTemporaryDir dir;
    FakeWindow window;
    FakeProject project{dir.path()};
    FakeHookServer hooks;
    QzibScriptHost host{&window};
};

TEST_P(HookDuringWait, TheHookRunsWithinTheWaitAndTheScriptSeesItsEffect)
{
    const WaitCase& c = GetParam();
    QString url;
    std::unique_ptr<TestServer> server;
    QTcpServer listener;
    // A TCP listener that accepts but never answers, so connect blocks until the 3000 ms
    // NetworkTimeout.
    if (c.silentListener) {
        ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
        url = QStringLiteral("zib.tcp://127.0.0.1:%1").arg(listener.serverPort());
    } else {
        server.reset(new TestServer({{ZibKx_SecurityPolicy_None, ZIBKX_SECURITY_MODE_MASK_NONE}}));
        ASSERT_EQ(server->Start(), ZibKx_Good);
        if (c.readDelayed)
            server->SetServiceMode(TestServer::RequestTypeIdOf("Read"), ServerMode::Delay, 0, 3000);
        url = QString::fromStdString(server->url());
    }
    // The url is set under the guard before the script thread starts, and the script reads it as a
    // global.
    host.runUnderGuard([&] { host.engine()->globalObject().setProperty(QStringLiteral("url"), url); });

    QString uncaught;
    QElapsedTimer scriptClock;
    // The script runs on its own QThread inside an EvaluationScope. An uncaught exception's text
    // is kept for the check below, and the exception is cleared.
    std::unique_ptr<QThread> runner(QThread::create([&] {
        QzibScriptHost::EvaluationScope scope(&host);
        scriptClock.start();
        const QScriptValue result = host.engine()->evaluate(QLatin1String(kHook) + QLatin1String(c.script));
        if (host.engine()->hasUncaughtException()) {
            uncaught = result.toString();
            host.engine()->clearExceptions();
        }
    }));
    runner->start();

    // As the forwarding server calls it: from a thread of its own, once the
    // script added it.
    int value = -1;
    qint64 took = -1;
    bool scriptStillWaiting = false;
    // Polls every 5 ms, for up to 10 s, until the script has added hook 631. It then calls the
    // hook with 41, times the call, and notes whether the script was still inside its wait.
    std::thread caller([&] {
        QElapsedTimer deadline;
        deadline.start();
        bool added = false;
        while (!added && deadline.elapsed() < 10000) {
            host.runUnderGuard([&] { added = hooks.hooks.contains(631); });
            if (!added)
                QThread::msleep(5);
        }
        QElapsedTimer clock;
        clock.start();
        host.runUnderGuard([&] {
            QScriptValue result;
            if (host.callHook(hooks.hooks.value(631), {QScriptValue(41)}, &result))
                value = result.toInt32();
        });
        took = clock.elapsed();
        scriptStillWaiting = runner->isRunning();
    });
    // The caller thread is joined first. The script thread gets up to 20 s to finish its wait.
    caller.join();
    ASSERT_TRUE(runner->wait(20000));

    EXPECT_EQ(uncaught, QString()) << window.paneLines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(value, 42);
    // The hook call must return in under 1500 ms, well inside each 3000 ms wait.
    EXPECT_LT(took, 1500);
    EXPECT_TRUE(scriptStillWaiting);
    EXPECT_EQ(global("seen").toInt32(), c.readDelayed ? 41 + 42 : 41)
        << window.paneLines.join(QLatin1Char('\n')).toStdString();
}

// Test names come from the case names with spaces removed, giving "wait", "sessioncall" and
// "channelconnect".
INSTANTIATE_TEST_SUITE_P(Waits, HookDuringWait, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WaitCase>& info) {
                             QString name = QString::fromLatin1(info.param.name);
                             name.remove(QLatin1Char(' '));
                             return name.toStdString();
                         });

TEST_F(HookDuringWait, DeletingTheEngineEndsAWaitOnAnotherThreadAndClearsTheHooks)
{
    std::unique_ptr<QThread> runner(QThread::create([&] {
        QzibScriptHost::EvaluationScope scope(&host);
        // The script waits 20 s. Deleting the engine must end that wait in under 5 s.
        host.engine()->evaluate(QLatin1String(kHook) + QLatin1String("wait(20000);"));
        host.engine()->clearExceptions();
    }));
    runner->start();
    bool added = false;
    QElapsedTimer clock;
    clock.start();
    while (!added && clock.elapsed() < 10000) {
        host.runUnderGuard([&] { added = hooks.hooks.contains(631); });
        if (!added)
            QThread::msleep(5);
    }
    ASSERT_TRUE(added);
    clock.restart();
    // Deleting the engine ends the wait, so the script thread stops, the engine becomes null and
    // the registered hooks are cleared.
    host.deleteScriptEngine();
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_FALSE(runner->isRunning());
    EXPECT_EQ(host.engine(), nullptr);
    EXPECT_TRUE(hooks.hooks.isEmpty());
    runner->wait();
}

} // namespace
