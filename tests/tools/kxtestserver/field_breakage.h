// The test server's modes that break one field of an answer rather than the
// service: the answer is made as usual, broken while it is encoded and sent,
// and mended again afterwards, so that its owner frees it as it was made.
#pragma once

extern "C" {
#include "zibkx_endpoint.h"
}

namespace kxtest {

enum class Breakage {
    None,
    WrongCount,    // one result fewer than the request asked for (Results of any service)
    WrongHandle,   // every ClientHandle of a notification one more than the item's
    NoContinuation // no ContinuationPoint in Browse, BrowseNext and HistoryRead results
};

// The breakage of the answers that this thread sends; the server sets it
// while it serves a request in one of these modes.
void SetBreakage(Breakage breakage);

// Ends the request with `response` (still the caller's), broken as this
// thread's breakage says.
ZibKx_StatusCode SendAnswer(ZibKx_Endpoint* endpoint, ZibKx_Endpoint_RequestContext** context, void* response,
                            ZibKx_EncodeableType* type);

} // namespace kxtest
