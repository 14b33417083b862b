// The test engine's hot paths at growing sizes: reports added under one test
// case node from a test thread and inserted on the GUI thread, the trace log's
// batched moves into a full table, and message wrapping of a long line.
// Compare the time per item between the sizes: it must stay flat.
#include <benchmark/benchmark.h>

#include <QtCore/QThread>
#include <QtWidgets/QApplication>

#include <memory>

#include "qziblogmodel.h"
#include "qzibresultmodel.h"

namespace {

QApplication* application()
{
    static int argc = 1;
    static char name[] = "bench_engine";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return app;
}

// n reports from a test thread under one test case node, then the GUI
// thread's queued insertions and change announcements.
void BM_ResultRows(benchmark::State& state)
{
    application();
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        QzibResultModel model;
        auto* run = new QzibResultNode(QStringLiteral("Debug Run1"), QString(), -1);
        model.add(run, nullptr);
        auto* testCase = new QzibResultNode(QStringLiteral("t"), QString(), -1);
        model.add(testCase, run);
        QCoreApplication::processEvents();
        std::unique_ptr<QThread> thread(QThread::create([&] {
            for (int i = 0; i < n; ++i)
                testCase->addWarning(QStringLiteral("report"), nullptr, -1);
        }));
        thread->start();
        thread->wait();
        QCoreApplication::processEvents();
        if (testCase->childCount() != n)
            state.SkipWithError("rows missing");
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ResultRows)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Moves of 1000 lines each into a table kept full at n entries: every move
// drops as many lines as it adds.
void BM_TraceLogMoves(benchmark::State& state)
{
    application();
    const int n = static_cast<int>(state.range(0));
    const int batch = 1000;
    QzibLogModel model(n, 0);
    for (int i = 0; i < n; ++i)
        model.addLog(30, QStringLiteral("fill"));
    QMetaObject::invokeMethod(&model, "internalAddLog");
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i)
            model.addLog(30, QStringLiteral("line"));
        QMetaObject::invokeMethod(&model, "internalAddLog");
    }
    if (model.rowCount() != n)
        state.SkipWithError("table not full");
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_TraceLogMoves)->Arg(1000)->Arg(100000);

// A line without whitespace of the given length.
void BM_WrapLongLine(benchmark::State& state)
{
    const QString line(static_cast<int>(state.range(0)), QLatin1Char('x'));
    for (auto _ : state)
        benchmark::DoNotOptimize(QzibResultNode::wrapMessage(line));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WrapLongLine)->Arg(10000)->Arg(1000000);

} // namespace

BENCHMARK_MAIN();
