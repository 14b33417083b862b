// The data behind a session object: the shared session data, the record of
// one asynchronous call in flight and the pending state of one session
// object, which the records hold so that an answer arriving after its object
// is gone still finds a live lock and set.
#pragma once

#include "kxbytestring.h"
#include "kxchannel.h"
#include "kxnodeid.h"
#include "kxservicesupport.h"

#include <QtCore/QAtomicInteger>
#include <QtCore/QSet>
#include <QtCore/QSharedData>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

extern "C" {
#include "zibkx_types_generated.h"
}

class KxSessionPrivate : public QSharedData {
public:
    KxSessionPrivate() : channel(new KxChannelPrivate) {}
    explicit KxSessionPrivate(const KxChannelData& shared) : channel(shared) {}
    // Leaves the open sessions of the scripts (KxSession_opened).
    ~KxSessionPrivate();
    KxSessionPrivate(const KxSessionPrivate&) = delete;
    KxSessionPrivate& operator=(const KxSessionPrivate&) = delete;

    KxChannelData channel;
    // Shared by every copy of the session, so copies never issue one handle
    // twice; atomic, since headers are built from several threads.
    QAtomicInteger<quint32> requestHandles{0};
    KxRef<KxNodeIdPrivate> AuthenticationToken{new KxNodeIdPrivate};
    KxRef<KxNodeIdPrivate> SessionId{new KxNodeIdPrivate};
    quint32 DefaultTimeoutHint = 0;
    KxRef<KxByteStringPrivate> ServerNonce{new KxByteStringPrivate};
    double SessionTimeout = 0;
};

using KxSessionData = QExplicitlySharedDataPointer<KxSessionPrivate>;

// The sessions that scripts created and have not closed, each with the
// evaluation that created it, its token and channel as CreateSession gave
// them: a stop of that evaluation closes them (KxSessionClosing). A session
// comes in with a good CreateSession answer and leaves with a good
// CloseSession answer or its end. Only a script's sessions (a thread with an
// evaluation) come in. Any thread.
void KxSession_opened(KxSessionPrivate* session);
void KxSession_closed(KxSessionPrivate* session);

// A stop's closing of the sessions that the evaluation `number` of `owner`
// opened: from construction on, on a thread of its own, a CloseSession
// (DeleteSubscriptions true, TimeoutHint KxService_kStopCloseMs) on each
// session's channel while it is connected, after which it waits for the
// answers. The sessions leave the open sessions at construction.
class KxSessionClosing {
public:
    KxSessionClosing(void* owner, quint64 number);
    // finish() when not done before.
    ~KxSessionClosing();
    KxSessionClosing(const KxSessionClosing&) = delete;
    KxSessionClosing& operator=(const KxSessionClosing&) = delete;
    // Waits until every answer came, or `deadline`.
    void waitUntil(std::chrono::steady_clock::time_point deadline);
    // Gives the closing up once the stop's time is over: no further
    // CloseSession is written, and one still being written (it waits for
    // room on a channel whose server reads nothing, or behind another
    // write that does) is ended by a disconnect of its channel, whichever
    // evaluation connected it; that channel then says that it is not
    // connected. Channels whose CloseSession went out stay connected: a
    // CloseSession is out once its call has returned, and a call that
    // returns within kReturnMs of the look counts as out too (its request
    // went out as the stop came). Returns within kReturnMs and the
    // disconnect.
    void giveUp();
    static constexpr int kReturnMs = 100;
    // Waits for the closing thread to end: at once once the answers came,
    // the closing was given up, or the channels were disconnected; at the
    // latest KxService_kStopCloseMs after construction, since no write of
    // the thread outlasts giveUp.
    void finish();

    // What the closing thread and its answers share.
    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

struct KxSessionPendingRequest;

// One session object's pending calls under its own mutex. The object holds
// it, and so does every record of a call in flight. (A standard lock: the
// thread checker sees what it orders between the caller and the stack's
// threads.)
struct KxSessionPendingState {
    std::mutex mutex;
    // Keyed by the record itself: a RequestHandle used twice, or reused while
    // the late answer of a call that gave up is outstanding, cannot reach
    // another call's response.
    QSet<KxSessionPendingRequest*> pending;
};

// The callback data of one asynchronous call.
struct KxSessionPendingRequest {
    quint32 RequestHandle = 0;
    quint32 requestType = 0;  // DataType id of the request
    quint32 responseType = 0; // DataType id of the answer it expects
    std::shared_ptr<KxSessionPendingState> state;
    // The script's response: its private part, kept alive until the call ends.
    KxRef<KxPrivateBase> response;
    // Takes a delivered answer of the expected type over into the response
    // (leaving the C answer cleared).
    void (*take)(KxPrivateBase* response, void* answer) = nullptr;
    // Takes a ServiceFault's header over into the response's ResponseHeader.
    void (*takeFault)(KxPrivateBase* response, ZibKx_ResponseHeader* header) = nullptr;
    // 0 until the callback ends the call without an answer it could take.
    ZibKx_StatusCode status = 0;
    // The slot's wait while it waits, under the state's mutex: the callback
    // wakes it.
    KxScriptWait* waiter = nullptr;
};
