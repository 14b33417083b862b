// kxscriptrun: evaluates one script file in a script engine that carries every
// registered script type, writes what the script prints to standard output
// and exits with 1 on an uncaught exception (its text and backtrace go to
// standard error), with 2 on a usage or start-up error.
//
// Until the test engine's script host exists the runner supplies a minimal
// "print", registers the script types itself (the built-in types, then the
// constants) and installs a status-code name table made from the script
// enumeration StatusCode.

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMetaEnum>
#include <QtCore/QStringList>
#include <QtCore/QTextStream>
#include <QtScript/QScriptEngine>

#include <cstdio>

#include "kxbuiltintypes.h"
#include "kxconstants.h"
#include "kxenumerations.h"
#include "qzibstatuscodeformatter.h"
#include "script/support/qtscript_lsan.h"

extern "C" {
#include "zibkx_platform.h"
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

struct Platform {
    bool up = false;
    Platform()
    {
        ZibKx_P_CallTable* table = nullptr;
        up = !ZibKx_IsBad(ZibKx_P_Initialize(&table));
        if (up)
            ZibKx_ProxyStub_g_PlatformLayerCalltable = table;
    }
    ~Platform()
    {
        if (!up)
            return;
        ZibKx_P_CallTable* table = ZibKx_ProxyStub_g_PlatformLayerCalltable;
        table->CleanupTimers();
        ZibKx_P_Clean(&table);
        ZibKx_ProxyStub_g_PlatformLayerCalltable = nullptr;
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

    Platform platform;
    if (!platform.up) {
        std::fprintf(stderr, "kxscriptrun: the platform layer did not start\n");
        return 2;
    }
    QzibStatusCodeFormatter formatter;
    fillNames(formatter);
    g_pStatusCodeFormatter = &formatter;

    int result = 0;
    {
        QScriptEngine engine;
        engine.globalObject().setProperty(QStringLiteral("print"), engine.newFunction(print));
        registerKxBuiltInTypes(&engine);
        // After every scalar and structure type, before any array type.
        registerKxEnumerations(&engine);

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
    }
    g_pStatusCodeFormatter = nullptr;
    return result;
}
