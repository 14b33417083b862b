#include "kxservicesupport.h"

#include "kxstatuscode.h"
#include "qzibapplicationinterface.h"

#include <QtCore/QAtomicPointer>
#include <QtCore/QDir>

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
