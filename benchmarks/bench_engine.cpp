// The test engine's hot paths at growing sizes: reports added under one test
// case node from a test thread and inserted on the GUI thread, the trace log's
// batched moves into a full table, and message wrapping of a long line. The
// result and log models are shown in tree views (offscreen), expanded and
// following the new rows as the main window's do, so that the views' work per
// row is measured with the models'. Compare the time per item between the
// sizes: it must stay flat. The 100,000-row cases run 10 iterations at least.
#include <benchmark/benchmark.h>

#include <QtCore/QSemaphore>
#include <QtCore/QThread>
#include <QtWidgets/QApplication>
#include <QtWidgets/QTreeView>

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
// thread's queued insertions and change announcements. Only the rows are
// timed: the model, the view, showing and expanding them and starting the
// thread are made with the clock stopped, and torn down the same way, so
// that a per-row cost that grows shows between the sizes.
void BM_ResultRows(benchmark::State& state)
{
    application();
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto model = std::make_unique<QzibResultModel>();
        auto view = std::make_unique<QTreeView>();
        view->setModel(model.get());
        view->resize(800, 600);
        view->show();
        auto* run = new QzibResultNode(QStringLiteral("Debug Run1"), QString(), -1);
        model->add(run, nullptr);
        auto* testCase = new QzibResultNode(QStringLiteral("t"), QString(), -1);
        model->add(testCase, run);
        QCoreApplication::processEvents();
        // The run and its test case open, so that every report is a row the
        // view lays out.
        const QModelIndex runIndex = model->index(0, 0);
        view->expand(runIndex);
        view->expand(model->index(0, 0, runIndex));
        view->viewport()->repaint();
        QSemaphore go;
        std::unique_ptr<QThread> thread(QThread::create([&] {
            go.acquire();
            for (int i = 0; i < n; ++i)
                testCase->addWarning(QStringLiteral("report"), nullptr, -1);
        }));
        thread->start();
        state.ResumeTiming();
        go.release();
        thread->wait();
        QCoreApplication::processEvents();
        view->scrollToBottom();
        view->viewport()->repaint();
        state.PauseTiming();
        if (testCase->childCount() != n)
            state.SkipWithError("rows missing");
        thread.reset();
        view.reset();
        model.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ResultRows)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResultRows)->Arg(100000)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

// Moves of 1000 lines each into a table kept full at n entries: every move
// drops as many lines as it adds.
void BM_TraceLogMoves(benchmark::State& state)
{
    application();
    const int n = static_cast<int>(state.range(0));
    const int batch = 1000;
    QzibLogModel model(n, 0);
    QTreeView view;
    view.setModel(&model);
    view.setRootIsDecorated(false);
    view.setAlternatingRowColors(true);
    view.setUniformRowHeights(true);
    view.resize(800, 600);
    view.show();
    // As the trace dock's view: rows of one height (without, every batch lays
    // out the text of all 100,000 rows, 1 s instead of 9 ms), and every
    // insertion scrolls to the newest line.
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, &view, &QTreeView::scrollToBottom);
    for (int i = 0; i < n; ++i)
        model.addLog(30, QStringLiteral("fill"));
    QMetaObject::invokeMethod(&model, "internalAddLog");
    QCoreApplication::processEvents();
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i)
            model.addLog(30, QStringLiteral("line"));
        QMetaObject::invokeMethod(&model, "internalAddLog");
        view.viewport()->repaint();
    }
    if (model.rowCount() != n)
        state.SkipWithError("table not full");
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_TraceLogMoves)->Arg(1000);
BENCHMARK(BM_TraceLogMoves)->Arg(100000)->MinTime(0.5);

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
