// The window's teardown: stack trace lines keep arriving from another thread
// while the window is torn down: each reaches the log before the teardown or
// is dropped, and none reaches a deleted log model (the sanitizers see to the
// latter). The last script engine, still being freed on its own thread, is
// gone before anything its objects may reach.
#include "project_fixture.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "kxservicesupport.h"
#include "kxstacktrace.h"
#include "qzibobjectsmodel.h"
#include "support/wait_for.h"

namespace {

class Teardown : public ProjectTest {};

TEST_F(Teardown, TraceLinesDuringTeardownAreDropped)
{
    writeLaterStart();
    for (int round = 0; round < 5; ++round) {
        auto w = makeWindow();
        std::atomic<bool> stop{false};
        std::atomic<int> sent{0};
        std::thread stack([&] {
            while (!stop.load()) {
                stackTraceCallback("  line   from the stack\n");
                sent.fetch_add(1);
            }
        });
        while (sent.load() < 100)
            std::this_thread::yield();
        w.reset();
        EXPECT_EQ(g_pMainWindow.load(), nullptr);
        const int before = sent.load();
        while (sent.load() < before + 100)
            std::this_thread::yield();
        stop.store(true);
        stack.join();
    }
}

// The engine's end, held at its pause point until the teardown waits for it,
// and what the teardown has left of the window when it begins to wait.
std::atomic<QzibMainWindow*> g_window{nullptr};
std::atomic<bool> g_teardownWaits{false};
std::atomic<bool> g_keptUntilTheWait{false};

void holdTheEnginesEndForTheTeardown(const char* where)
{
    if (std::strcmp(where, "QzibScriptHost::endEngine") == 0) {
        // Bounded: a teardown that never waits lets it go.
        kxtest::WaitUntil([] { return g_teardownWaits.load(); }, std::chrono::seconds(30));
    } else if (std::strcmp(where, "QzibScriptHost::waitForEngineEnd") == 0 && g_pMainWindow.load() == nullptr &&
               !g_teardownWaits.load()) {
        QzibMainWindow* w = g_window.load();
        g_keptUntilTheWait = w->traceLogModel() && w->scriptObjectsModel() && w->server() && w->project();
        g_teardownWaits = true;
    }
}

// The engine the Objects view was filled from is freed on its own thread;
// the window closes while that is under way. The log, the objects model, the
// project and the forwarding server are all still there when the teardown
// waits for it.
TEST_F(Teardown, TheLastEngineIsFreedBeforeWhatItsObjectsMayReach)
{
    writeLaterStart();
    g_teardownWaits = false;
    g_keptUntilTheWait = false;
    auto w = std::make_unique<QzibMainWindow>();
    w->setPrompter(&prompter);
    g_window = w.get();
    ASSERT_TRUE(w->loadProject(descriptor(makeProject(true, QStringLiteral("p")))));
    KxService_setPausePoint(&holdTheEnginesEndForTheTeardown);
    w->show();
    EXPECT_TRUE(kxtest::waitFor([&] { return w->scriptObjectsModel()->rowCount() > 10; }));
    changeState(w.get(), 2);
    ASSERT_NE(w->server(), nullptr);
    w.reset();
    KxService_setPausePoint(nullptr);
    EXPECT_TRUE(g_teardownWaits.load()) << "the engine's end was not held open until the teardown";
    EXPECT_TRUE(g_keptUntilTheWait.load()) << "the teardown let go of the window's parts before the engine was gone";
    g_window = nullptr;
}

} // namespace
