// Test cases: one definition entry executed on a thread of its own, passing
// every report of the entry to its result node. QzibScriptTestCase evaluates
// the entry's script on the host's engine; QzibStandardTestCase only logs the
// name it is given.
#pragma once

#include <QtCore/QAtomicInteger>
#include <QtCore/QThread>
#include <QtScript/QScriptValue>

class QScriptContext;
class QScriptEngine;
class QzibResultNode;
class QzibScriptHost;
class QzibTestCaseNodeInterface;

class QzibAbstractTestCase : public QThread {
    Q_OBJECT
public:
    enum ContinueOption { Continue, Stop };
    Q_ENUM(ContinueOption)

    QzibAbstractTestCase(QzibTestCaseNodeInterface* testCaseNode, QzibResultNode* resultNode,
                         QObject* parent = nullptr);

    // "QzibStandardTestCase" or "QzibScriptTestCase" (compared exactly); any
    // other name, a name with "::" included, gives null.
    static QzibAbstractTestCase* CreateInstance(const QString& className, QzibTestCaseNodeInterface* testCaseNode,
                                                QzibResultNode* resultNode, QObject* parent = nullptr);

    void run() override = 0;
    // Starts the thread with the caller's priority; sets running and clears
    // stop requested. (QThread::start is not virtual, hence the hiding.)
    virtual void start();
    // Sets stop requested; a running script is stopped through the engine's
    // abort instead.
    virtual void requestStop();
    // Forwards to the result node's setType. Any thread.
    virtual void setResultType(int type);
    virtual void addLog(const QString& message, qint32 statusCode);
    virtual void addWarning(const QString& message, QScriptContext* context, qint32 statusCode);
    virtual void addException(const QScriptValue& exception, QScriptEngine* engine);
    virtual void addError(const QString& message, QScriptContext* context, qint32 statusCode);
    virtual void addSkipped(const QString& message, qint32 statusCode);
    virtual void notImplemented(const QString& message, qint32 statusCode);
    virtual void addNotSupported(const QString& message, qint32 statusCode);

    bool isStarted() const { return m_running.loadAcquire() != 0; }
    bool stopRequested() const { return m_stopRequested.loadAcquire() != 0; }
    QzibTestCaseNodeInterface* testCaseNode() const { return m_testCaseNode; }
    QzibResultNode* resultNode() const { return m_resultNode; }

signals:
    // Declared for scripts of the definitions; the system emits neither.
    void error(const QString& sMessage, QzibAbstractTestCase::ContinueOption option);
    void error(const QString& sMessage);

private:
    QAtomicInteger<int> m_running{0};
    QAtomicInteger<int> m_stopRequested{0};
    QzibTestCaseNodeInterface* m_testCaseNode;
    QzibResultNode* m_resultNode;
};

class QzibStandardTestCase : public QzibAbstractTestCase {
    Q_OBJECT
public:
    using QzibAbstractTestCase::QzibAbstractTestCase;
    void run() override;
};

class QzibScriptTestCase : public QzibAbstractTestCase {
    Q_OBJECT
public:
    using QzibAbstractTestCase::QzibAbstractTestCase;
    void run() override;

    // The host's engine; set by the run loop (GUI thread) before the start.
    void setEngine(QScriptEngine* engine);
    QScriptEngine* engine() const { return m_engine; }

private:
    QScriptEngine* m_engine = nullptr;
    // The engine's host, looked up while the engine surely exists; the run
    // checks under the host's guard that the engine still does.
    QzibScriptHost* m_host = nullptr;
};
