// kxscriptrun: evaluates one script file in a script engine that carries every
// registered script type, writes what the script prints to standard output
// and exits with 1 on an uncaught exception (its text and backtrace go to
// standard error), with 2 on a usage or start-up error.
//
// Until the test engine's script host exists the runner supplies a minimal
// "print" and installs a status-code name table made from the script
// enumeration StatusCode; it also registers the array script classes. It
// starts the protocol stack as the program does (platform layer, proxy stub,
// the application's type registry), and its application interface writes
// every log entry to standard error as "<level> <source>: <message>".

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMetaEnum>
#include <QtCore/QStringList>
#include <QtCore/QTextStream>
#include <QtScript/QScriptEngine>

#include <cstdio>

#include "kxapplicationtypes.h"
#include "kxarrays_generated.h"
#include "kxbuiltintypes.h"
#include "kxhostinfo.h"
#include "kxsecuritynames.h"
#include "kxservices.h"
#include "kxstatuscodeenum.h"
#include "kxstructures_generated.h"
#include "qzibapplicationinterface.h"
#include "qzibstatuscodeformatter.h"
#include "script/support/qtscript_lsan.h"

extern "C" {
#include "zibkx_platform.h"
#include "zibkx_proxystub.h"
}

namespace {

QScriptValue print(QScriptContext* context, QScriptEngine*)
{
    QStringList parts;
    for (int i = 0; i < context->argumentCount(); ++i)
        parts << context->argument(i).toString();
    const QByteArray line = parts.join(QLatin1Char(' ')).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    return QScriptValue();
}

void fillNames(QzibStatusCodeFormatter& formatter)
{
    const QMetaEnum names = KxStatusCode::staticMetaObject.enumerator(
        KxStatusCode::staticMetaObject.indexOfEnumerator("StatusCode"));
    for (int i = 0; i < names.keyCount(); ++i)
        formatter.statusCodeNames().insert(static_cast<quint32>(names.value(i)), QString::fromLatin1(names.key(i)));
}

// The stack with the program's defaults: trace off, no thread pool, no
// per-client threads.
ZibKx_ProxyStubConfiguration stackConfiguration()
{
    ZibKx_ProxyStubConfiguration c;
    ZibKx_Int32* fields = reinterpret_cast<ZibKx_Int32*>(&c);
    for (size_t i = 0; i < sizeof(c) / sizeof(ZibKx_Int32); ++i)
        fields[i] = -1;
    c.TraceEnabled = 0;
    c.TraceLevel = 0;
    c.SecureListenerThreadPoolEnabled = 0;
    c.SecureListenerThreadPoolBlockOnAdd = 0;
    c.TcpListenerClientThreadsEnabled = 0;
    c.Spare = 0;
    return c;
}

struct Stack {
    bool up = false;
    bool proxyStub = false;
    ZibKx_P_CallTable* table = nullptr;
    Stack()
    {
        if (ZibKx_IsBad(ZibKx_P_Initialize(&table)))
            return;
        ZibKx_ProxyStubConfiguration configuration = stackConfiguration();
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

// The application interface of the runner: log entries go to standard
// error, one line each; there is no window and no project.
class RunnerInterface : public QzibApplicationInterface {
public:
    QMainWindow* mainWindow() override { return nullptr; }
    QzibPLProject* project() override { return nullptr; }
    void addLog(int level, const QString& message, const QString& source) override
    {
        const QByteArray line = QStringLiteral("%1 %2: %3\n").arg(level).arg(source, message).toUtf8();
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: kxscriptrun <script.js>\n");
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "kxscriptrun: cannot read %s\n", argv[1]);
        return 2;
    }
    const QString program = QTextStream(&file).readAll();

    Stack stack;
    if (!stack.up) {
        std::fprintf(stderr, "kxscriptrun: the protocol stack did not start\n");
        return 2;
    }
    RunnerInterface application;
    g_pMainWindow = &application;
    QzibStatusCodeFormatter formatter;
    fillNames(formatter);
    g_pStatusCodeFormatter = &formatter;

    int result = 0;
    {
        QScriptEngine engine;
        engine.globalObject().setProperty(QStringLiteral("print"), engine.newFunction(print));
        registerHostInfoClass(&engine);
        registerKxBuiltInTypes(&engine);
        registerKxStructureTypes(&engine);
        registerKxServiceTypes(&engine);
        // The array script classes come last; they go before the engine.
        std::vector<QObject*> arrayClasses = registerKxArrayScriptClasses(&engine);

        // Under the bare file name, so that texts naming script lines (the
        // TypeError of a failed conversion) are the same on every machine.
        engine.evaluate(program, QFileInfo(file.fileName()).fileName());
        std::fflush(stdout);
        if (engine.hasUncaughtException()) {
            const QByteArray text = engine.uncaughtException().toString().toUtf8();
            std::fprintf(stderr, "%s\n", text.constData());
            for (const QString& frame : engine.uncaughtExceptionBacktrace())
                std::fprintf(stderr, "    %s\n", frame.toUtf8().constData());
            result = 1;
        }
        engine.collectGarbage();
        for (QObject* arrayClass : arrayClasses)
            delete arrayClass;
    }
    g_pStatusCodeFormatter = nullptr;
    g_pMainWindow = nullptr;
    return result;
}
