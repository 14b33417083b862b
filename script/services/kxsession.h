// The session object: a session's identity, request headers, the four
// synchronous session services and the asynchronous services of the table
// sessionservices.txt, all through one call below.
#pragma once

#include "kxservicesupport.h"
#include "kxsessionclass_generated.h"

extern "C" {
#include "zibkx_channel.h"
}

// The stack's completion of every asynchronous session call; its callback
// data is the call's KxSessionPendingRequest. Returns Bad for no data.
ZibKx_StatusCode KxSession_RequestComplete(ZibKx_Channel* channel, void* response, ZibKx_EncodeableType* type,
                                           void* callbackData, ZibKx_StatusCode status);

// One asynchronous service call, for a row type R that gives:
//   Request, Response            the wrapper classes (private parts with copyTo
//                                and takeFrom; the response's first field is
//                                its ResponseHeader)
//   CRequest, CResponse          the stack's C messages
//   kSource, kArgumentSource     log sources of the channel check and of the
//                                request and response checks
//   kRequestTypeId, kResponseTypeId  the DataType ids
//   initialize, clear            of the C request
//   copyTo(request, c)           fills the initialised C request
//   begin(channel, request, callback, data)  the stack's asynchronous call
template <class R>
KxStatusCodeClass* KxSession_asyncCall(KxSessionClass* session, typename R::Request* pRequest,
                                       typename R::Response* pResponse)
{
    using ResponsePrivate = std::remove_pointer_t<decltype(pResponse->privatePart())>;
    if (!session->checkArguments(R::kSource, R::kArgumentSource, pRequest, pResponse))
        return KxService_status(ZibKx_Bad);
    ZibKx_Channel* channel = session->channelHandle();

    typename R::CRequest request;
    R::initialize(&request);
    const KxValueNesting::Watch nesting;
    if (!R::copyTo(*pRequest, &request)) {
        R::clear(&request);
        // A value that holds itself or lies deeper than the stack carries is
        // refused as the encoder would refuse it; nothing is sent.
        return KxService_status(nesting.stopped() ? ZibKx_BadEncodingLimitsExceeded : ZibKx_BadOutOfMemory);
    }
    auto* record = new KxSessionPendingRequest;
    record->RequestHandle = request.RequestHeader.RequestHandle;
    record->requestType = R::kRequestTypeId;
    record->responseType = R::kResponseTypeId;
    record->response.reset(pResponse->privatePart());
    record->take = [](KxPrivateBase* response, void* answer) {
        static_cast<ResponsePrivate*>(response)->takeFrom(static_cast<typename R::CResponse*>(answer));
    };
    record->takeFault = [](KxPrivateBase* response, ZibKx_ResponseHeader* header) {
        static_cast<ResponsePrivate*>(response)->ResponseHeader->takeFrom(header);
    };
    const ZibKx_StatusCode result = session->startAndWait(
        record,
        [&](ZibKx_Channel_PfnRequestComplete callback, void* data) {
            return R::begin(channel, request, callback, data);
        },
        request.RequestHeader.TimeoutHint);
    R::clear(&request);
    return KxService_status(result);
}

void registerKxSessionClass(QScriptEngine* engine);
