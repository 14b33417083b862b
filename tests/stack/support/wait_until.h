// Waits on a condition with a deadline, for tests whose only view of what
// they wait for is a state they can poll (a count, a flag, a getter).
//
//     ASSERT_TRUE(kxtest::WaitUntil([&] { return Count() >= 3; }));
//
// Where the code under test signals (a callback, a latch), wait on that
// signal instead. The short pause between polls only spares the processor;
// the deadline is what bounds the wait, and it is long so that a busy
// machine (ctest -j16) still gets there.
#pragma once

#include <chrono>
#include <thread>

namespace kxtest {

// True as soon as `condition` holds; false when it still does not once
// `timeout` has passed. `pause` runs between the polls (a Qt test processes
// its thread's events there).
template <typename Condition, typename Pause>
bool WaitUntil(Condition&& condition, std::chrono::milliseconds timeout, Pause&& pause)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        pause();
    }
    return true;
}

template <typename Condition>
bool WaitUntil(Condition&& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    return WaitUntil(condition, timeout, [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
}

} // namespace kxtest
