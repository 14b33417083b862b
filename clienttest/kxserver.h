// The forwarding server of the client-test mode: the tool's own endpoint at
// "/Client Test/Endpoint URL" (security policy None only), where the client
// under test connects. Each of the client's secure channels gets a channel of
// the tool's own to "/Client Test/Underlying Server URL"; every request of
// the client is forwarded there unchanged, recorded in the client trace,
// offered to the scripts' hook of its response type and answered with the
// underlying server's response.
//
// The server reaches the window only through the application interface: the
// open project (its settings, directory and client trace), and the trace log.
#pragma once

#include <QtCore/QAtomicInteger>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QWaitCondition>
#include <QtScript/QScriptValue>

#include <deque>
#include <list>
#include <map>
#include <thread>
#include <vector>

#include "qzibmainwindowinterface.h"

extern "C" {
#include "zibkx_channel.h"
#include "zibkx_endpoint.h"
}

class KxChannelClass;
class QzibApplicationInterface;
class QzibClientTraceModel;
class QzibScriptHost;
struct KxForwardedService;
struct QzibClientTraceRecord;

// A request taken on for a forwarding channel whose call has not been
// started yet. Owns the decoded request (deleted with requestType once the
// call started or was answered otherwise) and the call's data.
struct KxQueuedCall {
    const KxForwardedService* service = nullptr;
    void* request = nullptr;
    ZibKx_EncodeableType* requestType = nullptr;
    struct KxCallbackData* data = nullptr;
    // What the decoded request holds, as the endpoint's decoder counted it
    // (ZibKx_Endpoint_GetRequestMemory): its bytes on the wire may be a
    // sixteenth of it.
    ZibKx_UInt64 memory = 0;
};

// A forwarding channel: the tool's channel to the underlying server for one
// secure channel of the client under test, and the thread that serves it.
//
// The endpoint's listener thread serves every client, so it never waits for
// the connect to the underlying server, which may take up to the network
// timeout: the channel's worker, a thread of the server's, connects it,
// while the requests that come meanwhile wait in the channel's queue, and
// then starts those in the order they arrived. Once the queue is empty the
// worker leaves the channel, and the listener thread starts the calls that
// come after itself, at once, as a hand-over to another thread for every
// request would cost each forwarded call a third of its time. Taking the
// channel down (KxServer::abortChannel) cancels the connect and disconnects
// the stack channel from outside, so the worker always leaves the channel
// promptly.
//
// No thread that serves several clients ever waits on the underlying
// server or on one client:
// - Bounds. While its queue holds MaxQueuedCalls requests or MaxQueuedBytes
//   of them, or MaxCallsPerChannel calls are queued or under way, the
//   endpoint holds the client (reads no more of its requests, which wait in
//   its own socket) and lets it go once there is room: as the worker starts
//   queued calls, and as calls end. A request read before the hold took
//   effect is still taken, past the bound (by at most what was read), and
//   none is refused for a channel's bound: a client that pipelines while
//   the connect is made gets every answer, in order. Only the server's
//   bound of what all channels hold (KxServer::MaxHeldMemory) refuses
//   requests, since holding one client would not make room there.
// - Requests. The stack channel keeps what its socket does not take at once
//   and sends it as the underlying server reads (keep mode), so a start
//   never waits on the socket. While it keeps more than MaxUnsentBytes, the
//   endpoint holds the client (reads no more of its requests, which wait in
//   its own socket) and lets it go once the kept requests drain: they are
//   forwarded in order, at the underlying server's pace, and the client's
//   calls that were kept end by their own timeout hints or when it leaves.
//   The worker, which serves this channel only, waits for the drain before
//   it starts the next queued call.
// - Answers. After handing an answer to a client that has no room for it,
//   the stack channel's reading is metered: the underlying server's next
//   answers are read only as fast as the client takes what is kept for it
//   (the endpoint's room reports grant what the client took), and freely
//   again once the client has room. So what the server holds for a client
//   that does not take its answers is about one answer, the rest waits in
//   the underlying server, and the channel's renewals are still read at the
//   client's pace.
//
// Invariants: a queued call counts in inFlight (and the server's count)
// from its arrival; nothing is queued once `stopping` is set or the worker
// has left (`workerDone`), and the worker leaves only with the queue empty,
// so no queued call is left behind, and no call the listener starts itself
// overtakes a queued one. Once it set `workerDone` the worker does not touch
// the channel again; the stack channel is deleted only after that.
struct KxForwardingChannel {
    enum State { Connecting, Open, Failed };

    // Made on the listener thread before the worker starts; the worker
    // connects it and starts calls on it; deleted after the worker left.
    KxChannelClass* channel = nullptr;
    ZibKx_UInt32 secureChannelId = 0;
    class KxServer* server = nullptr;
    // The endpoint the client reached (the server's while it runs).
    ZibKx_Endpoint* endpoint = nullptr;
    QString url;
    // Calls queued or under way on the channel. From
    // KxServer::MaxCallsPerChannel on, the client is held (boundHeld); a
    // request read before that took effect counts here too.
    QAtomicInt inFlight{0};

    // Guards the fields below it; never held while the stack or the
    // endpoint is called.
    QMutex mutex;
    QWaitCondition changed;
    std::deque<KxQueuedCall> queue;
    // The memory of the queued requests, summed. From KxServer::MaxQueuedBytes
    // on (or KxServer::MaxQueuedCalls requests) the client is held; only
    // requests read before that took effect are queued past it. Counted in
    // the server's held memory too.
    ZibKx_UInt64 queuedBytes = 0;
    State state = Connecting;
    // Failed: the connect's status, which the queued calls are refused with.
    ZibKx_StatusCode failure = ZibKx_Good;
    // The channel is being taken down: nothing more is queued or started.
    bool stopping = false;
    // The worker has left the channel for good (`changed` is woken).
    bool workerDone = false;
    // A hold for a full queue has been reported to the trace log since the
    // queue was last empty.
    bool fullReported = false;
    // A hold for MaxCallsPerChannel calls has been reported to the trace log
    // since the calls under way were last down to half of it.
    bool busyReported = false;

    // Drained reports of the stack channel so far, so that a worker that
    // waits for the kept requests to drain misses none.
    quint64 drainReports = 0;

    // Threads that started a call on the channel and still look at it (the
    // call may have ended meanwhile): the channel is not deleted while any
    // does.
    QAtomicInt pins{0};
    // Whether the client is held for requests the stack channel keeps
    // (held), and for the channel's own bounds (boundHeld): two holds of the
    // endpoint's count. Changed only under holdMutex, each together with its
    // endpoint's hold, so that a hold and its release never pass each
    // other; `held` is read without it on the fast path of the thread that
    // starts calls. holdMutex is taken before `mutex`.
    QMutex holdMutex;
    QAtomicInt held{0};
    QAtomicInt boundHeld{0};
    // Set once the stack channel's reading was metered for a client without
    // room (never cleared): room reports for the client reach the channel
    // from then on.
    QAtomicInt metered{0};

    // The calls started on the stack channel whose ends have not come yet,
    // by their numbers in the order they were started (which is the order
    // of their requests on the underlying connection): where each request
    // ends among the bytes the stack channel kept (its *kept of
    // ZibKx_Channel_GetKeptTotals once the start returned), or NotWritten
    // while its start is under way. A request is wholly with the underlying
    // server, forwarded, once the stack channel's *settled reaches it.
    // Guarded by startedMutex, which is taken after any other lock of the
    // channel's and never held while the stack is called.
    enum : ZibKx_UInt64 { NotWritten = ~ZibKx_UInt64(0) };
    QMutex startedMutex;
    std::map<quint64, ZibKx_UInt64> started;
    quint64 startCount = 0;

    // Owned by the thread that takes the channel down (the retiring thread,
    // or shutdown once that thread stopped): aborted, then, once the worker
    // left, the stack channel disconnected.
    bool aborted = false;
    bool takenDown = false;
};

// One forwarded call, from the arrival of the request until the client is
// answered (or the call ended without answer).
struct KxCallbackData {
    ZibKx_Endpoint* endpoint = nullptr;
    ZibKx_Endpoint_RequestContext* context = nullptr;
    class KxServer* m_pServer = nullptr;
    // Holds a counted reference until the response is queued; null when the
    // call is not recorded.
    QzibClientTraceRecord* record = nullptr;
    KxForwardingChannel* channel = nullptr;
    // Its number among the channel's started calls (KxForwardingChannel::
    // started) once its start began; 0 before.
    quint64 startNumber = 0;
};

class KxServer : public QObject, public QzibHookServerInterface {
    Q_OBJECT
public:
    enum { NetworkTimeoutMs = 60000 };
    // What the server holds of its clients' requests is bounded for each
    // forwarding channel and for the whole server. A channel that reaches
    // one of its own bounds holds its client (its further requests wait in
    // its socket) until there is room, and the trace log tells it once; a
    // request past the whole server's bound is answered at once with a
    // ServiceFault (BadTooManyOperations), which the trace log tells once
    // until there is room again.
    //
    // Calls queued on one forwarding channel while it connects, and the
    // memory their decoded requests hold, from which on its client is held:
    // so that a client cannot pile up requests while the underlying server
    // does not answer the connect, and one that pipelines is served in full
    // once it is made. A request is counted as decoded, not as it came (a
    // Boolean in a Variant is 2 bytes on the wire and 32 decoded). A request
    // of any size is queued, so that a client's largest message can still
    // be forwarded.
    enum { MaxQueuedCalls = 128 };
    enum : ZibKx_UInt64 { MaxQueuedBytes = 16u * 1024u * 1024u };
    // Calls queued or under way on one forwarding channel from which on its
    // client is held. A client keeps far fewer outstanding (a session's
    // Publish requests are a handful, a pipelining client's Reads some tens).
    enum { MaxCallsPerChannel = 1024 };
    // What a call costs this server while it is queued or under way, beside
    // its decoded request while queued: its data here, its context and
    // request stream in the endpoint and its call in the stack's channel
    // (measured: about 900 bytes in an optimised build, and as much again
    // for its record while the client trace records; its answer waits in
    // the underlying server).
    enum : ZibKx_UInt64 { CallMemory = 1024 };
    // What all channels hold together, at most: the memory of the queued
    // requests and CallMemory for each call queued or under way. Without
    // it fifty channels could hold 800 MiB of queued requests.
    enum : ZibKx_UInt64 { MaxHeldMemory = 64u * 1024u * 1024u };
    // Request bytes a forwarding channel keeps for an underlying server
    // that does not take them at once, beyond which its client is held: a
    // few requests, so that what waits stays in the client's socket.
    enum : ZibKx_UInt32 { MaxUnsentBytes = 64u * 1024u };
    // The name of the threads that connect forwarding channels (as the
    // system lists them).
    static constexpr const char* PoolThreadName = "kxforwarding";

    explicit KxServer(QzibApplicationInterface* window);
    ~KxServer() override;

    ZibKx_StatusCode initialize();
    ZibKx_StatusCode setSecurityPolicies();
    ZibKx_StatusCode loadCertificates();
    ZibKx_StatusCode startup();
    // Closes the endpoint, takes every forwarding channel down (connects
    // under way are cancelled, blocked request writes end, queued calls end
    // without being started), waits (up to the network timeout) until every
    // call under way ended, deletes the endpoint. Does not wait for the
    // underlying server.
    ZibKx_StatusCode shutdown();
    void setTraceEnabled(bool enabled) { m_traceEnabled.storeRelease(enabled ? 1 : 0); }
    bool traceEnabled() const { return m_traceEnabled.loadAcquire() != 0; }
    bool isRunning() const { return m_endpoint != nullptr; }
    // The endpoint while the server runs, or null.
    ZibKx_Endpoint* endpoint() const { return m_endpoint; }

    // Any thread that holds the hook's engine (the evaluating thread).
    void addHook(quint32 responseTypeId, const QScriptValue& function) override;
    void removeHook(quint32 responseTypeId) override;
    void clearAllHooks() override;
    bool hasHook(quint32 responseTypeId);
    // Calls the hook with the two wrappers; the caller holds the hook's
    // engine (QzibScriptHost::runUnderGuard). An uncaught exception is
    // cleared and logged.
    void callHook(QObject* request, QObject* response, const QScriptValue& hook);

    // A copy of the forwarding channels by the client's secure channel id.
    QMap<quint32, KxForwardingChannel*> channels() const;
    // Forwarding channels taken out of service whose calls have not all
    // ended yet, or that are still being disconnected.
    int retiredChannels() const;
    QByteArray endpointUrl() const { return m_endpointUrl; }
    const ZibKx_PKIConfig& pkiConfig() const { return m_pkiConfig; }
    // Calls queued or under way.
    int callsInFlight();
    // What the server holds of its calls now, as the bounds count it: the
    // queued requests' memory and CallMemory for each call.
    ZibKx_UInt64 heldMemory();

    // The stack's entries.
    static ZibKx_StatusCode endpointCallback(ZibKx_Endpoint* endpoint, void* callbackData, ZibKx_Endpoint_Event event,
                                             ZibKx_StatusCode status, ZibKx_UInt32 secureChannelId,
                                             const ZibKx_ByteString* clientCertificate,
                                             const ZibKx_String* securityPolicyUri, ZibKx_UInt16 securityModes);
    // On the listener thread: queues the request on its forwarding channel
    // and takes the request object over (*request becomes null), starts it,
    // or answers at once with a ServiceFault (no forwarding channel, the
    // server's bound); holds the client once its channel is at a bound.
    // Never waits for the underlying server. Good once the request is
    // queued or answered; BadSecureChannelClosed when its channel is being
    // taken down and the service answers no call that cannot start (the
    // endpoint then ends the request without an answer).
    ZibKx_StatusCode handleRequest(const KxForwardedService& service, ZibKx_Endpoint* endpoint,
                                   ZibKx_Endpoint_RequestContext* context, void** request,
                                   ZibKx_EncodeableType* requestType);
    ZibKx_StatusCode requestComplete(ZibKx_Channel* channel, void* response, ZibKx_EncodeableType* responseType,
                                     KxCallbackData* data, ZibKx_StatusCode status);
    void sendServiceFault(ZibKx_StatusCode status, const void* request, KxCallbackData* data);
    // The end of a call that gets no answer: context cancelled, everything
    // freed.
    void abandonCall(KxCallbackData* data);
    // The endpoint's report of what the client of a secure channel took of
    // its kept answers (any thread that serves clients; never waits): the
    // metered stack channel may read as much more, or freely once the client
    // has room.
    static void roomReported(void* data, ZibKx_UInt32 secureChannelId, ZibKx_UInt32 taken, ZibKx_Boolean room);
    // After an answer went to the client: meters the stack channel's reading
    // while the client has no room for another. The channel's socket thread;
    // never waits.
    void meterAnswers(KxForwardingChannel* channel, ZibKx_Channel* handle);
    // Holds the client while the stack channel keeps more than
    // MaxUnsentBytes of its requests, and lets it go once they drained
    // (or the channel is being taken down; null handle). `starter`: the
    // thread that starts the channel's calls, after a start. Any thread
    // that may touch the channel; never waits.
    static void updateHold(KxForwardingChannel* channel, ZibKx_Channel* handle, bool starter);
    // Holds the client while its channel's queue is at MaxQueuedCalls or
    // MaxQueuedBytes or its calls at MaxCallsPerChannel, and lets it go once
    // none is (or the channel is being taken down). Called after every
    // change that takes one of them to its bound or below it. Any thread
    // that may touch the channel, with no lock of it held; never waits.
    static void updateBoundHold(KxForwardingChannel* channel);
    // The queue is at one of its bounds. The caller holds the channel's
    // mutex.
    static bool queueAtBound(const KxForwardingChannel* channel);
    // The stack channel's report that its kept requests drained (its
    // socket thread, or the thread that disconnects it).
    static void unsentDrained(ZibKx_Channel* handle, void* data, ZibKx_UInt32 unsent);
    // One trace-log entry through the window.
    void log(int level, const QString& message, const QString& source) const;

private:
    struct Hook {
        QScriptValue function;
        QzibScriptHost* host = nullptr;
    };

    QVariant setting(const QString& key) const;
    QString resolveLocation(const QString& path) const;
    QzibClientTraceModel* traceModel() const;
    // On the listener thread: makes the forwarding channel and starts its
    // worker, which connects it; returns at once.
    ZibKx_StatusCode secureChannelOpened(ZibKx_UInt32 secureChannelId);
    // The channel could not be opened (its connect failed, or it got no
    // thread): it leaves the map for the retiring thread, its client's
    // requests are refused with `status` from now on, and the failure is
    // logged. Any thread; takes m_channelMutex.
    void channelFailed(KxForwardingChannel* channel, ZibKx_StatusCode status);
    // Hands the channel to a worker: an idle thread of the pool, or a new
    // one. False when no thread could be made.
    bool startWorker(KxForwardingChannel* channel);
    // A thread of the pool: serves the channels handed over, one after the
    // other, until stopPool or until it was idle for a while.
    void poolLoop();
    // Moves the threads that left their loop out of m_poolThreads, to be
    // joined. The caller holds m_poolMutex.
    void takeEndedThreads(std::list<std::thread>& ended);
    // Ends and joins every thread of the pool; the channels were taken down
    // before. GUI thread (shutdown, destructor).
    void stopPool();
    // The worker of a forwarding channel: connects it, then starts the
    // queued calls in order until the queue is empty or the channel is
    // taken down, and leaves it.
    void serveChannel(KxForwardingChannel* channel);
    // The worker's wait, before it starts a queued call, until the stack
    // channel keeps no more than MaxUnsentBytes of the requests before it.
    // False when the channel is being taken down.
    static bool waitForDrain(KxForwardingChannel* channel);
    // Starts one call, with the channel's state when the call was taken from
    // the queue (or came, on the listener thread); a call that cannot start
    // ends as the service says (ServiceFault, or no answer), one of a
    // channel whose connect failed is refused with `failure`. The request
    // stays the caller's.
    void startCall(KxForwardingChannel* channel, const KxQueuedCall& call, KxForwardingChannel::State state,
                   ZibKx_StatusCode failure, bool stopping);
    // The client ended its sending while answers are owed to it: a client
    // that closed its socket, or one that only shut its sending side down
    // and waits for them, which look alike until something is written.
    // What cannot be answered soon ends now, and the rest keeps its
    // answers. Whenever something ends, the requests still queued for the
    // worker, which the underlying server has not had, are answered with a
    // ServiceFault (BadOperationAbandoned), and besides:
    // - Its forwarding channel still connects: the channel is retired.
    // - The channel keeps more than MaxUnsentBytes of requests the
    //   underlying server has not taken (held) and none of the calls
    //   started has its request wholly with the underlying server: retired
    //   as well, those calls ending as any of a channel taken down.
    // - Held with some call forwarded: the calls started keep their
    //   answers, since a request the stack channel keeps cannot be taken
    //   back without the connection and every forwarded answer with it.
    // - Otherwise nothing ends: its calls are forwarded or about to be.
    // What ends is decided and taken out under m_channelMutex and the
    // channel's mutex together, the channel marked stopping, so that a
    // connect that ends meanwhile starts nothing on a channel let go. A
    // client that closed its socket goes once something written to it
    // fails (a fault here, or a forwarded answer), or when no answer is
    // owed. The listener thread; never blocks on the stack.
    void clientEnded(ZibKx_UInt32 secureChannelId);
    // Whether a call started on the channel and not ended yet has its
    // request wholly with the underlying server, for the stack channel's
    // *settled `settled`: as ZibKx_Channel_GetKeptTotals tells it, so a
    // renewal of the stack channel kept right behind a request has it look
    // forwarded a moment late, and one being written as the request starts
    // has it look so a moment early. Takes startedMutex.
    static bool forwardedCallOwed(KxForwardingChannel* channel, ZibKx_UInt64 settled);
    // The client's channel or its connection ended: its forwarding channel
    // is retired. Any thread; never blocks on the stack.
    void secureChannelEnded(ZibKx_UInt32 secureChannelId);
    // Hands the channel to the retiring thread, which aborts it, takes it
    // down once its worker ended and deletes it once its calls ended. The
    // caller holds m_channelMutex.
    void retireChannel(KxForwardingChannel* channel);
    // The retiring thread's loop, until m_stopRetiring.
    void retireLoop();
    void startRetiring();
    void stopRetiring();
    // Stops the channel's worker from starting calls and ends whatever it
    // waits for on the underlying server: the connect is cancelled and the
    // stack channel disconnected from outside (a write that waits for room
    // ends at once). Does not wait for the worker. Any thread but the
    // worker's; no lock held.
    static void abortChannel(KxForwardingChannel* channel);
    // After abortChannel: waits until the worker left the channel and
    // disconnects the channel if it is still connected. Any thread but the
    // worker's; no lock held.
    static void takeDown(KxForwardingChannel* channel);
    static bool workerDone(KxForwardingChannel* channel);
    // Deletes the retired channels that were taken down and have no calls;
    // the rest stay listed. The caller holds m_channelMutex.
    void deleteIdleRetired();
    // The data of a call that arrived, with its trace record when tracing.
    KxCallbackData* newCallData(const KxForwardedService& service, ZibKx_Endpoint* endpoint,
                                ZibKx_Endpoint_RequestContext* context, void* request, ZibKx_UInt32 secureChannelId);
    // Answers a call whose forwarding channel could not be opened with a
    // ServiceFault of `reason`, named in the trace log; deletes `data`.
    void refuseCall(ZibKx_StatusCode reason, const void* request, KxCallbackData* data);
    // Answers a request that has no forwarding channel with a ServiceFault.
    ZibKx_StatusCode refuseRequest(const KxForwardedService& service, ZibKx_Endpoint* endpoint,
                                   ZibKx_Endpoint_RequestContext* context, void* request, ZibKx_UInt32 secureChannelId,
                                   ZibKx_StatusCode reason);
    // The hook of the response type, run on the hook's engine, then the
    // response copied back from the wrapper; true when there was a hook.
    bool runHook(quint32 responseTypeId, QObject* request, QObject* response, const KxForwardedService& service,
                 void* cResponse);
    // Counts a call that arrived, the channel's calls and the server's held
    // memory with it; *serverFull: the server holds more than MaxHeldMemory
    // with it. Returns the channel's calls.
    int beginCall(KxForwardingChannel* channel, bool* serverFull);
    void endCall(KxForwardingChannel* channel);
    // A request refused for MaxHeldMemory: true when it is the first since
    // the held memory was down to half of it (the trace log tells it).
    bool takeHeldReport();
    // Counts a queued request's memory among what the server holds; false
    // (nothing counted, the refusal taken as by takeHeldReport into
    // *report) when that would pass MaxHeldMemory. Any thread; takes
    // m_flightMutex, under a channel's mutex too.
    bool holdQueued(ZibKx_UInt64 memory, bool* report);
    // The request left the queue (started or refused).
    void releaseQueued(ZibKx_UInt64 memory);

    // Guards m_channels, m_openFailures, m_retired and m_stopRetiring; taken
    // by the endpoint's callbacks on any thread, and held only briefly.
    mutable QMutex m_channelMutex;
    QMap<quint32, KxForwardingChannel*> m_channels;
    // Why a client's channel has no forwarding channel: the status of the
    // failed open, until the client's channel ends.
    QMap<quint32, ZibKx_StatusCode> m_openFailures;
    QList<KxForwardingChannel*> m_retired;
    QWaitCondition m_retiredAdded;
    bool m_stopRetiring = false;
    std::thread m_retiring;
    // The workers' threads. Guards the fields below it.
    QMutex m_poolMutex;
    QWaitCondition m_poolChanged;
    std::list<std::thread> m_poolThreads;
    // Threads of m_poolThreads that left their loop.
    std::vector<std::thread::id> m_poolEnded;
    // Channels handed over that no thread took yet.
    std::deque<KxForwardingChannel*> m_poolWork;
    int m_idleThreads = 0;
    bool m_stopPool = false;
    QMap<quint32, Hook> m_hooks;
    ZibKx_Endpoint* m_endpoint = nullptr;
    QByteArray m_endpointUrl;
    ZibKx_ByteString m_serverCertificate;
    ZibKx_Key m_serverPrivateKey;
    ZibKx_PKIConfig m_pkiConfig;
    QByteArray m_trustListLocation;
    QByteArray m_revocationListLocation;
    ZibKx_UInt32 m_policyCount = 0;
    ZibKx_SecureListener_SecurityPolicyConfiguration* m_policies = nullptr;
    QzibApplicationInterface* m_window;
    QMutex m_hookCallMutex;
    QMutex m_hookMapMutex;
    QAtomicInteger<int> m_traceEnabled{0};
    // Guards the fields below it; taken last, after any other lock.
    QMutex m_flightMutex;
    QWaitCondition m_flightEnded;
    int m_inFlight = 0;
    // The queued requests' memory and CallMemory for each call in flight.
    ZibKx_UInt64 m_heldMemory = 0;
    // A request past MaxHeldMemory has been reported to the trace log since
    // the held memory was last down to half of it.
    bool m_heldReported = false;
};

// The running server, or null.
extern KxServer* g_pKxServer;

// The completion of every forwarded call.
extern "C" ZibKx_StatusCode KxServer_RequestComplete(ZibKx_Channel* channel, void* response,
                                                     ZibKx_EncodeableType* responseType, void* callbackData,
                                                     ZibKx_StatusCode status);
