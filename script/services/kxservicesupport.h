// What the script service objects share: their log lines through the
// application interface, their status results and the resolution of the
// location settings against the open project's directory.
#pragma once

#include <QtCore/QAtomicInteger>
#include <QtCore/QExplicitlySharedDataPointer>
#include <QtCore/QString>

#include <functional>

extern "C" {
#include "zibkx_types.h"
}

class KxStatusCodeClass;
class KxStopWork;
class QEventLoop;
class QzibPLProject;

// A new reference to shared data that a registry lists by its address,
// whose count may have reached 0 (its destructor about to take the
// registry's lock and leave it): null then. Under the registry's lock.
template <class T>
QExplicitlySharedDataPointer<T> KxService_tryReference(T* data)
{
    int count = data->ref.loadAcquire();
    while (count > 0 && !data->ref.testAndSetOrdered(count, count + 1))
        count = data->ref.loadAcquire();
    if (count <= 0)
        return QExplicitlySharedDataPointer<T>();
    QExplicitlySharedDataPointer<T> held(data);
    data->ref.deref();
    return held;
}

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
// lets the other users of the engine in: the forwarding server's hooks. A
// stop of the script, or the engine's end, cuts its waits and blocking calls
// short. The host installs these handlers; without them a wait only waits.
//  owner: the host whose script runs on the calling thread; null for none.
//  begin: releases what the calling thread holds of the engine; a token
//         (null when there is nothing to release).
//  end:   takes it back before the script goes on.
//  ended: the waits and calls of `owner`'s script are to end at once (it was
//         stopped, or the engine is going away).
//  cut:   a wait or call of the calling thread ended early for that reason;
//         called on that thread, so that the script ends as well.
//  evaluation: the number of `owner`'s outermost evaluation now running, 0
//         for none; each evaluation has its own. What a script opens on a
//         server (a connected channel, a created session) is its
//         evaluation's, and a stop closes what the evaluation it ends opened
//         (KxService_endScriptWaits).
struct KxScriptWaitHandlers {
    void* (*owner)() = nullptr;
    void* (*begin)() = nullptr;
    void (*end)(void* token) = nullptr;
    bool (*ended)(void* owner) = nullptr;
    void (*cut)(void* owner) = nullptr;
    quint64 (*evaluation)(void* owner) = nullptr;
};
void KxService_setScriptWaitHandlers(const KxScriptWaitHandlers& handlers);

// The status of a wait or call that a stop, or the engine's end, cut short:
// the script gave the call up, the server did nothing wrong.
constexpr ZibKx_StatusCode KxService_BadRequestCancelledByClient = 0x802C0000u;

// One wait of a script, from construction to destruction, on one thread.
//
// Threads: waitFor runs on the constructing thread; wake may come from any
// thread while the wait exists (the caller makes sure of that, for instance
// under a lock that the waiting thread takes before the wait ends).
class KxScriptWait {
public:
    KxScriptWait();
    ~KxScriptWait();
    KxScriptWait(const KxScriptWait&) = delete;
    KxScriptWait& operator=(const KxScriptWait&) = delete;
    // True when the wait is to end early; the caller gives up what it waits for.
    bool ended() const;
    // True when something was released: the wait must keep the thread's
    // event loop running, which is where the released work is done.
    bool released() const { return m_token != nullptr; }

    enum Outcome { Done, TimedOut, Ended };
    // Runs this thread's events until `done` holds, `timeoutMs` passed on a
    // monotonic clock (negative: no limit) or the wait is ended, in that
    // order of precedence; `done` is looked at first and after every wake.
    // Sleeps between wakes: an answer wakes it through wake, the end of the
    // wait through KxService_endScriptWaits, the time limit through a timer.
    Outcome waitFor(const std::function<bool()>& done, qint64 timeoutMs = -1);
    // Makes waitFor look at `done` again; any thread.
    void wake();

private:
    friend void KxService_endScriptWaits(void* owner, quint64 evaluation);
    void* m_owner = nullptr;
    void* m_token = nullptr;
    bool m_cut = false;
    // On the waiting thread, whose events run only inside its exec (and
    // the loops nested in it): a quit that wake posts ends the exec it
    // reaches, or the next one.
    QEventLoop* m_loop = nullptr;
};

// The script's evaluation that the calling thread runs: its owner (null for
// none) and the owner's evaluation number (0 for none).
struct KxScriptEvaluation {
    void* owner = nullptr;
    quint64 number = 0;
};
KxScriptEvaluation KxService_currentEvaluation();

// True when the waits of `owner`'s script are to end (a stop, the engine's
// end): what the script opens from now on is closed again by the opener
// (KxService_closeWhatWasOpened), since the stop's own closing may have run.
bool KxService_scriptEnded(void* owner);

// One blocking call of a script (a synchronous service call, or the send of
// an asynchronous one) that a stop, or the engine's end, cuts short:
// `cancel` (a disconnect of the channel the call is on) then runs once, on
// the stop's own thread (never the thread that ends the waits, which may be
// the GUI's), while the call lasts. Construct it before the call and make
// the call only unless cancelled(); the destructor waits for a cancel under
// way, so that what the cancel uses outlives it.
class KxScriptCall {
public:
    explicit KxScriptCall(std::function<void()> cancel);
    ~KxScriptCall();
    KxScriptCall(const KxScriptCall&) = delete;
    KxScriptCall& operator=(const KxScriptCall&) = delete;
    // The call is cut short, or was to be before it began.
    bool cancelled() const { return m_state.loadAcquire() != Running; }

private:
    friend void KxService_endScriptWaits(void* owner, quint64 evaluation);
    friend class KxStopWork;
    enum State { Running, Cancelling, Cancelled };
    void* m_owner = nullptr;
    std::function<void()> m_cancel;
    QAtomicInteger<int> m_state{Running};
};

// Ends the waits and calls of `owner`'s scripts, for the host once `ended`
// reports its script ended; any thread, and it never blocks on a call or a
// server: every wait looks at `ended` again before this returns, and every
// call not yet cut short is marked and handed to the stop's thread. That
// thread first closes the sessions that the evaluation `evaluation` (the one
// the stop ends, 0 for none) created and did not close (CloseSession,
// DeleteSubscriptions true, TimeoutHint KxService_kStopCloseMs, waiting as
// long at most), then cancels the marked calls and disconnects the channels
// that the evaluation connected, which then say that they are not connected.
void KxService_endScriptWaits(void* owner, quint64 evaluation);

// How long a stop waits for the server's answers to its CloseSession
// requests before it disconnects; also their TimeoutHint.
constexpr quint32 KxService_kStopCloseMs = 500;

// Closes, on the stop's thread, what the evaluation `number` of `owner`
// opened and has not closed, as a stop does; nothing for number 0.
void KxService_closeWhatWasOpened(void* owner, quint64 number);

// Runs `work` on the stop's thread, after the stops handed to it before;
// returns at once. For blocking work on channels that a thread which must
// not block (the GUI's) asks for.
void KxService_runOnStopThread(std::function<void()> work);

// Waits until the stop's thread has done everything handed to it so far
// (a stopped test case before it ends, the program's end, tests). Never on
// the stop's thread itself.
void KxService_waitForStopThread();

// Tests only: a function called at the hand-offs between threads named in
// the code ("KxScriptWait::waitFor", "KxService_endScriptWaits",
// "KxChannel_disconnectAll", "KxChannel_disconnectOpened",
// "KxChannel_disconnectFromOutside", "KxChannelPrivate::disconnect",
// "KxChannelPrivate::connected", "KxService_stopThread",
// "KxSessionClosing::send", "KxSessionClosing::sent",
// "KxSessionClosing::givingUp", "KxSessionClosing::giveUp",
// "QzibScriptHost::evaluate", "QzibScriptHost::abortEvaluationSoon"), where
// a test may hold a race open. Null (as the program leaves it) for none.
using KxServicePausePoint = void (*)(const char* where);
void KxService_setPausePoint(KxServicePausePoint pause);
void KxService_pausePoint(const char* where);
