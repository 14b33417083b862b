// The program's start-up and shutdown in-process: a refused stack ends it
// with -1 before any window exists; closing the window ends it with 0 after
// the teardown, and stack trace lines are dropped once the window is gone.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include "app/support_lsan.h"
#include "kxprogram.h"
#include "kxstacktrace.h"
#include "qziblogmodel.h"
#include "qzibmainwindow.h"

namespace {

char programName[] = "kxprobolex";
char* arguments[] = {programName, nullptr};

ZibKx_StatusCode refusingPlatform(ZibKx_P_CallTable**)
{
    return 0x80AF0000u;
}

ZibKx_StatusCode refusingProxyStub(ZibKx_P_CallTable*, const ZibKx_ProxyStubConfiguration*)
{
    return 0x80AB0000u;
}

class Startup : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt takes XDG_CONFIG_HOME once per process: the path is set too.
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_config.path());
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QTemporaryDir m_config;
};

TEST_F(Startup, RefusedStackEndsWithMinusOneAndNoWindow)
{
    int windows = 0;
    KxProgramSeams seams;
    seams.windowShown = [&](QzibMainWindow*) { ++windows; };
    seams.platformInitialize = refusingPlatform;
    int argc = 1;
    EXPECT_EQ(kxRunProgram(argc, arguments, seams), -1);
    seams.platformInitialize = ZibKx_P_Initialize;
    seams.proxyStubInitialize = refusingProxyStub;
    EXPECT_EQ(kxRunProgram(argc, arguments, seams), -1);
    EXPECT_EQ(windows, 0);
    EXPECT_EQ(g_pMainWindow.load(), nullptr);
    // The platform layer was cleaned up: it starts again.
    seams.proxyStubInitialize = ZibKx_ProxyStub_Initialize;
    seams.windowShown = [&](QzibMainWindow* w) {
        ++windows;
        QTimer::singleShot(0, w, &QWidget::close);
    };
    EXPECT_EQ(kxRunProgram(argc, arguments, seams), 0);
    EXPECT_EQ(windows, 1);
}

TEST_F(Startup, ClosingTheWindowEndsWithZeroAndTraceLinesReachTheLogUntilTeardown)
{
    KxProgramSeams seams;
    QString title;
    QStringList logged;
    seams.windowShown = [&](QzibMainWindow* w) {
        title = w->windowTitle();
        EXPECT_EQ(g_pMainWindow.load(), static_cast<QzibApplicationInterface*>(w));
        EXPECT_TRUE(w->isVisible());
        ZibKx_P_TraceHook("  a   b\n");
        // Read once the line has reached the log, however busy the machine.
        auto* poll = new QTimer(w);
        QObject::connect(poll, &QTimer::timeout, w, [w, poll, &logged] {
            QzibLogModel* log = w->traceLogModel();
            if (log->rowCount() == 0)
                return;
            poll->stop();
            for (int r = 0; r < log->rowCount(); ++r) {
                QStringList row;
                for (int c = 0; c < log->columnCount(); ++c)
                    row << log->index(r, c).data().toString();
                logged << row.join(QLatin1Char('|'));
            }
            w->close();
        });
        poll->start(10);
    };
    int argc = 1;
    EXPECT_EQ(kxRunProgram(argc, arguments, seams), 0);
    EXPECT_EQ(title, QStringLiteral("Zib Kestrix Probolex"));
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged.first().contains(QStringLiteral("Kx Stack Trace: a b"))) << logged.first().toStdString();
    EXPECT_TRUE(logged.first().contains(QStringLiteral("Info"))) << logged.first().toStdString();
    EXPECT_EQ(g_pMainWindow.load(), nullptr);
    // After the teardown a line is dropped.
    stackTraceCallback("late line\n");
}

TEST_F(Startup, OnlyTheFirstArgumentNamesAProjectAndAFirstStartLeavesItClosed)
{
    char first[] = "/projects/one";
    char second[] = "/projects/two";
    char third[] = "three";
    char* argv[] = {programName, first, second, third, nullptr};
    int argc = 4;
    KxProgramSeams seams;
    QString project;
    bool maximised = false;
    seams.windowShown = [&](QzibMainWindow* w) {
        project = w->startupProject();
        maximised = w->windowState() & Qt::WindowMaximized;
        QTimer::singleShot(0, w, &QWidget::close);
    };
    EXPECT_EQ(kxRunProgram(argc, argv, seams), 0);
    EXPECT_EQ(project, QStringLiteral("/projects/one"));
    EXPECT_TRUE(maximised);
    EXPECT_EQ(g_pMainWindow.load(), nullptr);
}

TEST_F(Startup, ALaterStartOpensTheCommandLineProject)
{
    {
        QDir(m_config.path()).mkpath(QStringLiteral("Quillane"));
        QFile ini(m_config.path() + QStringLiteral("/Quillane/Zib Kestrix Probolex.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[MainWindow]\nFirstStart=false\nShowStartupDialog=true\n");
    }
    QTemporaryDir projects;
    const QString path = projects.path() + QStringLiteral("/client");
    QDir().mkpath(path + QStringLiteral("/maintree"));
    QDir().mkpath(path + QStringLiteral("/library"));
    for (const char* file : {"kxprofiles.xml", "settings.xml", "libmodel.xml", "results.xml"})
        ASSERT_TRUE(QFile::copy(QStringLiteral(KX_DEFAULT_PROJECTS "/ClientProject/") + QLatin1String(file),
                                path + QLatin1Char('/') + QLatin1String(file)));
    QByteArray project = path.toLocal8Bit();
    char* argv[] = {programName, project.data(), nullptr};
    int argc = 2;
    KxProgramSeams seams;
    int guiState = -1;
    QString title;
    seams.windowShown = [&](QzibMainWindow* w) {
        guiState = w->guiState();
        title = w->windowTitle();
        QTimer::singleShot(0, w, &QWidget::close);
    };
    EXPECT_EQ(kxRunProgram(argc, argv, seams), 0);
    EXPECT_EQ(guiState, 2);
    EXPECT_EQ(title, QStringLiteral("Zib Kestrix Probolex - \"%1\"").arg(path));
}

// The record the program starts the stack with, written out field by field
// rather than taken from the stack: the stack trace off with every level
// selected, the secure listener without a pool (a full one would block the
// caller rather than refuse), the TCP listener without per-client threads,
// Spare 1, and -1 in every other field, which asks for the stack's default.
// The handshake timeout and the bound of pending input, added to the record
// later, ask for their defaults too. Listing every field keeps a field added
// later from going unchecked: the count below then no longer matches.
TEST(ProgramConfiguration, IsTheRecordTheProgramStartsTheStackWith)
{
    constexpr ZibKx_UInt32 kDefault = 0xFFFFFFFFu; // -1
    const ZibKx_ProxyStubConfiguration c = kxProgramConfiguration();
    const struct {
        const char* name;
        ZibKx_UInt32 actual;
        ZibKx_UInt32 expected;
    } fields[] = {
        // clang-format off
        {"TraceEnabled",                       c.TraceEnabled,                                    0},
        {"TraceLevel",                         c.TraceLevel,                                      kDefault},
        {"MaxAllocSize",                       (ZibKx_UInt32)c.MaxAllocSize,                      kDefault},
        {"MaxStringLength",                    (ZibKx_UInt32)c.MaxStringLength,                   kDefault},
        {"MaxByteStringLength",                (ZibKx_UInt32)c.MaxByteStringLength,               kDefault},
        {"MaxArrayLength",                     (ZibKx_UInt32)c.MaxArrayLength,                    kDefault},
        {"MaxMessageSize",                     (ZibKx_UInt32)c.MaxMessageSize,                    kDefault},
        {"SecureListenerThreadPoolEnabled",    c.SecureListenerThreadPoolEnabled,                 0},
        {"SecureListenerThreadPoolMinThreads", (ZibKx_UInt32)c.SecureListenerThreadPoolMinThreads, kDefault},
        {"SecureListenerThreadPoolMaxThreads", (ZibKx_UInt32)c.SecureListenerThreadPoolMaxThreads, kDefault},
        {"SecureListenerThreadPoolMaxJobs",    (ZibKx_UInt32)c.SecureListenerThreadPoolMaxJobs,   kDefault},
        {"SecureListenerThreadPoolBlockOnAdd", c.SecureListenerThreadPoolBlockOnAdd,              1},
        {"SecureListenerThreadPoolTimeout",    (ZibKx_UInt32)c.SecureListenerThreadPoolTimeout,   kDefault},
        {"TcpListenerClientThreadsEnabled",    c.TcpListenerClientThreadsEnabled,                 0},
        {"TcpListenerDefaultChunkSize",        (ZibKx_UInt32)c.TcpListenerDefaultChunkSize,       kDefault},
        {"TcpConnectionDefaultChunkSize",      (ZibKx_UInt32)c.TcpConnectionDefaultChunkSize,     kDefault},
        {"TcpTransportMaxMessageLength",       (ZibKx_UInt32)c.TcpTransportMaxMessageLength,      kDefault},
        {"TcpTransportMaxChunkCount",          (ZibKx_UInt32)c.TcpTransportMaxChunkCount,         kDefault},
        {"TcpListenerHandshakeTimeout",        (ZibKx_UInt32)c.TcpListenerHandshakeTimeout,       kDefault},
        {"TcpListenerMessageTimeout",          (ZibKx_UInt32)c.TcpListenerMessageTimeout,         kDefault},
        {"SecureListenerMaxPendingInputSize",  (ZibKx_UInt32)c.SecureListenerMaxPendingInputSize, kDefault},
        {"TcpListenerMinRate",                 (ZibKx_UInt32)c.TcpListenerMinRate,                kDefault},
        {"TcpListenerSendTimeout",             (ZibKx_UInt32)c.TcpListenerSendTimeout,            kDefault},
        {"TcpListenerOutputBudget",            (ZibKx_UInt32)c.TcpListenerOutputBudget,           kDefault},
        {"TcpListenerDeadlineCeiling",         (ZibKx_UInt32)c.TcpListenerDeadlineCeiling,        kDefault},
        {"Spare",                              c.Spare,                                           1},
        // clang-format on
    };
    static_assert(sizeof(fields) / sizeof(fields[0]) * sizeof(ZibKx_UInt32) == sizeof(ZibKx_ProxyStubConfiguration),
                  "every field of the record is listed");
    for (const auto& field : fields)
        EXPECT_EQ(field.actual, field.expected) << field.name;
}

} // namespace
