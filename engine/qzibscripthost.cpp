#include "qzibscripthost.h"

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QEvent>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QMutexLocker>
#include <QtCore/QSettings>
#include <QtCore/QTextStream>
#include <QtCore/QThread>

#include <memory>
#include <mutex>
#include <QtScript/QScriptEngine>
#include <QtScriptTools/QScriptEngineDebugger>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QAction>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QMainWindow>

#include "qzibmainwindowinterface.h"
#include "qziboutputwidget.h"
#include "qzibprojectinterface.h"
#include "qzibprojectpaths.h"
#include "qzibscriptglobals.h"
#include "qzibtestrun.h"
#include "kxservicesupport.h"

namespace {
QAtomicPointer<QzibScriptHost> g_currentHost{nullptr};
// The host whose guard this thread holds (its outermost evaluation).
thread_local QzibScriptHost* t_heldHost = nullptr;
} // namespace

struct QzibScriptHost::Wait {
    QzibScriptHost* host;
    QObject* context;
    int levels;
};

struct QzibScriptHost::HookJob {
    const std::function<void()>* work;
    bool done = false;
};

// The evaluating thread's end of an abort that another thread asks for: an
// event, delivered by the engine's turns of events while the script runs or
// by the loop of a wait, and so made where the engine is used.
class QzibScriptHost::AbortTarget : public QObject {
public:
    explicit AbortTarget(QzibScriptHost* host) : m_host(host) {}
    static QEvent::Type eventType()
    {
        static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    bool event(QEvent* e) override
    {
        if (e->type() != eventType())
            return QObject::event(e);
        QScriptEngine* engine = m_host->m_engine;
        if (engine && engine->isEvaluating())
            engine->abortEvaluation();
        return true;
    }

private:
    QzibScriptHost* m_host;
};

QzibScriptHost::QzibScriptHost(QzibMainWindowInterface* window, QObject* parent) : QObject(parent), m_window(window)
{
    g_currentHost.storeRelease(this);
    KxScriptWaitHandlers handlers;
    handlers.owner = &QzibScriptHost::threadOwner;
    handlers.begin = &QzibScriptHost::beginThreadWait;
    handlers.end = &QzibScriptHost::endThreadWait;
    handlers.ended = &QzibScriptHost::waitsEnded;
    handlers.cut = &QzibScriptHost::waitCut;
    handlers.evaluation = &QzibScriptHost::evaluationOf;
    KxService_setScriptWaitHandlers(handlers);
}

QzibScriptHost::~QzibScriptHost()
{
    deleteScriptEngine();
    // The last engine's objects (channels that disconnect among them) are
    // gone, and what the last stops close on their servers is closed, before
    // the program goes on to its end.
    waitForEngineEnd();
    KxService_waitForStopThread();
    g_currentHost.testAndSetOrdered(this, nullptr);
}

QzibScriptHost* QzibScriptHost::current()
{
    return g_currentHost.loadAcquire();
}

QzibScriptHost* QzibScriptHost::hostOf(QScriptEngine* engine)
{
    return engine ? qobject_cast<QzibScriptHost*>(engine->parent()) : nullptr;
}

// ---- building and destroying the engine ----

void QzibScriptHost::initScriptEngine(DebuggerUse use)
{
    waitForEngineEnd();
    m_endWaits.storeRelease(0);
    m_engine = new QScriptEngine(this);
    // The engine's turn of events comes every 100 ms of the script's work:
    // it keeps the evaluating thread's timers and queued signals moving, and
    // a stop from another thread is made at the next one (AbortTarget), so
    // that a script runs on for that long at most after the stop.
    m_engine->setProcessEventsInterval(100);
    if (use == WithDebugger)
        createDebugger();
    m_debuggerAttached = false;
    {
        QMutexLocker lock(&m_includedMutex);
        m_includedFiles.clear();
    }
    if (QzibOutputWidget* pane = use == WithDebugger && m_window ? m_window->outputWidget() : nullptr)
        pane->clear();
    kxDefineGlobalFunctions(m_engine, this);
    for (const KxScriptRegistration& row : typeRegistrations()) {
        if (row.registerType)
            row.registerType(m_engine);
    }
    if (void (*enumerations)(QScriptEngine*) = enumerationRegistration())
        enumerations(m_engine);
    for (const KxArrayScriptClassRegistration& row : arrayRegistrations()) {
        if (row.createScriptClass)
            m_arrayScriptClasses.append(row.createScriptClass(m_engine));
    }
}

void QzibScriptHost::createDebugger()
{
    m_debugger = new QScriptEngineDebugger(this);
    m_debugger->setAutoShowStandardWindow(true);
    m_debugger->standardWindow()->setWindowTitle(QStringLiteral("PLX Script Debugger"));
    placeDebuggerWindow();
}

void QzibScriptHost::deleteScriptEngine()
{
    if (!m_engine && !m_debugger)
        return;
    if (m_engine) {
        if (m_evaluatingThread.loadAcquire() == QThread::currentThread()) {
            // An evaluation of this very thread is still on the stack (the
            // window closed during an editor run): end it, and delete when
            // the outermost evaluation returns.
            const quint64 number = m_evaluationNumber.loadAcquire();
            m_endWaits.storeRelease(1);
            m_engine->abortEvaluation();
            KxService_endScriptWaits(this, number);
            m_deleteWhenIdle = true;
            return;
        }
        // Another thread evaluates: abort it and wait until its outermost
        // evaluation returned. A script that waits has let go of the guard
        // but is still on its thread's stack: its wait ends first.
        for (;;) {
            if (m_evaluationGuard.tryLock(20)) {
                if (m_evaluationDepth == 0)
                    break;
                m_evaluationGuard.unlock();
            }
            const quint64 number = m_evaluationNumber.loadAcquire();
            m_endWaits.storeRelease(1);
            abortEvaluationSoon();
            KxService_endScriptWaits(this, number);
        }
        // The forwarding server's hooks belong to this engine.
        if (QzibHookServerInterface* server = m_window ? m_window->forwardingServer() : nullptr)
            server->clearAllHooks();
    } else {
        m_evaluationGuard.lock();
    }
    if (m_debugger) {
        keepDebuggerWindowPlace();
        m_debugger->detach();
        m_debuggerAttached = false;
        delete m_debugger;
        m_debugger = nullptr;
    }
    qDeleteAll(m_arrayScriptClasses);
    m_arrayScriptClasses.clear();
    if (m_engine)
        endEngine(m_engine);
    m_engine = nullptr;
    m_deleteWhenIdle = false;
    m_endWaits.storeRelease(0);
    m_evaluationGuard.unlock();
}

void QzibScriptHost::endEngine(QScriptEngine* engine)
{
    waitForEngineEnd();
    // Ours alone from here: the hooks, the debugger and the array classes
    // let go of their values above, under the guard, and the host no longer
    // hands the engine out. Its objects' own ends (a channel that
    // disconnects) run on that thread too.
    engine->setParent(nullptr);
    m_engineEnd = QThread::create([engine] {
        KxService_pausePoint("QzibScriptHost::endEngine");
        delete engine;
    });
    m_engineEnd->setObjectName(QStringLiteral("kx engine end"));
    engine->moveToThread(m_engineEnd);
    m_engineEnd->start();
}

void QzibScriptHost::waitForEngineEnd()
{
    if (!m_engineEnd)
        return;
    KxService_pausePoint("QzibScriptHost::waitForEngineEnd");
    m_engineEnd->wait();
    delete m_engineEnd;
    m_engineEnd = nullptr;
}

bool QzibScriptHost::includedBefore(const QString& cleanedPath)
{
    QMutexLocker lock(&m_includedMutex);
    if (m_includedFiles.contains(cleanedPath))
        return true;
    m_includedFiles.insert(cleanedPath);
    return false;
}

QSet<QString> QzibScriptHost::includedFiles() const
{
    QMutexLocker lock(&m_includedMutex);
    return m_includedFiles;
}

// ---- the evaluation guard ----

void QzibScriptHost::lockEvaluation()
{
    m_evaluationGuard.lock();
    enterEvaluation();
}

void QzibScriptHost::enterEvaluation()
{
    if (m_evaluationDepth++ == 0) {
        // Events posted to this thread are delivered only by its dispatcher:
        // a thread of the stack's that runs a hook gets its own here, once.
        if (!QAbstractEventDispatcher::instance()) {
            QEventLoop makesTheDispatcher;
        }
        auto* target = new AbortTarget(this);
        // A stop ends the evaluation it finds, not the next one (the unit's
        // clean-up script after a stop). Under the stops' lock, as a stop
        // marks the evaluation it finds: either the stop finds this one
        // and its mark stays, or the stop came before, and what it asked
        // before its mark (a test case's stop request, which the test case
        // looks at next) is seen here. Without the lock the mark could be
        // lost on a processor that lets this clear overtake that look.
        std::lock_guard<std::mutex> lock(m_stopsMutex);
        m_stopEvaluation.storeRelease(0);
        m_evaluationNumber.storeRelease(++m_evaluationsBegun);
        m_evaluatingThread.storeRelease(QThread::currentThread());
        m_abortTarget = target;
        m_previousThreadHost = t_heldHost;
        t_heldHost = this;
    }
}

void QzibScriptHost::unlockEvaluation()
{
    const bool outermost = --m_evaluationDepth == 0;
    if (outermost) {
        AbortTarget* target;
        {
            std::lock_guard<std::mutex> lock(m_stopsMutex);
            target = m_abortTarget;
            m_abortTarget = nullptr;
        }
        // With the aborts still posted to it: they were this evaluation's.
        delete target;
        m_evaluationNumber.storeRelease(0);
        m_evaluatingThread.storeRelease(nullptr);
        t_heldHost = m_previousThreadHost;
        m_previousThreadHost = nullptr;
    }
    const bool deleteNow = outermost && m_deleteWhenIdle && QThread::currentThread() == thread();
    m_evaluationGuard.unlock();
    if (outermost)
        m_waitChanged.wakeAll();
    if (deleteNow)
        deleteScriptEngine();
}

// ---- waits of a script ----

void* QzibScriptHost::beginThreadWait()
{
    QzibScriptHost* host = t_heldHost;
    return host ? host->beginWait() : nullptr;
}

void QzibScriptHost::endThreadWait(void* token)
{
    Wait* wait = static_cast<Wait*>(token);
    wait->host->endWait(wait);
}

void* QzibScriptHost::threadOwner()
{
    return t_heldHost;
}

bool QzibScriptHost::waitsEnded(void* owner)
{
    auto* host = static_cast<QzibScriptHost*>(owner);
    return host->m_endWaits.loadAcquire() != 0 || host->m_stopEvaluation.loadAcquire() != 0;
}

quint64 QzibScriptHost::evaluationOf(void* owner)
{
    return static_cast<QzibScriptHost*>(owner)->m_evaluationNumber.loadAcquire();
}

void QzibScriptHost::waitCut(void* owner)
{
    // The abort of the stop may have come while the evaluation was only
    // starting, when the engine drops it; made here, on the evaluating
    // thread itself, it holds.
    auto* host = static_cast<QzibScriptHost*>(owner);
    if (host->m_evaluatingThread.loadAcquire() == QThread::currentThread() && host->m_engine &&
        host->m_engine->isEvaluating())
        host->m_engine->abortEvaluation();
}

QzibScriptHost::Wait* QzibScriptHost::beginWait()
{
    QMutexLocker lock(&m_waitMutex);
    // A hook that waits inside a wait: the queued hooks keep running on this
    // thread's inner loop, with the guard held by the hook.
    if (m_waitContext)
        return nullptr;
    Wait* wait = new Wait{this, new QObject, m_evaluationDepth};
    m_waitContext = wait->context;
    for (int i = 0; i < wait->levels; ++i)
        m_evaluationGuard.unlock();
    lock.unlock();
    m_waitChanged.wakeAll();
    return wait;
}

void QzibScriptHost::endWait(Wait* wait)
{
    for (int i = 0; i < wait->levels; ++i)
        m_evaluationGuard.lock();
    {
        QMutexLocker lock(&m_waitMutex);
        m_waitContext = nullptr;
    }
    // Hooks queued since the wait's last turn: no later turn comes.
    runQueuedHooks();
    delete wait->context;
    delete wait;
}

void QzibScriptHost::runQueuedHooks()
{
    for (;;) {
        HookJob* job;
        {
            QMutexLocker lock(&m_waitMutex);
            if (m_hookJobs.isEmpty())
                return;
            job = m_hookJobs.takeFirst();
        }
        {
            EvaluationScope scope(this);
            (*job->work)();
        }
        {
            QMutexLocker lock(&m_waitMutex);
            job->done = true;
        }
        m_waitChanged.wakeAll();
    }
}

void QzibScriptHost::runUnderGuard(const std::function<void()>& work)
{
    if (m_evaluatingThread.loadAcquire() == QThread::currentThread()) {
        // This thread's own script, also while it waits: nested use.
        EvaluationScope scope(this);
        work();
        return;
    }
    QMutexLocker lock(&m_waitMutex);
    // Counts this thread among the guard's waiters once, until it leaves.
    struct Waiting {
        QAtomicInteger<int>* count = nullptr;
        void enter(QAtomicInteger<int>& c)
        {
            if (!count) {
                count = &c;
                count->ref();
            }
        }
        void leave()
        {
            if (count) {
                count->deref();
                count = nullptr;
            }
        }
        ~Waiting() { leave(); }
    } waiting;
    for (;;) {
        if (m_waitContext) {
            waiting.enter(m_guardWaiters);
            HookJob job{&work};
            m_hookJobs.append(&job);
            QMetaObject::invokeMethod(
                m_waitContext, [this] { runQueuedHooks(); }, Qt::QueuedConnection);
            while (!job.done)
                m_waitChanged.wait(&m_waitMutex);
            return;
        }
        // Taken only while no script waits (checked under the wait mutex,
        // which a wait takes before it lets go of the guard).
        if (m_evaluationGuard.tryLock())
            break;
        waiting.enter(m_guardWaiters);
        m_waitChanged.wait(&m_waitMutex, 20);
    }
    waiting.leave();
    lock.unlock();
    enterEvaluation();
    work();
    unlockEvaluation();
}

QzibScriptHost::EvaluationScope::EvaluationScope(QzibScriptHost* host) : m_host(host)
{
    if (m_host)
        m_host->lockEvaluation();
}

QzibScriptHost::EvaluationScope::~EvaluationScope()
{
    if (m_host)
        m_host->unlockEvaluation();
}

bool QzibScriptHost::callHook(const QScriptValue& function, const QScriptValueList& arguments, QScriptValue* result)
{
    bool called = false;
    runUnderGuard([&] {
        if (!m_engine || function.engine() != m_engine || !function.isFunction())
            return;
        const QScriptValue value = QScriptValue(function).call(QScriptValue(), arguments);
        if (result)
            *result = value;
        called = true;
    });
    return called;
}

// ---- stopping ----

void QzibScriptHost::sltStopRun()
{
    stop(true);
}

void QzibScriptHost::sltStopCurrentUnit()
{
    stop(false);
}

void QzibScriptHost::stop(bool wholeRun)
{
    // A test case that sees its stop requested waits until the stop has
    // handed its work on (waitForStops).
    {
        std::lock_guard<std::mutex> lock(m_stopsMutex);
        ++m_stopsUnderWay;
    }
    // A script that calls "stopTest" or "stopCurrentUnit" stops itself, on
    // the thread that evaluates it; any other stop is the user's.
    const bool byUser = m_evaluatingThread.loadAcquire() != QThread::currentThread();
    m_stop.storeRelease(1);
    if (QzibProjectInterface* project = m_window ? m_window->runProject() : nullptr) {
        const QzibTestRun::StopOrigin origin = byUser ? QzibTestRun::ByUser : QzibTestRun::ByScript;
        if (wholeRun)
            QzibTestRun::stopRun(*project, origin);
        else
            QzibTestRun::stopCurrentUnit(*project, origin);
    }
    // The debugger's widgets live on the GUI thread.
    if (QThread::currentThread() == thread())
        continueAndHideDebugger();
    else
        QMetaObject::invokeMethod(
            this, [this] { continueAndHideDebugger(); }, Qt::QueuedConnection);
    // The evaluation now running ends at its next step; a wait or call of it
    // on a server, which no step ends, ends here. Its number names what the
    // stop closes: the sessions and channels it opened. Marked under the
    // stops' lock, after the stop request above (enterEvaluation).
    quint64 number;
    {
        std::lock_guard<std::mutex> lock(m_stopsMutex);
        number = m_evaluationNumber.loadAcquire();
        m_stopEvaluation.storeRelease(1);
    }
    abortEvaluationSoon();
    KxService_endScriptWaits(this, number);
    {
        std::lock_guard<std::mutex> lock(m_stopsMutex);
        --m_stopsUnderWay;
    }
    m_stopsHanded.notify_all();
}

void QzibScriptHost::abortEvaluationSoon()
{
    if (m_evaluatingThread.loadAcquire() == QThread::currentThread()) {
        if (m_engine && m_engine->isEvaluating())
            m_engine->abortEvaluation();
        return;
    }
    KxService_pausePoint("QzibScriptHost::abortEvaluationSoon");
    std::lock_guard<std::mutex> lock(m_stopsMutex);
    if (m_abortTarget)
        QCoreApplication::postEvent(m_abortTarget, new QEvent(AbortTarget::eventType()));
}

void QzibScriptHost::waitForStops()
{
    {
        std::unique_lock<std::mutex> lock(m_stopsMutex);
        m_stopsHanded.wait(lock, [this] { return m_stopsUnderWay == 0; });
    }
    KxService_waitForStopThread();
}

void QzibScriptHost::continueAndHideDebugger()
{
    if (!m_debugger || !m_debuggerAttached)
        return;
    m_debugger->action(QScriptEngineDebugger::ContinueAction)->trigger();
    if (m_debugger->standardWindow()->isVisible())
        m_debugger->standardWindow()->hide();
}

// ---- run actions ----

void QzibScriptHost::projectRun(bool toFirstError)
{
    QzibProjectInterface* project = m_window ? m_window->runProject() : nullptr;
    if (!project)
        return;
    m_window->setRunState(toFirstError ? QzibMainWindowInterface::RunToFirstError : QzibMainWindowInterface::DebugRun);
    if (!m_engine)
        initScriptEngine();
    if (toFirstError)
        QzibTestRun::startRunToError(*project);
    else
        QzibTestRun::startTest(*project);
    deleteScriptEngine();
    m_window->setRunState(QzibMainWindowInterface::Idle);
}

void QzibScriptHost::sltStartDebugRun()
{
    projectRun(false);
}

void QzibScriptHost::sltRunToFirstError()
{
    projectRun(true);
}

void QzibScriptHost::writeUncaughtException(const QScriptValue& exception)
{
    QzibOutputWidget* pane = m_window ? m_window->outputWidget() : nullptr;
    if (!pane)
        return;
    pane->addLog(exception.toString(), 2);
    if (m_engine) {
        for (const QString& line : m_engine->uncaughtExceptionBacktrace())
            pane->addLog(QStringLiteral("Backtrace: %1").arg(line), 2);
    }
}

QScriptValue QzibScriptHost::evaluate(const QString& program, const QString& fileName)
{
    // The stop's mark of this evaluation (under the stops' lock, which the
    // evaluation's start took) stays until the next outermost one begins.
    if (m_stopEvaluation.loadAcquire() != 0 || m_endWaits.loadAcquire() != 0)
        return QScriptValue();
    // A stop from here on, from another thread, posts its abort to this one
    // (abortEvaluationSoon), and the engine makes it at its first turn of
    // events (every 100 ms), with the script running: an abort made before
    // the script's first step, which the engine clears as it begins, would
    // be lost.
    KxService_pausePoint("QzibScriptHost::evaluate");
    return m_engine->evaluate(program, fileName, 1);
}

bool QzibScriptHost::evaluateOnGui(const QString& program, const QString& fileName, bool report)
{
    EvaluationScope scope(this);
    if (!m_engine)
        return true;
    const QScriptValue result = evaluate(program, fileName);
    if (!m_engine->hasUncaughtException())
        return true;
    if (report)
        writeUncaughtException(result);
    m_engine->clearExceptions();
    return false;
}

bool QzibScriptHost::evaluateFramingScript(QzibTestCaseNodeInterface* entry, int progress, bool report)
{
    QzibProjectInterface* project = m_window->runProject();
    if (!entry || !project)
        return true;
    const QDir dir = project->projectDir();
    const QDir base = dir.exists(QStringLiteral("maintree")) ? QDir(dir.filePath(QStringLiteral("maintree"))) : dir;
    const QString fileName = entry->runProperty(QStringLiteral("FileName")).toString();
    QString path;
    if (!QzibProjectPaths::resolveScript(dir, base, fileName, &path)) {
        // Nothing outside the project is read; the run reports it as an error.
        if (report) {
            if (QzibOutputWidget* pane = m_window->outputWidget())
                pane->addLog(tr("The script path \"%1\" leads outside the project's maintree folder; nothing was read.")
                                 .arg(fileName),
                             2);
        }
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return true;
    const QString program = QTextStream(&file).readAll();
    m_window->showStatusMessage(tr("Evaluating ") + entry->runName(), 0);
    m_window->setProgressValue(progress);
    return evaluateOnGui(program, path, report);
}

void QzibScriptHost::sltStartCurrent()
{
    if (!m_window)
        return;
    if (m_window->guiState() == QzibMainWindowInterface::ClientTest) {
        sltActivateCurrent();
        return;
    }
    m_window->setProgressRange(0, 3);
    QzibScriptEditorInterface* editor = m_window->currentEditor();
    if (!editor)
        return;
    m_stop.storeRelease(0);
    bool error = false;
    if (!m_engine)
        initScriptEngine();
    const QString text = editor->editorText();
    m_window->setRunState(QzibMainWindowInterface::CurrentScript);

    QzibTestCaseNodeInterface* node = editor->editorTestCaseNode();
    QzibConformanceUnitInterface* unit = editor->editorConformanceUnit();
    if (node && unit && node != unit->runInitTestCase())
        error = !evaluateFramingScript(unit->runInitTestCase(), 0, true);
    if (!error && !stopFlag()) {
        m_window->showStatusMessage(tr("Evaluating ") + editor->editorFileName(), 0);
        m_window->setProgressValue(1);
        error = !evaluateOnGui(text, editor->editorFileName(), true);
    }
    if (node && unit && node != unit->runCleanupTestCase() && !error)
        evaluateFramingScript(unit->runCleanupTestCase(), 2, true);

    m_window->setRunState(QzibMainWindowInterface::Idle);
    deleteScriptEngine();
    m_window->showStatusMessage(tr("Ready"), 1000);
    m_window->setProgressValue(0);
}

void QzibScriptHost::sltStartCurrentDebug()
{
    if (!m_window)
        return;
    m_window->setProgressRange(0, 3);
    QzibScriptEditorInterface* editor = m_window->currentEditor();
    if (!editor)
        return;
    m_stop.storeRelease(0);
    if (!m_engine)
        initScriptEngine();
    if (!m_debugger)
        createDebugger();
    const QString text = editor->editorText();
    m_window->setRunState(QzibMainWindowInterface::CurrentScriptDebug);
    // The debugger puts a "print" of its own in place of ours while it is
    // attached, which would keep the script's lines out of the output pane;
    // ours goes back, and the debugger restores it again when it detaches.
    const QScriptValue print = m_engine->globalObject().property(QStringLiteral("print"));
    m_debugger->attachTo(m_engine);
    m_engine->globalObject().setProperty(QStringLiteral("print"), print);
    m_debuggerAttached = true;

    QzibTestCaseNodeInterface* node = editor->editorTestCaseNode();
    QzibConformanceUnitInterface* unit = editor->editorConformanceUnit();
    if (node && unit && node != unit->runInitTestCase())
        evaluateFramingScript(unit->runInitTestCase(), 0, false);
    if (!stopFlag() && m_engine) {
        m_window->showStatusMessage(tr("Evaluating ") + editor->editorFileName(), 0);
        m_window->setProgressValue(1);
        m_debugger->action(QScriptEngineDebugger::InterruptAction)->trigger();
        evaluateOnGui(text, editor->editorFileName(), false);
        if (m_debugger && m_debugger->standardWindow()->isVisible())
            m_debugger->standardWindow()->hide();
    }
    if (node && unit && node != unit->runCleanupTestCase())
        evaluateFramingScript(unit->runCleanupTestCase(), 2, false);

    if (m_debugger) {
        m_debugger->detach();
        m_debuggerAttached = false;
    }
    m_window->setRunState(QzibMainWindowInterface::Idle);
    deleteScriptEngine();
    m_window->showStatusMessage(tr("Ready"), 1000);
    m_window->setProgressValue(0);
}

void QzibScriptHost::sltActivateCurrent()
{
    QzibScriptEditorInterface* editor = m_window ? m_window->currentEditor() : nullptr;
    if (!editor)
        return;
    if (!m_engine)
        initScriptEngine();
    m_window->showStatusMessage(tr("Evaluating ") + editor->editorFileName(), 0);
    m_window->setProgressValue(1);
    evaluateOnGui(editor->editorText(), editor->editorFileName(), true);
    // The script has done its work (its hooks stay with the engine): the
    // status bar does not go on claiming that it runs.
    m_window->showStatusMessage(tr("Ready"), 1000);
    m_window->setProgressValue(0);
}

// ---- the debugger's window ----

namespace {
const char kDebuggerGeometry[] = "Debugger/windowGeometry";
const char kDebuggerState[] = "Debugger/windowState";

std::unique_ptr<QSettings> userSettings()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QCoreApplication::organizationName(),
                                       QCoreApplication::applicationName());
}
} // namespace

void QzibScriptHost::placeDebuggerWindow()
{
    QMainWindow* window = m_debugger->standardWindow();
    const auto settings = userSettings();
    const QByteArray geometry = settings->value(QLatin1String(kDebuggerGeometry)).toByteArray();
    const QByteArray state = settings->value(QLatin1String(kDebuggerState)).toByteArray();
    if (!geometry.isEmpty() && window->restoreGeometry(geometry)) {
        if (!state.isEmpty())
            window->restoreState(state);
        return;
    }
    // First use: most of the screen, and the code pane most of the width;
    // the panes on either side get a sixth of it each.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        window->resize(available.width() * 9 / 10, available.height() * 9 / 10);
    }
    QList<QDockWidget*> side;
    QList<int> widths;
    for (QDockWidget* dock : window->findChildren<QDockWidget*>()) {
        const Qt::DockWidgetArea area = window->dockWidgetArea(dock);
        if (area == Qt::LeftDockWidgetArea || area == Qt::RightDockWidgetArea) {
            side.append(dock);
            widths.append(window->width() / 6);
        }
    }
    window->resizeDocks(side, widths, Qt::Horizontal);
}

void QzibScriptHost::keepDebuggerWindowPlace()
{
    QMainWindow* window = m_debugger->standardWindow();
    const auto settings = userSettings();
    settings->setValue(QLatin1String(kDebuggerGeometry), window->saveGeometry());
    settings->setValue(QLatin1String(kDebuggerState), window->saveState());
}
