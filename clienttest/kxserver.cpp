#include "kxserver.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QUrl>
#include <QtScript/QScriptEngine>

#include <list>
#include <system_error>

#include <pthread.h>

#include "kxchannel.h"
#include "kxforwarding_generated.h"
#include "kxpkiutility.h"
#include "kxservicesupport.h"
#include "kxstructures_generated.h"
#include "qzibapplicationinterface.h"
#include "qzibclienttracemodel.h"
#include "qzibplproject.h"
#include "qzibprojectinterface.h"
#include "qzibscripthost.h"
#include "qzibstatuscodeformatter.h"

extern "C" {
#include "zibkx_typeregistry.h"
#include "zibkx_uris.h"
#include "zibkx_utilities.h"
}

KxServer* g_pKxServer = nullptr;

namespace {

const char kEndpointUrlKey[] = "/Client Test/Endpoint URL";
const char kUnderlyingUrlKey[] = "/Client Test/Underlying Server URL";
const quint32 kServiceFaultTypeId = 395;
// A request that finds its forwarding channel's queue full.
const ZibKx_StatusCode kBadTooManyOperations = 0x80100000u;

bool isGood(ZibKx_StatusCode status)
{
    return !ZibKx_IsNotGood(status);
}

// A host that only this machine reaches.
bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    if (host == QLatin1String("::1"))
        return true;
    const QStringList parts = host.split(QLatin1Char('.'));
    bool number = false;
    return parts.size() == 4 && parts.first().toInt(&number) == 127 && number;
}

} // namespace

KxServer::KxServer(QzibApplicationInterface* window) : m_window(window)
{
    ZibKx_ByteString_Initialize(&m_serverCertificate);
    ZibKx_Key_Initialize(&m_serverPrivateKey);
    m_pkiConfig = ZibKx_PKIConfig();
    initialize();
}

KxServer::~KxServer()
{
    // A server deleted without shutdown still ends its calls first.
    if (m_endpoint)
        shutdown();
    stopRetiring();
    // Shutdown took every channel down; these are no-ops then.
    const QList<KxForwardingChannel*> channels = m_channels.values() + m_retired;
    m_channels.clear();
    m_retired.clear();
    for (KxForwardingChannel* channel : channels) {
        abortChannel(channel);
        takeDown(channel);
        delete channel->channel;
        delete channel;
    }
    stopPool();
    // Hook values touch their engine when they go.
    QMap<quint32, Hook> hooks;
    {
        QMutexLocker lock(&m_hookMapMutex);
        hooks.swap(m_hooks);
    }
    for (auto it = hooks.begin(); it != hooks.end(); ++it) {
        if (it->host)
            it->host->runUnderGuard([&] { it->function = QScriptValue(); });
    }
    ZibKx_ByteString_Clear(&m_serverCertificate);
    ZibKx_Key_Clear(&m_serverPrivateKey);
    if (m_policies) {
        for (ZibKx_UInt32 i = 0; i < m_policyCount; ++i)
            ZibKx_String_Clear(&m_policies[i].SecurityPolicyUri);
        ZibKx_Memory_Free(m_policies);
    }
}

// ---- settings and set-up ----

QVariant KxServer::setting(const QString& key) const
{
    QzibPLProject* project = m_window ? m_window->project() : nullptr;
    QzibSettingsInterface* settings = project ? project->runSettings() : nullptr;
    return settings ? settings->settingValue(key, false) : QVariant();
}

QString KxServer::resolveLocation(const QString& path) const
{
    if (path.isEmpty() || QDir::isAbsolutePath(path))
        return path;
    QzibPLProject* project = m_window ? m_window->project() : nullptr;
    const QDir base = project ? project->projectDir() : QDir::current();
    return QDir::cleanPath(base.absoluteFilePath(path));
}

QzibClientTraceModel* KxServer::traceModel() const
{
    QzibPLProject* project = m_window ? m_window->project() : nullptr;
    return project ? dynamic_cast<QzibClientTraceModel*>(project->clientTraceModel()) : nullptr;
}

void KxServer::log(int level, const QString& message, const QString& source) const
{
    if (m_window)
        m_window->addLog(level, message, source);
}

ZibKx_StatusCode KxServer::initialize()
{
    ZibKx_StatusCode status = ZibKx_Bad;
    m_endpointUrl.clear();
    const QString url = setting(QLatin1String(kEndpointUrlKey)).toString();
    if (url.isEmpty()) {
        log(100, tr("Can't get endpoint URL from settings: \"%1\"").arg(QLatin1String(kEndpointUrlKey)),
            QStringLiteral("KxServer::initialize()"));
        return ZibKx_Bad;
    }
    m_endpointUrl = url.toUtf8();
    ZibKx_ByteString_Clear(&m_serverCertificate);
    ZibKx_ByteString_Initialize(&m_serverCertificate);
    ZibKx_Key_Clear(&m_serverPrivateKey);
    ZibKx_Key_Initialize(&m_serverPrivateKey);
    status = setSecurityPolicies();
    if (isGood(status)) {
        status = loadCertificates();
        setTraceEnabled(true);
    }
    return status;
}

ZibKx_StatusCode KxServer::setSecurityPolicies()
{
    m_policyCount = 1;
    m_policies = static_cast<ZibKx_SecureListener_SecurityPolicyConfiguration*>(
        ZibKx_Memory_Alloc(sizeof(ZibKx_SecureListener_SecurityPolicyConfiguration)));
    if (!m_policies) {
        m_policyCount = 0;
        return ZibKx_BadOutOfMemory;
    }
    memset(m_policies, 0, sizeof(*m_policies));
    ZibKx_String_Initialize(&m_policies[0].SecurityPolicyUri);
    const ZibKx_StatusCode status =
        ZibKx_String_CopyFromCString(&m_policies[0].SecurityPolicyUri, ZibKx_SecurityPolicy_None);
    m_policies[0].MessageSecurityModes = ZIBKX_SECURITY_MODE_MASK_NONE;
    return status;
}

ZibKx_StatusCode KxServer::loadCertificates()
{
    KxPkiUtilityClass pki;
    const QString revocation =
        setting(QStringLiteral("/Security/Certificates/CertificateRevocationListLocation")).toString();
    const QString trust = setting(QStringLiteral("/Security/Certificates/CertificateTrustListLocation")).toString();
    pki.setCertificateRevocationListLocation(revocation);
    pki.setCertificateTrustListLocation(trust);
    pki.setPkiType(KxPkiType::OpenSSL_PKI);

    KxByteStringClass certificate;
    delete pki.loadCertificateFromFile(setting(QStringLiteral("/Security/Certificates/ServerCertificate")).toString(),
                                       &certificate);
    certificate.privatePart()->copyTo(&m_serverCertificate);

    KxByteStringClass key;
    delete pki.loadPrivateKeyFromFile(setting(QStringLiteral("/Security/Certificates/ServerPrivateKey")).toString(),
                                      &key);
    ZibKx_Key_Clear(&m_serverPrivateKey);
    ZibKx_Key_Initialize(&m_serverPrivateKey);
    m_serverPrivateKey.Type = 5;
    key.privatePart()->copyTo(&m_serverPrivateKey.Key);

    // The stack reads the lists by path: relative ones mean the project's
    // directory, as for the scripts' PKI objects.
    m_pkiConfig = ZibKx_PKIConfig();
    m_pkiConfig.PkiType = ZibKx_PKI_Type_OpenSSL;
    m_trustListLocation = resolveLocation(trust).toUtf8();
    m_revocationListLocation = resolveLocation(revocation).toUtf8();
    m_pkiConfig.TrustListLocation = m_trustListLocation.constData();
    m_pkiConfig.RevocationListLocation = m_revocationListLocation.constData();
    return ZibKx_Good;
}

ZibKx_StatusCode KxServer::startup()
{
    ZibKx_StatusCode status =
        ZibKx_Endpoint_Create(&m_endpoint, ZibKx_EndpointEncoding_Binary, kxForwardingServiceTable());
    if (!isGood(status)) {
        log(100, tr("ZibKx_Endpoint_Create failed: %1").arg(kxStatusCodeText(status)),
            QStringLiteral("KxServer::startup()"));
        m_endpoint = nullptr;
        return status;
    }
    // Only the endpoint's own host is listened on: the server forwards
    // whatever reaches it, so it is no relay for every network around.
    ZibKx_Endpoint_SetListenOnUrlHost(m_endpoint, ZibKx_True);
    // What a client without room takes of its answers paces the reading of
    // its forwarding channel.
    ZibKx_Endpoint_SetRoomCallback(m_endpoint, &KxServer::roomReported, this);
    const QString host = QUrl(QString::fromUtf8(m_endpointUrl)).host();
    if (!m_endpointUrl.isEmpty() && !isLoopbackHost(host))
        log(50,
            tr("The endpoint listens on \"%1\": other machines may reach the underlying server through it").arg(host),
            QStringLiteral("KxServer::startup()"));
    // The service functions find the server through the global pointer;
    // requests may come as soon as the endpoint is open.
    KxServer* previous = g_pKxServer;
    g_pKxServer = this;
    startRetiring();
    status = ZibKx_Endpoint_Open(m_endpoint, m_endpointUrl.isEmpty() ? nullptr : m_endpointUrl.constData(),
                                 &KxServer::endpointCallback, this, &m_serverCertificate, &m_serverPrivateKey,
                                 &m_pkiConfig, m_policyCount, m_policies);
    if (!isGood(status)) {
        g_pKxServer = previous;
        log(100, tr("ZibKx_Endpoint_Open failed: %1").arg(kxStatusCodeText(status)),
            QStringLiteral("KxServer::startup()"));
        ZibKx_Endpoint_Delete(&m_endpoint);
        m_endpoint = nullptr;
        stopRetiring();
        return status;
    }
    // Where the client under test must connect; the window shows it too.
    log(30, tr("The forwarding server listens on \"%1\"").arg(QString::fromUtf8(m_endpointUrl)),
        QStringLiteral("KxServer::startup()"));
    return status;
}

ZibKx_StatusCode KxServer::shutdown()
{
    ZibKx_StatusCode status = ZibKx_Endpoint_Close(m_endpoint);
    if (m_endpoint) {
        // No request comes any more. The retiring thread stops first, so
        // that every channel is taken down here; disconnecting ends the
        // calls under way.
        stopRetiring();
        QList<KxForwardingChannel*> channels;
        {
            QMutexLocker lock(&m_channelMutex);
            channels = m_channels.values() + m_retired;
        }
        // Every worker is told first, so that their waits end together.
        for (KxForwardingChannel* channel : qAsConst(channels))
            abortChannel(channel);
        for (KxForwardingChannel* channel : qAsConst(channels))
            takeDown(channel);
        // No channel is left to serve.
        stopPool();
        {
            QMutexLocker lock(&m_flightMutex);
            QElapsedTimer timer;
            timer.start();
            while (m_inFlight > 0 && timer.elapsed() < NetworkTimeoutMs)
                m_flightEnded.wait(&m_flightMutex, 100);
        }
        {
            QMutexLocker lock(&m_channelMutex);
            deleteIdleRetired();
        }
        ZibKx_Endpoint_Delete(&m_endpoint);
    }
    m_endpoint = nullptr;
    if (g_pKxServer == this)
        g_pKxServer = nullptr;
    return status;
}

// ---- calls under way ----

int KxServer::beginCall(KxForwardingChannel* channel, bool* serverFull)
{
    const int calls = channel->inFlight.fetchAndAddOrdered(1) + 1;
    QMutexLocker lock(&m_flightMutex);
    ++m_inFlight;
    m_heldMemory += CallMemory;
    *serverFull = m_heldMemory > MaxHeldMemory;
    return calls;
}

bool KxServer::takeHeldReport()
{
    QMutexLocker lock(&m_flightMutex);
    const bool report = !m_heldReported;
    m_heldReported = true;
    return report;
}

void KxServer::endCall(KxForwardingChannel* channel)
{
    // The call that takes the channel's calls below their bound lets its
    // client go. The pin keeps the channel for that look once the call no
    // longer does.
    channel->pins.ref();
    if (channel->inFlight.fetchAndSubOrdered(1) == MaxCallsPerChannel) {
        KxService_pausePoint("KxServer::boundRoomMade");
        updateBoundHold(channel);
    }
    channel->pins.deref();
    QMutexLocker lock(&m_flightMutex);
    --m_inFlight;
    m_heldMemory -= CallMemory;
    if (m_heldMemory <= MaxHeldMemory / 2)
        m_heldReported = false;
    m_flightEnded.wakeAll();
}

bool KxServer::holdQueued(ZibKx_UInt64 memory, bool* report)
{
    QMutexLocker lock(&m_flightMutex);
    if (m_heldMemory + memory > MaxHeldMemory) {
        *report = !m_heldReported;
        m_heldReported = true;
        return false;
    }
    m_heldMemory += memory;
    return true;
}

void KxServer::releaseQueued(ZibKx_UInt64 memory)
{
    QMutexLocker lock(&m_flightMutex);
    m_heldMemory -= memory;
    if (m_heldMemory <= MaxHeldMemory / 2)
        m_heldReported = false;
}

int KxServer::callsInFlight()
{
    QMutexLocker lock(&m_flightMutex);
    return m_inFlight;
}

ZibKx_UInt64 KxServer::heldMemory()
{
    QMutexLocker lock(&m_flightMutex);
    return m_heldMemory;
}

// ---- endpoint events ----

ZibKx_StatusCode KxServer::endpointCallback(ZibKx_Endpoint* endpoint, void* callbackData, ZibKx_Endpoint_Event event,
                                            ZibKx_StatusCode status, ZibKx_UInt32 secureChannelId,
                                            const ZibKx_ByteString* clientCertificate,
                                            const ZibKx_String* securityPolicyUri, ZibKx_UInt16 securityModes)
{
    Q_UNUSED(endpoint)
    Q_UNUSED(status)
    Q_UNUSED(clientCertificate)
    Q_UNUSED(securityPolicyUri)
    Q_UNUSED(securityModes)
    auto* server = static_cast<KxServer*>(callbackData);
    if (!server)
        return ZibKx_Good;
    const QString source = QStringLiteral("KxServer_EndpointCallback");
    switch (event) {
    case ZibKx_Endpoint_Event_Invalid: server->log(100, QStringLiteral("Invalid"), source); break;
    case ZibKx_Endpoint_Event_SecureChannelOpened: return server->secureChannelOpened(secureChannelId);
    case ZibKx_Endpoint_Event_SecureChannelClosed:
        server->log(30, QStringLiteral("Secure Channel Closed"), source);
        server->secureChannelEnded(secureChannelId);
        break;
    case ZibKx_Endpoint_Event_SecureChannelConnectionLost:
        // The client hung up or was dropped: nothing can reach its channel
        // any more, so its forwarding channel and the connection to the
        // underlying server go now, not when the channel's lifetime ends.
        server->log(30, QStringLiteral("Secure Channel Connection Lost"), source);
        server->secureChannelEnded(secureChannelId);
        break;
    case ZibKx_Endpoint_Event_SecureChannelPeerEnded: server->clientEnded(secureChannelId); break;
    case ZibKx_Endpoint_Event_SecureChannelRenewed:
        server->log(30, QStringLiteral("Secure Channel Renewed"), source);
        break;
    case ZibKx_Endpoint_Event_UnsupportedServiceRequested:
        server->log(100, QStringLiteral("Unsupported Service Requested"), source);
        break;
    case ZibKx_Endpoint_Event_DecoderError: server->log(100, QStringLiteral("Decoder Error"), source); break;
    default: break;
    }
    return ZibKx_Good;
}

ZibKx_StatusCode KxServer::secureChannelOpened(ZibKx_UInt32 secureChannelId)
{
    // Calls go only where the settings point, never where a request would
    // have them go.
    const QString url = setting(QLatin1String(kUnderlyingUrlKey)).toString();
    if (url.isEmpty()) {
        log(100, tr("Can't get underlying server URL from settings: \"/Client Test/Underlying Server URL"),
            QStringLiteral("KxServer_EndpoiontCallback"));
        QMutexLocker lock(&m_channelMutex);
        m_openFailures.insert(secureChannelId, ZibKx_BadInternalError);
        return ZibKx_BadInternalError;
    }
    // This thread serves every client: the connect, which may take up to
    // the network timeout, runs on the forwarding channel's own thread.
    // Requests that come meanwhile wait in its queue.
    auto* forwarding = new KxForwardingChannel;
    forwarding->channel = new KxChannelClass;
    forwarding->channel->setMessageSecurityMode(KxMessageSecurityMode::None);
    forwarding->channel->setNetworkTimeout(NetworkTimeoutMs);
    forwarding->channel->setPkiType(KxPkiType::OpenSSL_PKI);
    forwarding->secureChannelId = secureChannelId;
    forwarding->server = this;
    forwarding->endpoint = m_endpoint;
    forwarding->url = url;
    // No thread of the server waits on the underlying server's socket.
    KxChannelPrivate* stack = forwarding->channel->data().data();
    stack->KeepUnsent = true;
    stack->UnsentBound = MaxUnsentBytes;
    stack->UnsentDrained = &KxServer::unsentDrained;
    stack->UnsentDrainedData = forwarding;
    {
        QMutexLocker lock(&m_channelMutex);
        // An id seen again replaces its channel; the old one goes once its
        // calls ended.
        if (KxForwardingChannel* old = m_channels.take(secureChannelId))
            retireChannel(old);
        m_openFailures.remove(secureChannelId);
        m_channels.insert(secureChannelId, forwarding);
    }
    // Handed over once the channel is listed, so that its worker finds it
    // there.
    if (startWorker(forwarding))
        return ZibKx_GoodCompletesAsynchronously;
    // No thread to be had: the channel fails as a connect would.
    std::deque<KxQueuedCall> orphans;
    {
        QMutexLocker lock(&forwarding->mutex);
        forwarding->state = KxForwardingChannel::Failed;
        forwarding->failure = ZibKx_BadResourceUnavailable;
        forwarding->stopping = true;
        forwarding->workerDone = true;
        orphans.swap(forwarding->queue);
        forwarding->queuedBytes = 0;
    }
    channelFailed(forwarding, ZibKx_BadResourceUnavailable);
    for (KxQueuedCall& call : orphans) {
        refuseCall(ZibKx_BadResourceUnavailable, call.request, call.data);
        endCall(forwarding);
        ZibKx_EncodeableObject_Delete(call.requestType, &call.request);
        releaseQueued(call.memory);
    }
    return ZibKx_BadResourceUnavailable;
}

// ---- the workers' threads ----

// Threads are kept and serve one channel after another: a client that opens
// channel after channel makes no thread each time, and the threads' memory
// is used again. There are as many as channels have needed at once; one
// that has been idle for a while ends, and gives back what it holds (the
// event loop of its waits among it).

namespace {
const unsigned long kPoolIdleMs = 5000;
} // namespace

bool KxServer::startWorker(KxForwardingChannel* channel)
{
    std::list<std::thread> ended;
    bool started = true;
    {
        QMutexLocker lock(&m_poolMutex);
        takeEndedThreads(ended);
        m_poolWork.push_back(channel);
        // Every waiting channel has a thread of its own: an idle one that
        // takes it, or a new one.
        if (m_poolWork.size() <= std::size_t(m_idleThreads)) {
            m_poolChanged.wakeOne();
        } else {
            try {
                m_poolThreads.emplace_back([this] { poolLoop(); });
            } catch (const std::system_error&) {
                m_poolWork.pop_back();
                started = false;
            }
        }
    }
    // They have left their loop: joining them waits for no one.
    for (std::thread& thread : ended)
        thread.join();
    return started;
}

void KxServer::takeEndedThreads(std::list<std::thread>& ended)
{
    for (const std::thread::id id : m_poolEnded) {
        for (auto it = m_poolThreads.begin(); it != m_poolThreads.end(); ++it) {
            if (it->get_id() == id) {
                ended.splice(ended.end(), m_poolThreads, it);
                break;
            }
        }
    }
    m_poolEnded.clear();
}

void KxServer::poolLoop()
{
#if defined(__linux__)
    pthread_setname_np(pthread_self(), PoolThreadName);
#endif
    QMutexLocker lock(&m_poolMutex);
    for (;;) {
        bool idleTooLong = false;
        while (m_poolWork.empty() && !m_stopPool && !idleTooLong) {
            ++m_idleThreads;
            idleTooLong = !m_poolChanged.wait(&m_poolMutex, kPoolIdleMs);
            --m_idleThreads;
        }
        if (m_poolWork.empty()) {
            // Joined by the next start of a worker, or by stopPool.
            m_poolEnded.push_back(std::this_thread::get_id());
            return;
        }
        KxForwardingChannel* channel = m_poolWork.front();
        m_poolWork.pop_front();
        lock.unlock();
        serveChannel(channel);
        lock.relock();
    }
}

void KxServer::stopPool()
{
    std::list<std::thread> threads;
    {
        QMutexLocker lock(&m_poolMutex);
        m_stopPool = true;
        m_poolChanged.wakeAll();
        threads.swap(m_poolThreads);
        m_poolEnded.clear();
    }
    for (std::thread& thread : threads)
        thread.join();
    QMutexLocker lock(&m_poolMutex);
    m_poolEnded.clear();
    m_stopPool = false;
}

void KxServer::channelFailed(KxForwardingChannel* channel, ZibKx_StatusCode status)
{
    // Requests that come from now on are refused at once with the status.
    {
        QMutexLocker lock(&m_channelMutex);
        if (m_channels.value(channel->secureChannelId) == channel) {
            m_channels.remove(channel->secureChannelId);
            m_openFailures.insert(channel->secureChannelId, status);
            retireChannel(channel);
        }
    }
    log(50, tr("Could not open Secure Channel: %1").arg(kxStatusCodeText(status)),
        QStringLiteral("KxServer_EndpointCallback"));
}

void KxServer::serveChannel(KxForwardingChannel* channel)
{
    KxService_pausePoint("KxServer::serveChannel");
    const ZibKx_StatusCode status = channel->channel->data()->connect(channel->url);
    bool givenUp;
    {
        QMutexLocker lock(&channel->mutex);
        givenUp = channel->stopping;
        if (!ZibKx_IsBad(status)) {
            channel->state = KxForwardingChannel::Open;
        } else if (!givenUp) {
            channel->state = KxForwardingChannel::Failed;
            channel->failure = status;
        }
    }
    if (givenUp) {
        // The channel was taken down (the client left, shutdown) while it
        // connected: nothing failed, and whoever took it down owns it.
    } else if (ZibKx_IsBad(status)) {
        // The calls queued meanwhile are refused by this thread.
        channelFailed(channel, status);
    } else {
        log(30, QStringLiteral("Secure Channel Opened"), QStringLiteral("KxServer_EndpointCallback"));
    }
    for (;;) {
        KxQueuedCall call;
        KxForwardingChannel::State state;
        ZibKx_StatusCode failure;
        bool stopping;
        bool roomMade;
        bool drain;
        {
            QMutexLocker lock(&channel->mutex);
            drain = !channel->queue.empty() && channel->state == KxForwardingChannel::Open && !channel->stopping;
        }
        // A queued call starts once the underlying server took the requests
        // before it (while it does not, the client is held and its requests
        // wait in its socket). It waits in the queue meanwhile, where the
        // client's end finds it (clientEnded); one whose channel is taken
        // down meanwhile is not started at all.
        if (drain)
            waitForDrain(channel);
        {
            QMutexLocker lock(&channel->mutex);
            if (channel->queue.empty()) {
                // The last touch of the channel: it may go once this is
                // seen, and the listener thread starts its calls from here
                // on.
                channel->workerDone = true;
                channel->changed.wakeAll();
                break;
            }
            const bool wasFull = queueAtBound(channel);
            call = channel->queue.front();
            channel->queue.pop_front();
            channel->queuedBytes -= call.memory;
            roomMade = wasFull && !queueAtBound(channel);
            if (channel->queue.empty())
                channel->fullReported = false;
            state = channel->state;
            failure = channel->failure;
            stopping = channel->stopping;
        }
        // The client held for a full queue reads on: its requests are
        // queued behind this one, or started by the listener once the
        // queue is empty.
        if (roomMade) {
            KxService_pausePoint("KxServer::boundRoomMade");
            updateBoundHold(channel);
        }
        KxService_pausePoint("KxServer::startQueuedCall");
        startCall(channel, call, state, failure, stopping);
        if (state == KxForwardingChannel::Open)
            updateHold(channel, channel->channel->channelHandle(), true);
        ZibKx_EncodeableObject_Delete(call.requestType, &call.request);
        releaseQueued(call.memory);
        KxService_pausePoint("KxServer::queuedCallStarted");
    }
}

bool KxServer::waitForDrain(KxForwardingChannel* channel)
{
    // This thread serves this channel alone. The drained report, a lost
    // connection (which drops what is kept and reports it) or the channel's
    // take-down (abortChannel) ends the wait.
    ZibKx_Channel* handle = channel->channel->channelHandle();
    for (;;) {
        quint64 seen;
        {
            QMutexLocker lock(&channel->mutex);
            if (channel->stopping)
                return false;
            seen = channel->drainReports;
        }
        if (!handle || ZibKx_Channel_GetUnsentBytes(handle) <= MaxUnsentBytes)
            return true;
        KxService_pausePoint("KxServer::waitForDrain");
        QMutexLocker lock(&channel->mutex);
        while (channel->drainReports == seen && !channel->stopping)
            channel->changed.wait(&channel->mutex);
    }
}

void KxServer::startCall(KxForwardingChannel* channel, const KxQueuedCall& call, KxForwardingChannel::State state,
                         ZibKx_StatusCode failure, bool stopping)
{
    void* request = call.request;
    KxCallbackData* data = call.data;
    if (state == KxForwardingChannel::Failed) {
        refuseCall(failure, request, data);
        endCall(channel);
    } else {
        // A channel taken down starts nothing more; its disconnect ends a
        // start that began before.
        ZibKx_StatusCode status = ZibKx_BadSecureChannelClosed;
        if (!stopping && state == KxForwardingChannel::Open) {
            // Listed before it begins, as its end may come before the
            // begin returns: where its request ends is noted after.
            quint64 number;
            {
                QMutexLocker lock(&channel->startedMutex);
                number = ++channel->startCount;
                channel->started.emplace(number, KxForwardingChannel::NotWritten);
            }
            data->startNumber = number;
            ZibKx_Channel* handle = channel->channel->channelHandle();
            status = call.service->begin(handle, request, &KxServer_RequestComplete, data);
            ZibKx_UInt64 kept = 0;
            ZibKx_UInt64 settled = 0;
            if (!ZibKx_IsBad(status))
                ZibKx_Channel_GetKeptTotals(handle, &kept, &settled);
            QMutexLocker lock(&channel->startedMutex);
            auto it = channel->started.find(number);
            if (it != channel->started.end()) {
                if (ZibKx_IsBad(status))
                    channel->started.erase(it);
                else
                    it->second = kept;
            }
        }
        // Started: the completion owns the call's data from here on.
        if (ZibKx_IsBad(status)) {
            if (call.service->faultOnFailedStart) {
                sendServiceFault(status, request, data);
                endCall(channel);
            } else {
                // The request ends without an answer.
                abandonCall(data);
            }
        }
    }
}

void KxServer::clientEnded(ZibKx_UInt32 secureChannelId)
{
    KxForwardingChannel* channel = nullptr;
    {
        QMutexLocker lock(&m_channelMutex);
        channel = m_channels.value(secureChannelId);
        if (!channel)
            return;
        // Kept for this thread's looks once it may be retired.
        channel->pins.ref();
    }
    struct Unpin {
        KxForwardingChannel* channel;
        ~Unpin() { channel->pins.deref(); }
    } unpin{channel};
    // What the underlying server has taken, looked at before the locks (the
    // stack is not called under them): it only grows, so a call seen
    // forwarded here is forwarded when the locks are taken.
    ZibKx_UInt64 kept = 0;
    ZibKx_UInt64 settled = 0;
    if (ZibKx_Channel* handle = channel->channel->channelHandle())
        ZibKx_Channel_GetKeptTotals(handle, &kept, &settled);
    bool letGo = false;
    std::deque<KxQueuedCall> waiting;
    {
        QMutexLocker lock(&m_channelMutex);
        if (m_channels.value(secureChannelId) != channel)
            return;
        QMutexLocker stateLock(&channel->mutex);
        if (channel->stopping)
            return;
        if (channel->state == KxForwardingChannel::Connecting)
            letGo = true;
        else if (channel->state != KxForwardingChannel::Open || channel->held.loadAcquire() == 0)
            return;
        else
            letGo = !forwardedCallOwed(channel, settled);
        // Queued, a request has not reached the underlying server: the
        // worker waits for the underlying server to take those before it.
        waiting.swap(channel->queue);
        channel->queuedBytes = 0;
        channel->fullReported = false;
        if (letGo) {
            // Decided on what is seen now: a connect that ends from here on
            // starts nothing, and the channel goes as one whose client left.
            channel->stopping = true;
            channel->changed.wakeAll();
            m_channels.remove(secureChannelId);
            m_openFailures.remove(secureChannelId);
            retireChannel(channel);
        }
    }
    KxService_pausePoint("KxServer::clientEndedLooked");
    if (letGo) {
        log(30,
            tr("The client of Secure Channel %1 ended its sending while its calls wait on the underlying server: "
               "it is let go")
                .arg(secureChannelId),
            QStringLiteral("KxServer_EndpointCallback"));
    } else if (!waiting.empty()) {
        log(30,
            tr("The client of Secure Channel %1 ended its sending while %2 of its requests wait for the underlying "
               "server to take those before them: they are answered with a ServiceFault, and its forwarded calls "
               "keep their answers")
                .arg(secureChannelId)
                .arg(int(waiting.size())),
            QStringLiteral("KxServer_EndpointCallback"));
    }
    // Their requests never went out, so the client may send them again; to
    // a client that closed its socket the write fails, and the listener
    // closes its connection.
    for (KxQueuedCall& call : waiting) {
        sendServiceFault(ZibKx_BadOperationAbandoned, call.request, call.data);
        endCall(channel);
        ZibKx_EncodeableObject_Delete(call.requestType, &call.request);
        releaseQueued(call.memory);
    }
    // A client held for a full queue reads on (its end, then nothing more).
    if (!waiting.empty() && !letGo)
        updateBoundHold(channel);
}

bool KxServer::forwardedCallOwed(KxForwardingChannel* channel, ZibKx_UInt64 settled)
{
    // The first call started is the first whose request goes out: if its
    // request is not wholly out, none after it is.
    QMutexLocker lock(&channel->startedMutex);
    return !channel->started.empty() && channel->started.begin()->second <= settled;
}

void KxServer::secureChannelEnded(ZibKx_UInt32 secureChannelId)
{
    QMutexLocker lock(&m_channelMutex);
    m_openFailures.remove(secureChannelId);
    if (KxForwardingChannel* channel = m_channels.take(secureChannelId))
        retireChannel(channel);
}

QMap<quint32, KxForwardingChannel*> KxServer::channels() const
{
    QMutexLocker lock(&m_channelMutex);
    return m_channels;
}

int KxServer::retiredChannels() const
{
    QMutexLocker lock(&m_channelMutex);
    return m_retired.size();
}

// ---- retiring forwarding channels ----

// The endpoint's callback may run on a thread that the disconnect would wait
// for (a forwarding channel's own completion thread ends a client's
// connection when a response fails), and the listener thread should not wait
// for the underlying server either: channels are taken down on a thread of
// their own.

void KxServer::retireChannel(KxForwardingChannel* channel)
{
    m_retired.append(channel);
    m_retiredAdded.wakeAll();
}

void KxServer::abortChannel(KxForwardingChannel* channel)
{
    {
        QMutexLocker lock(&channel->mutex);
        channel->stopping = true;
        channel->changed.wakeAll();
    }
    // After `stopping`: a connect that ends well from here on starts no
    // call, and one that is disconnected here starts none that could wait.
    channel->channel->data()->cancelConnects();
    KxChannel_disconnectFromOutside(channel->channel->data());
    // Its requests are dropped with the connection, and its queue and calls
    // end: a client still connected is held for them no more.
    updateHold(channel, nullptr, false);
    updateBoundHold(channel);
}

bool KxServer::workerDone(KxForwardingChannel* channel)
{
    QMutexLocker lock(&channel->mutex);
    return channel->workerDone;
}

void KxServer::takeDown(KxForwardingChannel* channel)
{
    if (channel->takenDown)
        return;
    {
        // After abortChannel the worker ends promptly.
        QMutexLocker lock(&channel->mutex);
        while (!channel->workerDone)
            channel->changed.wait(&channel->mutex);
    }
    if (channel->channel->getIsConnected())
        channel->channel->data()->disconnect();
    channel->takenDown = true;
}

void KxServer::startRetiring()
{
    QMutexLocker lock(&m_channelMutex);
    if (m_retiring.joinable())
        return;
    m_stopRetiring = false;
    m_retiring = std::thread([this] { retireLoop(); });
}

void KxServer::stopRetiring()
{
    {
        QMutexLocker lock(&m_channelMutex);
        m_stopRetiring = true;
        m_retiredAdded.wakeAll();
    }
    if (m_retiring.joinable())
        m_retiring.join();
}

void KxServer::retireLoop()
{
    // How often channels that still have calls under way are looked at.
    const unsigned long kRecheckMs = 100;
    QMutexLocker lock(&m_channelMutex);
    while (!m_stopRetiring) {
        // Only this thread aborts and takes listed channels down, and it
        // deletes them (or shutdown after it stopped), so they outlive the
        // unlocked stretches.
        QList<KxForwardingChannel*> fresh;
        for (KxForwardingChannel* channel : qAsConst(m_retired)) {
            if (!channel->aborted) {
                channel->aborted = true;
                fresh.append(channel);
            }
        }
        if (!fresh.isEmpty()) {
            lock.unlock();
            for (KxForwardingChannel* channel : qAsConst(fresh))
                abortChannel(channel);
            lock.relock();
        }
        // A channel is taken down once its worker left it, so that this
        // thread, which serves every retired channel, waits for none of them.
        QList<KxForwardingChannel*> ended;
        for (KxForwardingChannel* channel : qAsConst(m_retired)) {
            if (!channel->takenDown && workerDone(channel))
                ended.append(channel);
        }
        if (!ended.isEmpty()) {
            lock.unlock();
            for (KxForwardingChannel* channel : qAsConst(ended))
                takeDown(channel);
            lock.relock();
        }
        deleteIdleRetired();
        if (m_stopRetiring)
            break;
        if (m_retired.isEmpty())
            m_retiredAdded.wait(&m_channelMutex);
        else
            m_retiredAdded.wait(&m_channelMutex, kRecheckMs);
    }
}

void KxServer::deleteIdleRetired()
{
    for (int i = m_retired.size() - 1; i >= 0; --i) {
        KxForwardingChannel* channel = m_retired.at(i);
        if (channel->takenDown && channel->inFlight.loadAcquire() == 0 && channel->pins.loadAcquire() == 0) {
            m_retired.removeAt(i);
            delete channel->channel;
            delete channel;
        }
    }
}

// ---- hooks ----

void KxServer::addHook(quint32 responseTypeId, const QScriptValue& function)
{
    Hook hook;
    hook.function = function;
    hook.host = QzibScriptHost::hostOf(function.engine());
    QMutexLocker lock(&m_hookMapMutex);
    m_hooks.insert(responseTypeId, hook);
}

void KxServer::removeHook(quint32 responseTypeId)
{
    QMutexLocker lock(&m_hookMapMutex);
    m_hooks.remove(responseTypeId);
}

void KxServer::clearAllHooks()
{
    QMutexLocker lock(&m_hookMapMutex);
    m_hooks.clear();
}

bool KxServer::hasHook(quint32 responseTypeId)
{
    QMutexLocker lock(&m_hookMapMutex);
    return m_hooks.contains(responseTypeId);
}

void KxServer::callHook(QObject* request, QObject* response, const QScriptValue& hook)
{
    if (!hook.isFunction())
        return;
    QScriptEngine* engine = hook.engine();
    QScriptValueList arguments;
    arguments << engine->newQObject(request, QScriptEngine::QtOwnership)
              << engine->newQObject(response, QScriptEngine::QtOwnership);
    QScriptValue(hook).call(QScriptValue(), arguments);
    if (engine->hasUncaughtException()) {
        const QString text = engine->uncaughtException().toString();
        const int line = engine->uncaughtExceptionLineNumber();
        engine->clearExceptions();
        log(100, tr("Uncaught exception in a hook: %1 (line %2)").arg(text).arg(line),
            QStringLiteral("KxServer::callHook"));
    }
}

bool KxServer::runHook(quint32 responseTypeId, QObject* request, QObject* response, const KxForwardedService& service,
                       void* cResponse)
{
    QzibScriptHost* host = nullptr;
    {
        QMutexLocker lock(&m_hookMapMutex);
        auto it = m_hooks.constFind(responseTypeId);
        if (it == m_hooks.constEnd())
            return false;
        host = it->host;
    }
    bool hooked = false;
    // Hook functions run one at a time, each on its engine alone: the
    // values are copied, called and let go under the engine's guard, and
    // the guard is never waited for with the map locked.
    QMutexLocker callLock(&m_hookCallMutex);
    auto work = [&] {
        QScriptValue function;
        {
            QMutexLocker lock(&m_hookMapMutex);
            auto it = m_hooks.constFind(responseTypeId);
            if (it == m_hooks.constEnd())
                return;
            function = it->function;
        }
        hooked = true;
        callHook(request, response, function);
        function = QScriptValue();
        // What the client receives is what the wrapper holds now.
        service.copyResponse(response, cResponse);
    };
    if (host)
        host->runUnderGuard(work);
    else
        work();
    return hooked;
}

// ---- forwarded calls ----

ZibKx_StatusCode KxServer_ServiceFunction(const KxForwardedService& service, ZibKx_Endpoint* endpoint,
                                          ZibKx_Endpoint_RequestContext* context, void** request,
                                          ZibKx_EncodeableType* requestType)
{
    if (!requestType || !request || !*request || requestType->TypeId != service.requestTypeId)
        return ZibKx_BadInvalidArgument;
    KxServer* server = g_pKxServer;
    if (!server)
        return ZibKx_BadInvalidState;
    return server->handleRequest(service, endpoint, context, request, requestType);
}

ZibKx_StatusCode KxServer::handleRequest(const KxForwardedService& service, ZibKx_Endpoint* endpoint,
                                         ZibKx_Endpoint_RequestContext* context, void** request,
                                         ZibKx_EncodeableType* requestType)
{
    ZibKx_UInt32 secureChannelId = 0;
    if (!isGood(ZibKx_Endpoint_GetMessageSecureChannelId(endpoint, context, &secureChannelId)))
        secureChannelId = 0;
    KxForwardingChannel* channel = nullptr;
    ZibKx_StatusCode reason = ZibKx_BadSecureChannelIdInvalid;
    int calls = 0;
    bool serverFull = false;
    {
        QMutexLocker lock(&m_channelMutex);
        channel = m_channels.value(secureChannelId);
        if (channel) {
            calls = beginCall(channel, &serverFull); // keeps the channel from being deleted
            // The call may end, and the channel be retired, as soon as it
            // is queued or started: the pin keeps the channel for this
            // thread's looks at its bounds after that.
            channel->pins.ref();
        } else {
            reason = m_openFailures.value(secureChannelId, ZibKx_BadSecureChannelIdInvalid);
        }
    }
    if (!channel)
        return refuseRequest(service, endpoint, context, *request, secureChannelId, reason);
    struct Unpin {
        KxForwardingChannel* channel;
        ~Unpin() { channel->pins.deref(); }
    } unpin{channel};

    KxCallbackData* data = newCallData(service, endpoint, context, *request, secureChannelId);
    data->channel = channel;
    // While the channel's worker connects it (or starts the calls that came
    // meanwhile) the call waits in its queue: this thread serves every client
    // and never waits for a connect. After that this thread starts it.
    enum { Queued, ServerFull, Stopping, StartHere } outcome = Queued;
    bool report = false;
    bool queueFull = false;
    KxQueuedCall call;
    call.service = &service;
    call.request = *request;
    call.requestType = requestType;
    call.data = data;
    if (!isGood(ZibKx_Endpoint_GetRequestMemory(endpoint, context, &call.memory)))
        call.memory = 0;
    KxForwardingChannel::State state = KxForwardingChannel::Connecting;
    ZibKx_StatusCode failure = ZibKx_Good;
    {
        QMutexLocker lock(&channel->mutex);
        if (channel->stopping) {
            outcome = Stopping;
        } else if (serverFull) {
            outcome = ServerFull;
            report = takeHeldReport();
        } else {
            if (calls <= MaxCallsPerChannel / 2)
                channel->busyReported = false;
            if (channel->workerDone) {
                // Started at once: its request goes before this returns,
                // and the call costs CallMemory from here on.
                outcome = StartHere;
                state = channel->state;
                failure = channel->failure;
            } else if (!holdQueued(call.memory, &report)) {
                outcome = ServerFull;
            } else {
                // A request past the queue's bounds is still taken: it was
                // read before the client was held for them (below).
                channel->queue.push_back(call);
                channel->queuedBytes += call.memory;
                queueFull = queueAtBound(channel);
            }
        }
    }
    // A channel's own bounds hold its client, whose further requests wait in
    // its socket until there is room: only this thread makes the queue and
    // the calls grow, so it looks only once one of them is at its bound.
    if (outcome != Stopping && (queueFull || calls >= MaxCallsPerChannel))
        updateBoundHold(channel);
    if (outcome == StartHere) {
        startCall(channel, call, state, failure, false);
        if (state == KxForwardingChannel::Open)
            updateHold(channel, channel->channel->channelHandle(), true);
        return ZibKx_Good;
    }
    if (outcome == Queued) {
        // The queued call owns the request now.
        *request = nullptr;
        return ZibKx_Good;
    }
    if (outcome == ServerFull) {
        // The client hears at once that the server holds as much of all
        // clients' calls as it may: holding it would not make room, which
        // only other clients' calls ending make.
        if (report)
            log(50,
                tr("The calls of all clients hold %1 MB: further requests are answered with a ServiceFault until "
                   "some of them end")
                    .arg(int(MaxHeldMemory / (1024 * 1024))),
                QStringLiteral("KxServer::handleRequest"));
        sendServiceFault(kBadTooManyOperations, *request, data);
        endCall(channel);
        return ZibKx_Good;
    }
    // The channel was taken down: the call is not started.
    const ZibKx_StatusCode status = ZibKx_BadSecureChannelClosed;
    if (service.faultOnFailedStart) {
        sendServiceFault(status, *request, data);
        endCall(channel);
        return ZibKx_Good;
    }
    if (data->record)
        data->record->release();
    delete data;
    endCall(channel);
    return status;
}

KxCallbackData* KxServer::newCallData(const KxForwardedService& service, ZibKx_Endpoint* endpoint,
                                      ZibKx_Endpoint_RequestContext* context, void* request,
                                      ZibKx_UInt32 secureChannelId)
{
    auto* data = new KxCallbackData;
    data->endpoint = endpoint;
    data->context = context;
    data->m_pServer = this;
    if (traceEnabled()) {
        if (QzibClientTraceModel* model = traceModel()) {
            auto* record = new QzibClientTraceRecord(static_cast<int>(service.requestTypeId));
            record->acquire();
            record->secureChannelId = secureChannelId;
            record->request.object = service.wrapRequest(request);
            model->addRequest(record);
            data->record = record;
        }
    }
    return data;
}

ZibKx_StatusCode KxServer::refuseRequest(const KxForwardedService& service, ZibKx_Endpoint* endpoint,
                                         ZibKx_Endpoint_RequestContext* context, void* request,
                                         ZibKx_UInt32 secureChannelId, ZibKx_StatusCode reason)
{
    KxCallbackData* data = newCallData(service, endpoint, context, request, secureChannelId);
    refuseCall(reason, request, data);
    return ZibKx_Good;
}

void KxServer::refuseCall(ZibKx_StatusCode reason, const void* request, KxCallbackData* data)
{
    ZibKx_UInt32 secureChannelId = 0;
    if (!isGood(ZibKx_Endpoint_GetMessageSecureChannelId(data->endpoint, data->context, &secureChannelId)))
        secureChannelId = 0;
    // Without an answer the client would wait for its timeout, and an ERR
    // would end its connection: a ServiceFault tells it why and lets it
    // decide (try again later, or open a new channel).
    log(50,
        tr("No channel to the underlying server for Secure Channel %1 (%2): the request is answered with a "
           "ServiceFault")
            .arg(secureChannelId)
            .arg(kxStatusCodeText(reason)),
        QStringLiteral("KxServer::handleRequest"));
    sendServiceFault(reason, request, data);
}

void KxServer::sendServiceFault(ZibKx_StatusCode status, const void* request, KxCallbackData* data)
{
    void* fault = nullptr;
    ZibKx_EncodeableType* faultType = nullptr;
    const auto* requestHeader = static_cast<const ZibKx_RequestHeader*>(request);
    ZibKx_ServerApi_CreateFault(requestHeader, status, nullptr, nullptr, nullptr, &fault, &faultType);
    // Recorded before it goes out, as every response: the fault may be sent
    // from a forwarding channel's thread while the listener already records
    // the client's next request, which must come after it in the trace. The
    // trace shows the header that goes out, its request handle and time
    // among it (without memory for the fault nothing goes out, and the
    // trace says so).
    if (QzibClientTraceRecord* record = data->record) {
        ZibKx_ResponseHeader header;
        ZibKx_ResponseHeader_Initialize(&header);
        header.Timestamp = ZibKx_DateTime_UtcNow();
        header.RequestHandle = requestHeader->RequestHandle;
        header.ServiceResult = ZibKx_BadOutOfMemory;
        record->response.object =
            new KxResponseHeaderClass(fault ? &static_cast<ZibKx_ServiceFault*>(fault)->ResponseHeader : &header);
        ZibKx_ResponseHeader_Clear(&header);
        if (QzibClientTraceModel* model = traceModel())
            model->addResponse(record);
        record->release();
    }
    if (fault) {
        ZibKx_Endpoint_EndSendResponse(data->endpoint, &data->context, ZibKx_Good, fault, faultType);
        ZibKx_EncodeableObject_Delete(faultType, &fault);
    } else {
        ZibKx_Endpoint_CancelSendResponse(data->endpoint, ZibKx_BadOutOfMemory, nullptr, &data->context);
    }
    delete data;
}

void KxServer::updateHold(KxForwardingChannel* channel, ZibKx_Channel* handle, bool starter)
{
    // The fast path of a request the socket took at once, for the thread
    // that starts calls: one look at the bytes kept, no lock of the
    // server's. Only it may take it: it alone makes the bytes rise, while a
    // drain or a take-down must never miss a hold being made meanwhile
    // (`held` is set only after the endpoint's hold).
    ZibKx_UInt32 unsent = handle ? ZibKx_Channel_GetUnsentBytes(handle) : 0;
    if (starter && unsent <= MaxUnsentBytes && channel->held.loadAcquire() == 0)
        return;
    // The look and the endpoint's hold go together: the thread that starts
    // calls and the one that reports the drain may both come here, and the
    // endpoint counts holds, so a release must never pass its hold.
    QMutexLocker lock(&channel->holdMutex);
    unsent = handle ? ZibKx_Channel_GetUnsentBytes(handle) : 0;
    const bool hold = unsent > MaxUnsentBytes;
    if (hold == (channel->held.loadRelaxed() != 0))
        return;
    const ZibKx_StatusCode status =
        ZibKx_Endpoint_HoldChannel(channel->endpoint, channel->secureChannelId, hold ? ZibKx_True : ZibKx_False);
    if (hold)
        KxService_pausePoint("KxServer::holdMade");
    // A client whose connection is gone is held no more.
    channel->held.storeRelease(hold && isGood(status) ? 1 : 0);
}

bool KxServer::queueAtBound(const KxForwardingChannel* channel)
{
    return channel->queue.size() >= std::size_t(MaxQueuedCalls) || channel->queuedBytes >= MaxQueuedBytes;
}

void KxServer::updateBoundHold(KxForwardingChannel* channel)
{
    // Every change that takes a bound's look across it is followed by a
    // call here, and the look and the endpoint's hold go together under the
    // hold's lock: the last call sees the bounds as they are, and a release
    // never passes its hold.
    QMutexLocker lock(&channel->holdMutex);
    const bool held = channel->boundHeld.loadRelaxed() != 0;
    enum { Room, QueueFull, Busy } bound = Room;
    bool report = false;
    {
        QMutexLocker stateLock(&channel->mutex);
        if (channel->stopping)
            bound = Room;
        else if (queueAtBound(channel))
            bound = QueueFull;
        else if (channel->inFlight.loadAcquire() >= MaxCallsPerChannel)
            bound = Busy;
        // Told once while the queue fills up again and again, and once while
        // the calls under way stay above half their bound.
        if (!held && bound == QueueFull) {
            report = !channel->fullReported;
            channel->fullReported = true;
        } else if (!held && bound == Busy) {
            report = !channel->busyReported;
            channel->busyReported = true;
        }
    }
    const bool hold = bound != Room;
    if (hold == held)
        return;
    const ZibKx_StatusCode status =
        ZibKx_Endpoint_HoldChannel(channel->endpoint, channel->secureChannelId, hold ? ZibKx_True : ZibKx_False);
    if (hold)
        KxService_pausePoint("KxServer::boundHoldMade");
    // A client whose connection is gone is held no more.
    const bool made = hold && isGood(status);
    channel->boundHeld.storeRelease(made ? 1 : 0);
    lock.unlock();
    if (!made)
        return;
    if (report && bound == QueueFull)
        channel->server->log(50,
                             tr("The calls of Secure Channel %1 wait for the channel to the underlying server: its "
                                "further requests are read once some of them have started")
                                 .arg(channel->secureChannelId),
                             QStringLiteral("KxServer::handleRequest"));
    if (report && bound == Busy)
        channel->server->log(50,
                             tr("Secure Channel %1 has %2 calls under way: its further requests are read once some "
                                "of them have ended")
                                 .arg(channel->secureChannelId)
                                 .arg(int(MaxCallsPerChannel)),
                             QStringLiteral("KxServer::handleRequest"));
}

void KxServer::unsentDrained(ZibKx_Channel* handle, void* data, ZibKx_UInt32 unsent)
{
    Q_UNUSED(unsent)
    auto* channel = static_cast<KxForwardingChannel*>(data);
    {
        QMutexLocker lock(&channel->mutex);
        ++channel->drainReports;
        channel->changed.wakeAll();
    }
    KxService_pausePoint("KxServer::unsentDrained");
    updateHold(channel, handle, false);
}

void KxServer::meterAnswers(KxForwardingChannel* channel, ZibKx_Channel* handle)
{
    // The fast path: the client has room, as a client that reads has.
    ZibKx_Boolean room = ZibKx_True;
    if (!isGood(ZibKx_Endpoint_WatchRoomOnChannel(channel->endpoint, channel->secureChannelId, &room)) || room)
        return;
    // The watch is armed: what the client takes from here on is reported,
    // and paces this channel's reading, which stops now.
    channel->metered.storeRelease(1);
    ZibKx_Channel_MeterReading(handle, ZibKx_True);
    // The client may have made room between the look and the metering, and
    // its last report been taken before it: looked at again, so that the
    // channel is never left metered with no report to come.
    if (!isGood(ZibKx_Endpoint_WatchRoomOnChannel(channel->endpoint, channel->secureChannelId, &room)) || room)
        ZibKx_Channel_MeterReading(handle, ZibKx_False);
}

void KxServer::roomReported(void* data, ZibKx_UInt32 secureChannelId, ZibKx_UInt32 taken, ZibKx_Boolean room)
{
    auto* server = static_cast<KxServer*>(data);
    KxForwardingChannel* channel = nullptr;
    {
        QMutexLocker lock(&server->m_channelMutex);
        channel = server->m_channels.value(secureChannelId);
        if (!channel || channel->metered.loadAcquire() == 0)
            return;
        // Kept while the stack channel is told, with the server's lock let
        // go: this thread serves every client.
        channel->pins.ref();
    }
    if (ZibKx_Channel* handle = channel->channel->channelHandle()) {
        if (room)
            ZibKx_Channel_MeterReading(handle, ZibKx_False);
        else if (taken > 0)
            ZibKx_Channel_GrantReading(handle, taken);
    }
    channel->pins.deref();
}

void KxServer::abandonCall(KxCallbackData* data)
{
    if (data->context)
        ZibKx_Endpoint_CancelSendResponse(data->endpoint, ZibKx_BadOperationAbandoned, nullptr, &data->context);
    if (data->record)
        data->record->release();
    KxForwardingChannel* channel = data->channel;
    if (channel && data->startNumber != 0) {
        QMutexLocker lock(&channel->startedMutex);
        channel->started.erase(data->startNumber);
    }
    delete data;
    if (channel)
        endCall(channel);
}

extern "C" ZibKx_StatusCode KxServer_RequestComplete(ZibKx_Channel* channel, void* response,
                                                     ZibKx_EncodeableType* responseType, void* callbackData,
                                                     ZibKx_StatusCode status)
{
    auto* data = static_cast<KxCallbackData*>(callbackData);
    const QString source = QStringLiteral("KxServer_RequestComplete");
    KxServer* server = data ? data->m_pServer : nullptr;
    auto log = [&](const QString& message) {
        if (server) {
            server->log(100, message, source);
        } else if (QzibApplicationInterface* app = g_pMainWindow) {
            app->addLog(100, message, source);
        }
    };
    if (ZibKx_IsNotGood(status)) {
        // No answer goes out; nothing of the call is left behind.
        log(QStringLiteral("uStatus == %1").arg(kxStatusCodeText(status)));
        if (response && responseType)
            ZibKx_EncodeableObject_Delete(responseType, &response);
        if (server)
            server->abandonCall(data);
        return ZibKx_Good;
    }
    if (!data) {
        log(QStringLiteral("pKxCallbackData == 0"));
        return ZibKx_BadInvalidArgument;
    }
    if (!server) {
        log(QStringLiteral("pKxCallbackData->m_pServer == 0"));
        return ZibKx_Good;
    }
    return data->m_pServer->requestComplete(channel, response, responseType, data, status);
}

ZibKx_StatusCode KxServer::requestComplete(ZibKx_Channel* channel, void* response, ZibKx_EncodeableType* responseType,
                                           KxCallbackData* data, ZibKx_StatusCode status)
{
    Q_UNUSED(status)
    if (!data)
        return ZibKx_Good;
    if (!response || !responseType) {
        abandonCall(data);
        return ZibKx_Good;
    }
    QzibClientTraceRecord* record = data->record;
    if (record && traceEnabled()) {
        const quint32 typeId = responseType->TypeId;
        const KxForwardedService* service = kxForwardedServiceOfResponse(typeId);
        QObject* wrapper = nullptr;
        bool hooked = false;
        if (typeId == kServiceFaultTypeId) {
            wrapper = new KxResponseHeaderClass(&static_cast<ZibKx_ServiceFault*>(response)->ResponseHeader);
        } else if (service) {
            wrapper = service->wrapResponse(response);
            hooked = runHook(typeId, record->request.object, wrapper, *service, response);
        } else {
            log(100, tr("Callback with unknown TypeId=%1 received").arg(typeId),
                QStringLiteral("KxServer::requestComplete"));
        }
        // Published whole: the views see the response only with its row.
        if (wrapper) {
            record->response.object = wrapper;
            record->setHooked(hooked);
            if (QzibClientTraceModel* model = traceModel())
                model->addResponse(record);
        }
    }
    const ZibKx_StatusCode sent =
        ZibKx_Endpoint_EndSendResponse(data->endpoint, &data->context, ZibKx_Good, response, responseType);
    if (data->context)
        ZibKx_Endpoint_CancelSendResponse(data->endpoint, sent, nullptr, &data->context);
    data->context = nullptr;
    ZibKx_EncodeableObject_Delete(responseType, &response);
    // This thread reads the channel's answers from the underlying server:
    // while the client has no room for another, it reads them only as the
    // client takes its answers, and the rest stay there. The call still
    // counts, so that the channel stays.
    if (data->channel && channel)
        meterAnswers(data->channel, channel);
    abandonCall(data);
    return ZibKx_Good;
}
