#include "kxdiscovery.h"

#include "kxservicesupport.h"
#include "kxwrapper.h"

extern "C" {
#include "zibkx_clientapi.h"
}

KxDiscoveryClass::KxDiscoveryClass() : d(new KxDiscoveryPrivate) {}

KxDiscoveryClass::KxDiscoveryClass(const KxChannelData& channel)
    : d(channel ? new KxDiscoveryPrivate(channel) : new KxDiscoveryPrivate)
{
}

KxDiscoveryClass::KxDiscoveryClass(const KxDiscoveryData& shared)
    : d(shared ? shared : KxDiscoveryData(new KxDiscoveryPrivate))
{
}

void KxDiscoveryClass::setChannel(const KxChannelClass* value)
{
    if (value)
        d->channel = value->data();
}

ZibKx_StatusCode KxDiscoveryClass::check(const char* source, const void* request, const void* response) const
{
    const QString src = QString::fromLatin1(source);
    if (!d->channel->channelHandle()) {
        KxService_log(100, src, QStringLiteral("Invalid parameter Channel"));
        return ZibKx_BadInternalError;
    }
    if (!request) {
        KxService_log(100, src, QStringLiteral("Invalid parameter Request"));
        return ZibKx_BadInvalidArgument;
    }
    if (!response) {
        KxService_log(100, src, QStringLiteral("Invalid parameter Response"));
        return ZibKx_BadInvalidArgument;
    }
    return ZibKx_Good;
}

KxStatusCodeClass* KxDiscoveryClass::findServers(KxFindServersRequestClass* pRequest,
                                                 KxFindServersResponseClass* pResponse)
{
    ZibKx_StatusCode status = check("KxDiscovery::findServers()", pRequest, pResponse);
    if (!KxService_isGood(status))
        return KxService_status(status);
    ZibKx_FindServersRequest rq;
    ZibKx_FindServersRequest_Initialize(&rq);
    ZibKx_FindServersResponse rs;
    ZibKx_FindServersResponse_Initialize(&rs);
    status = ZibKx_BadOutOfMemory;
    if (pRequest->privatePart()->copyTo(&rq))
        status = ZibKx_ClientApi_FindServers(d->channel->channelHandle(), &rq.RequestHeader, &rq.EndpointUrl,
                                             rq.NoOfLocaleIds, rq.LocaleIds, rq.NoOfServerUris, rq.ServerUris,
                                             &rs.ResponseHeader, &rs.NoOfServers, &rs.Servers);
    if (KxService_isGood(status))
        pResponse->privatePart()->takeFrom(&rs);
    ZibKx_FindServersRequest_Clear(&rq);
    ZibKx_FindServersResponse_Clear(&rs);
    return KxService_status(status);
}

KxStatusCodeClass* KxDiscoveryClass::getEndpoints(KxGetEndpointsRequestClass* pRequest,
                                                  KxGetEndpointsResponseClass* pResponse)
{
    ZibKx_StatusCode status = check("KxDiscovery::getEndpoints()", pRequest, pResponse);
    if (!KxService_isGood(status))
        return KxService_status(status);
    ZibKx_GetEndpointsRequest rq;
    ZibKx_GetEndpointsRequest_Initialize(&rq);
    ZibKx_GetEndpointsResponse rs;
    ZibKx_GetEndpointsResponse_Initialize(&rs);
    status = ZibKx_BadOutOfMemory;
    if (pRequest->privatePart()->copyTo(&rq))
        status = ZibKx_ClientApi_GetEndpoints(d->channel->channelHandle(), &rq.RequestHeader, &rq.EndpointUrl,
                                              rq.NoOfLocaleIds, rq.LocaleIds, rq.NoOfProfileUris, rq.ProfileUris,
                                              &rs.ResponseHeader, &rs.NoOfEndpoints, &rs.Endpoints);
    if (KxService_isGood(status))
        pResponse->privatePart()->takeFrom(&rs);
    ZibKx_GetEndpointsRequest_Clear(&rq);
    ZibKx_GetEndpointsResponse_Clear(&rs);
    return KxService_status(status);
}

KxStatusCodeClass* KxDiscoveryClass::registerServer(KxRegisterServerRequestClass* pRequest,
                                                    KxRegisterServerResponseClass* pResponse)
{
    ZibKx_StatusCode status = check("KxDiscovery::registerServer()", pRequest, pResponse);
    if (!KxService_isGood(status))
        return KxService_status(status);
    ZibKx_RegisterServerRequest rq;
    ZibKx_RegisterServerRequest_Initialize(&rq);
    ZibKx_RegisterServerResponse rs;
    ZibKx_RegisterServerResponse_Initialize(&rs);
    status = ZibKx_BadOutOfMemory;
    if (pRequest->privatePart()->copyTo(&rq))
        status = ZibKx_ClientApi_RegisterServer(d->channel->channelHandle(), &rq.RequestHeader, &rq.Server,
                                                &rs.ResponseHeader);
    if (KxService_isGood(status))
        pResponse->privatePart()->takeFrom(&rs);
    ZibKx_RegisterServerRequest_Clear(&rq);
    ZibKx_RegisterServerResponse_Clear(&rs);
    return KxService_status(status);
}

QScriptValue KxDiscoveryClass::scriptConstructor(QScriptContext* context, QScriptEngine* engine)
{
    if (KxDiscoveryClass* other = KxWrapper_argument<KxDiscoveryClass>(context, 0))
        return KxWrapper_newScriptObject(engine, new KxDiscoveryClass(other->data()));
    if (KxChannelClass* channel = KxWrapper_argument<KxChannelClass>(context, 0))
        return KxWrapper_newScriptObject(engine, new KxDiscoveryClass(channel->data()));
    return KxWrapper_newScriptObject(engine, new KxDiscoveryClass);
}

void registerKxDiscoveryClass(QScriptEngine* engine)
{
    QScriptValue ctor = engine->newFunction(KxDiscoveryClass::scriptConstructor);
    engine->globalObject().setProperty(QStringLiteral("KxDiscovery"),
                                       engine->newQMetaObject(&KxDiscoveryClass::staticMetaObject, ctor),
                                       QScriptValue::KeepExistingFlags);
}
