// What the script service objects share: their log lines through the
// application interface, their status results and the resolution of the
// location settings against the open project's directory.
#pragma once

#include <QtCore/QString>

#include <functional>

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

// While a script waits (for time, an answer or a connect) the engine's host
// lets the other users of the engine in: the forwarding server's hooks. The
// host installs these handlers; without them a wait only waits.
//  begin: releases what the calling thread holds of the engine; a token
//         (null when there is nothing to release).
//  end:   takes it back before the script goes on.
//  ended: the wait is to end at once (the engine is going away).
struct KxScriptWaitHandlers {
    void* (*begin)() = nullptr;
    void (*end)(void* token) = nullptr;
    bool (*ended)(void* token) = nullptr;
};
void KxService_setScriptWaitHandlers(const KxScriptWaitHandlers& handlers);

// One wait of a script, from construction to destruction.
class KxScriptWait {
public:
    KxScriptWait();
    ~KxScriptWait();
    KxScriptWait(const KxScriptWait&) = delete;
    KxScriptWait& operator=(const KxScriptWait&) = delete;
    // True when the wait is to end early; the caller returns as on a timeout.
    bool ended() const;
    // True when something was released: the wait must keep the thread's
    // event loop running, which is where the released work is done.
    bool released() const { return m_token != nullptr; }

private:
    void* m_token = nullptr;
};

// Runs `work` (a blocking stack call) as part of a script's wait: on a
// helper thread while this thread's events go on, when the wait released
// anything; else inline.
void KxService_runWhileWaiting(const std::function<void()>& work);
