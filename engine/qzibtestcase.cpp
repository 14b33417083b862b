/*
 * Runs one test-case entry on its own thread: CreateInstance picks the concrete class by name,
 * start clears the stop request before starting the thread, and each report method hands its
 * message to the result node. The script case reads the file named by AbsoluteFilePath and
 * evaluates it under the host's evaluation guard, on the engine that setEngine gave before start.
 * It reports an uncaught exception unless a stop came, and after a stop it waits for the host's
 * stops before logging its end.
 */
#include "qzibtestcase.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QTextStream>
#include <QtScript/QScriptEngine>

#include "qzibmainwindowinterface.h"
#include "qzibprojectinterface.h"
#include "qzibresultnode.h"
#include "qzibscripthost.h"

QzibAbstractTestCase::QzibAbstractTestCase(QzibTestCaseNodeInterface* testCaseNode, QzibResultNode* resultNode,
                                           QObject* parent)
    : QThread(parent), m_testCaseNode(testCaseNode), m_resultNode(resultNode)
{
}

// Matching is exact and case-sensitive: "qzibscripttestcase" or any other name gives null.
QzibAbstractTestCase* QzibAbstractTestCase::CreateInstance(const QString& className,
                                                           QzibTestCaseNodeInterface* testCaseNode,
                                                           QzibResultNode* resultNode, QObject* parent)
{
    // A qualified name is refused outright, before it is compared with the two class names.
    if (className.contains(QLatin1String("::")))
        return nullptr;
    if (className == QLatin1String("QzibStandardTestCase"))
        return new QzibStandardTestCase(testCaseNode, resultNode, parent);
    if (className == QLatin1String("QzibScriptTestCase"))
        return new QzibScriptTestCase(testCaseNode, resultNode, parent);
    return nullptr;
}

void QzibAbstractTestCase::start()
{
    // Cleared before the thread runs: its script may stop itself at once.
    m_stopRequested.storeRelease(0);
    QThread::start(QThread::InheritPriority);
    // Running is set only after QThread::start returns, so isStarted may still read false while
    // run has already begun; nothing here clears it again.
    m_running.storeRelease(1);
}

void QzibAbstractTestCase::requestStop()
{
    // Only a flag: the script run reads it before evaluating, after evaluating to drop exceptions
    // a stop caused, and at the end to wait for the stop's work.
    m_stopRequested.storeRelease(1);
}

void QzibAbstractTestCase::setResultType(int type)
{
    m_resultNode->setType(type);
}

void QzibAbstractTestCase::addLog(const QString& message, qint32 statusCode)
{
    m_resultNode->addLog(message, statusCode);
}

void QzibAbstractTestCase::addWarning(const QString& message, QScriptContext* context, qint32 statusCode)
{
    m_resultNode->addWarning(message, context, statusCode);
}

void QzibAbstractTestCase::addException(const QScriptValue& exception, QScriptEngine* engine)
{
    m_resultNode->addException(exception, engine);
}

void QzibAbstractTestCase::addError(const QString& message, QScriptContext* context, qint32 statusCode)
{
    m_resultNode->addError(message, context, statusCode);
}

void QzibAbstractTestCase::addSkipped(const QString& message, qint32 statusCode)
{
    m_resultNode->addSkipped(message, statusCode);
}

void QzibAbstractTestCase::notImplemented(const QString& message, qint32 statusCode)
{
    m_resultNode->notImplemented(message, statusCode);
}

void QzibAbstractTestCase::addNotSupported(const QString& message, qint32 statusCode)
{
    m_resultNode->addNotSupported(message, statusCode);
}

void QzibStandardTestCase::run()
{
    addLog(QStringLiteral("Standard testcase has been started"), -1);
    const QMap<QString, QVariant> properties = testCaseNode() ? testCaseNode()->runProperties()
                                                              : QMap<QString, QVariant>();
    if (!properties.contains(QStringLiteral("TestCaseName")))
        addError(QStringLiteral("No TestCaseName defined"), nullptr, -1);
    else
        addLog(QStringLiteral("TestCaseName: %1").arg(properties.value(QStringLiteral("TestCaseName")).toString()), -1);
    addLog(QStringLiteral("Standard testcase finished"), -1);
}

void QzibScriptTestCase::setEngine(QScriptEngine* engine)
{
    m_engine = engine;
    // run compares host->engine() with m_engine under the guard, so an engine the host has since
    // destroyed is detected instead of used.
    m_host = QzibScriptHost::hostOf(engine);
}

void QzibScriptTestCase::run()
{
    addLog(QStringLiteral("Script testcase has been started"), -1);
    if (!testCaseNode()) {
        addError(QStringLiteral("Internal error. No TestCaseNode associated with this test case."), nullptr, -1);
    } else {
        const QString path = testCaseNode()->runProperty(QStringLiteral("AbsoluteFilePath")).toString();
        const QString refused = testCaseNode()->runProperty(QStringLiteral("RefusedFilePath")).toString();
        QFile file(path);
        // The refusal is checked before any open, so a refused path is never read even if the file
        // exists.
        if (!refused.isEmpty()) {
            addError(tr("The script path \"%1\" leads outside the project's maintree folder; nothing was read.")
                         .arg(refused),
                     nullptr, -1);
        } else if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            addError(tr("Could not open file \"%1\": %2:").arg(path, file.errorString()), nullptr, -1);
        } else {
            const QString program = QTextStream(&file).readAll();
            QzibScriptHost* host = m_host;
            // The file is read before the guard is taken; the guard then covers the engine check,
            // the evaluation and clearExceptions until this block ends.
            QzibScriptHost::EvaluationScope scope(host);
            // The host may have destroyed its engine before this thread got
            // the guard (the window closed during the run).
            if (host && host->engine() != m_engine)
                m_engine = nullptr;
            if (!m_engine) {
                addError(QStringLiteral("Cannot run script. No engine defined."), nullptr, -1);
            } else if (!stopRequested()) {
                // A test case stopped before its script began leaves it out.
                const QScriptValue result = host ? host->evaluate(program, path) : m_engine->evaluate(program, path, 1);
                // After a stop an exception may come from a call that the
                // stop ended, not from the server: it is left out.
                if (m_engine->hasUncaughtException() && !stopRequested()) {
                    addException(result, m_engine);
                    // Without a host the global main window is used; if it is no window interface
                    // the cast gives null and no project is flagged.
                    QzibMainWindowInterface* window =
                        host ? host->window() : dynamic_cast<QzibMainWindowInterface*>(g_pMainWindow.load());
                    if (QzibProjectInterface* project = window ? window->runProject() : nullptr)
                        project->setErrorOccurred();
                }
                // Cleared even when the exception went unreported, so the next evaluation on the
                // shared engine starts without it.
                m_engine->clearExceptions();
            }
        }
    }
    // A stopped script's sessions are closed and its channels disconnected
    // on the stop's thread: the test case ends when they are, so that what
    // runs next finds them so.
    if (stopRequested() && m_host)
        m_host->waitForStops();
    // Logged on every path and after any wait for stops, so this line appears only once the stop's
    // closing work is done.
    addLog(QStringLiteral("Script testcase finished."), -1);
}
