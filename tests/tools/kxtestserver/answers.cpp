// How the test server makes and sends its answers (see answers.h).
#include "answers.h"

#include <cstddef>
#include <functional>
#include <vector>

extern "C" {
#include "zibkx_types_generated.h"
#include "zibkx_typeregistry.h"
#include "zibkx_utilities.h"
}

namespace kxtest {

namespace {

// Builds the server's responses and ServiceFaults and, in the field-breaking modes, breaks one
// field of an answer only while it is encoded and sent. A thread-local mode and status, set by
// ModeScope, decide what happens: FillHeader reads the Result mode's status, and SendAnswer
// applies DropLastResult, ShiftHandles, ShiftValues or HidePoints before handing the response to
// the endpoint. Each break pushes onto a Mends list a closure that restores the field, and
// SendAnswer runs them after the send. This way the response's owner deletes exactly what it
// allocated. Reply and SendFault create, send and delete the object around SendAnswer.
thread_local ServerMode t_mode = ServerMode::Normal;
// The status FillHeader puts into ServiceResult in the Result mode; it has meaning only together
// with t_mode.
thread_local ZibKx_StatusCode t_status = ZibKx_Good;

// Undoes the breaks in reverse order.
using Mends = std::vector<std::function<void()>>;

// Where an answer keeps the count of its Results.
struct ResultCount {
    // The record whose TypeId identifies the response.
    ZibKx_EncodeableType* type;
    // Byte offset of NoOfResults inside that response struct.
    size_t offset;
};

// Expands a service name to its response's type record and the offset of its NoOfResults. For
// example, Read gives ZibKx_ReadResponse_EncodeableType and offsetof(ZibKx_ReadResponse,
// NoOfResults), so the service's response must have that field.
#define KX_RESULT_COUNT(Service)                                                                    \
    {                                                                                               \
        &ZibKx_##Service##Response_EncodeableType, offsetof(ZibKx_##Service##Response, NoOfResults) \
    }

// The responses WrongCount can shorten; a response type not listed here goes out unchanged in that
// mode.
const ResultCount kResultCounts[] = {
    KX_RESULT_COUNT(Read),
    KX_RESULT_COUNT(Write),
    KX_RESULT_COUNT(HistoryRead),
    KX_RESULT_COUNT(HistoryUpdate),
    KX_RESULT_COUNT(Call),
    KX_RESULT_COUNT(Browse),
    KX_RESULT_COUNT(BrowseNext),
    KX_RESULT_COUNT(TranslateBrowsePathsToNodeIds),
    KX_RESULT_COUNT(AddNodes),
    KX_RESULT_COUNT(AddReferences),
    KX_RESULT_COUNT(DeleteNodes),
    KX_RESULT_COUNT(DeleteReferences),
    KX_RESULT_COUNT(CreateMonitoredItems),
    KX_RESULT_COUNT(ModifyMonitoredItems),
    KX_RESULT_COUNT(SetMonitoringMode),
    KX_RESULT_COUNT(DeleteMonitoredItems),
    KX_RESULT_COUNT(SetPublishingMode),
    KX_RESULT_COUNT(Publish),
    KX_RESULT_COUNT(TransferSubscriptions),
    KX_RESULT_COUNT(DeleteSubscriptions),
};

#undef KX_RESULT_COUNT

// Lowers the NoOfResults of a listed response by one for the send, so the client sees one result
// fewer while the array stays allocated in full, and the mend raises it back. A count of zero is
// left alone, and the loop stops at the first matching type. For example, a Read of three nodes is
// encoded with two results, then restored to three before deletion.
void DropLastResult(void* response, uint32_t typeId, Mends* mends)
{
    for (const ResultCount& r : kResultCounts) {
        if (r.type->TypeId != typeId) {
            continue;
        }
        // The count is reached through the table's offset, since the response arrives untyped.
        auto* count = reinterpret_cast<ZibKx_Int32*>(static_cast<char*>(response) + r.offset);
        if (*count > 0) {
            --*count;
            mends->push_back([count] { ++*count; });
        }
        return;
    }
}

// Calls `item` for each data change item and `event` for each event of
// the notifications of `message`.
void EachNotification(ZibKx_NotificationMessage* message,
                      const std::function<void(ZibKx_MonitoredItemNotification*)>& item,
                      const std::function<void(ZibKx_EventFieldList*)>& event)
{
    for (ZibKx_Int32 i = 0; i < message->NoOfNotificationData; ++i) {
        const ZibKx_ExtensionObject& data = message->NotificationData[i];
        // Bodies that are not decoded objects, or whose object is null, have no items to visit.
        if (data.Encoding != ZibKx_ExtensionObjectEncoding_EncodeableObject || data.Body.Object.Object == nullptr) {
            continue;
        }
        // A body with no type record gets id 0 and so matches neither branch below.
        const uint32_t typeId = data.Body.Object.Type != nullptr ? data.Body.Object.Type->TypeId : 0;
        if (typeId == ZibKx_DataChangeNotification_EncodeableType.TypeId) {
            auto* change = static_cast<ZibKx_DataChangeNotification*>(data.Body.Object.Object);
            for (ZibKx_Int32 k = 0; k < change->NoOfMonitoredItems; ++k) {
                item(&change->MonitoredItems[k]);
            }
        } else if (typeId == ZibKx_EventNotificationList_EncodeableType.TypeId) {
            auto* events = static_cast<ZibKx_EventNotificationList*>(data.Body.Object.Object);
            for (ZibKx_Int32 k = 0; k < events->NoOfEvents; ++k) {
                event(&events->Events[k]);
            }
        }
    }
}

// Raises one ClientHandle by one and records the matching decrement.
void ShiftHandle(ZibKx_UInt32* handle, Mends* mends)
{
    ++*handle;
    mends->push_back([handle] { --*handle; });
}

// WrongHandle: every data change item and every event in the message gets a handle one past its
// own, e.g. 7 becomes 8.
void ShiftHandles(ZibKx_NotificationMessage* message, Mends* mends)
{
    EachNotification(
        message, [mends](ZibKx_MonitoredItemNotification* item) { ShiftHandle(&item->ClientHandle, mends); },
        [mends](ZibKx_EventFieldList* event) { ShiftHandle(&event->ClientHandle, mends); });
}

// One more than the value of each data change item: a number of the types
// the server's nodes hold (Int32, UInt32, Int64, Float, Double); other
// values stay as they are.
void ShiftValues(ZibKx_NotificationMessage* message, Mends* mends)
{
    EachNotification(
        message,
        [mends](ZibKx_MonitoredItemNotification* item) {
            ZibKx_Variant* value = &item->Value.Value;
            // Arrays and matrices are skipped; only scalars are shifted.
            if (value->ArrayType != 0) {
                return;
            }
            // Taken before the change so the mend can restore the exact variant. Datatypes outside
            // the switch return before any mend is pushed.
            const ZibKx_Variant kept = *value;
            switch (value->Datatype) {
            case ZibKx_BuiltInType_Int32: ++value->Value.Int32; break;
            case ZibKx_BuiltInType_UInt32: ++value->Value.UInt32; break;
            case ZibKx_BuiltInType_Int64: ++value->Value.Int64; break;
            case ZibKx_BuiltInType_Float: value->Value.Float += 1; break;
            case ZibKx_BuiltInType_Double: value->Value.Double += 1; break;
            default: return;
            }
            // A number owns no memory: the copy puts it back.
            mends->push_back([value, kept] { *value = kept; });
        },
        [](ZibKx_EventFieldList*) {});
}

// The notification message of a Publish or Republish answer; null for
// another answer.
ZibKx_NotificationMessage* MessageOf(void* response, uint32_t typeId)
{
    // Matched by TypeId, as SendAnswer compares records, not by address.
    if (typeId == ZibKx_PublishResponse_EncodeableType.TypeId) {
        return &static_cast<ZibKx_PublishResponse*>(response)->NotificationMessage;
    }
    if (typeId == ZibKx_RepublishResponse_EncodeableType.TypeId) {
        return &static_cast<ZibKx_RepublishResponse*>(response)->NotificationMessage;
    }
    return nullptr;
}

// Replaces a ContinuationPoint with a null ByteString (length -1, no data) for the send. The kept
// copy still holds the original buffer, and the mend puts it back so deleting the response frees
// it.
void HidePoint(ZibKx_ByteString* point, Mends* mends)
{
    const ZibKx_ByteString kept = *point;
    point->Length = -1;
    point->Data = nullptr;
    mends->push_back([point, kept] { *point = kept; });
}

// Hides the point of each of the first `count` results; it works for any result type with a
// ContinuationPoint field, here Browse, BrowseNext and HistoryRead.
template <typename Result>
void HidePoints(Result* results, ZibKx_Int32 count, Mends* mends)
{
    for (ZibKx_Int32 i = 0; i < count; ++i) {
        HidePoint(&results[i].ContinuationPoint, mends);
    }
}

} // namespace

ServerMode ModeOfAnswer()
{
    return t_mode;
}

// Saves the thread's current mode and status before replacing them, so scopes can nest and the
// destructor returns to the outer one.
ModeScope::ModeScope(ServerMode mode, ZibKx_StatusCode status) : mode_(t_mode), status_(t_status)
{
    t_mode = mode;
    t_status = status;
}

// Restores what was in force when the scope was made; scopes must end in reverse order of
// creation, or a stale mode is left behind.
ModeScope::~ModeScope()
{
    t_mode = mode_;
    t_status = status_;
}

// Requires that `request` begins with its ZibKx_RequestHeader, since the cast reads it that way.
void FillHeader(ZibKx_ResponseHeader* header, const void* request)
{
    header->Timestamp = ZibKx_DateTime_UtcNow();
    header->RequestHandle = static_cast<const ZibKx_RequestHeader*>(request)->RequestHandle;
    // Only the Result mode changes ServiceResult; every other mode, Fault included, leaves it Good
    // here.
    header->ServiceResult = t_mode == ServerMode::Result ? t_status : ZibKx_Good;
}

ZibKx_StatusCode SendAnswer(ZibKx_Endpoint* endpoint, ZibKx_Endpoint_RequestContext** context, void* response,
                            ZibKx_EncodeableType* type)
{
    // Type records are compared by their ids: a decoded message may carry a
    // copy of the stack's record.
    const uint32_t typeId = type != nullptr ? type->TypeId : 0;
    // True when `type` has the same id as the given record.
    const auto is = [typeId](const ZibKx_EncodeableType& record) { return typeId == record.TypeId; };
    Mends mends;
    // Modes that break no field, and field-breaking modes whose response type doesn't apply, send
    // the response as it is.
    switch (t_mode) {
    case ServerMode::WrongCount: DropLastResult(response, typeId, &mends); break;
    case ServerMode::WrongHandle:
        if (ZibKx_NotificationMessage* message = MessageOf(response, typeId)) {
            ShiftHandles(message, &mends);
        }
        break;
    case ServerMode::WrongValue:
        if (ZibKx_NotificationMessage* message = MessageOf(response, typeId)) {
            ShiftValues(message, &mends);
        }
        break;
    case ServerMode::NoContinuation:
        if (is(ZibKx_BrowseResponse_EncodeableType)) {
            auto* browse = static_cast<ZibKx_BrowseResponse*>(response);
            HidePoints(browse->Results, browse->NoOfResults, &mends);
        } else if (is(ZibKx_BrowseNextResponse_EncodeableType)) {
            auto* next = static_cast<ZibKx_BrowseNextResponse*>(response);
            HidePoints(next->Results, next->NoOfResults, &mends);
        } else if (is(ZibKx_HistoryReadResponse_EncodeableType)) {
            auto* history = static_cast<ZibKx_HistoryReadResponse*>(response);
            HidePoints(history->Results, history->NoOfResults, &mends);
        }
        break;
    default: break;
    }
    // The endpoint gets Good as the request's status; a fault travels in the response object
    // itself, as SendFault builds it.
    const ZibKx_StatusCode status = ZibKx_Endpoint_EndSendResponse(endpoint, context, ZibKx_Good, response, type);
    // Mends run newest first, undoing the breaks in reverse of the order they were made.
    for (auto mend = mends.rbegin(); mend != mends.rend(); ++mend) {
        (*mend)();
    }
    return status;
}

// Either the filled response goes through SendAnswer, or after a bad fill a fresh ServiceFault
// does instead; the response is deleted in both cases.
ZibKx_StatusCode Reply(ZibKx_Endpoint* endpoint, ZibKx_Endpoint_RequestContext* context, const void* request,
                       const Fill& fill, ZibKx_EncodeableType* type)
{
    void* response = nullptr;
    // With no type given, the endpoint creates the response it expects and reports its type, which
    // is then used for sending and deleting.
    ZibKx_StatusCode status = type != nullptr ? ZibKx_EncodeableObject_Create(type, &response)
                                              : ZibKx_Endpoint_CreateResponse(endpoint, context, &response, &type);
    if (status != ZibKx_Good) {
        return status;
    }
    // Relies on the response struct beginning with its ZibKx_ResponseHeader.
    FillHeader(static_cast<ZibKx_ResponseHeader*>(response), request);
    // An empty Fill leaves the response with only its header.
    const ZibKx_StatusCode filled = fill ? fill(response) : ZibKx_Good;
    status = ZibKx_IsBad(filled) ? SendFault(endpoint, context, request, filled)
                                 : SendAnswer(endpoint, &context, response, type);
    ZibKx_EncodeableObject_Delete(type, &response);
    return ZibKx_GetCode(status);
}

ZibKx_StatusCode SendFault(ZibKx_Endpoint* endpoint, ZibKx_Endpoint_RequestContext* context, const void* request,
                           ZibKx_StatusCode status)
{
    void* fault = nullptr;
    ZibKx_EncodeableType* faultType = nullptr;
    // The fault takes its header data from the request and its result from `status`.
    ZibKx_StatusCode made = ZibKx_ServerApi_CreateFault(static_cast<const ZibKx_RequestHeader*>(request), status,
                                                        nullptr, nullptr, nullptr, &fault, &faultType);
    if (made != ZibKx_Good) {
        return made;
    }
    // Sent through SendAnswer, so the thread's mode applies to the fault too. With WrongCount, the
    // fault type has no entry in kResultCounts and goes out unchanged.
    made = SendAnswer(endpoint, &context, fault, faultType);
    // Deleted with the type that CreateFault reported.
    ZibKx_EncodeableObject_Delete(faultType, &fault);
    return ZibKx_GetCode(made);
}

} // namespace kxtest
