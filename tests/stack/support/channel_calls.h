// Calls of the client channel that the server-side tests make alike: a
// connect in policy None and a synchronous Read of one node's Value.
#pragma once

#include <cstdint>

#include "support/read_request.h"

extern "C" {
#include "zibkx_channel.h"
#include "zibkx_types_generated.h"
}

namespace kxtest {

// Connects to `url` without security; `callback` (may be null) hears the
// channel's events.
inline ZibKx_StatusCode ConnectWithoutSecurity(ZibKx_Channel* channel, const char* url,
                                               ZibKx_Channel_PfnConnectionStateChanged callback = nullptr,
                                               void* callbackData = nullptr, ZibKx_UInt32 timeout = 10000)
{
    ZibKx_String policy;
    policy.Flags = 0;
    ZibKx_String_Initialize(&policy);
    ZibKx_String_AttachReadOnly(&policy, ZibKx_SecurityPolicy_None);
    ZibKx_PKIConfig pki{ZibKx_PKI_Type_None, nullptr, nullptr};
    ZibKx_ByteString none{-1, nullptr};
    return ZibKx_Channel_Connect(channel, url, callback, callbackData, &none, &none, &none, &pki, &policy, 600000, 1,
                                 nullptr, timeout);
}

// A synchronous Read of the Value of ns=1;i=<id>, with the request handle
// and timeout hint given; the caller deletes the response it gets.
inline ZibKx_StatusCode ReadValueOf(ZibKx_Channel* channel, uint32_t id, void** response, ZibKx_EncodeableType** type,
                                    uint32_t handle = 0, uint32_t timeoutHint = 0)
{
    ReadOfValue read(id, handle, timeoutHint);
    return ZibKx_Channel_InvokeService(channel, "Read", &read.request, &ZibKx_ReadRequest_EncodeableType, response,
                                       type);
}

} // namespace kxtest
