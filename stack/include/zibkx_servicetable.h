/*
 * zibkx_servicetable.h - the server's service table: one entry per service an
 * endpoint answers, found by the request's encodeable type id.
 */
#ifndef ZIBKX_SERVICETABLE_H
#define ZIBKX_SERVICETABLE_H

#include "zibkx_builtintypes.h"
#include "zibkx_encodeable.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _ZibKx_Endpoint;
struct _ZibKx_Endpoint_RequestContext;

/*
 * A service function: called by the endpoint with the decoded request.
 * `request` is the address of the request object's pointer: the function may
 * keep the object by setting *request to null, else the endpoint deletes it
 * when the function returns. The function ends the request exactly once (at
 * once or later, from any thread) with ZibKx_Endpoint_EndSendResponse and
 * returns Good; it returns a Bad status only when it did not end the request
 * (the endpoint then drops the context, except after BadDisconnect and
 * BadConnectionClosed).
 */
typedef ZibKx_StatusCode (*ZibKx_PfnBeginInvokeService)(struct _ZibKx_Endpoint* endpoint,
                                                        struct _ZibKx_Endpoint_RequestContext* context, void** request,
                                                        ZibKx_EncodeableType* requestType);

/* A typed handler, stored untyped: each service's stub casts it back to the
 * service's own handler type (zibkx_services_generated.h). */
typedef void (*ZibKx_PfnInvokeService)(void);

/* One entry of a service table. */
typedef struct _ZibKx_ServiceType {
    ZibKx_UInt32 RequestTypeId;              /* the request's encodeable TypeId */
    ZibKx_EncodeableType* ResponseType;      /* the response's type record */
    ZibKx_PfnBeginInvokeService BeginInvoke; /* the service function */
    ZibKx_PfnInvokeService Invoke;           /* typed handler of the stack's stubs; null otherwise */
} ZibKx_ServiceType;

/* Invariant: Entries holds Count copies sorted ascending by RequestTypeId
 * (unsigned); Entries is null when Count is 0. */
typedef struct _ZibKx_ServiceTable {
    ZibKx_UInt32 Count;
    ZibKx_ServiceType* Entries;
} ZibKx_ServiceTable;

/* Appends copies of the entries of the null-terminated list and sorts the
 * table. An empty list is Good and changes nothing.
 * BadInvalidArgument: null table or list. BadOutOfMemory: the table is
 * unchanged. */
ZibKx_StatusCode ZibKx_ServiceTable_AddServices(ZibKx_ServiceTable* table, ZibKx_ServiceType** services);

/* Copies the entry for `requestTypeId` into *entry (zeroed first).
 * BadInvalidArgument: null table or entry. BadServiceUnsupported: the table
 * is empty or has no such entry. */
ZibKx_StatusCode ZibKx_ServiceTable_FindService(const ZibKx_ServiceTable* table, ZibKx_UInt32 requestTypeId,
                                                ZibKx_ServiceType* entry);

/* Frees the entries; count 0. Null does nothing. */
void ZibKx_ServiceTable_Clear(ZibKx_ServiceTable* table);

/* qsort/bsearch order of two entries: by RequestTypeId, unsigned. */
int ZibKx_ServiceTable_Compare(const void* a, const void* b);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_SERVICETABLE_H */
