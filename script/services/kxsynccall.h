// The one synchronous service call of the service objects (session and
// discovery). The generated slots of sessionservices.txt's sync rows call it
// with a row type that holds what differs between the services.
#pragma once

#include "kxchannel.h"
#include "kxservicesupport.h"

extern "C" {
#include "zibkx_channel.h"
}

// One synchronous call, for an object O and a row type R that give:
//   O::checkCall(source, request, response)   Good, or the status the slot
//                                             returns at once (logged)
//   O::channelHandle()                        the stack channel
//   O::channelData()                          the channel object's data
//   R::Request, R::Response                   the wrapper classes
//   R::CRequest, R::CResponse                 the stack's C messages
//   R::kSource                                the log source of the checks
//   R::kResultIsStatus                        a Bad ServiceResult of the
//                                             answer becomes the result
//   R::initialize, R::clear                   of the C request and response
//   R::copyTo(request, c)                     fills the initialised C request
//   R::call(channel, c, response)             the stack's synchronous call
//   R::received(object, response)             runs for a good answer with a
//                                             good ServiceResult, before the
//                                             response wrapper takes it over
// The result: the check's status, BadOutOfMemory when the request could not
// be converted (nothing is sent), the call's status, with kResultIsStatus
// the answer's Bad ServiceResult, or KxService_BadRequestCancelledByClient
// when the script's waits were ended (a stop): the call, which blocks, is
// then ended by a disconnect of its channel, on the stop's thread, after
// which the channel says that it is not connected. The response wrapper
// takes every good answer, a fault's header included.
template <class R, class O>
KxStatusCodeClass* KxService_syncCall(O* object, typename R::Request* pRequest, typename R::Response* pResponse)
{
    ZibKx_StatusCode status = object->checkCall(R::kSource, pRequest, pResponse);
    if (!KxService_isGood(status))
        return KxService_status(status);
    typename R::CRequest request;
    R::initialize(&request);
    typename R::CResponse response;
    R::initialize(&response);
    status = ZibKx_BadOutOfMemory;
    if (R::copyTo(*pRequest, &request)) {
        ZibKx_Channel* channel = object->channelHandle();
        // The disconnect ends the call with BadDisconnect; the channel may be
        // disconnected while this thread is inside a call on it.
        KxScriptCall call([data = object->channelData()] { KxChannel_disconnectFromOutside(data); });
        if (!call.cancelled())
            status = R::call(channel, request, response);
        if (call.cancelled())
            status = KxService_BadRequestCancelledByClient;
    }
    if (KxService_isGood(status)) {
        const ZibKx_StatusCode result = response.ResponseHeader.ServiceResult;
        if (KxService_isGood(result))
            R::received(object, response);
        pResponse->privatePart()->takeFrom(&response);
        if (R::kResultIsStatus && !KxService_isGood(result))
            status = result;
    }
    // The request may hold secrets (a user's token): cleared here.
    R::clear(&request);
    R::clear(&response);
    return KxService_status(status);
}
