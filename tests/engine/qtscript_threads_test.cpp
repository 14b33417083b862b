// How Qt 5's script engine behaves across threads, as the test engine uses
// it: built on the GUI thread, evaluated on a test thread while the GUI
// thread waits in a nested loop, aborted at the GUI thread's request on the
// test thread, a native function running a nested event loop ("wait"), and
// wrappers made on the test thread and collected on the GUI thread.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtScript/QScriptEngine>

#include <functional>

#include "engine/support/engine_fixture.h"
#include "kxbuiltintypes.h"

namespace {

class Runner : public QThread {
public:
    explicit Runner(std::function<void()> body) : m_body(std::move(body)) {}
    void run() override { m_body(); }

private:
    std::function<void()> m_body;
};

void runAndWait(Runner& runner)
{
    QEventLoop loop;
    QObject::connect(&runner, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    runner.start();
    loop.exec();
    runner.wait();
}

QScriptValue nativeWait(QScriptContext* context, QScriptEngine*)
{
    QEventLoop loop;
    QTimer::singleShot(context->argument(0).toInt32(), &loop, &QEventLoop::quit);
    loop.exec();
    return QScriptValue();
}

const bool registered = kxtest::UseEngine();

TEST(QtScriptAcrossThreads, EvaluatesOnATestThreadWithWrappersAndANestedWait)
{
    QScriptEngine engine;
    engine.setProcessEventsInterval(100);
    registerKxBuiltInTypes(&engine);
    engine.globalObject().setProperty(QStringLiteral("wait"), engine.newFunction(nativeWait));
    QString result;
    Runner runner([&] {
        result = engine
                     .evaluate(QStringLiteral("var n = []; for (var i = 0; i < 200; ++i) n.push(new KxNodeId());"
                                              "wait(20); n.length + ' ' + new KxStatusCode().toString()"))
                     .toString();
    });
    runAndWait(runner);
    EXPECT_FALSE(engine.hasUncaughtException());
    EXPECT_TRUE(result.startsWith(QStringLiteral("200 "))) << result.toStdString();
    engine.evaluate(QStringLiteral("n = null;"));
    engine.collectGarbage();
}

// The script itself asks the GUI thread for the abort once it runs. An abort
// at a fixed time is lost when the test thread has not reached the loop by
// then: before the evaluation starts the engine ignores it, and while it
// starts (compiling, clearing exceptions) the engine resets the abort flag.
// The GUI thread posts the abort back to an object of the test thread: an
// abort builds its exception on the engine's heap, and made on the GUI
// thread under a script that builds objects it corrupts that heap. The
// engine's turns of events (every 100 ms) make it on the test thread.
struct AbortRequest {
    QObject* onTheTestThread = nullptr;
    bool abortedWhileEvaluating = false;
};

QScriptValue abortAtTheGuiThreadsRequest(QScriptContext*, QScriptEngine* engine, void* data)
{
    auto* request = static_cast<AbortRequest*>(data);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [engine, request] {
            QMetaObject::invokeMethod(
                request->onTheTestThread,
                [engine, request] {
                    request->abortedWhileEvaluating = engine->isEvaluating();
                    engine->abortEvaluation();
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    return QScriptValue();
}

TEST(QtScriptAcrossThreads, AnAbortThatTheGuiThreadAsksForEndsAnEndlessLoopOnTheTestThread)
{
    QScriptEngine engine;
    engine.setProcessEventsInterval(100);
    AbortRequest request;
    engine.globalObject().setProperty(QStringLiteral("running"),
                                      engine.newFunction(abortAtTheGuiThreadsRequest, &request));
    Runner runner([&] {
        QObject onTheTestThread;
        request.onTheTestThread = &onTheTestThread;
        engine.evaluate(QStringLiteral("running(); while (true) {}"));
    });
    // Should the abort not end the loop, the test fails instead of hanging:
    // the loop builds nothing, so an abort from here ends it unharmed.
    QElapsedTimer clock;
    clock.start();
    bool rescued = false;
    QTimer rescue;
    QObject::connect(&rescue, &QTimer::timeout, [&] {
        if (clock.elapsed() > 20000) {
            rescued = true;
            engine.abortEvaluation();
        }
    });
    rescue.start(100);
    runAndWait(runner);
    EXPECT_TRUE(request.abortedWhileEvaluating);
    EXPECT_FALSE(rescued) << "the abort did not end the loop";
    EXPECT_FALSE(engine.isEvaluating());
}

TEST(QtScriptAcrossThreads, UncaughtBacktraceUsesTheAtForm)
{
    QScriptEngine engine;
    engine.evaluate(QStringLiteral("function f() {\n  throw new Error('x');\n}\nf();"), QStringLiteral("a/./b.js"));
    ASSERT_TRUE(engine.hasUncaughtException());
    const QStringList trace = engine.uncaughtExceptionBacktrace();
    ASSERT_EQ(trace.size(), 2);
    EXPECT_EQ(trace.at(0), QStringLiteral("f() at a/./b.js:2"));
    EXPECT_EQ(trace.at(1), QStringLiteral("<global>() at a/./b.js:4"));
}

} // namespace
