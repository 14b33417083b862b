// How the test server makes and sends its answers: a new response with its
// header, a ServiceFault, and what the mode of the request being answered
// changes in them.
//
// The mode is kept for the thread that answers (ModeScope): the services
// ask for it while they fill an answer (ModeOfAnswer), FillHeader takes the
// Result mode's ServiceResult from it, and SendAnswer breaks one field of
// the answer as the field-breaking modes say while it is encoded and sent,
// mending it afterwards, so that its owner frees it as it was made.
#pragma once

#include <functional>

extern "C" {
#include "zibkx_endpoint.h"
}

namespace kxtest {

// What the server does with a request, for the whole server or per service.
enum class ServerMode {
    Normal,    // answer
    Silent,    // keep the request, never answer (released at Stop)
    Fault,     // answer with a ServiceFault of the mode's status
    Delay,     // answer after the mode's delay (a late answer)
    Drop,      // drop the request at once, never answering it
    WrongType, // answer with a response of another service's type
    Result,    // answer normally, with the mode's status as ServiceResult
    // Answer normally with one field broken:
    WrongCount,     // one result fewer than asked for (Results of any service)
    WrongHandle,    // every ClientHandle of a Publish or Republish notification one more than its item's
    WrongValue,     // every value of a Publish or Republish data change one more than its node's
    NoContinuation, // Browse, BrowseNext and HistoryRead results without their ContinuationPoint
    // Answer with a fault of the service itself:
    RepeatPage,     // BrowseNext and HistoryRead: a continuation point leads to the first page again
    AcceptReadOnly, // Write takes the Value of the server's own read-only state as any other
    KeepAliveOnly,  // Publish: keep-alives only, never a notification
    // Answer as a correct server may:
    KeepAliveFirst,   // Publish: a keep-alive before the first notification of each subscription
    RotateReferences, // Browse: each lists a node's references one place further round than the last
    // Answer, then read nothing more from any client (released at Stop):
    StopReading
};

// The mode of the answer being made on this thread: Normal outside a ModeScope.
ServerMode ModeOfAnswer();

// Sets this thread's mode (and the status of the Result mode) for its lifetime.
class ModeScope {
public:
    ModeScope(ServerMode mode, ZibKx_StatusCode status);
    ~ModeScope();
    ModeScope(const ModeScope&) = delete;
    ModeScope& operator=(const ModeScope&) = delete;

private:
    ServerMode mode_;
    ZibKx_StatusCode status_;
};

// The header of a response to `request`: now, its RequestHandle, and as
// ServiceResult Good or, in the Result mode, the mode's status.
void FillHeader(ZibKx_ResponseHeader* header, const void* request);

// Ends the request with `response` (still the caller's), broken as this
// thread's mode says.
ZibKx_StatusCode SendAnswer(ZibKx_Endpoint* endpoint, ZibKx_Endpoint_RequestContext** context, void* response,
                            ZibKx_EncodeableType* type);

// Fills a new response after its header: Good to send it, or a bad status
// to answer with a ServiceFault of that status instead.
using Fill = std::function<ZibKx_StatusCode(void* response)>;

// Ends the request with a new response of the type the endpoint expects for
// it (of `type` when given), its header filled, then `fill`; sends it with
// SendAnswer and deletes it. Good, or the failure of making or sending it.
ZibKx_StatusCode Reply(ZibKx_Endpoint* endpoint, ZibKx_Endpoint_RequestContext* context, const void* request,
                       const Fill& fill, ZibKx_EncodeableType* type = nullptr);

// Ends the request with a ServiceFault of `status`.
ZibKx_StatusCode SendFault(ZibKx_Endpoint* endpoint, ZibKx_Endpoint_RequestContext* context, const void* request,
                           ZibKx_StatusCode status);

} // namespace kxtest
