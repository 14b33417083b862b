#include "kxservicesupport.h"

#include "kxchannel.h"
#include "kxsessiondata.h"
#include "kxstatuscode.h"
#include "qzibapplicationinterface.h"

#include <QtCore/QAtomicPointer>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QList>
#include <QtCore/QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

namespace {
QAtomicPointer<void> g_projectDirectory;
} // namespace

void KxService_log(int level, const QString& source, const QString& message)
{
    if (QzibApplicationInterface* app = g_pMainWindow)
        app->addLog(level, message, source);
}

KxStatusCodeClass* KxService_status(ZibKx_StatusCode code)
{
    return new KxStatusCodeClass(&code);
}

void KxService_setProjectDirectoryFunction(KxProjectDirectoryFunction function)
{
    g_projectDirectory.storeRelease(reinterpret_cast<void*>(function));
}

QString KxService_resolveLocation(const QString& path)
{
    if (path.isEmpty())
        return path;
    QString base = QDir::currentPath();
    auto function = reinterpret_cast<KxProjectDirectoryFunction>(g_projectDirectory.loadAcquire());
    if (QzibApplicationInterface* app = g_pMainWindow) {
        if (QzibPLProject* project = app->project(); project && function)
            base = function(project);
    }
    return QDir(base).absoluteFilePath(path);
}

// ---- waits of a script ----

namespace {
std::atomic<void* (*)()> g_waitOwner{nullptr};
std::atomic<void* (*)()> g_waitBegin{nullptr};
std::atomic<void (*)(void*)> g_waitEnd{nullptr};
std::atomic<bool (*)(void*)> g_waitEnded{nullptr};
std::atomic<void (*)(void*)> g_waitCut{nullptr};
std::atomic<quint64 (*)(void*)> g_waitEvaluation{nullptr};
std::atomic<KxServicePausePoint> g_pausePoint{nullptr};

// The waits and calls that exist now, for KxService_endScriptWaits. A wait
// or call leaves its list before it is gone; a call being cancelled keeps its
// destructor waiting on g_cancelDone until the cancel returned. (Standard
// locks: the thread checker sees what they order.)
std::mutex g_registryMutex;
std::condition_variable g_cancelDone;
QList<KxScriptWait*> g_waits;
QList<KxScriptCall*> g_calls;

void* waitOwner()
{
    void* (*owner)() = g_waitOwner.load();
    return owner ? owner() : nullptr;
}

bool ownerEnded(void* owner)
{
    bool (*ended)(void*) = g_waitEnded.load();
    return owner && ended && ended(owner);
}

void cutOwner(void* owner)
{
    if (void (*cut)(void*) = g_waitCut.load())
        cut(owner);
}

quint64 evaluationOf(void* owner)
{
    quint64 (*evaluation)(void*) = g_waitEvaluation.load();
    return owner && evaluation ? evaluation(owner) : 0;
}

// The stop's thread: one thread, made at the first stop, that does the
// blocking part of every stop in turn (closing sessions, disconnecting
// channels), so that the thread that stops, the GUI's among them, never
// waits on a call's locks or on a server.
class StopThread {
public:
    ~StopThread()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    void run(std::function<void()> work)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(std::move(work));
        if (!m_thread.joinable())
            m_thread = std::thread([this] { loop(); });
        m_changed.notify_all();
    }
    void waitUntilIdle()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_jobs.empty() && !m_busy; });
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_quit || !m_jobs.empty(); });
            if (m_jobs.empty())
                return;
            std::function<void()> work = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_busy = true;
            lock.unlock();
            KxService_pausePoint("KxService_stopThread");
            work();
            // What the work held goes here, on this thread.
            work = nullptr;
            lock.lock();
            m_busy = false;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_jobs;
    bool m_busy = false;
    bool m_quit = false;
    std::thread m_thread;
};

StopThread& stopThread()
{
    static StopThread thread;
    return thread;
}
} // namespace

void KxService_setScriptWaitHandlers(const KxScriptWaitHandlers& handlers)
{
    g_waitCut.store(handlers.cut);
    g_waitEvaluation.store(handlers.evaluation);
    g_waitEnded.store(handlers.ended);
    g_waitEnd.store(handlers.end);
    g_waitBegin.store(handlers.begin);
    g_waitOwner.store(handlers.owner);
}

void KxService_setPausePoint(KxServicePausePoint pause)
{
    g_pausePoint.store(pause);
}

void KxService_pausePoint(const char* where)
{
    if (KxServicePausePoint pause = g_pausePoint.load())
        pause(where);
}

KxScriptEvaluation KxService_currentEvaluation()
{
    KxScriptEvaluation current;
    current.owner = waitOwner();
    current.number = evaluationOf(current.owner);
    return current;
}

bool KxService_scriptEnded(void* owner)
{
    return ownerEnded(owner);
}

void KxService_runOnStopThread(std::function<void()> work)
{
    stopThread().run(std::move(work));
}

void KxService_waitForStopThread()
{
    stopThread().waitUntilIdle();
}

// The blocking part of a stop, on the stop's thread: the evaluation's
// sessions are closed while their channels still carry requests, then the
// calls that wait on those channels are cut, and the evaluation's channels
// go. A session's CloseSession may itself wait behind a call that writes
// to a server that stopped reading; the disconnects end both. One that
// still waits then is on a channel that neither the evaluation connected
// nor a cut call used, and waits for room that its server does not make:
// the closing is given up, which disconnects that channel too. So every
// step ends within the stop's time and the disconnects: the test case
// that waits for the stop (waitForStops), the work handed on after it and
// the program's end do not wait on a server.
class KxStopWork {
public:
    static void closeAndCancel(void* owner, quint64 number, const QList<KxScriptCall*>& calls);
};

void KxStopWork::closeAndCancel(void* owner, quint64 number, const QList<KxScriptCall*>& calls)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(KxService_kStopCloseMs);
    KxSessionClosing closing(owner, number);
    closing.waitUntil(deadline);
    for (KxScriptCall* call : calls)
        call->m_cancel();
    KxChannel_disconnectOpened(owner, number);
    closing.giveUp();
    closing.finish();
    std::lock_guard<std::mutex> lock(g_registryMutex);
    for (KxScriptCall* call : calls)
        call->m_state.storeRelease(KxScriptCall::Cancelled);
    g_cancelDone.notify_all();
}

void KxService_closeWhatWasOpened(void* owner, quint64 number)
{
    if (owner && number != 0)
        KxService_runOnStopThread([owner, number] { KxStopWork::closeAndCancel(owner, number, {}); });
}

KxScriptWait::KxScriptWait() : m_owner(waitOwner()), m_loop(new QEventLoop)
{
    if (void* (*begin)() = g_waitBegin.load())
        m_token = begin();
    std::lock_guard<std::mutex> lock(g_registryMutex);
    g_waits.append(this);
}

KxScriptWait::~KxScriptWait()
{
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        g_waits.removeOne(this);
    }
    // Wakes still queued to the loop go with it.
    delete m_loop;
    if (m_token)
        g_waitEnd.load()(m_token);
    if (m_cut)
        cutOwner(m_owner);
}

bool KxScriptWait::ended() const
{
    return ownerEnded(m_owner);
}

KxScriptWait::Outcome KxScriptWait::waitFor(const std::function<bool()>& done, qint64 timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, m_loop, &QEventLoop::quit);
    Outcome outcome;
    for (;;) {
        if (done()) {
            outcome = Done;
            break;
        }
        if (timeoutMs >= 0) {
            const qint64 left = timeoutMs - clock.elapsed();
            if (left <= 0) {
                outcome = TimedOut;
                break;
            }
            // A coarse timer may fire a little early: it is set again for
            // what is left.
            if (!timer.isActive())
                timer.start(static_cast<int>(qMin<qint64>(left, std::numeric_limits<int>::max())));
        }
        if (ended()) {
            outcome = Ended;
            m_cut = true;
            break;
        }
        // A wake that comes from here on is an event the exec below
        // delivers: none is lost between the looks above and the sleep.
        KxService_pausePoint("KxScriptWait::waitFor");
        m_loop->exec();
    }
    return outcome;
}

void KxScriptWait::wake()
{
    // Posted by name rather than as a function object, whose last reference
    // Qt may drop on either thread, where the thread checker cannot follow.
    QMetaObject::invokeMethod(m_loop, "quit", Qt::QueuedConnection);
}

KxScriptCall::KxScriptCall(std::function<void()> cancel) : m_owner(waitOwner()), m_cancel(std::move(cancel))
{
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        g_calls.append(this);
    }
    // In the list before the look: an end that comes now either finds the
    // call there or was reported here.
    if (ownerEnded(m_owner))
        m_state.storeRelease(Cancelled);
}

KxScriptCall::~KxScriptCall()
{
    {
        std::unique_lock<std::mutex> lock(g_registryMutex);
        g_calls.removeOne(this);
        while (m_state.loadAcquire() == Cancelling)
            g_cancelDone.wait(lock);
    }
    if (cancelled())
        cutOwner(m_owner);
}

void KxService_endScriptWaits(void* owner, quint64 number)
{
    if (!owner)
        return;
    QList<KxScriptCall*> cancelling;
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        for (KxScriptWait* wait : qAsConst(g_waits))
            if (wait->m_owner == owner)
                wait->wake();
        for (KxScriptCall* call : qAsConst(g_calls))
            if (call->m_owner == owner &&
                call->m_state.testAndSetOrdered(KxScriptCall::Running, KxScriptCall::Cancelling))
                cancelling.append(call);
    }
    if (cancelling.isEmpty() && number == 0)
        return;
    // The cancels block (a disconnect waits for its socket thread, a close
    // for its server): on the stop's thread. Each call stays until its
    // cancel returned.
    KxService_pausePoint("KxService_endScriptWaits");
    KxService_runOnStopThread([owner, number, cancelling] { KxStopWork::closeAndCancel(owner, number, cancelling); });
}
