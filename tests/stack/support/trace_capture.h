// Runs a piece of a test with the stack's trace at a chosen level and
// collects what reaches the platform's trace output, and what the process
// wrote to its standard output and standard error meanwhile.
//
//     kxtest::TraceCapture off(0); // trace off
//     ... the operation ...
//     off.Stop();
//     EXPECT_EQ(off.traced + off.out + off.err, "");
//
// For programs that start the platform layer only (platform_fixture.h): the
// trace is initialised here when nobody did it before.
#pragma once

#include <string>

#include <gtest/gtest.h>

extern "C" {
#include "zibkx_platform.h"
#include "zibkx_proxystub.h"
#include "zibkx_trace.h"
}

namespace kxtest {

class TraceCapture {
public:
    // level 0 switches the trace off; any other value enables it with that
    // level mask.
    explicit TraceCapture(ZibKx_UInt32 level)
        : m_enabled(ZibKx_ProxyStub_g_Configuration.TraceEnabled), m_level(ZibKx_ProxyStub_g_Configuration.TraceLevel),
          m_ownTrace(ZibKx_Trace_Initialize() == ZibKx_Good)
    {
        Lines().clear();
        ZibKx_P_TraceHook = [](const ZibKx_CharA* line) { Lines() += line; };
        ZibKx_ProxyStub_g_Configuration.TraceEnabled = level != 0 ? 1 : 0;
        ZibKx_ProxyStub_g_Configuration.TraceLevel = level;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
    }
    ~TraceCapture() { Stop(); }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // Ends the capture and fills traced, out and err.
    void Stop()
    {
        if (m_stopped) {
            return;
        }
        m_stopped = true;
        fflush(stdout);
        out = ::testing::internal::GetCapturedStdout();
        err = ::testing::internal::GetCapturedStderr();
        ZibKx_ProxyStub_g_Configuration.TraceEnabled = m_enabled;
        ZibKx_ProxyStub_g_Configuration.TraceLevel = m_level;
        if (m_ownTrace) {
            ZibKx_Trace_Clear();
        }
        ZibKx_P_TraceHook = nullptr;
        traced = Lines();
    }

    std::string traced; // through the platform's trace output
    std::string out;    // standard output
    std::string err;    // standard error

private:
    static std::string& Lines()
    {
        static std::string lines;
        return lines;
    }

    ZibKx_UInt32 m_enabled;
    ZibKx_UInt32 m_level;
    bool m_ownTrace;
    bool m_stopped = false;
};

} // namespace kxtest
