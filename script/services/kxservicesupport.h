// What the script service objects share: their log lines through the
// application interface, their status results and the resolution of the
// location settings against the open project's directory.
#pragma once

#include <QtCore/QString>

extern "C" {
#include "zibkx_types.h"
}

class KxStatusCodeClass;
class QzibPLProject;

// One trace-log entry "<source>: <message>" through the main window's
// application interface; nothing without one.
void KxService_log(int level, const QString& source, const QString& message);

// A new status wrapper holding `code`: the result of every service slot.
KxStatusCodeClass* KxService_status(ZibKx_StatusCode code);

inline bool KxService_isGood(ZibKx_StatusCode code)
{
    return (code & 0xC0000000u) == 0;
}

// The directory of a project, as the project module gives it. Until that
// module installs its function, or while no project is open, locations are
// resolved against the working directory.
using KxProjectDirectoryFunction = QString (*)(QzibPLProject* project);
void KxService_setProjectDirectoryFunction(KxProjectDirectoryFunction function);

// `path` made absolute: a relative path joined to the open project's
// directory (the working directory without a project), an absolute one kept.
// An empty path stays empty.
QString KxService_resolveLocation(const QString& path);
