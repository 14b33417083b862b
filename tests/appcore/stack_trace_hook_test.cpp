// The stack's trace lines reach the trace log through the application
// interface, and are dropped while there is none.
#include "stack/support/platform_fixture.h"

#include <QtCore/QStringList>

#include "kxstacktrace.h"
#include "qzibapplicationinterface.h"

extern "C" {
#include "zibkx_config.h"
#include "zibkx_platform.h"
#include "zibkx_trace.h"
}

namespace {

static const bool kUsesPlatform = kxtest::UsePlatform();

// Records each addLog call as "level|source|message", so the tests can compare plain strings; the
// window and project are not needed and return null.
class RecordingApplication : public QzibApplicationInterface {
public:
    QMainWindow* mainWindow() override { return nullptr; }
    QzibPLProject* project() override { return nullptr; }
    void addLog(int level, const QString& message, const QString& source) override
    {
        // Passing source and message to one arg call fills %2 and %3 together, so a '%' inside the
        // message is not replaced again.
        entries << QStringLiteral("%1|%2|%3").arg(level).arg(source, message);
    }
    QStringList entries;
};

TEST(StackTraceHook, LinesBecomeInfoEntriesWithSimplifiedWhiteSpace)
{
    RecordingApplication app;
    // With g_pMainWindow null the line is dropped; the expected list below holds no entry for it.
    stackTraceCallback("dropped: no application yet\n");
    g_pMainWindow = &app;
    ZibKx_P_TraceHook = stackTraceCallback;
    // Expected: leading white space, the tab, the run of spaces and the trailing newline collapse
    // into single spaces or vanish, at level 30 with source "Kx Stack Trace".
    ZibKx_P_TraceHook("  ZibKx_ProxyStub_Clear:\tNetwork   Module done!\n");
    ZibKx_P_TraceHook("*** RSA_Private_Sign: ");
    // The bytes are read as UTF-8 and arrive as U+00F6.
    ZibKx_P_TraceHook("M\xc3\xb6glich");
    // Both globals are reset before checking, because app lives on this stack frame and later
    // tests must not reach it through them.
    ZibKx_P_TraceHook = nullptr;
    g_pMainWindow = nullptr;
    stackTraceCallback("dropped: application gone\n");

    EXPECT_EQ(app.entries, (QStringList{QStringLiteral("30|Kx Stack Trace|ZibKx_ProxyStub_Clear: Network Module done!"),
                                        QStringLiteral("30|Kx Stack Trace|*** RSA_Private_Sign:"),
                                        QStringLiteral("30|Kx Stack Trace|M\u00f6glich")}));
}

TEST(StackTraceHook, TheStacksTraceReachesTheLog)
{
    RecordingApplication app;
    g_pMainWindow = &app;
    ZibKx_P_TraceHook = stackTraceCallback;
    // Kept so that the configuration can be restored after the trace run and later tests see the
    // original trace settings.
    const ZibKx_ProxyStubConfiguration saved = ZibKx_ProxyStub_g_Configuration;
    ZibKx_ProxyStub_g_Configuration.TraceEnabled = 1;
    // All bits set, so a trace of any level passes the filter.
    ZibKx_ProxyStub_g_Configuration.TraceLevel = 0xFFFFFFFFu;
    ASSERT_EQ(ZibKx_Trace_Initialize(), ZibKx_Good);
    // Traced at error level, yet the entry expected below has level 30 and the double space
    // collapsed to one.
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR, "ZibKx_Test_Run: %d  chunks\n", 3);
    ZibKx_Trace_Clear();
    ZibKx_ProxyStub_g_Configuration = saved;
    ZibKx_P_TraceHook = nullptr;
    g_pMainWindow = nullptr;
    EXPECT_EQ(app.entries, QStringList{QStringLiteral("30|Kx Stack Trace|ZibKx_Test_Run: 3 chunks")});
}

} // namespace
