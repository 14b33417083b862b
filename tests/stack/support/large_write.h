// A synchronous Write of one long String to the Value of a node, from a
// thread of the test's own: a request large enough that a peer which stops
// reading leaves its writer waiting for room.
#pragma once

#include <cstddef>
#include <string>

extern "C" {
#include "zibkx_channel.h"
#include "zibkx_types_generated.h"
}

namespace kxtest {

// Writes a String of `bytes` characters to the Value of the default node and
// returns the call's status; the response, if any, is deleted.
inline ZibKx_StatusCode WriteLongText(ZibKx_Channel* channel, size_t bytes)
{
    ZibKx_WriteRequest request;
    ZibKx_WriteRequest_Initialize(&request);
    ZibKx_WriteValue item;
    ZibKx_WriteValue_Initialize(&item);
    item.AttributeId = 13;
    item.Value.Value.Datatype = ZibKx_BuiltInType_String;
    const std::string text(bytes, 'x');
    ZibKx_String_CopyFromCString(&item.Value.Value.Value.String, text.c_str());
    request.NoOfNodesToWrite = 1;
    request.NodesToWrite = &item;
    void* response = nullptr;
    ZibKx_EncodeableType* type = nullptr;
    const ZibKx_StatusCode status =
        ZibKx_Channel_InvokeService(channel, "Write", &request, &ZibKx_WriteRequest_EncodeableType, &response, &type);
    if (response) ZibKx_EncodeableObject_Delete(type, &response);
    request.NodesToWrite = nullptr;
    request.NoOfNodesToWrite = 0;
    ZibKx_WriteValue_Clear(&item);
    ZibKx_WriteRequest_Clear(&request);
    return status;
}

} // namespace kxtest
