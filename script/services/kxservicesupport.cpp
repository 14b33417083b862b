#include "kxservicesupport.h"

#include "kxstatuscode.h"
#include "qzibapplicationinterface.h"

#include <QtCore/QAtomicPointer>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>

#include <atomic>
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
std::atomic<void* (*)()> g_waitBegin{nullptr};
std::atomic<void (*)(void*)> g_waitEnd{nullptr};
std::atomic<bool (*)(void*)> g_waitEnded{nullptr};
} // namespace

void KxService_setScriptWaitHandlers(const KxScriptWaitHandlers& handlers)
{
    g_waitEnded.store(handlers.ended);
    g_waitEnd.store(handlers.end);
    g_waitBegin.store(handlers.begin);
}

KxScriptWait::KxScriptWait()
{
    if (void* (*begin)() = g_waitBegin.load())
        m_token = begin();
}

KxScriptWait::~KxScriptWait()
{
    if (m_token)
        g_waitEnd.load()(m_token);
}

bool KxScriptWait::ended() const
{
    return m_token && g_waitEnded.load()(m_token);
}

void KxService_runWhileWaiting(const std::function<void()>& work)
{
    KxScriptWait wait;
    if (!wait.released()) {
        work();
        return;
    }
    std::atomic<bool> done{false};
    std::thread helper([&] {
        work();
        done.store(true);
    });
    QEventLoop loop;
    while (!done.load()) {
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    helper.join();
}
