/*
 * Forwards each stack-trace line to the main window's log at Info level, with whitespace
 * collapsed.
 */
#include "kxstacktrace.h"

#include "qzibapplicationinterface.h"

QzibApplicationInterface* g_pMainWindow = nullptr;

void stackTraceCallback(const ZibKx_CharA* line)
{
    QzibApplicationInterface* app = g_pMainWindow;
    if (!app || !line)
        return;
    app->addLog(30, QString::fromUtf8(line).simplified(), QStringLiteral("Kx Stack Trace"));
}
