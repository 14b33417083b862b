#include "kxsession.h"

#include "kxdatetime.h"
#include "kxservicesupport.h"
#include "kxwrapper.h"
#include "qzibstatuscodeformatter.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QMutexLocker>
#include <QtCore/QTimer>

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

KxSessionClass::KxSessionClass()
    : d(new KxSessionPrivate), m_pending(std::make_shared<KxSessionPendingState>())
{
}

KxSessionClass::KxSessionClass(const KxChannelData& channel)
    : d(channel ? new KxSessionPrivate(channel) : new KxSessionPrivate),
      m_pending(std::make_shared<KxSessionPendingState>())
{
}

KxSessionClass::KxSessionClass(const KxSessionData& shared)
    : d(shared ? shared : KxSessionData(new KxSessionPrivate)),
      m_pending(std::make_shared<KxSessionPendingState>())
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

// ---- the synchronous session services --------------------------------------------

KxStatusCodeClass* KxSessionClass::createSession(KxCreateSessionRequestClass* pRequest,
                                                 KxCreateSessionResponseClass* pResponse)
{
    const char* src = "KxSession::createSession()";
    if (!checkArguments(src, src, pRequest, pResponse))
        return KxService_status(ZibKx_Bad);
    ZibKx_CreateSessionRequest rq;
    ZibKx_CreateSessionRequest_Initialize(&rq);
    ZibKx_CreateSessionResponse rs;
    ZibKx_CreateSessionResponse_Initialize(&rs);
    ZibKx_StatusCode status = ZibKx_BadOutOfMemory;
    if (pRequest->privatePart()->copyTo(&rq)) {
        status = ZibKx_ClientApi_CreateSession(
            channelHandle(), &rq.RequestHeader, &rq.ClientDescription, &rq.ServerUri, &rq.EndpointUrl,
            &rq.SessionName, &rq.ClientNonce, &rq.ClientCertificate, rq.RequestedSessionTimeout,
            rq.MaxResponseMessageSize, &rs.ResponseHeader, &rs.SessionId, &rs.AuthenticationToken,
            &rs.RevisedSessionTimeout, &rs.ServerNonce, &rs.ServerCertificate, &rs.NoOfServerEndpoints,
            &rs.ServerEndpoints, &rs.NoOfServerSoftwareCertificates, &rs.ServerSoftwareCertificates,
            &rs.ServerSignature, &rs.MaxRequestMessageSize);
    }
    if (KxService_isGood(status)) {
        // The server's signature is not checked here: that is the test's to judge.
        if (KxService_isGood(rs.ResponseHeader.ServiceResult)) {
            d->AuthenticationToken.reset(new KxNodeIdPrivate(&rs.AuthenticationToken));
            d->SessionId.reset(new KxNodeIdPrivate(&rs.SessionId));
            d->ServerNonce.reset(new KxByteStringPrivate(&rs.ServerNonce));
            d->SessionTimeout = rs.RevisedSessionTimeout;
        }
        pResponse->privatePart()->takeFrom(&rs);
    }
    ZibKx_CreateSessionRequest_Clear(&rq);
    ZibKx_CreateSessionResponse_Clear(&rs);
    return KxService_status(status);
}

KxStatusCodeClass* KxSessionClass::activateSession(KxActivateSessionRequestClass* pRequest,
                                                   KxActivateSessionResponseClass* pResponse)
{
    const char* src = "KxSession::activateSession()";
    if (!checkArguments(src, src, pRequest, pResponse))
        return KxService_status(ZibKx_Bad);
    ZibKx_ActivateSessionRequest rq;
    ZibKx_ActivateSessionRequest_Initialize(&rq);
    ZibKx_ActivateSessionResponse rs;
    ZibKx_ActivateSessionResponse_Initialize(&rs);
    ZibKx_StatusCode status = ZibKx_BadOutOfMemory;
    if (pRequest->privatePart()->copyTo(&rq)) {
        status = ZibKx_ClientApi_ActivateSession(
            channelHandle(), &rq.RequestHeader, &rq.ClientSignature, rq.NoOfClientSoftwareCertificates,
            rq.ClientSoftwareCertificates, rq.NoOfLocaleIds, rq.LocaleIds, &rq.UserIdentityToken,
            &rq.UserTokenSignature, &rs.ResponseHeader, &rs.ServerNonce, &rs.NoOfResults, &rs.Results,
            &rs.NoOfDiagnosticInfos, &rs.DiagnosticInfos);
    }
    if (KxService_isGood(status)) {
        if (KxService_isGood(rs.ResponseHeader.ServiceResult))
            d->ServerNonce.reset(new KxByteStringPrivate(&rs.ServerNonce));
        pResponse->privatePart()->takeFrom(&rs);
    }
    // The request held the user's token, password included: cleared here.
    ZibKx_ActivateSessionRequest_Clear(&rq);
    ZibKx_ActivateSessionResponse_Clear(&rs);
    return KxService_status(status);
}

KxStatusCodeClass* KxSessionClass::closeSession(KxCloseSessionRequestClass* pRequest,
                                                KxCloseSessionResponseClass* pResponse)
{
    const char* src = "KxSession::closeSession()";
    if (!checkArguments(src, src, pRequest, pResponse))
        return KxService_status(ZibKx_Bad);
    ZibKx_RequestHeader header;
    ZibKx_RequestHeader_Initialize(&header);
    ZibKx_CloseSessionResponse rs;
    ZibKx_CloseSessionResponse_Initialize(&rs);
    ZibKx_StatusCode status = ZibKx_BadOutOfMemory;
    if (pRequest->privatePart()->RequestHeader->copyTo(&header))
        status = ZibKx_ClientApi_CloseSession(channelHandle(), &header, pRequest->getDeleteSubscriptions() ? 1 : 0,
                                              &rs.ResponseHeader);
    if (KxService_isGood(status)) {
        const ZibKx_StatusCode result = rs.ResponseHeader.ServiceResult;
        pResponse->privatePart()->takeFrom(&rs);
        if (!KxService_isGood(result))
            status = result;
    }
    ZibKx_RequestHeader_Clear(&header);
    ZibKx_CloseSessionResponse_Clear(&rs);
    return KxService_status(status);
}

KxStatusCodeClass* KxSessionClass::cancel(KxCancelRequestClass* pRequest, KxCancelResponseClass* pResponse)
{
    const char* src = "KxSession::cancel()";
    if (!checkArguments(src, src, pRequest, pResponse))
        return KxService_status(ZibKx_Bad);
    ZibKx_RequestHeader header;
    ZibKx_RequestHeader_Initialize(&header);
    ZibKx_CancelResponse rs;
    ZibKx_CancelResponse_Initialize(&rs);
    ZibKx_StatusCode status = ZibKx_BadOutOfMemory;
    if (pRequest->privatePart()->RequestHeader->copyTo(&header))
        status = ZibKx_ClientApi_Cancel(channelHandle(), &header, pRequest->getRequestHandle(), &rs.ResponseHeader,
                                        &rs.CancelCount);
    if (KxService_isGood(status)) {
        const ZibKx_StatusCode result = rs.ResponseHeader.ServiceResult;
        pResponse->privatePart()->takeFrom(&rs);
        if (!KxService_isGood(result))
            status = result;
    }
    ZibKx_RequestHeader_Clear(&header);
    ZibKx_CancelResponse_Clear(&rs);
    return KxService_status(status);
}

// ---- the asynchronous call -----------------------------------------------------

ZibKx_StatusCode KxSessionClass::startAndWait(KxSessionPendingRequest* record, const BeginFunction& begin,
                                              quint32 timeoutHint)
{
    record->state = m_pending;
    {
        // In the set before the call starts: an answer may come before it returns.
        QMutexLocker lock(&m_pending->mutex);
        m_pending->pending.insert(record);
    }
    const ZibKx_StatusCode started = begin(KxSession_RequestComplete, record);
    if (!KxService_isGood(started)) {
        {
            QMutexLocker lock(&m_pending->mutex);
            m_pending->pending.remove(record);
        }
        delete record;
        return started;
    }
    if (!waitForResponse(record, timeoutHint))
        return ZibKx_BadTimeout; // the record is the callback's now
    const ZibKx_StatusCode ended = record->status;
    delete record;
    return KxService_isGood(ended) ? started : ended;
}

bool KxSessionClass::waitForResponse(KxSessionPendingRequest* record, quint32 timeoutHint)
{
    {
        QMutexLocker lock(&m_pending->mutex);
        if (!m_pending->pending.contains(record))
            return true;
    }
    // A monotonic clock: changes of the wall clock neither end the wait early
    // nor stretch it. Twice the hint in 64 bits.
    QElapsedTimer clock;
    clock.start();
    const qint64 limit = 2 * static_cast<qint64>(timeoutHint);
    // Hooks of the forwarding server run while the script waits here.
    KxScriptWait wait;
    QEventLoop loop;
    for (;;) {
        {
            QMutexLocker lock(&m_pending->mutex);
            if (!m_pending->pending.contains(record))
                return true;
            if ((timeoutHint != 0 && clock.elapsed() > limit) || wait.ended()) {
                m_pending->pending.remove(record);
                return false;
            }
        }
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

void KxSessionClass::requestComplete(KxSessionPendingRequest* record, void* response, ZibKx_EncodeableType* type,
                                     ZibKx_StatusCode status)
{
    // The record holds the state; this copy keeps it alive while its mutex
    // is held, even when the slot frees the record the moment it sees it done.
    const std::shared_ptr<KxSessionPendingState> state = record->state;
    QMutexLocker lock(&state->mutex);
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
