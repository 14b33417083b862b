// The platform's trace output: the application's hook, or the time-stamped
// line on standard error and standard output.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "stack/support/platform_fixture.h"

extern "C" {
#include "zibkx_platform.h"
}

namespace {

static const bool kUsesPlatform = kxtest::UsePlatform();

// Collects every line the hook receives; tests clear it before use.
std::vector<std::string> g_hooked;

void Hook(const ZibKx_CharA* line)
{
    g_hooked.emplace_back(line);
}

TEST(PlatformTrace, HookTakesTheLineAlone)
{
    g_hooked.clear();
    ZibKx_P_TraceHook = Hook;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // With a hook set, the line goes to it unchanged, trailing newline included, and nothing is
    // written to either stream.
    ZibKx_ProxyStub_g_PlatformLayerCalltable->Trace("ZibKx_Test: hooked\n");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ZibKx_P_TraceHook = nullptr;

    ASSERT_EQ(g_hooked.size(), 1u);
    EXPECT_EQ(g_hooked[0], "ZibKx_Test: hooked\n");
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
}

TEST(PlatformTrace, WithoutHookWritesTimeAndThreadId)
{
    // Read on the calling thread, because the trace line carries the id of the thread that called
    // Trace.
    const unsigned threadId = ZibKx_ProxyStub_g_PlatformLayerCalltable->GetCurrentThreadId();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ZibKx_ProxyStub_g_PlatformLayerCalltable->Trace("ZibKx_Test: plain\n");
    // Flushes buffered standard output so the capture holds the line.
    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    const std::string id = std::to_string(threadId);
    // Standard output holds |id| then time-of-day with milliseconds and Z; standard error holds
    // the full date, T, the same time, then |id|.
    EXPECT_TRUE(
        std::regex_match(out, std::regex("\\|" + id + "\\| \\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z ZibKx_Test: plain\n")))
        << out;
    EXPECT_TRUE(std::regex_match(err, std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z\\|" + id +
                                                 "\\| ZibKx_Test: plain\n")))
        << err;
}

} // namespace
