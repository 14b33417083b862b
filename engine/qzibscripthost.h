// The script host: the one script engine of the program with its debugger,
// the sixteen global functions and the registration of every script type,
// and the run and stop slots that start and stop scripts on it. The main
// window owns one host and forwards its actions to these slots.
//
// The engine exists only around a run: every run action builds it when it is
// missing and (all but sltActivateCurrent) destroys it when it ends.
//
// Threads: the engine is built on the GUI thread and used by one thread at a
// time. When it ends it is freed on a thread of its own: a script that built
// millions of objects leaves a heap that takes a second and more to free,
// which neither the run's end nor the window waits for; the next engine is
// built once the last one is gone, so that two never live at once. Every
// outermost evaluation (test case, editor run, hook call) holds the
// evaluation guard (EvaluationScope); deleteScriptEngine aborts an
// evaluation running on another thread and waits for it.
//
// A script that waits ("wait", a session's answer, a channel's connect)
// releases the guard fully and takes it back before it goes on. Hooks that
// come meanwhile are queued to the waiting thread and run there from its
// wait loop, under the guard: only the thread whose stack holds the script
// ever enters the engine while the script sits in a native call.
//
// A stop ends the evaluation that runs when it comes: the engine's abort
// ends it at its next step, and its waits and blocking calls on a server,
// which no step ends, end at once (KxService_endScriptWaits); the script
// then ends when the native call returns. The engine is only ever touched by
// the thread that evaluates: an abort builds its exception on the engine's
// heap, which a script running meanwhile on another thread would corrupt. So
// a stop (or the engine's end) from another thread posts the abort to the
// evaluating thread, which makes it at its next turn of events: the engine's
// own every 100 ms while a script runs, at once in a wait. The stop's
// blocking part, closing the sessions the evaluation left open and
// disconnecting its channels, runs on the services' stop thread, never on the
// thread that stops.
#pragma once

#include <QtCore/QAtomicInteger>
#include <QtCore/QList>
#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QWaitCondition>
#include <QtScript/QScriptValue>

#include <condition_variable>
#include <functional>
#include <mutex>

class QScriptEngine;
class QScriptEngineDebugger;
class QThread;
class QzibMainWindowInterface;
class QzibConformanceUnitInterface;
class QzibTestCaseNodeInterface;

// One row of the host's ordered registration table: the global that the
// registration defines and its function, null until the type exists.
struct KxScriptRegistration {
    const char* globalName;
    void (*registerType)(QScriptEngine* engine);
};

// One row of the array script classes: the global constructor and the
// factory of the script class (owned by the host, deleted before the engine),
// null until the array type exists.
struct KxArrayScriptClassRegistration {
    const char* globalName;
    QObject* (*createScriptClass)(QScriptEngine* engine);
};

class QzibScriptHost : public QObject {
    Q_OBJECT
public:
    explicit QzibScriptHost(QzibMainWindowInterface* window, QObject* parent = nullptr);
    ~QzibScriptHost() override;

    // Builds engine, debugger, globals and registrations; callers call it
    // only while there is no engine. An engine for a run clears the output
    // pane. WithoutDebugger leaves debugger() null and the pane as it is (an
    // engine only looked at, never run in the debugger: the debugger's
    // window costs more to build than the engine, and the pane may still
    // show the last run).
    enum DebuggerUse { WithDebugger, WithoutDebugger };
    void initScriptEngine(DebuggerUse use = WithDebugger);
    // Tears everything down; nothing without an engine. The engine itself
    // goes on a thread of its own: it is gone when waitForEngineEnd returns.
    // Whoever keeps a value of the engine lets go of it under the evaluation
    // guard before (as the forwarding server's hooks do): nothing touches
    // the engine while it is freed.
    void deleteScriptEngine();
    // Waits until the engine that deleteScriptEngine handed on is freed.
    void waitForEngineEnd();

    QScriptEngine* engine() const { return m_engine; }
    QScriptEngineDebugger* debugger() const { return m_debugger; }
    const QList<QObject*>& arrayScriptClasses() const { return m_arrayScriptClasses; }
    QzibMainWindowInterface* window() const { return m_window; }

    // The main window's stop flag: set by the stop slots, cleared when an
    // editor run starts.
    bool stopFlag() const { return m_stop.loadAcquire() != 0; }

    // The once-per-engine memory of "include" (server-test mode): true when
    // the cleaned path was recorded before, else records it.
    bool includedBefore(const QString& cleanedPath);
    QSet<QString> includedFiles() const;

    // The hook functions of the forwarding server run through here: under
    // the evaluation guard (runUnderGuard); without an engine, or for
    // a function of an engine destroyed since, nothing happens (false).
    bool callHook(const QScriptValue& function, const QScriptValueList& arguments, QScriptValue* result = nullptr);
    // Runs `work` under the evaluation guard: on the calling thread, or,
    // while a script waits, on the waiting thread from its wait loop; returns
    // when it ran. For everything that touches script values of the engine.
    void runUnderGuard(const std::function<void()>& work);
    // Evaluates `program` for the outermost evaluation whose guard this
    // thread holds (EvaluationScope), as QScriptEngine::evaluate does. A stop
    // that ended this evaluation before its script began keeps the script
    // from running (an invalid value is returned, no exception is left); one
    // that lands while the engine only begins to evaluate, when the engine
    // drops an abort, ends the script at its first turn of events.
    QScriptValue evaluate(const QString& program, const QString& fileName);
    // How many threads wait in runUnderGuard now, for their turn: whoever
    // holds the guard can see that work of another thread waits behind it.
    int guardWaiters() const { return m_guardWaiters.loadAcquire(); }

    // The registration tables, in the order in which the engine is built.
    static const QList<KxScriptRegistration>& typeRegistrations();
    static void (*enumerationRegistration())(QScriptEngine*);
    static const QList<KxArrayScriptClassRegistration>& arrayRegistrations();

    // Held by every outermost evaluation on the host's engine. Nested use on
    // the same thread is allowed.
    class EvaluationScope {
    public:
        explicit EvaluationScope(QzibScriptHost* host);
        ~EvaluationScope();
        EvaluationScope(const EvaluationScope&) = delete;
        EvaluationScope& operator=(const EvaluationScope&) = delete;

    private:
        QzibScriptHost* m_host;
    };
    // The host of an engine the host built (its Qt parent), or null.
    static QzibScriptHost* hostOf(QScriptEngine* engine);
    // The host made last and not yet destroyed (the main window's): the run
    // loops of the project reach the engine, status and progress through it.
    static QzibScriptHost* current();

public slots:
    void sltStartDebugRun();
    void sltRunToFirstError();
    void sltStartCurrent();
    void sltStartCurrentDebug();
    void sltActivateCurrent();
    // Any thread (the script functions "stopTest" and "stopCurrentUnit" call
    // them on the evaluating thread): flags, the abort and the end of the
    // evaluation's waits act at once, the debugger's Continue and hiding its
    // window are done on the GUI thread. A stop from another thread than the
    // evaluating one is the user's: the stopped test case says so.
    void sltStopRun();
    void sltStopCurrentUnit();

public:
    // Waits until every stop under way has handed its blocking part on, and
    // the stop thread has done it (the stopped script's sessions closed, its
    // channels disconnected). For the stopped test case's thread, before
    // what runs next; never the GUI thread.
    void waitForStops();

private:
    void stop(bool wholeRun);
    // Frees the engine on a thread of its own (waitForEngineEnd).
    void endEngine(QScriptEngine* engine);
    void createDebugger();
    void continueAndHideDebugger();
    // The debugger's window at its remembered place and size (per-user
    // settings), or at a useful first size; and remembering it.
    void placeDebuggerWindow();
    void keepDebuggerWindowPlace();
    void projectRun(bool toFirstError);
    // Evaluates on the GUI thread under the guard; false when an uncaught
    // exception was left (also written to the output pane when report is
    // set). Without an engine nothing is evaluated (true).
    bool evaluateOnGui(const QString& program, const QString& fileName, bool report);
    // Initialise or clean-up script of a unit; nothing when the entry or its
    // file is missing.
    bool evaluateFramingScript(QzibTestCaseNodeInterface* entry, int progress, bool report);
    void writeUncaughtException(const QScriptValue& exception);
    void lockEvaluation();
    void unlockEvaluation();
    // Any thread: the outermost evaluation now running ends at its next step.
    // On the evaluating thread the abort is made here; from any other it is
    // posted to that thread (AbortTarget). Nothing without an evaluation.
    void abortEvaluationSoon();
    class AbortTarget;
    // The guard taken by tryLock: the bookkeeping of lockEvaluation.
    void enterEvaluation();
    struct Wait;
    struct HookJob;
    // The handlers of the script services' waits (KxScriptWait,
    // KxScriptCall); the owner is the host whose guard the thread holds.
    static void* threadOwner();
    static void* beginThreadWait();
    static void endThreadWait(void* token);
    static bool waitsEnded(void* owner);
    static void waitCut(void* owner);
    static quint64 evaluationOf(void* owner);
    Wait* beginWait();
    void endWait(Wait* wait);
    void runQueuedHooks();

    QzibMainWindowInterface* m_window;
    QScriptEngine* m_engine = nullptr;
    // The thread that frees the last engine, until waited for.
    QThread* m_engineEnd = nullptr;
    QScriptEngineDebugger* m_debugger = nullptr;
    bool m_debuggerAttached = false;
    QList<QObject*> m_arrayScriptClasses;
    mutable QMutex m_includedMutex;
    QSet<QString> m_includedFiles;
    QAtomicInteger<int> m_stop{0};

    QMutex m_evaluationGuard{QMutex::Recursive};
    QAtomicPointer<QThread> m_evaluatingThread{nullptr};
    int m_evaluationDepth = 0;
    // The number of the outermost evaluation now running (0 for none), and
    // the last one given, under the guard: a stop closes what the
    // evaluation it ends opened on a server.
    QAtomicInteger<quint64> m_evaluationNumber{0};
    quint64 m_evaluationsBegun = 0;
    // Stops that have begun and not yet handed their work on. The lock also
    // orders a stop's mark of the evaluation it finds (m_stopEvaluation,
    // m_evaluationNumber) against the start of the next outermost
    // evaluation. (Standard locks: the thread checker sees what they order.)
    std::mutex m_stopsMutex;
    std::condition_variable m_stopsHanded;
    int m_stopsUnderWay = 0;
    // The outermost evaluation's receiver of aborts posted from other threads:
    // made and deleted by the evaluating thread as the evaluation begins and
    // ends, posted to only under the stops' lock, so that no abort reaches
    // the next evaluation or a deleted engine.
    AbortTarget* m_abortTarget = nullptr;
    bool m_deleteWhenIdle = false;
    // The host this thread held before it took this host's guard.
    QzibScriptHost* m_previousThreadHost = nullptr;

    // The wait with the guard released: its context object (on the waiting
    // thread) while it lasts, and the hooks queued to it.
    QMutex m_waitMutex;
    QAtomicInteger<int> m_guardWaiters{0};
    QWaitCondition m_waitChanged;
    QObject* m_waitContext = nullptr;
    QList<HookJob*> m_hookJobs;
    // Set by deleteScriptEngine from another thread: waits end at once.
    QAtomicInteger<int> m_endWaits{0};
    // Set by a stop, cleared when the next outermost evaluation begins: the
    // waits of the evaluation that runs end at once.
    QAtomicInteger<int> m_stopEvaluation{0};
};
