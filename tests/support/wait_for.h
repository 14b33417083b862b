// Waiting for a condition in a gtest test of Qt code. Qt's QTRY_ macros
// report through Qt's own test logger: in a gtest test their failure is
// silent and the test goes on and passes. This returns whether the
// condition came true, for ASSERT_TRUE or EXPECT_TRUE:
//
//     ASSERT_TRUE(kxtest::waitFor([&] { return server->callsInFlight() == 0; }));
#pragma once

#include <QtTest/QTest>

#include "stack/support/wait_until.h"

namespace kxtest {

// Processes this thread's events (timers, queued calls, deferred deletes)
// between the checks; true once `condition` holds, false when it still does
// not after `timeoutMs`.
template <class Condition>
bool waitFor(Condition condition, int timeoutMs = 10000)
{
    return WaitUntil(condition, std::chrono::milliseconds(timeoutMs), [] { QTest::qWait(10); });
}

} // namespace kxtest
