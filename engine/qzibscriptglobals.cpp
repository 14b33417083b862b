/*
 * Defines the global functions a test script can call and binds each of them to the script host.
 * kxDefineGlobalFunctions creates one engine function per entry of kxGlobalFunctionNames and
 * stores the host as that function's data. Each handler finds the host, the main window and the
 * run project again from that data through hostOf, windowOf and projectOf. The six report
 * functions share one template: they check the arguments, then deliverReport sends the message
 * either to the current test case or, with no test case, to the output pane. The other handlers
 * include files, read settings, wait, manage the forwarding server's hooks and stop the run or the
 * current unit.
 */
#include "qzibscriptglobals.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtScript/QScriptContext>
#include <QtScript/QScriptContextInfo>
#include <QtScript/QScriptEngine>

#include "kxarrays_generated.h"
#include "kxservicesupport.h"
#include "kxstatuscode.h"
#include "qzibmainwindowinterface.h"
#include "qzibprojectinterface.h"
#include "qzibprojectpaths.h"
#include "qzibscripthost.h"
#include "qzibtestcase.h"
#include "qziboutputwidget.h"

// The order must match the handler table in kxDefineGlobalFunctions entry by entry, because the
// name at index i is bound to handler i.
const char* const kxGlobalFunctionNames[16] = {"print",      "include",        "readSetting",     "findSettings",
                                               "wait",       "addLog",         "addWarning",      "addError",
                                               "addSkipped", "notImplemented", "addNotSupported", "addHook",
                                               "removeHook", "clearAllHooks",  "stopTest",        "stopCurrentUnit"};

namespace {

QzibScriptHost* hostOf(QScriptContext* context)
{
    // The data is set by kxDefineGlobalFunctions. A function whose data is not a host gives null,
    // and windowOf and projectOf then give null too.
    return qobject_cast<QzibScriptHost*>(context->callee().data().toQObject());
}

QzibMainWindowInterface* windowOf(QScriptContext* context)
{
    QzibScriptHost* host = hostOf(context);
    return host ? host->window() : nullptr;
}

QzibProjectInterface* projectOf(QScriptContext* context)
{
    QzibMainWindowInterface* window = windowOf(context);
    return window ? window->runProject() : nullptr;
}

void writeToPane(QScriptContext* context, const QString& text, int level)
{
    QzibMainWindowInterface* window = windowOf(context);
    // Without a window or an output pane, the text is dropped silently.
    if (QzibOutputWidget* pane = window ? window->outputWidget() : nullptr)
        pane->addLog(text, level);
}

// ---- report functions ----

enum class ReportOp { Log, Warning, Error, Skipped, NotImplemented, NotSupported };

struct ReportFunction {
    const char* name;
    ReportOp op;
    // Passed to the output pane's addLog, but only when no test case receives the report.
    int outputLevel;
    // Whether the pane text gets the script's call chain appended; a test case report gets
    // back-trace nodes instead.
    bool callChain;
};

// Indexed by reportFunction's Row, in the same order as the names addLog through addNotSupported
// in kxGlobalFunctionNames. The name here only goes into error messages.
const ReportFunction kReportFunctions[] = {
    {"addLog", ReportOp::Log, 0, false},
    {"addWarning", ReportOp::Warning, 1, true},
    {"addError", ReportOp::Error, 2, true},
    {"addSkipped", ReportOp::Skipped, 1, false},
    {"notImplemented", ReportOp::NotImplemented, 1, false},
    {"addNotSupported", ReportOp::NotSupported, 1, false},
};

// "\n<4*d blanks>called from: <file>  line: <n>" for every calling frame,
// from the caller of the function outwards.
QString callChain(QScriptContext* context)
{
    QString text;
    int depth = 0;
    // The first frame is the script code that called the function, and each outer frame is
    // indented four more blanks, e.g. "\ncalled from: a.js  line: 3\n    called from: b.js  line:
    // 9".
    for (QScriptContext* frame = context->parentContext(); frame; frame = frame->parentContext(), ++depth) {
        const QScriptContextInfo info(frame);
        text += QStringLiteral("\n%1called from: %2  line: %3")
                    .arg(QString(4 * depth, QLatin1Char(' ')), QDir::cleanPath(info.fileName()))
                    .arg(info.lineNumber());
    }
    return text;
}

void deliverReport(const ReportFunction& f, QScriptContext* context, const QString& message, qint32 status)
{
    QzibProjectInterface* project = projectOf(context);
    if (QzibAbstractTestCase* testCase = project ? project->currentTestCase() : nullptr) {
        // What a stopped test case's script still reports comes from calls
        // that the stop ended; it is left out, so that nothing in its rows
        // reads as a deviation of the server.
        if (testCase->stopRequested())
            return;
        switch (f.op) {
        case ReportOp::Log: testCase->addLog(message, status); break;
        case ReportOp::Warning: testCase->addWarning(message, context, status); break;
        case ReportOp::Error:
            testCase->addError(message, context, status);
            // Only errors mark the project as having had an error; warnings and the other reports
            // leave that flag alone.
            project->setErrorOccurred();
            break;
        case ReportOp::Skipped: testCase->addSkipped(message, status); break;
        case ReportOp::NotImplemented: testCase->notImplemented(message, status); break;
        case ReportOp::NotSupported: testCase->addNotSupported(message, status); break;
        }
        return;
    }
    // Reached only with no project or no current test case. A stopped test case returned above, so
    // its report reaches neither its node nor the pane.
    writeToPane(context, f.callChain ? message + callChain(context) : message, f.outputLevel);
}

template <int Row>
QScriptValue reportFunction(QScriptContext* context, QScriptEngine*)
{
    // Row is a compile-time index into kReportFunctions, fixed by the handler table in
    // kxDefineGlobalFunctions.
    const ReportFunction& f = kReportFunctions[Row];
    const QString name = QLatin1String(f.name);
    const int count = context->argumentCount();
    // A wrong argument count throws before anything is reported.
    if (count != 1 && count != 2)
        return context->throwError(
            QScriptContext::TypeError,
            QStringLiteral("%1(): takes 1 or 2 parameters. Got %2 instead.").arg(name).arg(count));
    // A wrong argument is thrown after the report is made; when both are
    // wrong the script sees the later error, as a second throw replaces the
    // first.
    QString error;
    QString message;
    // A first argument that is not a string leaves the message null, and the report is still
    // delivered with that message.
    if (context->argument(0).isString())
        message = context->argument(0).toString();
    else
        error = QStringLiteral("%1(): first parameter must be a string.").arg(name);
    // -1 stands for no status code, and the report node then shows no status text.
    qint32 status = -1;
    if (count == 2) {
        const QScriptValue second = context->argument(1);
        if (second.isNumber()) {
            // The number goes through ECMAScript's ToUint32 and is then read as signed. Both
            // 4294967295 and -1 give -1, so both report no status code.
            status = static_cast<qint32>(second.toUInt32());
        } else if (auto* code = qobject_cast<KxStatusCodeClass*>(second.toQObject())) {
            // A KxStatusCode object is accepted in place of a number, and its code is used.
            status = static_cast<qint32>(code->code());
        } else {
            error = QStringLiteral("%1(): second parameter must be a number or a KxStatusCode.").arg(name);
        }
    }
    deliverReport(f, context, message, status);
    if (!error.isEmpty())
        return context->throwError(QScriptContext::TypeError, error);
    return QScriptValue();
}

// ---- the other functions ----

QScriptValue printFunction(QScriptContext* context, QScriptEngine*)
{
    QStringList parts;
    for (int i = 0; i < context->argumentCount(); ++i)
        parts << context->argument(i).toString();
    writeToPane(context, parts.join(QLatin1Char(' ')), 0);
    return QScriptValue();
}

QScriptValue includeFunction(QScriptContext* context, QScriptEngine* engine)
{
    if (context->argumentCount() != 1)
        return context->throwError(
            QScriptContext::TypeError,
            QStringLiteral("include(): takes exactly 1 parameter. Got %1 instead.").arg(context->argumentCount()));
    if (!context->argument(0).isString())
        return context->throwError(QScriptContext::TypeError,
                                   QStringLiteral("include(): takes a string parameter only."));
    QzibScriptHost* host = hostOf(context);
    QzibMainWindowInterface* window = host ? host->window() : nullptr;
    QzibProjectInterface* project = window ? window->runProject() : nullptr;
    const QString argument = context->argument(0).toString();
    // Only files inside the project (without one, the working directory)
    // are read; links that lead elsewhere are refused like "../". An
    // absolute path is taken where the same path written relative is.
    const QDir projectDir = project ? project->projectDir() : QDir::current();
    QString path;
    // resolveScript gives the path to read. On refusal, isBelow chooses which of the two messages
    // is thrown; either way nothing is read.
    if (!QzibProjectPaths::resolveScript(projectDir, projectDir, argument, &path)) {
        if (QzibProjectPaths::isBelow(projectDir, argument))
            return context->throwError(
                QStringLiteral("include(): the absolute path \"%1\" does not lead into the project's maintree or "
                               "library folder; nothing was read.")
                    .arg(argument));
        return context->throwError(
            QStringLiteral("include(): the path \"%1\" leads outside the project; nothing was read.").arg(argument));
    }
    // Recorded before the file is opened: a file that failed once is skipped
    // silently afterwards.
    if (window && window->guiState() == QzibMainWindowInterface::ServerTest && host->includedBefore(path))
        return QScriptValue();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return context->throwError(QStringLiteral("include(): can't open file for reading: %1.").arg(path));
    // The bytes are read as Latin-1, one character per byte.
    const QString program = QString::fromLatin1(file.readAll());
    // The caller's scope: what the file declares becomes the caller's.
    if (QScriptContext* caller = context->parentContext()) {
        // Borrowing the caller's activation object and this-object makes the file's declarations
        // land in the caller's scope. With no parent context, the file runs in this function's own
        // scope.
        context->setActivationObject(caller->activationObject());
        context->setThisObject(caller->thisObject());
    }
    // The path and first line number are passed so that errors and backtraces in the included code
    // name this file. The evaluation's result, or its exception, goes back to the caller.
    return engine->evaluate(program, path, 1);
}

QScriptValue readSettingFunction(QScriptContext* context, QScriptEngine* engine)
{
    // A missing or non-string key returns undefined without any report.
    if (context->argumentCount() < 1 || !context->argument(0).isString())
        return QScriptValue();
    const QString key = context->argument(0).toString();
    QzibProjectInterface* project = projectOf(context);
    QzibSettingsInterface* settings = project ? project->runSettings() : nullptr;
    const QVariant value = settings ? settings->settingValue(key, false) : QVariant();
    // A null value is reported like addError to the current test case, unless that test case is
    // stopped, or else written to the pane. Unlike addError, this does not set the project's error
    // flag.
    if (value.isNull()) {
        const QString text = QStringLiteral("Could not read setting \"%1\"").arg(key);
        if (QzibAbstractTestCase* testCase = project ? project->currentTestCase() : nullptr) {
            if (!testCase->stopRequested())
                testCase->addError(text, nullptr, -1);
        } else
            writeToPane(context, text, 2);
        return QScriptValue();
    }
    return engine->newVariant(value);
}

QScriptValue findSettingsFunction(QScriptContext* context, QScriptEngine* engine)
{
    // With no argument, the result is undefined rather than an empty list.
    if (context->argumentCount() < 1)
        return QScriptValue();
    QzibProjectInterface* project = projectOf(context);
    QzibSettingsInterface* settings = project ? project->runSettings() : nullptr;
    // Without a project or settings, the script still gets an object, built over an empty list.
    const QStringList keys = settings ? settings->findSettingKeys(context->argument(0).toVariant(), false)
                                      : QStringList();
    // A plain QObject value, not an array object of the KxStrings script
    // class: the script calls its slots but has no index access; the garbage
    // collector deletes it.
    return engine->newQObject(new KxStringsClass(keys), QScriptEngine::ScriptOwnership);
}

QScriptValue waitFunction(QScriptContext* context, QScriptEngine*)
{
    if (context->argumentCount() < 1 || !context->argument(0).isNumber())
        return QScriptValue();
    // toInt32 truncates: 1.9 waits 1 ms, and 0.5 gives 0, which does not wait at all.
    const int ms = context->argument(0).toInt32();
    if (ms <= 0)
        return QScriptValue();
    // The forwarding server's hooks run while the script waits; the wait
    // ends early when the script is stopped or the engine is going away.
    KxScriptWait wait;
    // The predicate never ends the wait by itself, so the wait lasts the full time unless it is
    // ended early as described above.
    wait.waitFor([] { return false; }, ms);
    return QScriptValue();
}

QScriptValue addHookFunction(QScriptContext* context, QScriptEngine*)
{
    QzibMainWindowInterface* window = windowOf(context);
    QzibHookServerInterface* server = window ? window->forwardingServer() : nullptr;
    // Without a forwarding server the call does nothing, even with wrong arguments, because the
    // argument checks come after this point.
    if (!server)
        return QScriptValue();
    const QString signature = QStringLiteral("addHook(int responseId, QScriptValue hookFunction)");
    if (context->argumentCount() != 2)
        return context->throwError(
            QScriptContext::SyntaxError,
            QStringLiteral("%1: takes 2 argument. Got %2 instead.").arg(signature).arg(context->argumentCount()));
    QString error;
    if (!context->argument(0).isNumber())
        error =
            QStringLiteral("%1: first argument is not a number: %2.").arg(signature, context->argument(0).toString());
    // Both arguments are checked; when both are wrong, the second message replaces the first.
    if (!context->argument(1).isFunction())
        error = QStringLiteral("%1: second argument is not a function: %2.")
                    .arg(signature, context->argument(1).toString());
    if (!error.isEmpty())
        return context->throwError(QScriptContext::TypeError, error);
    // The response id goes through ToUint32, so a negative or fractional number is converted
    // before it reaches the server.
    server->addHook(context->argument(0).toUInt32(), context->argument(1));
    return QScriptValue();
}

QScriptValue removeHookFunction(QScriptContext* context, QScriptEngine*)
{
    QzibMainWindowInterface* window = windowOf(context);
    QzibHookServerInterface* server = window ? window->forwardingServer() : nullptr;
    // As in addHook, with no server the call does nothing and no argument is checked.
    if (!server)
        return QScriptValue();
    const QString signature = QStringLiteral("removeHook(int responseId)");
    if (context->argumentCount() != 1)
        return context->throwError(
            QScriptContext::SyntaxError,
            QStringLiteral("%1: takes 1 argument. Got %2 instead.").arg(signature).arg(context->argumentCount()));
    if (!context->argument(0).isNumber())
        return context->throwError(
            QScriptContext::TypeError,
            QStringLiteral("%1: first argument is not a number: %2.").arg(signature, context->argument(0).toString()));
    server->removeHook(context->argument(0).toUInt32());
    return QScriptValue();
}

QScriptValue clearAllHooksFunction(QScriptContext* context, QScriptEngine*)
{
    QzibMainWindowInterface* window = windowOf(context);
    if (QzibHookServerInterface* server = window ? window->forwardingServer() : nullptr)
        server->clearAllHooks();
    return QScriptValue();
}

QScriptValue stopTestFunction(QScriptContext* context, QScriptEngine*)
{
    if (QzibScriptHost* host = hostOf(context))
        host->sltStopRun();
    return QScriptValue();
}

QScriptValue stopCurrentUnitFunction(QScriptContext* context, QScriptEngine*)
{
    if (QzibScriptHost* host = hostOf(context))
        host->sltStopCurrentUnit();
    return QScriptValue();
}

} // namespace

void kxDefineGlobalFunctions(QScriptEngine* engine, QzibScriptHost* host)
{
    // One handler per name, in the order of kxGlobalFunctionNames. Entries 5 to 10 are the report
    // functions, and each one's template argument is its row in kReportFunctions.
    static const QScriptEngine::FunctionSignature handlers[16] = {
        printFunction,      includeFunction,       readSettingFunction, findSettingsFunction,
        waitFunction,       reportFunction<0>,     reportFunction<1>,   reportFunction<2>,
        reportFunction<3>,  reportFunction<4>,     reportFunction<5>,   addHookFunction,
        removeHookFunction, clearAllHooksFunction, stopTestFunction,    stopCurrentUnitFunction};
    // QtOwnership keeps the script garbage collector from deleting the host. One wrapper is shared
    // as data by all sixteen functions.
    const QScriptValue hostValue = engine->newQObject(host, QScriptEngine::QtOwnership);
    for (int i = 0; i < 16; ++i) {
        // The length 0 is only the function's declared parameter count; each handler checks its
        // argument count itself.
        QScriptValue function = engine->newFunction(handlers[i], 0);
        function.setData(hostValue);
        engine->globalObject().setProperty(QString::fromLatin1(kxGlobalFunctionNames[i]), function);
    }
}
