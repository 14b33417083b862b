// Canned answers of the view, node-management and method services (see
// view_services.h).
#include "view_services.h"

#include "test_server.h"

#include <cstring>

extern "C" {
#include "zibkx_types_generated.h"
#include "zibkx_typeregistry.h"
#include "zibkx_utilities.h"
}

namespace kxtest {

namespace {

// Item-level status codes that the answers below put into result entries; the service calls
// themselves still return Good.
constexpr ZibKx_StatusCode kBadNodeIdInvalid = 0x80330000u;
constexpr ZibKx_StatusCode kBadNodeIdUnknown = 0x80340000u;
constexpr ZibKx_StatusCode kBadContinuationPointInvalid = 0x804A0000u;
constexpr ZibKx_StatusCode kBadBrowseDirectionInvalid = 0x804D0000u;
constexpr ZibKx_StatusCode kBadParentNodeIdInvalid = 0x805B0000u;
constexpr ZibKx_StatusCode kBadNoMatch = 0x806F0000u;
constexpr ZibKx_StatusCode kBadTypeMismatch = 0x80740000u;
constexpr ZibKx_StatusCode kBadMethodInvalid = 0x80750000u;
constexpr ZibKx_StatusCode kBadArgumentsMissing = 0x80760000u;

// Reference types, type definitions and node classes written into the canned address space; Browse
// copies the node class and the type definition number into each ReferenceDescription.
constexpr uint32_t kHasComponent = 47;
constexpr uint32_t kOrganizes = 35;
constexpr uint32_t kServerType = 2004;
constexpr uint32_t kBaseDataVariableType = 63;
constexpr uint32_t kFolderType = 61;
constexpr int32_t kObject = 1;
constexpr int32_t kVariable = 2;
constexpr int32_t kMethod = 4;

// A new C array of `count` initialised elements; null for 0.
template <class T>
T* NewArray(ZibKx_Int32 count, void (*initialize)(T*))
{
    // A zero or negative count gives a null array, so a response with a count of 0 carries no
    // array; a failed allocation also returns null and initialises nothing.
    if (count <= 0) {
        return nullptr;
    }
    auto* array = static_cast<T*>(ZibKx_Memory_Alloc(static_cast<ZibKx_UInt32>(sizeof(T) * count)));
    for (ZibKx_Int32 i = 0; array != nullptr && i < count; ++i) {
        initialize(&array[i]);
    }
    return array;
}

// Catalogue initialisers take void*.
template <class T, void (*F)(void*)>
void Init(T* value)
{
    // Lets an initialiser that takes void* be passed to NewArray, which expects a function taking
    // T*.
    F(value);
}

void SetString(ZibKx_String* target, const std::string& text)
{
    // The copy goes through c_str, so the text ends at its first NUL byte.
    ZibKx_String_CopyFromCString(target, text.c_str());
}

std::string Text(const ZibKx_String& s)
{
    // A null Data gives an empty string whatever Length says; otherwise exactly Length bytes are
    // taken, embedded NULs included.
    return s.Data != nullptr ? std::string(s.Data, s.Length) : std::string();
}

std::string Bytes(const ZibKx_ByteString& b)
{
    // Empty or null byte strings map to the empty string, which never matches a continuation point
    // name, since those all start with "cp".
    return b.Length > 0 && b.Data != nullptr ? std::string(reinterpret_cast<const char*>(b.Data), b.Length)
                                             : std::string();
}

void SetBytes(ZibKx_ByteString* target, const std::string& bytes)
{
    // Allocates exactly the text's size and sets Length to match, e.g. "cp3" gives Length 3.
    target->Data = static_cast<ZibKx_Byte*>(ZibKx_Memory_Alloc(static_cast<ZibKx_UInt32>(bytes.size())));
    memcpy(target->Data, bytes.data(), bytes.size());
    target->Length = static_cast<ZibKx_Int32>(bytes.size());
}

void SetStringNodeId(ZibKx_NodeId* id, uint16_t ns, const std::string& identifier)
{
    // The identifier string is initialised before SetString copies into it.
    id->IdentifierType = ZibKx_IdentifierType_String;
    id->NamespaceIndex = ns;
    ZibKx_String_Initialize(&id->Identifier.String);
    SetString(&id->Identifier.String, identifier);
}

std::string NodeKey(const ViewServices::Node& node)
{
    // Continuations store this key rather than a pointer to the node.
    return ViewServices::KeyOf(node);
}

void SetNodeId(ZibKx_NodeId* id, const ViewServices::Node& node)
{
    // A numeric identifier of 0 means "no number", so such a node is written as a string node id;
    // KeyOf(Node) follows the same rule.
    if (node.numeric != 0) {
        id->IdentifierType = ZibKx_IdentifierType_Numeric;
        id->NamespaceIndex = node.namespaceIndex;
        id->Identifier.Numeric = node.numeric;
    } else {
        SetStringNodeId(id, node.namespaceIndex, node.identifier);
    }
}

// Results of one status code per item: BadNodeIdInvalid for a null node id.
template <class Response>
void FillStatusResults(Response* response, const std::vector<const ZibKx_NodeId*>& ids)
{
    // NoOfResults is set even for an empty list, and Results is then left as the response's
    // initialisation had it.
    response->NoOfResults = static_cast<ZibKx_Int32>(ids.size());
    if (ids.empty()) {
        return;
    }
    response->Results = static_cast<ZibKx_StatusCode*>(ZibKx_Memory_Alloc(sizeof(ZibKx_StatusCode) * ids.size()));
    for (size_t i = 0; i < ids.size(); ++i) {
        // Only a null node id fails; any other id gets Good without being looked up, and the
        // address space is not changed.
        response->Results[i] = ZibKx_NodeId_IsNull(ids[i]) ? kBadNodeIdInvalid : ZibKx_Good;
    }
}

} // namespace

ViewServices::ViewServices()
{
    // Folder holds HasComponent references to A, B and C in that order, so browsing ns=1;s=Folder
    // lists A, B, C unless rotation is on.
    Node folder{1, "Folder", "Folder", "Folder", kObject, kFolderType, {}};
    for (const char* name : {"A", "B", "C"}) {
        nodes_["ns=1;s=" + std::string(name)] = Node{1, name, name, name, kVariable, kBaseDataVariableType, {}};
        folder.references.push_back({kHasComponent, true, "ns=1;s=" + std::string(name)});
    }
    nodes_["ns=1;s=Folder"] = folder;
    // No reference in the canned table points at Add; it is the method that Call accepts on
    // Folder.
    nodes_["ns=1;s=Add"] = Node{1, "Add", "Add", "Add", kMethod, 0, {}};
    nodes_["ns=1;s=Number"] = Node{1, "Number", "Number", "Number", kVariable, kBaseDataVariableType, {}};

    // The standard's top of the address space, down to the server's state.
    auto numericNode = [](uint32_t id, const char* name, int32_t nodeClass, uint32_t typeDefinition) {
        // A nonzero numeric field makes KeyOf and SetNodeId use the ns=0;i=<id> form, e.g. 84 is
        // keyed as ns=0;i=84.
        Node node{0, std::string(), name, name, nodeClass, typeDefinition, {}};
        node.numeric = id;
        return node;
    };
    Node root = numericNode(84, "Root", kObject, kFolderType);
    // Root organizes Objects, Types and Views; only Objects has references of its own, so browsing
    // Types or Views returns none.
    for (uint32_t id : {85u, 86u, 87u})
        root.references.push_back({kOrganizes, true, "ns=0;i=" + std::to_string(id)});
    Node objects = numericNode(85, "Objects", kObject, kFolderType);
    // Objects leads to the Server object and to Folder and Number in namespace 1, so the standard
    // tree reaches the canned nodes.
    for (const char* target : {"ns=0;i=2253", "ns=1;s=Folder", "ns=1;s=Number"})
        objects.references.push_back({kOrganizes, true, target});
    Node server = numericNode(2253, "Server", kObject, kServerType);
    server.references.push_back({kHasComponent, true, "ns=0;i=2259"});
    // Stored under their computed keys, so reference targets written as text, such as
    // "ns=0;i=2253", resolve through Find.
    for (const Node& node :
         {root, objects, numericNode(86, "Types", kObject, kFolderType), numericNode(87, "Views", kObject, kFolderType),
          server, numericNode(2259, "State", kVariable, kBaseDataVariableType)})
        nodes_[KeyOf(node)] = node;
}

std::string ViewServices::KeyOf(const Node& node)
{
    // Same text as KeyOf(ZibKx_NodeId), so a decoded node id and a table node compare as strings,
    // e.g. namespace 1 with identifier "A" gives "ns=1;s=A".
    return "ns=" + std::to_string(node.namespaceIndex) +
           (node.numeric != 0 ? ";i=" + std::to_string(node.numeric) : ";s=" + node.identifier);
}

void ViewServices::AddNode(const Node& node)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A node with the same key is replaced, its references included.
    nodes_[KeyOf(node)] = node;
}

bool ViewServices::AddReference(const std::string& from, uint32_t referenceTypeId, const std::string& to)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Nothing is added for an unknown source; the target is not checked, and an unknown target
    // appears in Browse as a reference with type and direction only.
    auto it = nodes_.find(from);
    if (it == nodes_.end())
        return false;
    // Every reference added here is forward.
    it->second.references.push_back({referenceTypeId, true, to});
    return true;
}

std::string ViewServices::KeyOf(const ZibKx_NodeId& id)
{
    const std::string ns = "ns=" + std::to_string(id.NamespaceIndex) + ";";
    switch (id.IdentifierType) {
    case ZibKx_IdentifierType_Numeric: return ns + "i=" + std::to_string(id.Identifier.Numeric);
    case ZibKx_IdentifierType_String: return ns + "s=" + Text(id.Identifier.String);
    // Identifier types other than numeric and string key to the empty string, which matches no
    // table node because every stored key starts with "ns=".
    default: return std::string();
    }
}

const ViewServices::Node* ViewServices::Find(const std::string& key) const
{
    // Takes no lock of its own; Browse, BrowseNext and FillResult use it while mutex_ is held.
    auto it = nodes_.find(key);
    return it != nodes_.end() ? &it->second : nullptr;
}

bool ViewServices::Answer(ZibKx_Endpoint* endpoint, ZibKx_Endpoint_RequestContext* context, void* request,
                          uint32_t typeId, ZibKx_StatusCode* result)
{
    // Picks the member that fills the response by request type id; an id left with a null member
    // is answered by PerItem or with the header alone.
    ZibKx_StatusCode (ViewServices::*answer)(void*, void*) = nullptr;
    switch (typeId) {
    case 525: answer = &ViewServices::Browse; break;
    case 531: answer = &ViewServices::BrowseNext; break;
    case 552: answer = &ViewServices::Translate; break;
    case 558: answer = &ViewServices::RegisterNodes; break;
    case 564: break; // UnregisterNodes: the header alone
    case 710: answer = &ViewServices::Call; break;
    case 486: answer = &ViewServices::AddNodes; break;
    // These three ids are the ones PerItem tells apart: AddReferences, DeleteNodes and
    // DeleteReferences.
    case 492:
    case 498:
    case 504: break;
    // False tells the caller this request was not answered here; *result is left untouched.
    default: return false;
    }
    *result = Reply(endpoint, context, request, [&](void* response) {
        if (answer != nullptr) {
            return (this->*answer)(request, response);
        }
        // UnregisterNodes has nothing to fill beyond the header, so it gets Good directly.
        return typeId != 564 ? PerItem(request, response, typeId) : ZibKx_Good;
    });
    return true;
}

void ViewServices::FillResult(const std::string& session, const Node& node, size_t from, uint32_t maximum, size_t turn,
                              void* resultObject)
{
    auto* result = static_cast<ZibKx_BrowseResult*>(resultObject);
    // left counts the references from `from` to the end, 0 when `from` is past it; a maximum of 0
    // means no limit. With five references and maximum 2, pages give 2 (next 2), 2 (next 4), then
    // 1 with no continuation point.
    const size_t left = node.references.size() > from ? node.references.size() - from : 0;
    const size_t count = maximum > 0 && left > maximum ? maximum : left;
    result->StatusCode = ZibKx_Good;
    result->NoOfReferences = static_cast<ZibKx_Int32>(count);
    result->References = NewArray<ZibKx_ReferenceDescription>(
        result->NoOfReferences, Init<ZibKx_ReferenceDescription, ZibKx_ReferenceDescription_Initialize>);
    for (size_t i = 0; i < count; ++i) {
        // turn moves the starting reference: with three references and turn 1, a full page lists
        // indices 1, 2, 0. The modulo only runs when count is nonzero, so an empty reference list
        // never divides by zero.
        const Reference& reference = node.references[(turn + from + i) % node.references.size()];
        const Node* target = Find(reference.target);
        ZibKx_ReferenceDescription* r = &result->References[i];
        // ReferenceTypeId and TypeDefinition get only their numeric identifier; their other fields
        // keep what the initialiser set.
        r->ReferenceTypeId.Identifier.Numeric = reference.referenceTypeId;
        r->IsForward = reference.isForward ? 1 : 0;
        // A reference whose target is not in the table keeps only its type and direction; node id,
        // names, class and type definition stay as initialised.
        if (target == nullptr) {
            continue;
        }
        SetNodeId(&r->NodeId.NodeId, *target);
        r->BrowseName.NamespaceIndex = target->namespaceIndex;
        SetString(&r->BrowseName.Name, target->browseName);
        SetString(&r->DisplayName.Text, target->displayName);
        r->NodeClass = target->nodeClass;
        r->TypeDefinition.NodeId.Identifier.Numeric = target->typeDefinition;
    }
    // A point is issued only while references remain; its name is "cp" plus a counter shared by
    // all sessions, and it is filed under the browsing session, so only a BrowseNext with the same
    // authentication token finds it.
    if (count < left) {
        const std::string point = "cp" + std::to_string(nextPoint_++);
        // The continuation keeps the node key, the next index, the page size and the turn, so
        // later pages follow the same rotation.
        points_[session][point] = Continuation{NodeKey(node), from + count, maximum, turn};
        SetBytes(&result->ContinuationPoint, point);
    }
}

ZibKx_StatusCode ViewServices::Browse(void* requestObject, void* responseObject)
{
    auto* request = static_cast<ZibKx_BrowseRequest*>(requestObject);
    auto* response = static_cast<ZibKx_BrowseResponse*>(responseObject);
    // Sessions are told apart by the authentication token's key; tokens that are neither numeric
    // nor string all share the empty key.
    const std::string session = KeyOf(request->RequestHeader.AuthenticationToken);
    std::lock_guard<std::mutex> lock(mutex_);
    // turns_ grows once per Browse request, not per node, so every node of one request rotates by
    // the same amount; any other mode keeps the stored order.
    const size_t turn = ModeOfAnswer() == ServerMode::RotateReferences ? ++turns_ : 0;
    // A negative count is taken as zero, giving no result array.
    response->NoOfResults = request->NoOfNodesToBrowse > 0 ? request->NoOfNodesToBrowse : 0;
    response->Results =
        NewArray<ZibKx_BrowseResult>(response->NoOfResults, Init<ZibKx_BrowseResult, ZibKx_BrowseResult_Initialize>);
    for (ZibKx_Int32 i = 0; i < response->NoOfResults; ++i) {
        const ZibKx_BrowseDescription& d = request->NodesToBrowse[i];
        ZibKx_BrowseResult* result = &response->Results[i];
        const Node* node = Find(KeyOf(d.NodeId));
        if (node == nullptr) {
            result->StatusCode = kBadNodeIdUnknown;
        } else if (d.BrowseDirection == 1) {
            result->StatusCode = ZibKx_Good; // the table holds forward references only
        } else if (d.BrowseDirection != 0 && d.BrowseDirection != 2) {
            result->StatusCode = kBadBrowseDirectionInvalid;
        } else {
            // Every node starts at reference 0 with the request's per-node maximum.
            FillResult(session, *node, 0, request->RequestedMaxReferencesPerNode, turn, result);
        }
    }
    return ZibKx_Good;
}

ZibKx_StatusCode ViewServices::BrowseNext(void* requestObject, void* responseObject)
{
    auto* request = static_cast<ZibKx_BrowseNextRequest*>(requestObject);
    auto* response = static_cast<ZibKx_BrowseNextResponse*>(responseObject);
    const std::string session = KeyOf(request->RequestHeader.AuthenticationToken);
    std::lock_guard<std::mutex> lock(mutex_);
    // operator[] creates an empty map for a session without points, so an unknown session simply
    // finds nothing.
    std::map<std::string, Continuation>& open = points_[session];
    response->NoOfResults = request->NoOfContinuationPoints > 0 ? request->NoOfContinuationPoints : 0;
    response->Results =
        NewArray<ZibKx_BrowseResult>(response->NoOfResults, Init<ZibKx_BrowseResult, ZibKx_BrowseResult_Initialize>);
    for (ZibKx_Int32 i = 0; i < response->NoOfResults; ++i) {
        ZibKx_BrowseResult* result = &response->Results[i];
        auto point = open.find(Bytes(request->ContinuationPoints[i]));
        // Releasing answers Good for every listed point, known or not, and returns no references.
        if (request->ReleaseContinuationPoints != 0) {
            if (point != open.end()) {
                open.erase(point);
            }
            result->StatusCode = ZibKx_Good;
            continue;
        }
        // A point whose node is no longer in the table is refused like an unknown one, and that
        // point stays stored.
        const Node* node = point != open.end() ? Find(point->second.node) : nullptr;
        if (node == nullptr) {
            result->StatusCode = kBadContinuationPointInvalid;
            continue;
        }
        // Copied before erasing, since the iterator dies with the erase; each point works once,
        // and FillResult may issue a new one for what is left.
        const Continuation continuation = point->second;
        open.erase(point);
        // RepeatPage restarts at the first reference, so the client gets the first page and a
        // fresh continuation point every time and never reaches the end.
        const size_t from = ModeOfAnswer() == ServerMode::RepeatPage ? 0 : continuation.next;
        FillResult(session, *node, from, continuation.maximum, continuation.turn, result);
    }
    return ZibKx_Good;
}

ZibKx_StatusCode ViewServices::Translate(void* requestObject, void* responseObject)
{
    auto* request = static_cast<ZibKx_TranslateBrowsePathsToNodeIdsRequest*>(requestObject);
    auto* response = static_cast<ZibKx_TranslateBrowsePathsToNodeIdsResponse*>(responseObject);
    response->NoOfResults = request->NoOfBrowsePaths > 0 ? request->NoOfBrowsePaths : 0;
    response->Results = NewArray<ZibKx_BrowsePathResult>(
        response->NoOfResults, Init<ZibKx_BrowsePathResult, ZibKx_BrowsePathResult_Initialize>);
    for (ZibKx_Int32 i = 0; i < response->NoOfResults; ++i) {
        const ZibKx_BrowsePath& path = request->BrowsePaths[i];
        ZibKx_BrowsePathResult* result = &response->Results[i];
        // Follows the elements by direction and target name; the reference
        // type is not checked.
        const Node* node = Find(KeyOf(path.StartingNode));
        // Each element takes the first reference, in stored order, whose target matches; if that
        // path dead-ends, other matching references are not tried.
        for (ZibKx_Int32 e = 0; node != nullptr && e < path.RelativePath.NoOfElements; ++e) {
            const ZibKx_RelativePathElement& element = path.RelativePath.Elements[e];
            const Node* next = nullptr;
            for (const Reference& reference : node->references) {
                const Node* target = Find(reference.target);
                // isForward must equal the element's non-inverse flag, so an inverse element can
                // only follow a reference stored as not forward.
                if (target != nullptr && reference.isForward == (element.IsInverse == 0) &&
                    target->namespaceIndex == element.TargetName.NamespaceIndex &&
                    target->browseName == Text(element.TargetName.Name)) {
                    next = target;
                    break;
                }
            }
            node = next;
        }
        // An empty relative path gives BadNoMatch even when the start node exists, as does any
        // step with no matching reference or an unknown start node.
        if (node == nullptr || path.RelativePath.NoOfElements <= 0) {
            result->StatusCode = kBadNoMatch;
            continue;
        }
        result->StatusCode = ZibKx_Good;
        result->NoOfTargets = 1;
        result->Targets =
            NewArray<ZibKx_BrowsePathTarget>(1, Init<ZibKx_BrowsePathTarget, ZibKx_BrowsePathTarget_Initialize>);
        SetNodeId(&result->Targets[0].TargetId.NodeId, *node);
        result->Targets[0].RemainingPathIndex = 0xFFFFFFFFu;
    }
    return ZibKx_Good;
}

ZibKx_StatusCode ViewServices::RegisterNodes(void* requestObject, void* responseObject)
{
    // The echo takes the request's node ids over; the request is cleared later.
    auto* request = static_cast<ZibKx_RegisterNodesRequest*>(requestObject);
    auto* response = static_cast<ZibKx_RegisterNodesResponse*>(responseObject);
    // The response takes the request's array itself, without a copy; clearing the request's count
    // and pointer below keeps the later clearing of the request from freeing that array a second
    // time.
    if (request->NoOfNodesToRegister > 0) {
        response->NoOfRegisteredNodeIds = request->NoOfNodesToRegister;
        response->RegisteredNodeIds = request->NodesToRegister;
    } else {
        // With a zero or negative count, any array the request still holds is freed here, before
        // its fields are cleared below.
        ZibKx_Memory_Free(request->NodesToRegister);
    }
    request->NoOfNodesToRegister = 0;
    request->NodesToRegister = nullptr;
    return ZibKx_Good;
}

ZibKx_StatusCode ViewServices::Call(void* requestObject, void* responseObject)
{
    auto* request = static_cast<ZibKx_CallRequest*>(requestObject);
    auto* response = static_cast<ZibKx_CallResponse*>(responseObject);
    response->NoOfResults = request->NoOfMethodsToCall > 0 ? request->NoOfMethodsToCall : 0;
    response->Results = NewArray<ZibKx_CallMethodResult>(
        response->NoOfResults, Init<ZibKx_CallMethodResult, ZibKx_CallMethodResult_Initialize>);
    for (ZibKx_Int32 i = 0; i < response->NoOfResults; ++i) {
        const ZibKx_CallMethodRequest& call = request->MethodsToCall[i];
        ZibKx_CallMethodResult* result = &response->Results[i];
        // Only the method ns=1;s=Add called on the object ns=1;s=Folder is known; any other pair
        // fails before the arguments are looked at.
        if (KeyOf(call.ObjectId) != "ns=1;s=Folder" || KeyOf(call.MethodId) != "ns=1;s=Add") {
            result->StatusCode = kBadMethodInvalid;
            continue;
        }
        // Exactly two arguments are accepted: fewer or more fail the call, and neither case gets
        // per-argument results.
        if (call.NoOfInputArguments < 2) {
            result->StatusCode = kBadArgumentsMissing;
            continue;
        }
        if (call.NoOfInputArguments > 2) {
            result->StatusCode = ZibKx_BadInvalidArgument;
            continue;
        }
        result->NoOfInputArgumentResults = 2;
        result->InputArgumentResults = static_cast<ZibKx_StatusCode*>(ZibKx_Memory_Alloc(2 * sizeof(ZibKx_StatusCode)));
        bool typed = true;
        // Each argument must be a scalar Int32 and gets its own result; one mismatch fails the
        // call with no output, e.g. Int32 and Double give Good and BadTypeMismatch.
        for (int a = 0; a < 2; ++a) {
            const ZibKx_Variant& v = call.InputArguments[a];
            const bool int32 = v.Datatype == ZibKx_BuiltInType_Int32 && v.ArrayType == 0;
            result->InputArgumentResults[a] = int32 ? ZibKx_Good : kBadTypeMismatch;
            typed = typed && int32;
        }
        if (!typed) {
            result->StatusCode = kBadTypeMismatch;
            continue;
        }
        result->StatusCode = ZibKx_Good;
        result->NoOfOutputArguments = 1;
        result->OutputArguments = static_cast<ZibKx_Variant*>(ZibKx_Memory_Alloc(sizeof(ZibKx_Variant)));
        ZibKx_Variant_Initialize(&result->OutputArguments[0]);
        // The sum is taken as unsigned, so 2147483647 plus 1 comes out as -2147483648 instead of
        // overflowing a signed int.
        result->OutputArguments[0].Datatype = ZibKx_BuiltInType_Int32;
        // Wraps around like the 32-bit sum it is.
        result->OutputArguments[0].Value.Int32 =
            static_cast<ZibKx_Int32>(static_cast<uint32_t>(call.InputArguments[0].Value.Int32) +
                                     static_cast<uint32_t>(call.InputArguments[1].Value.Int32));
    }
    return ZibKx_Good;
}

ZibKx_StatusCode ViewServices::AddNodes(void* requestObject, void* responseObject)
{
    auto* request = static_cast<ZibKx_AddNodesRequest*>(requestObject);
    auto* response = static_cast<ZibKx_AddNodesResponse*>(responseObject);
    response->NoOfResults = request->NoOfNodesToAdd > 0 ? request->NoOfNodesToAdd : 0;
    response->Results = NewArray<ZibKx_AddNodesResult>(response->NoOfResults,
                                                       Init<ZibKx_AddNodesResult, ZibKx_AddNodesResult_Initialize>);
    for (ZibKx_Int32 i = 0; i < response->NoOfResults; ++i) {
        ZibKx_AddNodesResult* result = &response->Results[i];
        // Only a null parent is refused; the node itself is never stored, so Browse does not see
        // it afterwards.
        if (ZibKx_ExpandedNodeId_IsNull(&request->NodesToAdd[i].ParentNodeId)) {
            result->StatusCode = kBadParentNodeIdInvalid;
            continue;
        }
        result->StatusCode = ZibKx_Good;
        // Added ids are in namespace 1 with 1000 plus the item's position, e.g. the third item
        // gets 1002, and the same numbers come back in every request.
        result->AddedNodeId.NamespaceIndex = 1;
        result->AddedNodeId.Identifier.Numeric = 1000u + static_cast<uint32_t>(i);
    }
    return ZibKx_Good;
}

// AddReferences, DeleteNodes and DeleteReferences: one status code per item,
// BadNodeIdInvalid where the item's source node (DeleteNodes: its node) is null.
ZibKx_StatusCode ViewServices::PerItem(void* requestObject, void* responseObject, uint32_t typeId)
{
    // The ids point into the request and are read by FillStatusResults before the request can go
    // away.
    std::vector<const ZibKx_NodeId*> ids;
    if (typeId == 492) {
        auto* request = static_cast<ZibKx_AddReferencesRequest*>(requestObject);
        for (ZibKx_Int32 i = 0; i < request->NoOfReferencesToAdd; ++i) {
            ids.push_back(&request->ReferencesToAdd[i].SourceNodeId);
        }
        FillStatusResults(static_cast<ZibKx_AddReferencesResponse*>(responseObject), ids);
    } else if (typeId == 498) {
        auto* request = static_cast<ZibKx_DeleteNodesRequest*>(requestObject);
        for (ZibKx_Int32 i = 0; i < request->NoOfNodesToDelete; ++i) {
            ids.push_back(&request->NodesToDelete[i].NodeId);
        }
        FillStatusResults(static_cast<ZibKx_DeleteNodesResponse*>(responseObject), ids);
    } else {
        auto* request = static_cast<ZibKx_DeleteReferencesRequest*>(requestObject);
        for (ZibKx_Int32 i = 0; i < request->NoOfReferencesToDelete; ++i) {
            ids.push_back(&request->ReferencesToDelete[i].SourceNodeId);
        }
        FillStatusResults(static_cast<ZibKx_DeleteReferencesResponse*>(responseObject), ids);
    }
    return ZibKx_Good;
}

} // namespace kxtest
