// The Read the server-side tests send, by channel or as plain bytes: the
// Value of ns=1;i=<id>, with a request handle and a timeout hint; and an
// answer to one that a test's own service gives.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include "zibkx_builtintypes.h"
#include "zibkx_endpoint.h"
#include "zibkx_typeregistry.h"
#include "zibkx_types_generated.h"
}

namespace kxtest {

// The request and its one item together (the request points at the item).
struct ReadOfValue {
    ZibKx_ReadRequest request;
    ZibKx_ReadValueId item;

    explicit ReadOfValue(uint32_t id, uint32_t handle = 0, uint32_t timeoutHint = 0)
    {
        ZibKx_ReadRequest_Initialize(&request);
        request.RequestHeader.RequestHandle = handle;
        request.RequestHeader.TimeoutHint = timeoutHint;
        ZibKx_ReadValueId_Initialize(&item);
        item.NodeId.NamespaceIndex = 1;
        item.NodeId.Identifier.Numeric = id;
        item.AttributeId = 13;
        request.NoOfNodesToRead = 1;
        request.NodesToRead = &item;
    }
    ReadOfValue(const ReadOfValue&) = delete;
    ReadOfValue& operator=(const ReadOfValue&) = delete;
};

// Answers a Read whose request context the test's service holds with one
// String of `size` characters; the endpoint's status of sending it (the
// context is taken either way).
inline ZibKx_StatusCode AnswerReadWithText(ZibKx_Endpoint* endpoint, ZibKx_Endpoint_RequestContext** context,
                                           uint32_t handle, size_t size)
{
    void* response = nullptr;
    ZibKx_EncodeableType* type = nullptr;
    ZibKx_StatusCode status = ZibKx_Endpoint_CreateResponse(endpoint, *context, &response, &type);
    if (status != ZibKx_Good) {
        return status;
    }
    auto* read = static_cast<ZibKx_ReadResponse*>(response);
    read->ResponseHeader.RequestHandle = handle;
    read->Results = static_cast<ZibKx_DataValue*>(ZibKx_Memory_Alloc(sizeof(ZibKx_DataValue)));
    ZibKx_DataValue_Initialize(read->Results);
    read->NoOfResults = 1;
    read->Results[0].Value.Datatype = ZibKx_BuiltInType_String;
    const std::string text(size, 't');
    (void)ZibKx_String_CopyFromCString(&read->Results[0].Value.Value.String, text.c_str());
    status = ZibKx_Endpoint_EndSendResponse(endpoint, context, ZibKx_Good, response, type);
    ZibKx_EncodeableObject_Delete(type, &response);
    return status;
}

} // namespace kxtest
