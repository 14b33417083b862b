// kxscriptrun: evaluates one script file on the test engine's script host, as
// an editor run outside a project run would, and writes every line that
// reaches the script output pane ("print", the reports) to standard output,
// in order and unchanged. Exits with 1 on an uncaught exception (its text and
// backtrace go to standard error), with 2 on a usage or start-up error.
//
// The host runs over a main-window double in the server-test state and a
// project double whose directory is the script's folder (no definitions, no
// settings) and no forwarding server. Qt's own diagnostic messages are kept
// off both streams, which the tests compare. The double writes the trace-log
// entries at or above the trace level to standard error as "<level> <source>:
// <message>": by default those the window's trace log keeps, "Info" (30) and
// above, so that the line each call's answer logs at "Data" (10), such as
// "KxSession_RequestComplete: Status: Good (0x00000000)", stays out as it
// does in the window; "--trace-level 0" writes every entry. The protocol
// stack starts as the program starts it (platform layer, proxy stub, the
// application's type registry), so that scripts can connect.
//
// Usage: kxscriptrun [--trace-level <level>] <script.js>

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTextStream>
#include <QtScript/QScriptEngine>
#include <QtWidgets/QApplication>

#include <cstdio>

#include "engine/support/engine_lsan.h"
#include "kxapplicationtypes.h"
#include "kxstatuscodenames.h"
#include "qzibmainwindowinterface.h"
#include "qziboutputwidget.h"
#include "qzibprojectinterface.h"
#include "qzibresultmodel.h"
#include "qzibscripthost.h"
#include "qzibstatuscodeformatter.h"

extern "C" {
#include "zibkx_platform.h"
#include "zibkx_proxystub.h"
}

namespace {

void dropQtMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

struct Stack {
    bool up = false;
    bool proxyStub = false;
    ZibKx_P_CallTable* table = nullptr;
    Stack()
    {
        if (ZibKx_IsBad(ZibKx_P_Initialize(&table)))
            return;
        ZibKx_ProxyStubConfiguration configuration = ZibKx_ProxyStub_DefaultConfiguration();
        if (ZibKx_IsBad(ZibKx_ProxyStub_Initialize(table, &configuration))) {
            ZibKx_P_Clean(&table);
            return;
        }
        proxyStub = true;
        up = !ZibKx_IsBad(kxCreateApplicationEncodeableTypes());
    }
    ~Stack()
    {
        kxDeleteApplicationEncodeableTypes();
        if (proxyStub) {
            ZibKx_ProxyStub_Clear();
            ZibKx_P_Clean(&table);
        }
    }
};

class Project : public QzibProjectInterface {
public:
    explicit Project(const QString& dir) : m_dir(dir) {}
    QDir projectDir() const override { return QDir(m_dir); }
    QList<QzibConformanceGroupInterface*> runConformanceGroups() const override { return {}; }
    QzibSettingsInterface* runSettings() const override { return const_cast<Settings*>(&m_settings); }
    QzibResultModel* resultModel() const override { return const_cast<QzibResultModel*>(&m_results); }
    QObject* runObject() override { return &m_results; }

private:
    class Settings : public QzibSettingsInterface {
    public:
        QVariant settingValue(const QString&, bool) const override { return QVariant(); }
        QStringList findSettingKeys(const QVariant&, bool) const override { return {}; }
    };
    QString m_dir;
    Settings m_settings;
    QzibResultModel m_results;
};

// The level at which the window's trace log starts: "Info".
constexpr int kDefaultTraceLevel = 30;

class Window : public QzibMainWindowInterface {
public:
    Window(const QString& projectDir, int traceLevel) : m_project(projectDir), m_pane(10000), m_traceLevel(traceLevel)
    {
        QObject::connect(&m_pane, &QzibOutputWidget::lineAdded, [](const QString& text, int) {
            const QByteArray line = text.toUtf8() + '\n';
            std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
        });
    }
    QMainWindow* mainWindow() override { return nullptr; }
    QzibPLProject* project() override { return nullptr; }
    void addLog(int level, const QString& message, const QString& source) override
    {
        if (level < m_traceLevel)
            return;
        const QByteArray line = QStringLiteral("%1 %2: %3\n").arg(level).arg(source, message).toUtf8();
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    }
    QzibProjectInterface* runProject() override { return &m_project; }
    int guiState() const override { return ServerTest; }
    int runState() const override { return Idle; }
    void setRunState(int) override {}
    void showStatusMessage(const QString&, int) override {}
    void setProgressRange(int, int) override {}
    void setProgressValue(int) override {}
    QzibOutputWidget* outputWidget() override { return &m_pane; }
    QzibScriptEditorInterface* currentEditor() override { return nullptr; }
    QzibHookServerInterface* forwardingServer() override { return nullptr; }
    void openScriptFile(const QString&, int) override {}

private:
    Project m_project;
    QzibOutputWidget m_pane;
    int m_traceLevel;
};

} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(dropQtMessages);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Kept to the end of the process: the offscreen platform does not free its
    // screen with the application.
    auto* app = new QApplication(argc, argv);
    (void)app;
    int traceLevel = kDefaultTraceLevel;
    bool levelRead = true;
    if (argc == 4 && qstrcmp(argv[1], "--trace-level") == 0)
        traceLevel = QByteArray(argv[2]).toInt(&levelRead);
    else if (argc != 2)
        levelRead = false;
    if (!levelRead) {
        std::fprintf(stderr, "usage: kxscriptrun [--trace-level <level>] <script.js>\n");
        return 2;
    }
    const char* scriptPath = argv[argc - 1];
    QFile file(QString::fromLocal8Bit(scriptPath));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "kxscriptrun: cannot read %s\n", scriptPath);
        return 2;
    }
    const QString program = QTextStream(&file).readAll();

    Stack stack;
    if (!stack.up) {
        std::fprintf(stderr, "kxscriptrun: the protocol stack did not start\n");
        return 2;
    }
    QzibStatusCodeFormatter formatter;
    fillStatusCodeNames(&formatter.statusCodeNames());
    g_pStatusCodeFormatter = &formatter;

    int result = 0;
    {
        Window window(QFileInfo(file).absolutePath(), traceLevel);
        g_pMainWindow = &window;
        QzibScriptHost host(&window);
        host.initScriptEngine();
        {
            QzibScriptHost::EvaluationScope scope(&host);
            QScriptEngine* engine = host.engine();
            // Under the bare file name, so that texts naming script lines (the
            // TypeError of a failed conversion) are the same on every machine.
            const QScriptValue value = engine->evaluate(program, QFileInfo(file.fileName()).fileName());
            std::fflush(stdout);
            if (engine->hasUncaughtException()) {
                const QByteArray text = value.toString().toUtf8();
                std::fprintf(stderr, "%s\n", text.constData());
                for (const QString& frame : engine->uncaughtExceptionBacktrace())
                    std::fprintf(stderr, "    %s\n", frame.toUtf8().constData());
                result = 1;
            }
            engine->clearExceptions();
            engine->collectGarbage();
        }
        host.deleteScriptEngine();
        g_pMainWindow = nullptr;
    }
    g_pStatusCodeFormatter = nullptr;
    std::fflush(stdout);
    return result;
}
