// Stack trace lines keep arriving from another thread while the window is
// torn down: each reaches the log before the teardown or is dropped, and
// none reaches a deleted log model (the sanitizers see to the latter).
#include "shell_fixture.h"

#include <atomic>
#include <thread>

#include "kxstacktrace.h"

namespace {

class Teardown : public ShellTest {};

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

} // namespace
