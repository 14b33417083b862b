#include "kxchannel.h"

#include "kxservicesupport.h"
#include "kxstatuscode.h"
#include "kxwrapper.h"

#include <QtCore/QAtomicInteger>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QSet>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

QAtomicInteger<quint64> g_channelNumbers;

// The connected channels, for KxChannel_disconnectAll and a stop. A channel
// leaves the set under the mutex before its own disconnect touches the
// stack channel. A disconnect from outside takes channels out under the
// mutex, counts itself among their outside users (KxChannelOutside) and
// disconnects them after letting go of it; a channel's own connect,
// disconnect and destructor wait on g_outsideDone until no outside user is
// left, so a stack channel is never deleted under such a user, and no other
// channel waits for it. (Standard locks here: the thread checker sees what
// they order.)
std::mutex g_connectedMutex;
std::condition_variable g_outsideDone;
QSet<KxChannelPrivate*> g_connected;

// One connect's answer. The stack calls connectComplete at most once, at
// the latest inside the disconnect that ends a connect given up. The
// callback data is a heap copy of the pointer, which the callback deletes,
// or the connecting thread when no call came.
struct ConnectAnswer {
    std::mutex mutex;
    bool done = false;
    ZibKx_StatusCode status = ZibKx_Good;
    KxScriptWait* waiter = nullptr;
};

ZibKx_StatusCode connectComplete(ZibKx_Channel*, void* data, ZibKx_Channel_Event, ZibKx_StatusCode status)
{
    auto* held = static_cast<std::shared_ptr<ConnectAnswer>*>(data);
    const std::shared_ptr<ConnectAnswer> answer = *held;
    delete held;
    std::lock_guard<std::mutex> lock(answer->mutex);
    answer->done = true;
    answer->status = status;
    if (answer->waiter)
        answer->waiter->wake();
    return ZibKx_Good;
}

// The stack's own copy of a byte string: its length and a copy of its bytes;
// a null byte string stays null.
void copyBytes(const KxByteStringPrivate* source, ZibKx_ByteString* target)
{
    ZibKx_ByteString_Initialize(target);
    if (source)
        source->copyTo(target);
}

} // namespace

// The outside users' side of a channel, under g_connectedMutex.
class KxChannelOutside {
public:
    // Counts the caller among the channel's outside users and gives its
    // stack channel; nothing (null) for a channel not connected.
    static ZibKx_Channel* use(KxChannelPrivate* channel)
    {
        if (!channel->IsConnected || !channel->m_handle)
            return nullptr;
        ++channel->m_outsideUses;
        return channel->m_handle;
    }
    static void letGo(KxChannelPrivate* channel, bool disconnected)
    {
        if (disconnected)
            channel->IsConnected = false;
        --channel->m_outsideUses;
    }
    static void waitUntilUnused(std::unique_lock<std::mutex>& lock, KxChannelPrivate* channel)
    {
        g_outsideDone.wait(lock, [channel] { return channel->m_outsideUses == 0; });
    }
    static bool openedBy(const KxChannelPrivate* channel, void* owner, quint64 number)
    {
        return channel->m_openedBy == owner && channel->m_openedIn == number;
    }
    // Takes the channels that `take` picks out of the set, disconnects
    // them with no lock held and marks them not connected.
    template <class Pick>
    static void disconnect(const char* pausePoint, Pick take)
    {
        // The references are let go with no lock held: the last one deletes
        // its channel on this thread, which takes the lock.
        QList<QPair<KxChannelData, ZibKx_Channel*>> taken;
        {
            std::lock_guard<std::mutex> lock(g_connectedMutex);
            for (auto it = g_connected.begin(); it != g_connected.end();) {
                KxChannelData held = take(*it) ? KxService_tryReference(*it) : KxChannelData();
                if (!held) {
                    ++it;
                    continue;
                }
                taken.append(qMakePair(held, use(held.data())));
                it = g_connected.erase(it);
            }
        }
        // Each disconnect waits for its connection's socket thread: other
        // threads connect and disconnect their channels meanwhile.
        KxService_pausePoint(pausePoint);
        for (const auto& channel : qAsConst(taken))
            if (channel.second)
                ZibKx_Channel_Disconnect(channel.second);
        {
            std::lock_guard<std::mutex> lock(g_connectedMutex);
            for (const auto& channel : qAsConst(taken))
                if (channel.second)
                    letGo(channel.first.data(), true);
        }
        g_outsideDone.notify_all();
    }
};

KxChannelUse::KxChannelUse(const KxChannelData& channel) : m_channel(channel)
{
    if (!m_channel)
        return;
    std::lock_guard<std::mutex> lock(g_connectedMutex);
    m_handle = KxChannelOutside::use(m_channel.data());
}

KxChannelUse::~KxChannelUse()
{
    if (!m_handle)
        return;
    {
        std::lock_guard<std::mutex> lock(g_connectedMutex);
        KxChannelOutside::letGo(m_channel.data(), false);
    }
    g_outsideDone.notify_all();
}

KxChannelPrivate::KxChannelPrivate()
    : ClientCertificate(new KxByteStringPrivate), ClientPrivateKey(new KxByteStringPrivate),
      ServerCertificate(new KxByteStringPrivate)
{
    ZibKx_ByteString_Initialize(&m_clientCertificate);
    ZibKx_ByteString_Initialize(&m_clientPrivateKey);
    ZibKx_ByteString_Initialize(&m_serverCertificate);
    m_pkiConfig = ZibKx_PKIConfig();
}

KxChannelPrivate::~KxChannelPrivate()
{
    if (IsConnected)
        disconnect();
    {
        std::unique_lock<std::mutex> lock(g_connectedMutex);
        KxChannelOutside::waitUntilUnused(lock, this);
    }
    deleteStackChannel();
    releaseConnectionData();
}

void KxChannelPrivate::deleteStackChannel()
{
    if (m_handle)
        ZibKx_Channel_Delete(&m_handle);
    m_handle = nullptr;
    m_number = 0;
}

void KxChannelPrivate::releaseConnectionData()
{
    ZibKx_ByteString_Clear(&m_clientCertificate);
    ZibKx_ByteString_Clear(&m_clientPrivateKey);
    ZibKx_ByteString_Clear(&m_serverCertificate);
    m_pkiConfig = ZibKx_PKIConfig();
    m_trustList.clear();
    m_revocationList.clear();
}

ZibKx_StatusCode KxChannelPrivate::connect(const QString& url)
{
    if (IsConnected)
        return ZibKx_BadInvalidState;
    if (m_connectsCancelled.load())
        return KxService_BadRequestCancelledByClient;
    {
        // A stop may still use the stack channel it disconnected.
        std::unique_lock<std::mutex> lock(g_connectedMutex);
        KxChannelOutside::waitUntilUnused(lock, this);
    }
    // A channel left from an earlier connect is never reused or leaked.
    deleteStackChannel();
    ZibKx_StatusCode status = ZibKx_Channel_Create(&m_handle, ZIBKX_CHANNEL_SERIALIZER_BINARY);
    if (!KxService_isGood(status)) {
        m_handle = nullptr;
        return status;
    }
    if (KeepUnsent) {
        status = ZibKx_Channel_SetKeepUnsent(m_handle, ZibKx_True);
        if (KxService_isGood(status))
            status = ZibKx_Channel_SetUnsentDrainedCallback(m_handle, UnsentBound, UnsentDrained, UnsentDrainedData);
        if (!KxService_isGood(status)) {
            deleteStackChannel();
            return status;
        }
    }
    m_number = ++g_channelNumbers;
    if (!url.isEmpty())
        ServerUrl = url;
    if (ServerUrl.isEmpty()) {
        KxService_log(100, QStringLiteral("KxChannelPrivate::connect()"), QStringLiteral("No URL specified."));
        deleteStackChannel();
        return ZibKx_BadInvalidArgument;
    }
    releaseConnectionData();
    copyBytes(ClientCertificate.get(), &m_clientCertificate);
    copyBytes(ClientPrivateKey.get(), &m_clientPrivateKey);
    copyBytes(ServerCertificate.get(), &m_serverCertificate);

    ZibKx_String policy;
    ZibKx_String_Initialize(&policy);
    const QByteArray policyUri = securityPolicyToUri(static_cast<quint32>(RequestedSecurityPolicyUri)).toUtf8();
    ZibKx_String_CopyFromCString(&policy, policyUri.constData());

    m_trustList = CertificateTrustListLocation.toUtf8();
    m_revocationList = CertificateRevocationListLocation.toUtf8();
    m_pkiConfig.PkiType = static_cast<ZibKx_UInt32>(PkiType);
    m_pkiConfig.TrustListLocation = m_trustList.constData();
    m_pkiConfig.RevocationListLocation = m_revocationList.constData();

    const QByteArray serverUrl = ServerUrl.toUtf8();
    status = connectAndWait(serverUrl, &policy);
    ZibKx_String_Clear(&policy);
    if (KxService_isGood(status)) {
        // The evaluation that connected it: a stop of it disconnects the
        // channel. A stop that came first may have looked already: the
        // channel is then handed to a closing of its own.
        KxService_pausePoint("KxChannelPrivate::connected");
        const KxScriptEvaluation evaluation = KxService_currentEvaluation();
        IsConnected = true;
        {
            std::lock_guard<std::mutex> lock(g_connectedMutex);
            m_openedBy = evaluation.owner;
            m_openedIn = evaluation.number;
            g_connected.insert(this);
        }
        if (KxService_scriptEnded(evaluation.owner))
            KxService_closeWhatWasOpened(evaluation.owner, evaluation.number);
    } else {
        // Sessions on this channel then see no channel, and the next connect
        // starts afresh.
        deleteStackChannel();
        releaseConnectionData();
    }
    return status;
}

ZibKx_StatusCode KxChannelPrivate::connectAndWait(const QByteArray& serverUrl, const ZibKx_String* policy)
{
    auto answer = std::make_shared<ConnectAnswer>();
    auto* held = new std::shared_ptr<ConnectAnswer>(answer);
    // The connect waits up to the network timeout: hooks of the forwarding
    // server run meanwhile, and a stop of the script ends it.
    KxScriptWait wait;
    ZibKx_StatusCode status = ZibKx_Channel_BeginConnect(m_handle, serverUrl.constData(), &m_clientCertificate,
                                                         &m_clientPrivateKey, &m_serverCertificate, &m_pkiConfig,
                                                         policy, static_cast<ZibKx_UInt32>(RequestedLifetime),
                                                         static_cast<ZibKx_UInt32>(MessageSecurityMode), nullptr,
                                                         NetworkTimeout, connectComplete, held);
    if (!KxService_isGood(status)) {
        // No call comes for a connect that did not start.
        delete held;
        return status;
    }
    {
        std::lock_guard<std::mutex> lock(answer->mutex);
        answer->waiter = &wait;
    }
    {
        std::lock_guard<std::mutex> lock(m_cancelMutex);
        m_connectWait = &wait;
    }
    // A cancel from here on wakes the wait; one that came before is seen
    // by the first look.
    const KxScriptWait::Outcome outcome = wait.waitFor(
        [&] {
            if (m_connectsCancelled.load())
                return true;
            std::lock_guard<std::mutex> lock(answer->mutex);
            return answer->done;
        },
        NetworkTimeout);
    {
        std::lock_guard<std::mutex> lock(m_cancelMutex);
        m_connectWait = nullptr;
    }
    bool called;
    {
        std::lock_guard<std::mutex> lock(answer->mutex);
        answer->waiter = nullptr;
        called = answer->done;
        status = answer->status;
    }
    if (!called) {
        if (m_connectsCancelled.load() || outcome == KxScriptWait::Ended)
            status = KxService_BadRequestCancelledByClient;
        else
            status = ZibKx_BadTimeout;
    }
    if (!KxService_isGood(status)) {
        // A failed or given-up connect leaves no connection behind; after
        // the disconnect no call comes any more.
        ZibKx_Channel_Disconnect(m_handle);
        std::lock_guard<std::mutex> lock(answer->mutex);
        if (!answer->done)
            delete held;
    }
    return status;
}

void KxChannelPrivate::cancelConnects()
{
    m_connectsCancelled.store(true);
    std::lock_guard<std::mutex> lock(m_cancelMutex);
    if (m_connectWait)
        m_connectWait->wake();
}

ZibKx_StatusCode KxChannelPrivate::disconnect()
{
    if (!IsConnected)
        return ZibKx_BadInvalidState;
    {
        std::unique_lock<std::mutex> lock(g_connectedMutex);
        g_connected.remove(this);
        if (m_outsideUses > 0) {
            lock.unlock();
            KxService_pausePoint("KxChannelPrivate::disconnect");
            lock.lock();
        }
        KxChannelOutside::waitUntilUnused(lock, this);
    }
    ZibKx_StatusCode status = ZibKx_Good;
    if (m_handle)
        status = ZibKx_Channel_Disconnect(m_handle);
    deleteStackChannel();
    releaseConnectionData();
    IsConnected = false;
    return status;
}

void KxChannel_disconnectAll()
{
    KxChannelOutside::disconnect("KxChannel_disconnectAll", [](KxChannelPrivate*) { return true; });
}

void KxChannel_disconnectOpened(void* owner, quint64 number)
{
    if (!owner || number == 0)
        return;
    KxChannelOutside::disconnect("KxChannel_disconnectOpened", [owner, number](KxChannelPrivate* channel) {
        return KxChannelOutside::openedBy(channel, owner, number);
    });
}

void KxChannel_disconnectFromOutside(const KxChannelData& channel)
{
    KxChannelPrivate* target = channel.data();
    KxChannelOutside::disconnect("KxChannel_disconnectFromOutside",
                                 [target](KxChannelPrivate* c) { return c == target; });
}

QString KxChannelPrivate::toString() const
{
    return QStringLiteral("Url=%1, Channel=%2").arg(ServerUrl).arg(m_handle ? m_number : 0);
}

// ---- class -------------------------------------------------------------------

KxChannelClass::KxChannelClass() : d(new KxChannelPrivate) {}

KxChannelClass::KxChannelClass(const KxChannelData& shared) : d(shared ? shared : KxChannelData(new KxChannelPrivate))
{
}

void KxChannelClass::setClientCertificate(const KxByteStringClass* value)
{
    if (value)
        d->ClientCertificate.reset(value->privatePart());
}

void KxChannelClass::setClientPrivateKey(const KxByteStringClass* value)
{
    if (value)
        d->ClientPrivateKey.reset(value->privatePart());
}

void KxChannelClass::setServerCertificate(const KxByteStringClass* value)
{
    if (value)
        d->ServerCertificate.reset(value->privatePart());
}

void KxChannelClass::setCertificateTrustListLocation(const QString& value)
{
    d->CertificateTrustListLocation = KxService_resolveLocation(value);
}

void KxChannelClass::setCertificateRevocationListLocation(const QString& value)
{
    d->CertificateRevocationListLocation = KxService_resolveLocation(value);
}

KxStatusCodeClass* KxChannelClass::connect(const QString& sUrl)
{
    return KxService_status(d->connect(sUrl));
}

KxStatusCodeClass* KxChannelClass::disconnect()
{
    return KxService_status(d->disconnect());
}

QScriptValue KxChannelClass::scriptConstructor(QScriptContext* context, QScriptEngine* engine)
{
    if (KxChannelClass* other = KxWrapper_argument<KxChannelClass>(context, 0))
        return KxWrapper_newScriptObject(engine, new KxChannelClass(other->data()));
    return KxWrapper_newScriptObject(engine, new KxChannelClass);
}

void registerKxChannelClass(QScriptEngine* engine)
{
    KxWrapper_registerClass<KxChannelClass>(engine, "KxChannel", KxChannelClass::scriptConstructor);
}
