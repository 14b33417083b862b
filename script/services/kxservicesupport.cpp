#include "kxservicesupport.h"

#include "kxstatuscode.h"
#include "qzibapplicationinterface.h"

#include <QtCore/QAtomicPointer>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QList>
#include <QtCore/QTimer>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>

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
} // namespace

void KxService_setScriptWaitHandlers(const KxScriptWaitHandlers& handlers)
{
    g_waitCut.store(handlers.cut);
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

void KxService_endScriptWaits(void* owner)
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
    if (cancelling.isEmpty())
        return;
    // The cancels block (a disconnect waits for its socket thread): outside
    // the lock, so that other waits and calls come and go meanwhile. Each
    // call stays until its cancel returned.
    KxService_pausePoint("KxService_endScriptWaits");
    for (KxScriptCall* call : qAsConst(cancelling))
        call->m_cancel();
    std::lock_guard<std::mutex> lock(g_registryMutex);
    for (KxScriptCall* call : qAsConst(cancelling))
        call->m_state.storeRelease(KxScriptCall::Cancelled);
    g_cancelDone.notify_all();
}
