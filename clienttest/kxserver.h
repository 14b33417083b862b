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
#include <QtCore/QWaitCondition>
#include <QtScript/QScriptValue>

#include <thread>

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

// A forwarding channel with the count of its calls under way.
struct KxForwardingChannel {
    KxChannelClass* channel = nullptr;
    QAtomicInt inFlight{0};
    // Held while a call starts on the channel and while the channel is
    // disconnected, so that no call starts on a stack channel being deleted.
    QMutex startMutex;
    // Under startMutex: the channel was taken down, calls no longer start.
    bool retired = false;
};

// One forwarded call, from the arrival of the request until the client is
// answered (or the call ended without answer).
struct KxCallbackData {
    ZibKx_Endpoint* endpoint = nullptr;
    ZibKx_Endpoint_RequestContext* context = nullptr;
    void* faultResponse = nullptr;
    ZibKx_EncodeableType* faultResponseType = nullptr;
    class KxServer* m_pServer = nullptr;
    // Holds a counted reference until the response is queued; null when the
    // call is not recorded.
    QzibClientTraceRecord* record = nullptr;
    KxForwardingChannel* channel = nullptr;
};

class KxServer : public QObject, public QzibHookServerInterface {
    Q_OBJECT
public:
    enum { NetworkTimeoutMs = 60000 };

    explicit KxServer(QzibApplicationInterface* window);
    ~KxServer() override;

    ZibKx_StatusCode initialize();
    ZibKx_StatusCode setSecurityPolicies();
    ZibKx_StatusCode loadCertificates();
    ZibKx_StatusCode startup();
    // Closes the endpoint, disconnects the forwarding channels, waits (up to
    // the network timeout) until every call under way ended, deletes the
    // endpoint.
    ZibKx_StatusCode shutdown();
    void setTraceEnabled(bool enabled) { m_traceEnabled.storeRelease(enabled ? 1 : 0); }
    bool traceEnabled() const { return m_traceEnabled.loadAcquire() != 0; }
    bool isRunning() const { return m_endpoint != nullptr; }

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
    // Calls under way.
    int callsInFlight();

    // The stack's entries.
    static ZibKx_StatusCode endpointCallback(ZibKx_Endpoint* endpoint, void* callbackData, ZibKx_Endpoint_Event event,
                                             ZibKx_StatusCode status, ZibKx_UInt32 secureChannelId,
                                             const ZibKx_ByteString* clientCertificate,
                                             const ZibKx_String* securityPolicyUri, ZibKx_UInt16 securityModes);
    ZibKx_StatusCode handleRequest(const KxForwardedService& service, ZibKx_Endpoint* endpoint,
                                   ZibKx_Endpoint_RequestContext* context, void* request);
    ZibKx_StatusCode requestComplete(ZibKx_Channel* channel, void* response, ZibKx_EncodeableType* responseType,
                                     KxCallbackData* data, ZibKx_StatusCode status);
    void sendServiceFault(ZibKx_StatusCode status, const void* request, KxCallbackData* data);
    // The end of a call that gets no answer: context cancelled, everything
    // freed.
    void abandonCall(KxCallbackData* data);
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
    ZibKx_StatusCode secureChannelOpened(ZibKx_UInt32 secureChannelId);
    // The client's channel or its connection ended: its forwarding channel
    // is retired. Any thread; never blocks on the stack.
    void secureChannelEnded(ZibKx_UInt32 secureChannelId);
    // Hands the channel to the retiring thread, which disconnects it and
    // deletes it once its calls ended. The caller holds m_channelMutex.
    void retireChannel(KxForwardingChannel* channel);
    // The retiring thread's loop, until m_stopRetiring.
    void retireLoop();
    void startRetiring();
    void stopRetiring();
    // Disconnects every channel not yet disconnected (shutdown).
    static void takeDown(KxForwardingChannel* channel);
    // Deletes the retired channels that were taken down and have no calls;
    // the rest stay listed. The caller holds m_channelMutex.
    void deleteIdleRetired();
    // The data of a call that arrived, with its trace record when tracing.
    KxCallbackData* newCallData(const KxForwardedService& service, ZibKx_Endpoint* endpoint,
                                ZibKx_Endpoint_RequestContext* context, void* request, ZibKx_UInt32 secureChannelId);
    // Answers a request that has no forwarding channel with a ServiceFault.
    ZibKx_StatusCode refuseRequest(const KxForwardedService& service, ZibKx_Endpoint* endpoint,
                                   ZibKx_Endpoint_RequestContext* context, void* request, ZibKx_UInt32 secureChannelId,
                                   ZibKx_StatusCode reason);
    // The hook of the response type, run on the hook's engine, then the
    // response copied back from the wrapper; true when there was a hook.
    bool runHook(quint32 responseTypeId, QObject* request, QObject* response, const KxForwardedService& service,
                 void* cResponse);
    void beginCall(KxForwardingChannel* channel);
    void endCall(KxForwardingChannel* channel);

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
    QMutex m_flightMutex;
    QWaitCondition m_flightEnded;
    int m_inFlight = 0;
};

// The running server, or null.
extern KxServer* g_pKxServer;

// The completion of every forwarded call.
extern "C" ZibKx_StatusCode KxServer_RequestComplete(ZibKx_Channel* channel, void* response,
                                                     ZibKx_EncodeableType* responseType, void* callbackData,
                                                     ZibKx_StatusCode status);
