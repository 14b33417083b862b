// The subscription engine of the loopback test server (see subscription_services.h).
#include "subscription_services.h"

#include "answers.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include "zibkx_endpoint.h"
#include "zibkx_utilities.h"
}

namespace kxtest {

namespace {

// Status codes this engine puts in faults and per-item results; Publish and Republish use the last
// three, the services on subscriptions and monitored items the first five.
const ZibKx_StatusCode kBadSubscriptionIdInvalid = 0x80280000u;
const ZibKx_StatusCode kBadMonitoredItemIdInvalid = 0x80420000u;
const ZibKx_StatusCode kBadNodeIdUnknown = 0x80340000u;
const ZibKx_StatusCode kBadAttributeIdInvalid = 0x80350000u;
const ZibKx_StatusCode kBadFilterOperandInvalid = 0x80490000u;
// CreateMonitoredItems takes only these two attributes and answers any other with
// BadAttributeIdInvalid; QueueValues reports only items on the Value attribute.
const uint32_t kEventNotifierAttribute = 12;
const uint32_t kValueAttribute = 13;
// The monitoring mode that QueueValues counts as reporting: only items in this mode get an initial
// data change queued.
const int32_t kReporting = 2;
const ZibKx_StatusCode kBadNoSubscription = 0x80790000u;
const ZibKx_StatusCode kBadSequenceNumberUnknown = 0x807A0000u;
const ZibKx_StatusCode kBadMessageNotAvailable = 0x807B0000u;

// The revised values of a new subscription.
const double kRevisedInterval = 1000;
// CreateSubscription gives every new subscription these counts, whatever the request asked;
// ModifySubscription later takes the requested counts as they come.
const uint32_t kRevisedLifetime = 30;
const uint32_t kRevisedKeepAlive = 10;

// The length of an array as sent: 0 for a negative count or a null array.
ZibKx_Int32 CountOf(ZibKx_Int32 count, const void* array)
{
    // A count of 3 with a null array gives 0, and so does a count of -1, so loops over request
    // arrays neither read through null nor run negative.
    return count > 0 && array ? count : 0;
}

// The elements come from ZibKx_Memory_Alloc uninitialized, so each caller initializes every
// element before the owning object can be cleared.
template <typename T>
T* NewArray(ZibKx_Int32 count)
{
    // Never a block of 0 bytes: a count of 0 keeps a null array instead.
    return count > 0 ? static_cast<T*>(ZibKx_Memory_Alloc(static_cast<ZibKx_UInt32>(sizeof(T) * count))) : nullptr;
}

// `count` elements (each put through `initialize`, where given) in `*array`
// and their number in `*length`; false when memory ran out.
template <typename T>
bool NewCounted(ZibKx_Int32 count, ZibKx_Int32* length, T** array, void (*initialize)(void*) = nullptr)
{
    *array = NewArray<T>(count);
    // A count of 0 gives a null array and is no failure; only a positive count whose allocation
    // came back null reports memory running out.
    if (count > 0 && !*array) {
        return false;
    }
    // Initializing every element lets a response that fails partway still be deleted, because its
    // unfilled elements are in a known state.
    if (initialize) {
        for (ZibKx_Int32 i = 0; i < count; ++i) {
            initialize(&(*array)[i]);
        }
    }
    *length = count;
    return true;
}

// The sequence numbers of the messages `held` for a republish, in order.
bool FillAvailable(const std::map<uint32_t, ZibKx_NotificationMessage>& held, ZibKx_Int32* length,
                   ZibKx_UInt32** numbers)
{
    // `held` is a std::map keyed by sequence number, so the numbers come out ascending: held {3,
    // 5} gives [3, 5] and length 2, and an empty map gives a null array and length 0.
    if (!NewCounted(static_cast<ZibKx_Int32>(held.size()), length, numbers)) {
        return false;
    }
    ZibKx_Int32 at = 0;
    for (const auto& entry : held) {
        (*numbers)[at++] = entry.first;
    }
    return true;
}

// A response of `type`, sent and deleted; `fill` fills it (false: out of memory).
template <typename R>
ZibKx_StatusCode SendNew(ZibKx_EncodeableType* type, const void* request, const SubscriptionEngine::Send& send,
                         const std::function<bool(R*)>& fill, const std::function<void(R*)>& unlend = nullptr)
{
    // The response's header is filled from the request, `fill` runs, and `send` is called only
    // when `fill` succeeded; the status returned is either the send's or BadOutOfMemory.
    void* object = nullptr;
    if (ZibKx_EncodeableObject_Create(type, &object) != ZibKx_Good) {
        return ZibKx_BadOutOfMemory;
    }
    R* response = static_cast<R*>(object);
    FillHeader(&response->ResponseHeader, request);
    ZibKx_StatusCode status = fill(response) ? send(object, type) : ZibKx_BadOutOfMemory;
    // `unlend` runs whether or not `fill` succeeded, and always before the delete; Publish and
    // Republish use it to empty the borrowed NotificationMessage so the delete does not free a
    // held message.
    if (unlend) {
        unlend(response);
    }
    // The response is deleted once `send` returns, so `send` must have finished encoding it by
    // then.
    ZibKx_EncodeableObject_Delete(type, &object);
    return status;
}

// One status per id of `ids`: Good when `act` finds it, else `bad`.
bool FillResults(ZibKx_Int32 count, const ZibKx_UInt32* ids, ZibKx_StatusCode bad,
                 const std::function<bool(uint32_t)>& act, ZibKx_Int32* noOfResults, ZibKx_StatusCode** results)
{
    // The results array is allocated before `act` runs, so when allocation fails no id is acted
    // on; after that `act` runs once per id, in the request's order.
    count = CountOf(count, ids);
    if (!NewCounted(count, noOfResults, results)) {
        return false;
    }
    // A repeated id is acted on again: in DeleteSubscriptions the second occurrence finds nothing
    // and gets the bad status.
    for (ZibKx_Int32 i = 0; i < count; ++i) {
        (*results)[i] = act(ids[i]) ? ZibKx_Good : bad;
    }
    return true;
}

// An extension object with a new body of `type`; null when memory ran out.
void* NewBody(ZibKx_EncodeableType* type, ZibKx_ExtensionObject* extension)
{
    // The new body belongs to `extension` and is freed with it; callers treat null as memory
    // running out.
    void* body = nullptr;
    if (ZibKx_EncodeableObject_CreateExtension(type, extension, &body) != ZibKx_Good) {
        return nullptr;
    }
    return body;
}

// strtoull would skip leading spaces and accept a sign ("-1" would wrap to 4294967295), so both
// are refused first; errno catches a value too large for unsigned long long, and the last check
// refuses anything above 32 bits, e.g. "4294967296".
bool ParseUInt32(const std::string& text, uint32_t* value, int base = 10)
{
    if (text.empty() || text[0] == '-' || text[0] == '+' || std::isspace(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, base);
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) {
        return false;
    }
    *value = static_cast<uint32_t>(v);
    return true;
}

// The whole text must be the number: "1.5" passes, "1.5x" and "" fail, and a leading space is
// refused because strtod would skip it.
bool ParseDouble(const std::string& text, double* value)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return *end == '\0';
}

// Always yields at least one part: "a,,b" gives "a", "", "b", an empty text gives one empty part,
// and a trailing separator gives a trailing empty part.
std::vector<std::string> Split(const std::string& text, char at)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t next = text.find(at, from);
        parts.push_back(text.substr(from, next == std::string::npos ? std::string::npos : next - from));
        if (next == std::string::npos) {
            return parts;
        }
        from = next + 1;
    }
}

// Every item is parsed before anything is allocated, so bad text allocates no body; "5=1.5,6=2"
// becomes one DataChangeNotification with two items, handles 5 and 6, Double values 1.5 and 2,
// each with status Good.
bool ParseDataChange(const std::string& items, ZibKx_NotificationMessage* message)
{
    std::vector<std::pair<uint32_t, double>> values;
    for (const std::string& item : Split(items, ',')) {
        const size_t eq = item.find('=');
        uint32_t handle = 0;
        double value = 0;
        if (eq == std::string::npos || !ParseUInt32(item.substr(0, eq), &handle) ||
            !ParseDouble(item.substr(eq + 1), &value)) {
            return false;
        }
        values.emplace_back(handle, value);
    }
    // The body goes into the NotificationData slot that ParseNotification allocated; if a later
    // step fails, ParseNotification clears the whole message.
    auto* body = static_cast<ZibKx_DataChangeNotification*>(
        NewBody(&ZibKx_DataChangeNotification_EncodeableType, &message->NotificationData[0]));
    if (!body) {
        return false;
    }
    const auto count = static_cast<ZibKx_Int32>(values.size());
    body->MonitoredItems = NewArray<ZibKx_MonitoredItemNotification>(count);
    if (!body->MonitoredItems) {
        return false;
    }
    body->NoOfMonitoredItems = count;
    for (ZibKx_Int32 i = 0; i < count; ++i) {
        ZibKx_MonitoredItemNotification* item = &body->MonitoredItems[i];
        ZibKx_MonitoredItemNotification_Initialize(item);
        item->ClientHandle = values[i].first;
        item->Value.Value.Datatype = ZibKx_BuiltInType_Double;
        item->Value.Value.Value.Double = values[i].second;
        item->Value.StatusCode = ZibKx_Good;
    }
    return true;
}

// "7=hello" becomes one event for client handle 7 with a single String field "hello"; everything
// after the first '=' is the text, further '=' included.
bool ParseEvent(const std::string& field, ZibKx_NotificationMessage* message)
{
    const size_t eq = field.find('=');
    uint32_t handle = 0;
    if (eq == std::string::npos || !ParseUInt32(field.substr(0, eq), &handle)) {
        return false;
    }
    // The event and its field array are each set up right after allocation, so a failure here
    // leaves nothing uninitialized for the clear.
    auto* body = static_cast<ZibKx_EventNotificationList*>(
        NewBody(&ZibKx_EventNotificationList_EncodeableType, &message->NotificationData[0]));
    if (!body || !(body->Events = NewArray<ZibKx_EventFieldList>(1))) {
        return false;
    }
    body->NoOfEvents = 1;
    ZibKx_EventFieldList* event = &body->Events[0];
    ZibKx_EventFieldList_Initialize(event);
    event->ClientHandle = handle;
    if (!(event->EventFields = NewArray<ZibKx_Variant>(1))) {
        return false;
    }
    event->NoOfEventFields = 1;
    ZibKx_Variant_Initialize(&event->EventFields[0]);
    event->EventFields[0].Datatype = ZibKx_BuiltInType_String;
    const std::string text = field.substr(eq + 1);
    // An empty text leaves the field's String as it was initialized, with no copy made.
    return text.empty() ||
           ZibKx_String_CopyFromCString(&event->EventFields[0].Value.String, text.c_str()) == ZibKx_Good;
}

// "80400000" is read as hexadecimal and becomes a StatusChangeNotification whose Status is
// 0x80400000.
bool ParseStatus(const std::string& hex, ZibKx_NotificationMessage* message)
{
    uint32_t status = 0;
    if (!ParseUInt32(hex, &status, 16)) {
        return false;
    }
    auto* body = static_cast<ZibKx_StatusChangeNotification*>(
        NewBody(&ZibKx_StatusChangeNotification_EncodeableType, &message->NotificationData[0]));
    if (!body) {
        return false;
    }
    body->Status = status;
    return true;
}

// The held message lent to a response: the response's copy is a shallow one,
// taken back (the response's field emptied) before the response is deleted.
void Lend(const ZibKx_NotificationMessage& held, ZibKx_NotificationMessage* into)
{
    *into = held;
}
// Only re-initializes the lent field, freeing nothing, so the message the field pointed into stays
// owned by the engine.
void TakeBack(ZibKx_NotificationMessage* lent)
{
    ZibKx_NotificationMessage_Initialize(lent);
}

// True only for a decoded object whose type's TypeId equals `dataTypeId`; a body still in another
// encoding fails.
bool IsEncodeable(const ZibKx_ExtensionObject& e, uint32_t dataTypeId)
{
    return e.Encoding == ZibKx_ExtensionObjectEncoding_EncodeableObject && e.Body.Object.Object && e.Body.Object.Type &&
           e.Body.Object.Type->TypeId == dataTypeId;
}

// The filter operands are these four types; FillFilterResult gives any other operand
// BadFilterOperandInvalid.
bool IsOperand(const ZibKx_ExtensionObject& e)
{
    // ElementOperand, LiteralOperand, AttributeOperand, SimpleAttributeOperand
    for (uint32_t id : {592u, 595u, 598u, 601u}) {
        if (IsEncodeable(e, id)) {
            return true;
        }
    }
    return false;
}

// The filter result of an item's filter: an EventFilterResult for an
// EventFilter, else nothing (encoding None). False when memory ran out.
bool FillFilterResult(const ZibKx_ExtensionObject& filter, ZibKx_ExtensionObject* result)
{
    // Any filter other than an EventFilter, or no filter, leaves the result as it is, so the
    // item's FilterResult stays empty.
    if (!IsEncodeable(filter, 725)) {
        return true;
    }
    const auto* event = static_cast<const ZibKx_EventFilter*>(filter.Body.Object.Object);
    auto* body = static_cast<ZibKx_EventFilterResult*>(NewBody(&ZibKx_EventFilterResult_EncodeableType, result));
    if (!body) {
        return false;
    }
    // Every select clause is reported Good, whatever it selects.
    const ZibKx_Int32 selects = CountOf(event->NoOfSelectClauses, event->SelectClauses);
    if (!NewCounted(selects, &body->NoOfSelectClauseResults, &body->SelectClauseResults)) {
        return false;
    }
    for (ZibKx_Int32 i = 0; i < selects; ++i) {
        body->SelectClauseResults[i] = ZibKx_Good;
    }
    const ZibKx_ContentFilter& where = event->WhereClause;
    const ZibKx_Int32 elements = CountOf(where.NoOfElements, where.Elements);
    ZibKx_ContentFilterResult& whereResult = body->WhereClauseResult;
    // One result per where-clause element, initialized first so that a failure at a later element
    // still leaves arrays that can be cleared with the response.
    if (!NewCounted(elements, &whereResult.NoOfElementResults, &whereResult.ElementResults,
                    ZibKx_ContentFilterElementResult_Initialize)) {
        return false;
    }
    // For an element with a LiteralOperand and an operand of any other type, its
    // OperandStatusCodes become [Good, BadFilterOperandInvalid].
    for (ZibKx_Int32 i = 0; i < elements; ++i) {
        const ZibKx_ContentFilterElement& element = where.Elements[i];
        ZibKx_ContentFilterElementResult& out = whereResult.ElementResults[i];
        const ZibKx_Int32 operands = CountOf(element.NoOfFilterOperands, element.FilterOperands);
        if (!NewCounted(operands, &out.NoOfOperandStatusCodes, &out.OperandStatusCodes)) {
            return false;
        }
        for (ZibKx_Int32 k = 0; k < operands; ++k) {
            out.OperandStatusCodes[k] = IsOperand(element.FilterOperands[k]) ? ZibKx_Good : kBadFilterOperandInvalid;
        }
    }
    return true;
}

} // namespace

// Copies the identifier into storage the key owns, so a monitored item keeps its node after the
// request is freed; nullText keeps a null string apart from an empty one.
SubscriptionEngine::NodeKey::NodeKey(const ZibKx_NodeId& id) : type(id.IdentifierType), ns(id.NamespaceIndex)
{
    switch (id.IdentifierType) {
    case ZibKx_IdentifierType_Numeric: numeric = id.Identifier.Numeric; break;
    case ZibKx_IdentifierType_String:
        nullText = !id.Identifier.String.Data;
        if (id.Identifier.String.Data) {
            bytes.assign(id.Identifier.String.Data, id.Identifier.String.Length);
        }
        break;
    case ZibKx_IdentifierType_Guid:
        // A null Guid pointer leaves the key's guid member untouched.
        if (id.Identifier.Guid) {
            guid = *id.Identifier.Guid;
        }
        break;
    case ZibKx_IdentifierType_Opaque:
        if (id.Identifier.ByteString.Length > 0 && id.Identifier.ByteString.Data) {
            bytes.assign(reinterpret_cast<const char*>(id.Identifier.ByteString.Data),
                         static_cast<size_t>(id.Identifier.ByteString.Length));
        }
        break;
    default: break;
    }
}

// The NodeId built here borrows the key's storage (string, bytes, guid), so it is valid only while
// the key lives unchanged and must never be cleared.
ZibKx_NodeId SubscriptionEngine::NodeKey::node() const
{
    ZibKx_NodeId id;
    std::memset(&id, 0, sizeof id);
    id.IdentifierType = type;
    id.NamespaceIndex = ns;
    switch (type) {
    case ZibKx_IdentifierType_Numeric: id.Identifier.Numeric = numeric; break;
    case ZibKx_IdentifierType_String:
        ZibKx_String_Initialize(&id.Identifier.String);
        if (!nullText) {
            // A key made from a null string gives back an initialized, empty String rather than
            // one attached to text.
            ZibKx_String_AttachReadOnly(&id.Identifier.String, bytes.c_str());
        }
        break;
    case ZibKx_IdentifierType_Guid: id.Identifier.Guid = const_cast<ZibKx_Guid*>(&guid); break;
    case ZibKx_IdentifierType_Opaque:
        id.Identifier.ByteString.Length = static_cast<ZibKx_Int32>(bytes.size());
        id.Identifier.ByteString.Data = reinterpret_cast<ZibKx_Byte*>(const_cast<char*>(bytes.data()));
        break;
    default: break;
    }
    return id;
}

// Frees the queued and held messages of every subscription still present, then the messages still
// waiting for a first subscription.
SubscriptionEngine::~SubscriptionEngine()
{
    for (auto& entry : subscriptions_) {
        Free(entry.second);
    }
    for (ZibKx_NotificationMessage& m : waiting_) {
        ZibKx_NotificationMessage_Clear(&m);
    }
}

// Clears each message and then empties both containers, so a second Free of the same subscription
// finds nothing left to clear.
void SubscriptionEngine::Free(Subscription& s)
{
    for (ZibKx_NotificationMessage& m : s.queued) {
        ZibKx_NotificationMessage_Clear(&m);
    }
    for (auto& entry : s.held) {
        ZibKx_NotificationMessage_Clear(&entry.second);
    }
    s.queued.clear();
    s.held.clear();
}

// The twelve request type ids that Answer dispatches; this list and the switch in Answer must name
// the same ids, or an id said to be answered falls through to BadServiceUnsupported.
bool SubscriptionEngine::Answers(uint32_t requestTypeId)
{
    switch (requestTypeId) {
    case 749:
    case 761:
    case 767:
    case 773:
    case 779:
    case 785:
    case 791:
    case 797:
    case 824:
    case 830:
    case 839:
    case 845: return true;
    default: return false;
    }
}

// The whole answer, `send` included, runs with mutex_ held, and the handlers below take no lock of
// their own; a `send` that called SetNodes, Queue or subscriptionIds would try to take this
// std::mutex a second time.
ZibKx_StatusCode SubscriptionEngine::Answer(uint32_t requestTypeId, const void* request, const Send& send)
{
    std::lock_guard<std::mutex> lock(mutex_);
    switch (requestTypeId) {
    case 785: return CreateSubscription(request, send);
    case 791: return ModifySubscription(request, send);
    case 797: return SetPublishingMode(request, send);
    case 824: return Publish(request, send);
    case 830: return Republish(request, send);
    case 839: return TransferSubscriptions(request, send);
    case 845: return DeleteSubscriptions(request, send);
    case 779: return DeleteMonitoredItems(request, send);
    case 749: return CreateMonitoredItems(request, send);
    case 761: return ModifyMonitoredItems(request, send);
    case 767: return SetMonitoringMode(request, send);
    case 773: return SetTriggering(request, send);
    default: return ZibKx_BadServiceUnsupported;
    }
}

// The callback gets a NodeId and a Variant pointer: with null it says whether the node exists
// (CreateMonitoredItems), otherwise it writes the node's value (QueueValues); it runs with mutex_
// held.
void SubscriptionEngine::SetNodes(Nodes nodes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    nodes_ = std::move(nodes);
}

// Takes over the message's contents and re-initializes the caller's copy, so a later clear by the
// caller frees nothing.
void SubscriptionEngine::Queue(ZibKx_NotificationMessage* message)
{
    if (!message) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Before any subscription exists (firstId_ still 0) the message waits in waiting_, which
    // CreateSubscription hands to the first subscription; once that subscription is gone, later
    // messages are cleared here.
    auto first = subscriptions_.find(firstId_);
    // A message for a first subscription that is gone is dropped.
    if (firstId_ == 0) {
        waiting_.push_back(*message);
    } else if (first != subscriptions_.end()) {
        first->second.queued.push_back(*message);
    } else {
        ZibKx_NotificationMessage_Clear(message);
    }
    // Done on every branch, whether the contents were moved or freed.
    ZibKx_NotificationMessage_Initialize(message);
}

// The text up to the first ':' picks the kind, "datachange", "event" or "status"; any other kind,
// or no colon, gives false.
bool SubscriptionEngine::ParseNotification(const std::string& text, ZibKx_NotificationMessage* message)
{
    if (!message) {
        return false;
    }
    const size_t colon = text.find(':');
    const std::string kind = text.substr(0, colon);
    const std::string rest = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    // The message is cleared first, so it must already be initialized; main can pass the result to
    // Queue even on failure, because failure leaves the message cleared.
    ZibKx_NotificationMessage_Clear(message);
    // The single NotificationData slot is allocated only when there is a colon; each parser fills
    // slot 0.
    if (colon == std::string::npos || !(message->NotificationData = NewArray<ZibKx_ExtensionObject>(1))) {
        return false;
    }
    ZibKx_ExtensionObject_Initialize(&message->NotificationData[0]);
    message->NoOfNotificationData = 1;
    bool ok = false;
    if (kind == "datachange") {
        ok = ParseDataChange(rest, message);
    } else if (kind == "event") {
        ok = ParseEvent(rest, message);
    } else if (kind == "status") {
        ok = ParseStatus(rest, message);
    }
    if (!ok) {
        ZibKx_NotificationMessage_Clear(message);
    }
    return ok;
}

// Returns a copy taken under the lock, so the caller can go through it without holding mutex_.
std::set<uint32_t> SubscriptionEngine::subscriptionIds()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::set<uint32_t> ids;
    for (const auto& entry : subscriptions_) {
        ids.insert(entry.first);
    }
    return ids;
}

// Builds a ServiceFault with `result` from the request's header, sends it and deletes it; if the
// fault cannot be built, that status is returned and nothing is sent.
ZibKx_StatusCode SubscriptionEngine::Fault(const void* request, ZibKx_StatusCode result, const Send& send)
{
    void* fault = nullptr;
    ZibKx_EncodeableType* faultType = nullptr;
    ZibKx_StatusCode status = ZibKx_ServerApi_CreateFault(static_cast<const ZibKx_RequestHeader*>(request), result,
                                                          nullptr, nullptr, nullptr, &fault, &faultType);
    if (status != ZibKx_Good) {
        return status;
    }
    status = send(fault, faultType);
    ZibKx_EncodeableObject_Delete(faultType, &fault);
    return status;
}

// Ids come from nextId_ in increasing order and are never given out again; of the request only
// PublishingEnabled is used, and the other values are the fixed revised ones.
ZibKx_StatusCode SubscriptionEngine::CreateSubscription(const void* requestObject, const Send& send)
{
    auto* request = static_cast<const ZibKx_CreateSubscriptionRequest*>(requestObject);
    const uint32_t id = nextId_++;
    Subscription& s = subscriptions_[id];
    s.publishingEnabled = request->PublishingEnabled != 0;
    s.publishingInterval = kRevisedInterval;
    s.lifetimeCount = kRevisedLifetime;
    s.keepAliveCount = kRevisedKeepAlive;
    // Only the first subscription created takes the waiting messages; the swap leaves waiting_
    // empty, and firstId_ keeps that id even after the subscription is deleted.
    if (firstId_ == 0) {
        firstId_ = id;
        s.queued.swap(waiting_);
    }
    // The lambda reads `s` by reference, which is stable because std::map elements keep their
    // address when other subscriptions are added.
    return SendNew<ZibKx_CreateSubscriptionResponse>(&ZibKx_CreateSubscriptionResponse_EncodeableType, request, send,
                                                     [&](ZibKx_CreateSubscriptionResponse* r) {
                                                         r->SubscriptionId = id;
                                                         r->RevisedPublishingInterval = s.publishingInterval;
                                                         r->RevisedLifetimeCount = s.lifetimeCount;
                                                         r->RevisedMaxKeepAliveCount = s.keepAliveCount;
                                                         return true;
                                                     });
}

// The requested interval and counts become the revised ones unchecked (a requested interval of 250
// is answered as 250); an unknown id gets a fault instead of a response.
ZibKx_StatusCode SubscriptionEngine::ModifySubscription(const void* requestObject, const Send& send)
{
    auto* request = static_cast<const ZibKx_ModifySubscriptionRequest*>(requestObject);
    auto found = subscriptions_.find(request->SubscriptionId);
    if (found == subscriptions_.end()) {
        return Fault(request, kBadSubscriptionIdInvalid, send);
    }
    Subscription& s = found->second;
    s.publishingInterval = request->RequestedPublishingInterval;
    s.lifetimeCount = request->RequestedLifetimeCount;
    s.keepAliveCount = request->RequestedMaxKeepAliveCount;
    return SendNew<ZibKx_ModifySubscriptionResponse>(&ZibKx_ModifySubscriptionResponse_EncodeableType, request, send,
                                                     [&](ZibKx_ModifySubscriptionResponse* r) {
                                                         r->RevisedPublishingInterval = s.publishingInterval;
                                                         r->RevisedLifetimeCount = s.lifetimeCount;
                                                         r->RevisedMaxKeepAliveCount = s.keepAliveCount;
                                                         return true;
                                                     });
}

// Each id gets its own result, and unknown ids get BadSubscriptionIdInvalid; Publish never picks a
// disabled subscription for data, so its queue waits until publishing is enabled again.
ZibKx_StatusCode SubscriptionEngine::SetPublishingMode(const void* requestObject, const Send& send)
{
    auto* request = static_cast<const ZibKx_SetPublishingModeRequest*>(requestObject);
    return SendNew<ZibKx_SetPublishingModeResponse>(
        &ZibKx_SetPublishingModeResponse_EncodeableType, request, send, [&](ZibKx_SetPublishingModeResponse* r) {
            return FillResults(
                request->NoOfSubscriptionIds, request->SubscriptionIds, kBadSubscriptionIdInvalid,
                [&](uint32_t id) {
                    auto found = subscriptions_.find(id);
                    if (found == subscriptions_.end()) {
                        return false;
                    }
                    found->second.publishingEnabled = request->PublishingEnabled != 0;
                    return true;
                },
                &r->NoOfResults, &r->Results);
        });
}

// Each found subscription has its messages freed and is erased inside `fill`, before the response
// is sent, so it is already gone when the answer goes out.
ZibKx_StatusCode SubscriptionEngine::DeleteSubscriptions(const void* requestObject, const Send& send)
{
    auto* request = static_cast<const ZibKx_DeleteSubscriptionsRequest*>(requestObject);
    return SendNew<ZibKx_DeleteSubscriptionsResponse>(&ZibKx_DeleteSubscriptionsResponse_EncodeableType, request, send,
                                                      [&](ZibKx_DeleteSubscriptionsResponse* r) {
                                                          return FillResults(
                                                              request->NoOfSubscriptionIds, request->SubscriptionIds,
                                                              kBadSubscriptionIdInvalid,
                                                              [&](uint32_t id) {
                                                                  auto found = subscriptions_.find(id);
                                                                  if (found == subscriptions_.end()) {
                                                                      return false;
                                                                  }
                                                                  Free(found->second);
                                                                  subscriptions_.erase(found);
                                                                  return true;
                                                              },
                                                              &r->NoOfResults, &r->Results);
                                                      });
}

// Erasing an item id that the subscription does not hold gives BadMonitoredItemIdInvalid; queued
// data already made for that item stays queued.
ZibKx_StatusCode SubscriptionEngine::DeleteMonitoredItems(const void* requestObject, const Send& send)
{
    auto* request = static_cast<const ZibKx_DeleteMonitoredItemsRequest*>(requestObject);
    auto found = subscriptions_.find(request->SubscriptionId);
    if (found == subscriptions_.end()) {
        return Fault(request, kBadSubscriptionIdInvalid, send);
    }
    auto& items = found->second.monitoredItems;
    return SendNew<ZibKx_DeleteMonitoredItemsResponse>(
        &ZibKx_DeleteMonitoredItemsResponse_EncodeableType, request, send, [&](ZibKx_DeleteMonitoredItemsResponse* r) {
            return FillResults(
                request->NoOfMonitoredItemIds, request->MonitoredItemIds, kBadMonitoredItemIdInvalid,
                [&](uint32_t id) { return items.erase(id) > 0; }, &r->NoOfResults, &r->Results);
        });
}

// Nothing moves: each known id reports the sequence numbers it still holds, in ascending order; an
// unknown id gets BadSubscriptionIdInvalid, and a known id's StatusCode stays as
// ZibKx_TransferResult_Initialize set it.
ZibKx_StatusCode SubscriptionEngine::TransferSubscriptions(const void* requestObject, const Send& send)
{
    auto* request = static_cast<const ZibKx_TransferSubscriptionsRequest*>(requestObject);
    return SendNew<ZibKx_TransferSubscriptionsResponse>(
        &ZibKx_TransferSubscriptionsResponse_EncodeableType, request, send,
        [&](ZibKx_TransferSubscriptionsResponse* r) {
            const ZibKx_Int32 count = CountOf(request->NoOfSubscriptionIds, request->SubscriptionIds);
            if (!NewCounted(count, &r->NoOfResults, &r->Results, ZibKx_TransferResult_Initialize)) {
                return false;
            }
            for (ZibKx_Int32 i = 0; i < count; ++i) {
                ZibKx_TransferResult* result = &r->Results[i];
                auto found = subscriptions_.find(request->SubscriptionIds[i]);
                if (found == subscriptions_.end()) {
                    result->StatusCode = kBadSubscriptionIdInvalid;
                    continue;
                }
                if (!FillAvailable(found->second.held, &result->NoOfAvailableSequenceNumbers,
                                   &result->AvailableSequenceNumbers)) {
                    return false;
                }
            }
            return true;
        });
}

ZibKx_StatusCode SubscriptionEngine::Publish(const void* requestObject, const Send& send)
{
    auto* request = static_cast<const ZibKx_PublishRequest*>(requestObject);
    // With no subscription the fault goes out before any acknowledgement is looked at, so none is
    // released.
    if (subscriptions_.empty()) {
        return Fault(request, kBadNoSubscription, send);
    }
    // The acknowledgements first: each releases a held message.
    std::vector<ZibKx_StatusCode> acknowledged;
    // One outcome per acknowledgement, in order; the response's Results later copy exactly `acks`
    // of them.
    const ZibKx_Int32 acks = request->NoOfSubscriptionAcknowledgements > 0 && request->SubscriptionAcknowledgements
                                 ? request->NoOfSubscriptionAcknowledgements
                                 : 0;
    for (ZibKx_Int32 i = 0; i < acks; ++i) {
        const ZibKx_SubscriptionAcknowledgement& ack = request->SubscriptionAcknowledgements[i];
        auto found = subscriptions_.find(ack.SubscriptionId);
        if (found == subscriptions_.end()) {
            acknowledged.push_back(kBadSubscriptionIdInvalid);
            continue;
        }
        auto held = found->second.held.find(ack.SequenceNumber);
        if (held == found->second.held.end()) {
            acknowledged.push_back(kBadSequenceNumberUnknown);
            continue;
        }
        // The acknowledged message is freed and dropped, so acknowledging the same number again
        // gets BadSequenceNumberUnknown.
        ZibKx_NotificationMessage_Clear(&held->second);
        found->second.held.erase(held);
        acknowledged.push_back(ZibKx_Good);
    }

    // The lowest subscription with publishing enabled and a queued message
    // sends it; else the lowest subscription sends a keep-alive.
    auto chosen = subscriptions_.begin();
    bool data = false;
    // std::map iterates by ascending id, so with subscription 1 idle and subscription 2 holding a
    // queued message, 2 is chosen; if none qualifies, `chosen` stays the lowest id and a
    // keep-alive goes out.
    for (auto it = subscriptions_.begin(); it != subscriptions_.end(); ++it) {
        if (it->second.publishingEnabled && !it->second.queued.empty()) {
            chosen = it;
            data = true;
            break;
        }
    }
    Subscription& s = chosen->second;
    // Under KeepAliveFirst, the first time a subscription would send data it sends a keep-alive
    // instead and is marked, so its next Publish sends the data.
    if (data && !s.keptAliveFirst && ModeOfAnswer() == ServerMode::KeepAliveFirst) {
        s.keptAliveFirst = true;
        data = false;
    }
    // Under KeepAliveOnly the queue is never drained, because every answer is a keep-alive.
    data = data && ModeOfAnswer() != ServerMode::KeepAliveOnly;
    ZibKx_NotificationMessage keepAlive;
    ZibKx_NotificationMessage_Initialize(&keepAlive);
    const ZibKx_NotificationMessage* message = &keepAlive;
    if (data) {
        // The message moves from the queue into `held` under a new sequence number; `held` owns it
        // from here, and the response only borrows it.
        ZibKx_NotificationMessage next = s.queued.front();
        s.queued.pop_front();
        next.SequenceNumber = s.nextSequenceNumber++;
        next.PublishTime = ZibKx_DateTime_UtcNow();
        // `message` points at the map's element, whose address stays valid while the response is
        // built.
        message = &(s.held[next.SequenceNumber] = next);
    } else {
        // A keep-alive shows the next sequence number without using it up and carries no
        // notification data; it is a local that owns nothing.
        keepAlive.SequenceNumber = s.nextSequenceNumber;
        keepAlive.PublishTime = ZibKx_DateTime_UtcNow();
    }
    return SendNew<ZibKx_PublishResponse>(
        &ZibKx_PublishResponse_EncodeableType, request, send,
        [&](ZibKx_PublishResponse* r) {
            r->SubscriptionId = chosen->first;
            // The available numbers include the one just sent, since it stays held until it is
            // acknowledged.
            if (!FillAvailable(s.held, &r->NoOfAvailableSequenceNumbers, &r->AvailableSequenceNumbers)) {
                return false;
            }
            // Set only when data was sent and the same subscription has more queued; a keep-alive
            // always says 0.
            r->MoreNotifications = data && !s.queued.empty() ? 1 : 0;
            if (!NewCounted(acks, &r->NoOfResults, &r->Results)) {
                return false;
            }
            for (ZibKx_Int32 i = 0; i < acks; ++i) {
                r->Results[i] = acknowledged[i];
            }
            // Lending comes last, so a failure before it leaves nothing lent; TakeBack runs either
            // way and only re-initializes the field.
            Lend(*message, &r->NotificationMessage);
            return true;
        },
        [](ZibKx_PublishResponse* r) { TakeBack(&r->NotificationMessage); });
}

// Sends a borrowed copy of the held message, which stays held until it is acknowledged; an unknown
// subscription gets BadSubscriptionIdInvalid, an unknown sequence number BadMessageNotAvailable.
ZibKx_StatusCode SubscriptionEngine::Republish(const void* requestObject, const Send& send)
{
    auto* request = static_cast<const ZibKx_RepublishRequest*>(requestObject);
    auto found = subscriptions_.find(request->SubscriptionId);
    if (found == subscriptions_.end()) {
        return Fault(request, kBadSubscriptionIdInvalid, send);
    }
    auto held = found->second.held.find(request->RetransmitSequenceNumber);
    if (held == found->second.held.end()) {
        return Fault(request, kBadMessageNotAvailable, send);
    }
    return SendNew<ZibKx_RepublishResponse>(
        &ZibKx_RepublishResponse_EncodeableType, request, send,
        [&](ZibKx_RepublishResponse* r) {
            Lend(held->second, &r->NotificationMessage);
            return true;
        },
        [](ZibKx_RepublishResponse* r) { TakeBack(&r->NotificationMessage); });
}

// Of the given item ids, only those found in reporting mode on the Value attribute go into one
// queued data change, sent by a later Publish: created items 4 (Value, reporting) and 5
// (EventNotifier) give one notification, for 4.
void SubscriptionEngine::QueueValues(Subscription& s, const std::vector<uint32_t>& items)
{
    std::vector<const MonitoredItem*> reporting;
    for (uint32_t id : items) {
        auto found = s.monitoredItems.find(id);
        if (found != s.monitoredItems.end() && found->second.mode == kReporting &&
            found->second.attributeId == kValueAttribute) {
            reporting.push_back(&found->second);
        }
    }
    // With no reporting item nothing is allocated and nothing is queued.
    if (reporting.empty()) {
        return;
    }
    ZibKx_NotificationMessage message;
    ZibKx_NotificationMessage_Initialize(&message);
    const auto count = static_cast<ZibKx_Int32>(reporting.size());
    bool ok = (message.NotificationData = NewArray<ZibKx_ExtensionObject>(1)) != nullptr;
    ZibKx_DataChangeNotification* body = nullptr;
    if (ok) {
        ZibKx_ExtensionObject_Initialize(&message.NotificationData[0]);
        message.NoOfNotificationData = 1;
        body = static_cast<ZibKx_DataChangeNotification*>(
            NewBody(&ZibKx_DataChangeNotification_EncodeableType, &message.NotificationData[0]));
        ok = body && (body->MonitoredItems = NewArray<ZibKx_MonitoredItemNotification>(count)) != nullptr;
    }
    if (ok) {
        body->NoOfMonitoredItems = count;
        for (ZibKx_Int32 i = 0; i < count; ++i) {
            ZibKx_MonitoredItemNotification* item = &body->MonitoredItems[i];
            ZibKx_MonitoredItemNotification_Initialize(item);
            item->ClientHandle = reporting[i]->clientHandle;
            item->Value.StatusCode = ZibKx_Good;
            // The NodeId borrows the item's key, which lives in the map for the whole call.
            const ZibKx_NodeId node = reporting[i]->node.node();
            // Without a nodes callback the value stays an initialized, empty Variant with status
            // Good.
            if (nodes_) {
                nodes_(node, &item->Value.Value);
            }
        }
        // The queue owns the message from here; Publish or Free releases it.
        s.queued.push_back(message);
    } else {
        // A message that could not be built in full is freed, and nothing is queued.
        ZibKx_NotificationMessage_Clear(&message);
    }
}

// Item ids come from nextItemId_, one counter for all subscriptions; the sampling interval and
// queue size asked for are echoed back as the revised ones.
ZibKx_StatusCode SubscriptionEngine::CreateMonitoredItems(const void* requestObject, const Send& send)
{
    auto* request = static_cast<const ZibKx_CreateMonitoredItemsRequest*>(requestObject);
    auto found = subscriptions_.find(request->SubscriptionId);
    if (found == subscriptions_.end()) {
        return Fault(request, kBadSubscriptionIdInvalid, send);
    }
    Subscription& s = found->second;
    std::vector<uint32_t> created;
    const ZibKx_StatusCode status = SendNew<ZibKx_CreateMonitoredItemsResponse>(
        &ZibKx_CreateMonitoredItemsResponse_EncodeableType, request, send, [&](ZibKx_CreateMonitoredItemsResponse* r) {
            const ZibKx_Int32 count = CountOf(request->NoOfItemsToCreate, request->ItemsToCreate);
            if (!NewCounted(count, &r->NoOfResults, &r->Results, ZibKx_MonitoredItemCreateResult_Initialize)) {
                return false;
            }
            for (ZibKx_Int32 i = 0; i < count; ++i) {
                const ZibKx_MonitoredItemCreateRequest& item = request->ItemsToCreate[i];
                ZibKx_MonitoredItemCreateResult& result = r->Results[i];
                const ZibKx_ReadValueId& what = item.ItemToMonitor;
                // Each item is checked in this order: a known node, then an allowed attribute;
                // with no nodes callback every item gets BadNodeIdUnknown.
                if (!nodes_ || !nodes_(what.NodeId, nullptr)) {
                    result.StatusCode = kBadNodeIdUnknown;
                    continue;
                }
                if (what.AttributeId != kValueAttribute && what.AttributeId != kEventNotifierAttribute) {
                    result.StatusCode = kBadAttributeIdInvalid;
                    continue;
                }
                const uint32_t id = nextItemId_++;
                MonitoredItem held{NodeKey(what.NodeId), what.AttributeId, item.MonitoringMode,
                                   item.RequestedParameters.ClientHandle};
                // The item is stored before its filter result is built, so a failure there ends
                // `fill` with this item already kept.
                s.monitoredItems.emplace(id, std::move(held));
                created.push_back(id);
                result.MonitoredItemId = id;
                result.RevisedSamplingInterval = item.RequestedParameters.SamplingInterval;
                result.RevisedQueueSize = item.RequestedParameters.QueueSize;
                if (!FillFilterResult(item.RequestedParameters.Filter, &result.FilterResult)) {
                    return false;
                }
            }
            return true;
        });
    // Runs after the response, whether or not it was sent, so the initial values go out in a later
    // Publish.
    QueueValues(s, created);
    return status;
}

// Only the client handle changes, while node, attribute and mode stay as they were; later data
// changes carry the new handle.
ZibKx_StatusCode SubscriptionEngine::ModifyMonitoredItems(const void* requestObject, const Send& send)
{
    auto* request = static_cast<const ZibKx_ModifyMonitoredItemsRequest*>(requestObject);
    auto found = subscriptions_.find(request->SubscriptionId);
    if (found == subscriptions_.end()) {
        return Fault(request, kBadSubscriptionIdInvalid, send);
    }
    Subscription& s = found->second;
    return SendNew<ZibKx_ModifyMonitoredItemsResponse>(
        &ZibKx_ModifyMonitoredItemsResponse_EncodeableType, request, send, [&](ZibKx_ModifyMonitoredItemsResponse* r) {
            const ZibKx_Int32 count = CountOf(request->NoOfItemsToModify, request->ItemsToModify);
            if (!NewCounted(count, &r->NoOfResults, &r->Results, ZibKx_MonitoredItemModifyResult_Initialize)) {
                return false;
            }
            for (ZibKx_Int32 i = 0; i < count; ++i) {
                const ZibKx_MonitoredItemModifyRequest& item = request->ItemsToModify[i];
                ZibKx_MonitoredItemModifyResult& result = r->Results[i];
                auto held = s.monitoredItems.find(item.MonitoredItemId);
                if (held == s.monitoredItems.end()) {
                    result.StatusCode = kBadMonitoredItemIdInvalid;
                    continue;
                }
                held->second.clientHandle = item.RequestedParameters.ClientHandle;
                result.RevisedSamplingInterval = item.RequestedParameters.SamplingInterval;
                result.RevisedQueueSize = item.RequestedParameters.QueueSize;
                if (!FillFilterResult(item.RequestedParameters.Filter, &result.FilterResult)) {
                    return false;
                }
            }
            return true;
        });
}

// Only items that go from another mode to reporting are collected, so setting reporting again on
// an item that already reports queues nothing.
ZibKx_StatusCode SubscriptionEngine::SetMonitoringMode(const void* requestObject, const Send& send)
{
    auto* request = static_cast<const ZibKx_SetMonitoringModeRequest*>(requestObject);
    auto found = subscriptions_.find(request->SubscriptionId);
    if (found == subscriptions_.end()) {
        return Fault(request, kBadSubscriptionIdInvalid, send);
    }
    Subscription& s = found->second;
    std::vector<uint32_t> switched;
    const ZibKx_StatusCode status = SendNew<ZibKx_SetMonitoringModeResponse>(
        &ZibKx_SetMonitoringModeResponse_EncodeableType, request, send, [&](ZibKx_SetMonitoringModeResponse* r) {
            return FillResults(
                request->NoOfMonitoredItemIds, request->MonitoredItemIds, kBadMonitoredItemIdInvalid,
                [&](uint32_t id) {
                    auto held = s.monitoredItems.find(id);
                    if (held == s.monitoredItems.end()) {
                        return false;
                    }
                    if (held->second.mode != kReporting && request->MonitoringMode == kReporting) {
                        switched.push_back(id);
                    }
                    held->second.mode = request->MonitoringMode;
                    return true;
                },
                &r->NoOfResults, &r->Results);
        });
    // As in CreateMonitoredItems, the values are queued after the response and go out in a later
    // Publish.
    QueueValues(s, switched);
    return status;
}

// The triggering item must exist, or the answer is a fault; links are not stored, and each link id
// is only checked for being an item of this subscription.
ZibKx_StatusCode SubscriptionEngine::SetTriggering(const void* requestObject, const Send& send)
{
    auto* request = static_cast<const ZibKx_SetTriggeringRequest*>(requestObject);
    auto found = subscriptions_.find(request->SubscriptionId);
    if (found == subscriptions_.end()) {
        return Fault(request, kBadSubscriptionIdInvalid, send);
    }
    const auto& items = found->second.monitoredItems;
    if (items.find(request->TriggeringItemId) == items.end()) {
        return Fault(request, kBadMonitoredItemIdInvalid, send);
    }
    const auto held = [&](uint32_t id) { return items.find(id) != items.end(); };
    return SendNew<ZibKx_SetTriggeringResponse>(
        &ZibKx_SetTriggeringResponse_EncodeableType, request, send, [&](ZibKx_SetTriggeringResponse* r) {
            // The add results are filled first; if they fail, the remove results are not filled
            // and the response is not sent.
            return FillResults(request->NoOfLinksToAdd, request->LinksToAdd, kBadMonitoredItemIdInvalid, held,
                               &r->NoOfAddResults, &r->AddResults) &&
                   FillResults(request->NoOfLinksToRemove, request->LinksToRemove, kBadMonitoredItemIdInvalid, held,
                               &r->NoOfRemoveResults, &r->RemoveResults);
        });
}

} // namespace kxtest
