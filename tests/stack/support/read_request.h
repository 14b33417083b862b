// The Read the server-side tests send, by channel or as plain bytes: the
// Value of ns=1;i=<id>, with a request handle and a timeout hint.
#pragma once

#include <cstdint>

extern "C" {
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

} // namespace kxtest
