/*
 * zibkx_servicestubs.h - what every generated service stub does (private to
 * the stack; the stubs themselves are in zibkx_serverstubs_generated.c).
 */
#ifndef ZIBKX_SERVICESTUBS_H
#define ZIBKX_SERVICESTUBS_H

#include "zibkx_endpoint.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Calls `handler` (the service's typed handler) with the fields of the
 * request and of the empty response, unpacked by the service's rule. */
typedef ZibKx_StatusCode (*ZibKx_ServiceStub_PfnCall)(ZibKx_PfnInvokeService handler, ZibKx_Endpoint* endpoint,
                                                      ZibKx_Endpoint_RequestContext* context, void* request,
                                                      void* response);

/*
 * The body of every stub:
 * 1. BadInvalidArgument for a null endpoint, context, request reference or
 *    request, a missing request type or one whose TypeId is not
 *    `requestTypeId`.
 * 2. Creates the response (ZibKx_Endpoint_CreateResponse) and calls the
 *    context entry's typed handler through `call`.
 * 3. A Bad handler result becomes a ServiceFault with that status, carrying
 *    the response header's ServiceDiagnostics and StringTable.
 * 4. Ends the request with the response or the fault and returns the
 *    result with its lower 16 bits cleared; the response object is deleted.
 * A failure of step 2 (or of making the fault) leaves the request un-ended
 * and is returned, so that the endpoint drops the context and the client's
 * connection ends with an ERR.
 */
ZibKx_StatusCode ZibKx_ServiceStub_Invoke(ZibKx_Endpoint* endpoint, ZibKx_Endpoint_RequestContext* context,
                                          void** request, ZibKx_EncodeableType* requestType, ZibKx_UInt32 requestTypeId,
                                          ZibKx_ServiceStub_PfnCall call);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_SERVICESTUBS_H */
