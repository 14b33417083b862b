#include "kxsession.h"

#include "kxdatetime.h"
#include "kxservicesupport.h"
#include "kxwrapper.h"
#include "qzibstatuscodeformatter.h"

#include <QtCore/QHash>

#include <condition_variable>

extern "C" {
#include "zibkx_clientapi.h"
#include "zibkx_typeregistry.h"
#include "zibkx_utilities.h"
}

namespace {

const quint32 kServiceFaultTypeId = 395;

// Frees an answer the session does not take over.
void dropAnswer(void* response, ZibKx_EncodeableType* type)
{
    if (!response)
        return;
    if (type)
        ZibKx_EncodeableObject_Delete(type, &response);
    else
        ZibKx_Memory_Free(response);
}

QString source(const char* text)
{
    return QString::fromLatin1(text);
}

} // namespace

// ---- the scripts' open sessions ------------------------------------------------

namespace {

struct OpenSession {
    void* owner = nullptr;
    quint64 number = 0;
    KxRef<KxNodeIdPrivate> token;
    KxChannelData channel;
};

// (A standard lock: the thread checker sees what it orders.)
std::mutex g_openMutex;
QHash<KxSessionPrivate*, OpenSession> g_open;

} // namespace

KxSessionPrivate::~KxSessionPrivate()
{
    KxSession_closed(this);
}

void KxSession_opened(KxSessionPrivate* session)
{
    const KxScriptEvaluation evaluation = KxService_currentEvaluation();
    if (!evaluation.owner || evaluation.number == 0)
        return;
    OpenSession entry;
    entry.owner = evaluation.owner;
    entry.number = evaluation.number;
    // A copy: the script may change its session's token in place.
    entry.token.reset(new KxNodeIdPrivate(*session->AuthenticationToken));
    entry.channel = session->channel;
    {
        std::lock_guard<std::mutex> lock(g_openMutex);
        // What it replaces goes after the lock is let go.
        std::swap(g_open[session], entry);
    }
    // A stop that came first may have looked already: the session is then
    // handed to a closing of its own.
    if (KxService_scriptEnded(evaluation.owner))
        KxService_closeWhatWasOpened(evaluation.owner, evaluation.number);
}

void KxSession_closed(KxSessionPrivate* session)
{
    OpenSession entry;
    {
        std::lock_guard<std::mutex> lock(g_openMutex);
        entry = g_open.take(session);
    }
}

struct KxSessionClosing::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    int outstanding = 0;
    bool sent = false; // every request is out, or given up
    bool ended = false;
    // The writes, under a lock of their own that no answer takes: giveUp
    // disconnects under it, and a disconnect waits for the connection's
    // threads, where the answers run. `sending`: the channel whose
    // CloseSession is being written, from the look at `givenUp` before the
    // call until its return is noted (null between the writes); `written`
    // tells of that note. `givenUp`: the stop gave the closing up, and no
    // further CloseSession is written.
    std::mutex writeMutex;
    std::condition_variable written;
    KxChannelData sending;
    bool givenUp = false;
};

namespace {
// One CloseSession's answer; the callback data is a heap copy of the
// pointer, deleted by the callback, or by the sender when no call comes.
ZibKx_StatusCode closeComplete(ZibKx_Channel*, void* response, ZibKx_EncodeableType* type, void* data,
                               ZibKx_StatusCode status)
{
    auto* held = static_cast<std::shared_ptr<KxSessionClosing::Shared>*>(data);
    const std::shared_ptr<KxSessionClosing::Shared> shared = *held;
    delete held;
    dropAnswer(response, type);
    KxService_log(30, QStringLiteral("KxSession"),
                  QStringLiteral("The stop closed a session of the stopped script: %1").arg(kxStatusCodeText(status)));
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        --shared->outstanding;
    }
    shared->changed.notify_all();
    return ZibKx_Good;
}
} // namespace

KxSessionClosing::KxSessionClosing(void* owner, quint64 number) : m_shared(std::make_shared<Shared>())
{
    QList<QPair<KxSessionData, OpenSession>> sessions;
    {
        std::lock_guard<std::mutex> lock(g_openMutex);
        for (auto it = g_open.begin(); it != g_open.end();) {
            KxSessionData held = it->owner == owner && it->number == number ? KxService_tryReference(it.key())
                                                                            : KxSessionData();
            if (!held) {
                ++it;
                continue;
            }
            sessions.append(qMakePair(held, std::move(it.value())));
            it = g_open.erase(it);
        }
    }
    if (sessions.isEmpty()) {
        m_shared->sent = m_shared->ended = true;
        return;
    }
    m_thread = std::thread([shared = m_shared, sessions = std::move(sessions)] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(KxService_kStopCloseMs);
        // The channels stay in use until the answers came or the time is up.
        std::vector<std::unique_ptr<KxChannelUse>> uses;
        for (const auto& session : sessions) {
            if (std::chrono::steady_clock::now() >= deadline)
                break;
            auto use = std::make_unique<KxChannelUse>(session.second.channel);
            if (!use->handle())
                continue;
            KxService_pausePoint("KxSessionClosing::send");
            {
                std::lock_guard<std::mutex> lock(shared->writeMutex);
                if (shared->givenUp)
                    break;
                shared->sending = session.second.channel;
            }
            ZibKx_RequestHeader header;
            ZibKx_RequestHeader_Initialize(&header);
            session.second.token->copyTo(&header.AuthenticationToken);
            header.Timestamp = ZibKx_DateTime_UtcNow();
            header.RequestHandle = session.first->requestHandles.fetchAndAddOrdered(1) + 1;
            header.TimeoutHint = KxService_kStopCloseMs;
            auto* held = new std::shared_ptr<Shared>(shared);
            {
                std::lock_guard<std::mutex> lock(shared->mutex);
                ++shared->outstanding;
            }
            // Waits behind a send that the server does not read, or for room
            // in a socket that it no longer empties, until a disconnect of
            // the channel ends it: the stop's own (a channel of the stopped
            // evaluation, a channel of a call it cut) or that of giveUp.
            const ZibKx_StatusCode status =
                ZibKx_ClientApi_BeginCloseSession(use->handle(), &header, ZibKx_True, closeComplete, held);
            KxService_pausePoint("KxSessionClosing::sent");
            {
                std::lock_guard<std::mutex> lock(shared->writeMutex);
                shared->sending.reset();
            }
            shared->written.notify_all();
            ZibKx_RequestHeader_Clear(&header);
            {
                std::lock_guard<std::mutex> lock(shared->mutex);
                if (!KxService_isGood(status)) {
                    delete held;
                    --shared->outstanding;
                }
            }
            uses.push_back(std::move(use));
        }
        std::unique_lock<std::mutex> lock(shared->mutex);
        shared->sent = true;
        shared->changed.notify_all();
        shared->changed.wait_until(lock, deadline, [&] { return shared->outstanding == 0; });
        shared->ended = true;
        shared->changed.notify_all();
    });
}

KxSessionClosing::~KxSessionClosing()
{
    finish();
}

void KxSessionClosing::waitUntil(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    m_shared->changed.wait_until(lock, deadline,
                                 [this] { return m_shared->ended || (m_shared->sent && m_shared->outstanding == 0); });
}

void KxSessionClosing::giveUp()
{
    bool sending;
    {
        std::lock_guard<std::mutex> lock(m_shared->writeMutex);
        m_shared->givenUp = true;
        sending = static_cast<bool>(m_shared->sending);
    }
    if (sending) {
        KxService_pausePoint("KxSessionClosing::givingUp");
        // A call whose request has gone out is about to return: its channel
        // stays. One that waits for room, or behind a write that does, is
        // ended by the disconnect, made under the lock that the call's
        // return is noted under: the call cannot count as out in between.
        std::unique_lock<std::mutex> lock(m_shared->writeMutex);
        m_shared->written.wait_for(lock, std::chrono::milliseconds(kReturnMs), [this] { return !m_shared->sending; });
        if (m_shared->sending)
            KxChannel_disconnectFromOutside(m_shared->sending);
    }
    KxService_pausePoint("KxSessionClosing::giveUp");
}

void KxSessionClosing::finish()
{
    if (m_thread.joinable())
        m_thread.join();
}

// ---- construction and properties ---------------------------------------------

KxSessionClass::KxSessionClass() : d(new KxSessionPrivate), m_pending(std::make_shared<KxSessionPendingState>()) {}

KxSessionClass::KxSessionClass(const KxChannelData& channel)
    : d(channel ? new KxSessionPrivate(channel) : new KxSessionPrivate),
      m_pending(std::make_shared<KxSessionPendingState>())
{
}

KxSessionClass::KxSessionClass(const KxSessionData& shared)
    : d(shared ? shared : KxSessionData(new KxSessionPrivate)), m_pending(std::make_shared<KxSessionPendingState>())
{
}

void KxSessionClass::setChannel(const KxChannelClass* value)
{
    if (value)
        d->channel = value->data();
}

void KxSessionClass::setAuthenticationToken(const KxNodeIdClass* value)
{
    if (value)
        d->AuthenticationToken.reset(value->privatePart());
}

void KxSessionClass::setSessionId(const KxNodeIdClass* value)
{
    if (value)
        d->SessionId.reset(value->privatePart());
}

QScriptValue KxSessionClass::scriptConstructor(QScriptContext* context, QScriptEngine* engine)
{
    if (KxSessionClass* other = KxWrapper_argument<KxSessionClass>(context, 0))
        return KxWrapper_newScriptObject(engine, new KxSessionClass(other->data()));
    if (KxChannelClass* channel = KxWrapper_argument<KxChannelClass>(context, 0))
        return KxWrapper_newScriptObject(engine, new KxSessionClass(channel->data()));
    return KxWrapper_newScriptObject(engine, new KxSessionClass);
}

void registerKxSessionClass(QScriptEngine* engine)
{
    QScriptValue ctor = engine->newFunction(KxSessionClass::scriptConstructor);
    engine->globalObject().setProperty(QStringLiteral("KxSession"),
                                       engine->newQMetaObject(&KxSessionClass::staticMetaObject, ctor),
                                       QScriptValue::KeepExistingFlags);
}

// ---- request headers and argument checks ---------------------------------------

void KxSessionClass::buildRequestHeader(KxRequestHeaderClass* pRequestHeader)
{
    if (!pRequestHeader) {
        KxService_log(100, QStringLiteral("KxSession::buildRequestHeader()"),
                      QStringLiteral("Invalid parameter RequestHeader"));
        return;
    }
    pRequestHeader->setAuthenticationToken(d->AuthenticationToken.get());
    pRequestHeader->setTimestamp(KxDateTimePrivate::utcNow());
    pRequestHeader->setRequestHandle(d->requestHandles.fetchAndAddOrdered(1) + 1);
    pRequestHeader->setTimeoutHint(d->DefaultTimeoutHint);
}

bool KxSessionClass::checkArguments(const char* channelSource, const char* argumentSource, const void* request,
                                    const void* response) const
{
    if (!channelHandle()) {
        KxService_log(100, source(channelSource), QStringLiteral("Invalid parameter Channel"));
        return false;
    }
    if (!request) {
        KxService_log(100, source(argumentSource), QStringLiteral("Invalid parameter Request"));
        return false;
    }
    if (!response) {
        KxService_log(100, source(argumentSource), QStringLiteral("Invalid parameter Response"));
        return false;
    }
    return true;
}

// ---- what the synchronous session services learn ------------------------------

void KxSessionClass::takeSessionIdentity(const ZibKx_CreateSessionResponse& response)
{
    d->AuthenticationToken.reset(new KxNodeIdPrivate(&response.AuthenticationToken));
    d->SessionId.reset(new KxNodeIdPrivate(&response.SessionId));
    d->ServerNonce.reset(new KxByteStringPrivate(&response.ServerNonce));
    d->SessionTimeout = response.RevisedSessionTimeout;
    KxSession_opened(d.data());
}

void KxSessionClass::takeServerNonce(const ZibKx_ActivateSessionResponse& response)
{
    d->ServerNonce.reset(new KxByteStringPrivate(&response.ServerNonce));
}

void KxSessionClass::forgetClosedSession(const ZibKx_CloseSessionResponse&)
{
    KxSession_closed(d.data());
}

// ---- the asynchronous call -----------------------------------------------------

ZibKx_StatusCode KxSessionClass::startAndWait(KxSessionPendingRequest* record, const BeginFunction& begin,
                                              quint32 timeoutHint)
{
    record->state = m_pending;
    {
        // In the set before the call starts: an answer may come before it returns.
        std::lock_guard<std::mutex> lock(m_pending->mutex);
        m_pending->pending.insert(record);
    }
    ZibKx_StatusCode started;
    {
        // The send blocks while the server reads nothing and the socket is
        // full: a stop ends it by a disconnect of the channel.
        KxScriptCall call([data = channelData()] { KxChannel_disconnectFromOutside(data); });
        started = call.cancelled() ? KxService_BadRequestCancelledByClient : begin(KxSession_RequestComplete, record);
        // A send the stop's disconnect ended failed because the script gave
        // it up; one that went out waits below, where the stop ends the wait.
        if (call.cancelled() && !KxService_isGood(started))
            started = KxService_BadRequestCancelledByClient;
    }
    if (!KxService_isGood(started)) {
        {
            std::lock_guard<std::mutex> lock(m_pending->mutex);
            m_pending->pending.remove(record);
        }
        delete record;
        return started;
    }
    const ZibKx_StatusCode waited = waitForResponse(record, timeoutHint);
    if (!KxService_isGood(waited))
        return waited; // the record is the callback's now
    const ZibKx_StatusCode ended = record->status;
    delete record;
    return KxService_isGood(ended) ? started : ended;
}

ZibKx_StatusCode KxSessionClass::waitForResponse(KxSessionPendingRequest* record, quint32 timeoutHint)
{
    const auto answered = [&] {
        std::lock_guard<std::mutex> lock(m_pending->mutex);
        return !m_pending->pending.contains(record);
    };
    if (answered())
        return ZibKx_Good;
    // Hooks of the forwarding server run while the script waits here; the
    // answer wakes the wait (requestComplete), and so does a stop.
    KxScriptWait wait;
    {
        std::lock_guard<std::mutex> lock(m_pending->mutex);
        record->waiter = &wait;
    }
    // Twice the hint in 64 bits, on a monotonic clock: changes of the wall
    // clock neither end the wait early nor stretch it.
    const qint64 limit = timeoutHint != 0 ? 2 * static_cast<qint64>(timeoutHint) : -1;
    const KxScriptWait::Outcome outcome = wait.waitFor(answered, limit);
    std::lock_guard<std::mutex> lock(m_pending->mutex);
    record->waiter = nullptr;
    if (!m_pending->pending.contains(record))
        return ZibKx_Good;
    m_pending->pending.remove(record);
    return outcome == KxScriptWait::Ended ? KxService_BadRequestCancelledByClient : ZibKx_BadTimeout;
}

void KxSessionClass::requestComplete(KxSessionPendingRequest* record, void* response, ZibKx_EncodeableType* type,
                                     ZibKx_StatusCode status)
{
    // The record holds the state; this copy keeps it alive while its mutex
    // is held, even when the slot frees the record the moment it sees it done.
    const std::shared_ptr<KxSessionPendingState> state = record->state;
    std::lock_guard<std::mutex> lock(state->mutex);
    if (!state->pending.contains(record)) {
        // The slot gave up: the answer is dropped, the script's response untouched.
        delete record;
        dropAnswer(response, type);
        return;
    }
    if (response && type) {
        if (type->TypeId == kServiceFaultTypeId) {
            record->takeFault(record->response.get(), &static_cast<ZibKx_ServiceFault*>(response)->ResponseHeader);
        } else if (type->TypeId == record->responseType) {
            record->take(record->response.get(), response);
        } else {
            // Never read as the expected type.
            record->status = ZibKx_BadUnknownResponse;
        }
        dropAnswer(response, type);
    } else {
        dropAnswer(response, type);
        record->status = KxService_isGood(status) ? ZibKx_Bad : status;
    }
    state->pending.remove(record);
    if (record->waiter)
        record->waiter->wake();
}

ZibKx_StatusCode KxSession_RequestComplete(ZibKx_Channel*, void* response, ZibKx_EncodeableType* type,
                                           void* callbackData, ZibKx_StatusCode status)
{
    const QString src = QStringLiteral("KxSession_RequestComplete");
    KxService_log(10, src, QStringLiteral("Status: %1").arg(kxStatusCodeText(status)));
    auto* record = static_cast<KxSessionPendingRequest*>(callbackData);
    if (!record) {
        KxService_log(100, src, QStringLiteral("pKxCallbackData == 0"));
        dropAnswer(response, type);
        return ZibKx_Bad;
    }
    if (!record->state) {
        KxService_log(100, src, QStringLiteral("pKxCallbackData->m_pSession == 0"));
        dropAnswer(response, type);
        return ZibKx_Good;
    }
    KxSessionClass::requestComplete(record, response, type, status);
    return ZibKx_Good;
}
