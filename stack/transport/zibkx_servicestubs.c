/* The shared body of the generated service stubs. */
#include "zibkx_servicestubs.h"
#include "zibkx_typeregistry.h"

/* Runs one request through its handler: creates an empty response, looks up the handler, calls it
   through `call`, and sends either the response or, on failure, a fault built from the request.
   Every response created here is also deleted here. The request itself is not freed. */
ZibKx_StatusCode ZibKx_ServiceStub_Invoke(ZibKx_Endpoint* endpoint, ZibKx_Endpoint_RequestContext* context,
                                          void** request, ZibKx_EncodeableType* requestType, ZibKx_UInt32 requestTypeId,
                                          ZibKx_ServiceStub_PfnCall call)
{
    void* response = NULL;
    ZibKx_EncodeableType* responseType = NULL;
    void* fault = NULL;
    ZibKx_EncodeableType* faultType = NULL;
    ZibKx_PfnInvokeService handler = NULL;
    ZibKx_ResponseHeader* header;
    ZibKx_StatusCode status;

    /* The request type's TypeId must equal requestTypeId, so a request of another type is rejected
       before any response exists. */
    if (endpoint == NULL || context == NULL || request == NULL || *request == NULL || requestType == NULL ||
        requestType->TypeId != requestTypeId || call == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    status = ZibKx_Endpoint_CreateResponse(endpoint, context, &response, &responseType);
    if (ZibKx_IsGood(status)) {
        status = ZibKx_Endpoint_GetServiceFunction(endpoint, context, &handler);
    }
    /* A good lookup that yields no handler still counts as an invalid argument. */
    if (ZibKx_IsGood(status) && handler == NULL) {
        status = ZibKx_BadInvalidArgument;
    }
    if (ZibKx_IsBad(status)) {
        ZibKx_EncodeableObject_Delete(responseType, &response);
        return status;
    }

    status = call(handler, endpoint, context, *request, response);
    if (ZibKx_IsBad(status)) {
        /* Every request begins with its RequestHeader, every response with
         * its ResponseHeader. */
        header = (ZibKx_ResponseHeader*)response;
        /* The fault is built before the response is deleted, because it is given the response
           header's diagnostics and string table. */
        status = ZibKx_ServerApi_CreateFault((const ZibKx_RequestHeader*)*request, status, &header->ServiceDiagnostics,
                                             &header->NoOfStringTable, &header->StringTable, &fault, &faultType);
        ZibKx_EncodeableObject_Delete(responseType, &response);
        if (ZibKx_IsBad(status)) {
            return status;
        }
        /* The call's failure went into CreateFault, so the fault itself is sent with ZibKx_Good. */
        status = ZibKx_Endpoint_EndSendResponse(endpoint, &context, ZibKx_Good, fault, faultType);
        ZibKx_EncodeableObject_Delete(faultType, &fault);
        return ZibKx_GetCode(status);
    }
    status = ZibKx_Endpoint_EndSendResponse(endpoint, &context, ZibKx_Good, response, responseType);
    ZibKx_EncodeableObject_Delete(responseType, &response);
    return ZibKx_GetCode(status);
}
