#include "kxstacktrace.h"

#include <QtCore/QReadWriteLock>

#include "qzibapplicationinterface.h"

QzibApplicationPointer g_pMainWindow;

namespace {
// Readers are the hook's calls (any stack thread, concurrently); the writer is
// the teardown's barrier.
QReadWriteLock& hookLock()
{
    static QReadWriteLock lock(QReadWriteLock::Recursive);
    return lock;
}
} // namespace

void stackTraceCallback(const ZibKx_CharA* line)
{
    if (!line)
        return;
    QReadLocker locker(&hookLock());
    QzibApplicationInterface* app = g_pMainWindow;
    if (!app)
        return;
    app->addLog(30, QString::fromUtf8(line).simplified(), QStringLiteral("Kx Stack Trace"));
}

void kxWaitForStackTraceLines()
{
    QWriteLocker locker(&hookLock());
}
