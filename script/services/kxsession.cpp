#include "kxsession.h"

#include "kxdatetime.h"
#include "kxservicesupport.h"
#include "kxwrapper.h"
#include "qzibstatuscodeformatter.h"


extern "C" {
#include "zibkx_clientapi.h"
#include "zibkx_typeregistry.h"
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
}

void KxSessionClass::takeServerNonce(const ZibKx_ActivateSessionResponse& response)
{
    d->ServerNonce.reset(new KxByteStringPrivate(&response.ServerNonce));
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
    const ZibKx_StatusCode started = begin(KxSession_RequestComplete, record);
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
