// The loopback test server's attribute services (see test_server.h): Read,
// Write, HistoryRead and HistoryUpdate over one node table.
//
// The table takes any node id. It holds i=2259 (Int32 0) and ns=1;s=Number
// (Int32 42) from the start, and the --value nodes ns=1;i=<id> of SetValue;
// Write stores into it, so later reads of the same server see the value;
// i=2259 (the server's state) is not writable. ns=1;s=Number has the history
// Int32 1, 2, 3.
#include "test_server.h"

#include <cstring>
#include <map>
#include <string>

extern "C" {
#include "zibkx_encoder.h"
#include "zibkx_memorystream.h"
#include "zibkx_proxystub.h"
#include "zibkx_typeregistry.h"
#include "zibkx_utilities.h"
}

namespace kxtest {

namespace {

// Answers Read, Write, HistoryRead and HistoryUpdate from a node table that is made on first use
// and keyed by each node id's text form, falling back to the --value nodes in nodes_ for ns=1
// numeric ids. Read and Write look a node up with NodeValueOf. Write deep-copies the incoming
// variant into the table, where it then shadows any --value node with the same id. HistoryRead
// pages through a per-node list of Int32 values using continuation points of the form
// kxhistory:<index>. Variants are deep-copied by a round trip through the binary encoder and
// decoder, and Attributes and NodeValueOf expect mutex_ to be held.
constexpr uint32_t kValueAttribute = 13;
constexpr ZibKx_StatusCode kBadNodeIdUnknown = 0x80340000u;
constexpr ZibKx_StatusCode kBadAttributeIdInvalid = 0x80350000u;
constexpr ZibKx_StatusCode kBadNotWritable = 0x803B0000u;
constexpr ZibKx_StatusCode kBadContinuationPointInvalid = 0x804A0000u;
constexpr ZibKx_StatusCode kBadHistoryOperationUnsupported = 0x80720000u;
constexpr uint32_t kReadRawModifiedDetailsTypeId = 647;

// The node's key in the table: its text form ("i=2259", "ns=1;s=Number").
std::string NodeKey(const ZibKx_NodeId& id)
{
    // Namespace 0 gets no prefix, so i=2259 keys as "i=2259", while namespace 1 with numeric 5
    // keys as "ns=1;i=5".
    std::string key = id.NamespaceIndex != 0 ? "ns=" + std::to_string(id.NamespaceIndex) + ";" : std::string();
    // Uppercase digits, two per byte, high nibble first.
    static const char hex[] = "0123456789ABCDEF";
    switch (id.IdentifierType) {
    case ZibKx_IdentifierType_Numeric: return key + "i=" + std::to_string(id.Identifier.Numeric);
    case ZibKx_IdentifierType_String: {
        // A null raw string gives an empty identifier, key "s=".
        const char* text = ZibKx_String_GetRawString(&id.Identifier.String);
        return key + "s=" + (text ? text : "");
    }
    case ZibKx_IdentifierType_Guid: {
        key += "g=";
        // Bytes are written in the Guid's memory order; a null Guid leaves just "g=".
        if (id.Identifier.Guid) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(id.Identifier.Guid);
            for (size_t i = 0; i < sizeof(ZibKx_Guid); ++i) {
                key += hex[bytes[i] >> 4];
                key += hex[bytes[i] & 15];
            }
        }
        return key;
    }
    // Every other identifier type is keyed as a ByteString; a null or empty one gives "b=".
    default: {
        key += "b=";
        const ZibKx_ByteString& b = id.Identifier.ByteString;
        for (ZibKx_Int32 i = 0; i < b.Length && b.Data; ++i) {
            key += hex[b.Data[i] >> 4];
            key += hex[b.Data[i] & 15];
        }
        return key;
    }
    }
}

// A message context carrying the stack's namespace and type tables, which the encoder and decoder
// need to write and read the WriteValue carrier.
ZibKx_MessageContext Context()
{
    ZibKx_MessageContext context;
    ZibKx_MessageContext_Initialize(&context);
    context.NamespaceUris = &ZibKx_ProxyStub_g_NamespaceUris;
    context.KnownTypes = &ZibKx_ProxyStub_g_EncodeableTypes;
    return context;
}

// A deep copy of a variant. The stack has no copy of its own, so the value
// travels through its encoder and decoder inside a WriteValue.
bool CopyVariant(const ZibKx_Variant& from, ZibKx_Variant* to)
{
    // *to starts empty, so every failure path leaves it initialized.
    ZibKx_Variant_Initialize(to);
    ZibKx_WriteValue carrier;
    ZibKx_WriteValue_Initialize(&carrier);
    // Shallow copy: the carrier borrows `from`'s memory for encoding only.
    std::memcpy(&carrier.Value.Value, &from, sizeof(ZibKx_Variant));
    ZibKx_MessageContext context = Context();
    ZibKx_Encoder* encoderFactory = nullptr;
    ZibKx_Encoder* encoder = nullptr;
    ZibKx_Stream* output = nullptr;
    std::string bytes;
    bool ok = false;
    // If any create or open step fails, nothing is encoded and the copy fails; the output buffer
    // starts at 256 bytes.
    if (ZibKx_BinaryEncoder_Create(&encoderFactory) == ZibKx_Good &&
        ZibKx_MemoryStream_CreateOutput(256, &output) == ZibKx_Good &&
        encoderFactory->Open(encoderFactory, output, &context, &encoder) == ZibKx_Good) {
        ok = encoder->WriteMessage(encoder, &carrier, &ZibKx_WriteValue_EncodeableType) == ZibKx_Good;
        ZibKx_Encoder_Close(encoder, &encoder);
        const ZibKx_Byte* data = nullptr;
        ZibKx_UInt32 length = 0;
        // The encoded bytes are copied into `bytes` before the output stream is deleted.
        ok = ok && ZibKx_MemoryStream_GetData(output, &data, &length) == ZibKx_Good;
        if (ok) {
            bytes.assign(reinterpret_cast<const char*>(data), length);
        }
    }
    ZibKx_MemoryStream_Delete(&output);
    ZibKx_Encoder_Delete(&encoderFactory);
    // The carrier only borrowed the value.
    ZibKx_Variant_Initialize(&carrier.Value.Value);
    ZibKx_WriteValue_Clear(&carrier);
    if (!ok) {
        return false;
    }

    ZibKx_Decoder* decoderFactory = nullptr;
    ZibKx_Decoder* decoder = nullptr;
    ZibKx_Stream* input = nullptr;
    void* message = nullptr;
    ZibKx_EncodeableType* type = nullptr;
    if (ZibKx_BinaryDecoder_Create(&decoderFactory) == ZibKx_Good &&
        ZibKx_MemoryStream_CreateInput(reinterpret_cast<const ZibKx_Byte*>(bytes.data()),
                                       static_cast<ZibKx_UInt32>(bytes.size()), &input) == ZibKx_Good &&
        decoderFactory->Open(decoderFactory, input, &context, &decoder) == ZibKx_Good) {
        // The decoder reports the type it read, and that type is checked below.
        decoder->ReadMessage(decoder, &type, &message);
        ZibKx_Encoder_Close(decoder, &decoder);
    }
    ZibKx_MemoryStream_Delete(&input);
    ZibKx_Encoder_Delete(&decoderFactory);
    // A missing or wrongly typed decoded object is deleted and the copy fails.
    if (message == nullptr || type == nullptr || type->TypeId != ZibKx_WriteValue_EncodeableType.TypeId) {
        ZibKx_EncodeableObject_Delete(type, &message);
        return false;
    }
    // Move the decoded value out of the carrier.
    auto* decoded = static_cast<ZibKx_WriteValue*>(message);
    std::memcpy(to, &decoded->Value.Value, sizeof(ZibKx_Variant));
    // Emptying the decoded variant keeps Delete from freeing what `to` now holds.
    ZibKx_Variant_Initialize(&decoded->Value.Value);
    ZibKx_EncodeableObject_Delete(type, &message);
    return true;
}

// A scalar Int32 variant that holds no allocated memory.
ZibKx_Variant Int32Variant(int32_t value)
{
    ZibKx_Variant v;
    ZibKx_Variant_Initialize(&v);
    v.Datatype = ZibKx_BuiltInType_Int32;
    v.Value.Int32 = value;
    return v;
}

// A --value node's value as a variant.
void FromNodeValue(const NodeValue& node, ZibKx_Variant* v)
{
    ZibKx_Variant_Initialize(v);
    switch (node.kind) {
    case NodeValue::Double:
        v->Datatype = ZibKx_BuiltInType_Double;
        v->Value.Double = node.d;
        break;
    case NodeValue::Int32:
        v->Datatype = ZibKx_BuiltInType_Int32;
        v->Value.Int32 = node.i;
        break;
    // The String case allocates a copy of node.s, which the variant's owner must clear.
    case NodeValue::String:
        v->Datatype = ZibKx_BuiltInType_String;
        ZibKx_String_Initialize(&v->Value.String);
        ZibKx_String_CopyFromCString(&v->Value.String, node.s.c_str());
        break;
    }
}

// Allocates room for `count` items with the stack's allocator, at least one so a count of zero
// never requests zero bytes; the items are left uninitialized for the caller.
template <typename T>
T* NewArray(ZibKx_Int32 count)
{
    return static_cast<T*>(ZibKx_Memory_Alloc(static_cast<ZibKx_UInt32>(sizeof(T) * (count > 0 ? count : 1))));
}

// The continuation point of a history read that goes on at `next`.
void SetContinuationPoint(ZibKx_ByteString* point, uint32_t next)
{
    // For example, next 2 gives "kxhistory:2", 11 bytes copied with no terminating zero.
    const std::string text = "kxhistory:" + std::to_string(next);
    point->Data = static_cast<ZibKx_Byte*>(ZibKx_Memory_Alloc(static_cast<ZibKx_UInt32>(text.size())));
    // If allocation fails, Data is null and Length keeps its earlier value.
    if (point->Data) {
        std::memcpy(point->Data, text.data(), text.size());
        point->Length = static_cast<ZibKx_Int32>(text.size());
    }
}

// The index a continuation point goes on at; false for a point this server never gave.
bool ParseContinuationPoint(const ZibKx_ByteString& point, uint32_t* next)
{
    // No point means the read starts at the first value.
    if (point.Length <= 0 || point.Data == nullptr) {
        *next = 0;
        return true;
    }
    const std::string text(reinterpret_cast<const char*>(point.Data), static_cast<size_t>(point.Length));
    const std::string prefix = "kxhistory:";
    // At most nine digits are accepted, so the value stays below 1000000000 and the uint32
    // accumulation can't overflow. An empty suffix or a longer one is rejected.
    if (text.compare(0, prefix.size(), prefix) != 0 || text.size() == prefix.size() ||
        text.size() > prefix.size() + 9) {
        return false;
    }
    uint32_t value = 0;
    for (size_t i = prefix.size(); i < text.size(); ++i) {
        // Any non-digit, a sign included, rejects the point.
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint32_t>(text[i] - '0');
    }
    *next = value;
    return true;
}

} // namespace

// The node table of the attribute services.
struct TestServer::AttributeNodes {
    // Starts with the server's state and ns=1;s=Number, the only node with history.
    AttributeNodes()
    {
        nodes["i=2259"] = Int32Variant(0);
        nodes["ns=1;s=Number"] = Int32Variant(42);
        history["ns=1;s=Number"] = {1, 2, 3};
    }
    ~AttributeNodes()
    {
        // The table holds its variants and clears each one; history holds plain ints.
        for (auto& n : nodes) {
            ZibKx_Variant_Clear(&n.second);
        }
    }
    std::map<std::string, ZibKx_Variant> nodes;
    std::map<std::string, std::vector<int32_t>> history;
};

TestServer::AttributeNodes& TestServer::Attributes()
{
    // Called under mutex_.
    if (!attributes_) {
        attributes_ = std::make_shared<AttributeNodes>();
    }
    return *attributes_;
}

// Under mutex_: the node's value copied into *value; false for an unknown node.
bool TestServer::NodeValueOf(const ZibKx_NodeId& id, ZibKx_Variant* value)
{
    AttributeNodes& table = Attributes();
    // Table entries are checked first, so a value written to a --value node hides the value the
    // node was started with.
    auto named = table.nodes.find(NodeKey(id));
    if (named != table.nodes.end()) {
        // A failed copy still reports the node as known, with an empty value.
        if (value && !CopyVariant(named->second, value)) {
            ZibKx_Variant_Initialize(value);
        }
        return true;
    }
    // Only ns=1 numeric ids can name a --value node.
    if (id.IdentifierType == ZibKx_IdentifierType_Numeric && id.NamespaceIndex == 1) {
        auto node = nodes_.find(id.Identifier.Numeric);
        if (node != nodes_.end()) {
            if (value) {
                FromNodeValue(node->second, value);
            }
            return true;
        }
    }
    return false;
}

ZibKx_StatusCode TestServer::FillRead(ZibKx_Endpoint_RequestContext*, const void* requestObject, void* responseObject)
{
    auto* request = static_cast<const ZibKx_ReadRequest*>(requestObject);
    auto* response = static_cast<ZibKx_ReadResponse*>(responseObject);
    // A non-positive count or a null array is treated as an empty request and gets no results.
    const ZibKx_Int32 count = request->NoOfNodesToRead > 0 && request->NodesToRead ? request->NoOfNodesToRead : 0;
    if (count == 0) {
        return ZibKx_Good;
    }
    response->Results = NewArray<ZibKx_DataValue>(count);
    // Running out of memory fails the whole service through ServiceResult, with NoOfResults left
    // at 0. Good is still returned, so a response goes out instead of a fault.
    if (!response->Results) {
        response->ResponseHeader.ServiceResult = ZibKx_BadOutOfMemory;
        return ZibKx_Good;
    }
    response->NoOfResults = count;
    for (ZibKx_Int32 i = 0; i < count; ++i) {
        ZibKx_DataValue* result = &response->Results[i];
        ZibKx_DataValue_Initialize(result);
        const ZibKx_ReadValueId& item = request->NodesToRead[i];
        // The first call only tests whether the node exists; the copy is made below once the
        // attribute is known to be kValueAttribute.
        if (!NodeValueOf(item.NodeId, nullptr)) {
            result->StatusCode = kBadNodeIdUnknown;
        } else if (item.AttributeId != kValueAttribute) {
            result->StatusCode = kBadAttributeIdInvalid;
        } else {
            NodeValueOf(item.NodeId, &result->Value);
            // Both timestamps are the moment of the read.
            result->SourceTimestamp = ZibKx_DateTime_UtcNow();
            result->ServerTimestamp = result->SourceTimestamp;
        }
    }
    return ZibKx_Good;
}

ZibKx_StatusCode TestServer::FillWrite(ZibKx_Endpoint_RequestContext*, const void* requestObject, void* responseObject)
{
    auto* request = static_cast<const ZibKx_WriteRequest*>(requestObject);
    auto* response = static_cast<ZibKx_WriteResponse*>(responseObject);
    const ZibKx_Int32 count = request->NoOfNodesToWrite > 0 && request->NodesToWrite ? request->NoOfNodesToWrite : 0;
    if (count == 0) {
        return ZibKx_Good;
    }
    response->Results = NewArray<ZibKx_StatusCode>(count);
    if (!response->Results) {
        response->ResponseHeader.ServiceResult = ZibKx_BadOutOfMemory;
        return ZibKx_Good;
    }
    response->NoOfResults = count;
    AttributeNodes& table = Attributes();
    for (ZibKx_Int32 i = 0; i < count; ++i) {
        const ZibKx_WriteValue& item = request->NodesToWrite[i];
        // An unknown node is reported before the attribute and read-only checks.
        if (!NodeValueOf(item.NodeId, nullptr)) {
            response->Results[i] = kBadNodeIdUnknown;
            continue;
        }
        // The server's own status is read-only, as on any server.
        const bool readOnly = NodeKey(item.NodeId) == "i=2259" && ModeOfAnswer() != ServerMode::AcceptReadOnly;
        // AcceptReadOnly lifts only the read-only rule; other attributes are still refused.
        if (item.AttributeId != kValueAttribute || readOnly) {
            response->Results[i] = kBadNotWritable;
            continue;
        }
        ZibKx_Variant copy;
        // The stored value must hold its memory independently of the request, so it is
        // deep-copied.
        if (!CopyVariant(item.Value.Value, &copy)) {
            response->Results[i] = ZibKx_BadOutOfMemory;
            continue;
        }
        // operator[] adds an entry for a --value node written for the first time, and any previous
        // stored value is cleared before being replaced.
        ZibKx_Variant& stored = table.nodes[NodeKey(item.NodeId)];
        ZibKx_Variant_Clear(&stored);
        stored = copy;
        response->Results[i] = ZibKx_Good;
    }
    return ZibKx_Good;
}

ZibKx_StatusCode TestServer::FillHistoryRead(ZibKx_Endpoint_RequestContext*, const void* requestObject,
                                             void* responseObject)
{
    auto* request = static_cast<const ZibKx_HistoryReadRequest*>(requestObject);
    auto* response = static_cast<ZibKx_HistoryReadResponse*>(responseObject);
    const ZibKx_Int32 count = request->NoOfNodesToRead > 0 && request->NodesToRead ? request->NoOfNodesToRead : 0;
    if (count == 0) {
        return ZibKx_Good;
    }
    response->Results = NewArray<ZibKx_HistoryReadResult>(count);
    if (!response->Results) {
        response->ResponseHeader.ServiceResult = ZibKx_BadOutOfMemory;
        return ZibKx_Good;
    }
    response->NoOfResults = count;
    // Only details whose type id is kReadRawModifiedDetailsTypeId are served, and any other
    // details make every item unsupported. Of those details, only NumValuesPerNode shapes the
    // answer.
    const ZibKx_ExtensionObject& details = request->HistoryReadDetails;
    const ZibKx_ReadRawModifiedDetails* raw = nullptr;
    if (details.Encoding == ZibKx_ExtensionObjectEncoding_EncodeableObject && details.Body.Object.Type &&
        details.Body.Object.Type->TypeId == kReadRawModifiedDetailsTypeId) {
        raw = static_cast<const ZibKx_ReadRawModifiedDetails*>(details.Body.Object.Object);
    }
    AttributeNodes& table = Attributes();
    for (ZibKx_Int32 i = 0; i < count; ++i) {
        ZibKx_HistoryReadResult* result = &response->Results[i];
        ZibKx_HistoryReadResult_Initialize(result);
        const ZibKx_HistoryReadValueId& item = request->NodesToRead[i];
        if (raw == nullptr) {
            result->StatusCode = kBadHistoryOperationUnsupported;
            continue;
        }
        if (!NodeValueOf(item.NodeId, nullptr)) {
            result->StatusCode = kBadNodeIdUnknown;
            continue;
        }
        uint32_t next = 0;
        // A point this server couldn't have made is invalid; an empty point starts at index 0.
        if (!ParseContinuationPoint(item.ContinuationPoint, &next)) {
            result->StatusCode = kBadContinuationPointInvalid;
            continue;
        }
        // RepeatPage still validates the point but restarts at index 0, so a client that follows
        // points gets the first page again.
        if (ModeOfAnswer() == ServerMode::RepeatPage) {
            next = 0;
        }
        // Releasing continuation points ends the reads they stand for: no data.
        if (request->ReleaseContinuationPoints) {
            continue;
        }
        // A known node without history reads as an empty list, giving HistoryData with no values.
        auto h = table.history.find(NodeKey(item.NodeId));
        const std::vector<int32_t> none;
        const std::vector<int32_t>& values = h != table.history.end() ? h->second : none;
        // next may equal the size, which gives an empty page; any larger index makes the point
        // invalid.
        if (next > values.size()) {
            result->StatusCode = kBadContinuationPointInvalid;
            continue;
        }
        const uint32_t left = static_cast<uint32_t>(values.size()) - next;
        // NumValuesPerNode 0 means all remaining values. For example, with history 1, 2, 3 and
        // NumValuesPerNode 2, next 0 gives left 3 and take 2: values 1 and 2 plus point
        // kxhistory:2. That point then gives left 1 and take 1: value 3 and no further point.
        const uint32_t take = raw->NumValuesPerNode == 0 || raw->NumValuesPerNode > left ? left : raw->NumValuesPerNode;
        void* body = nullptr;
        // The HistoryData is created inside the result's extension object.
        if (ZibKx_EncodeableObject_CreateExtension(&ZibKx_HistoryData_EncodeableType, &result->HistoryData, &body) !=
            ZibKx_Good) {
            result->StatusCode = ZibKx_BadOutOfMemory;
            continue;
        }
        auto* data = static_cast<ZibKx_HistoryData*>(body);
        if (take > 0) {
            data->DataValues = NewArray<ZibKx_DataValue>(static_cast<ZibKx_Int32>(take));
            if (!data->DataValues) {
                result->StatusCode = ZibKx_BadOutOfMemory;
                continue;
            }
            data->NoOfDataValues = static_cast<ZibKx_Int32>(take);
            for (uint32_t k = 0; k < take; ++k) {
                ZibKx_DataValue_Initialize(&data->DataValues[k]);
                // Each value carries only the Int32; its status and timestamps stay as
                // initialized.
                data->DataValues[k].Value = Int32Variant(values[next + k]);
            }
        }
        // A point is given only while values remain after this page.
        if (next + take < values.size()) {
            SetContinuationPoint(&result->ContinuationPoint, next + take);
        }
    }
    return ZibKx_Good;
}

ZibKx_StatusCode TestServer::FillHistoryUpdate(ZibKx_Endpoint_RequestContext*, const void* requestObject,
                                               void* responseObject)
{
    auto* request = static_cast<const ZibKx_HistoryUpdateRequest*>(requestObject);
    auto* response = static_cast<ZibKx_HistoryUpdateResponse*>(responseObject);
    // As in the other services, a null or non-positive list is treated as empty.
    const ZibKx_Int32 count =
        request->NoOfHistoryUpdateDetails > 0 && request->HistoryUpdateDetails ? request->NoOfHistoryUpdateDetails : 0;
    if (count == 0) {
        return ZibKx_Good;
    }
    response->Results = NewArray<ZibKx_HistoryUpdateResult>(count);
    if (!response->Results) {
        response->ResponseHeader.ServiceResult = ZibKx_BadOutOfMemory;
        return ZibKx_Good;
    }
    response->NoOfResults = count;
    // Each detail is acknowledged with Good and a single Good operation result; the history table
    // is never changed.
    for (ZibKx_Int32 i = 0; i < count; ++i) {
        ZibKx_HistoryUpdateResult* result = &response->Results[i];
        ZibKx_HistoryUpdateResult_Initialize(result);
        result->OperationResults = NewArray<ZibKx_StatusCode>(1);
        if (!result->OperationResults) {
            result->StatusCode = ZibKx_BadOutOfMemory;
            continue;
        }
        result->NoOfOperationResults = 1;
        result->OperationResults[0] = ZibKx_Good;
    }
    return ZibKx_Good;
}

} // namespace kxtest
