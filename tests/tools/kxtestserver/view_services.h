// Canned answers of the loopback test server for the view, node-management
// and method services: Browse and BrowseNext over a small table of nodes and
// their references, TranslateBrowsePathsToNodeIds along the same table,
// RegisterNodes, UnregisterNodes, Call of one method, and AddNodes,
// AddReferences, DeleteNodes and DeleteReferences item by item.
//
// The address space (tests extend it with AddNode and AddReference and keep
// these names and values):
//   i=84 Root       Object, FolderType i=61, 0:Root; Organizes (i=35), in
//                   this order, Objects i=85, Types i=86, Views i=87 (Objects,
//                   FolderType, 0:Objects, "Objects", and so on)
//   i=85 Objects    Organizes, in this order, Server i=2253 (Object, i=2004,
//                   0:Server), ns=1;s=Folder and ns=1;s=Number (Variable,
//                   i=63, 1:Number)
//   i=2253 Server   HasComponent (i=47) State i=2259 (Variable, i=63, 0:State)
//   ns=1;s=Folder   Object, BrowseName 1:Folder; three forward HasComponent
//                   (i=47) references, in this order, to
//   ns=1;s=A, B, C  Variables (NodeClass 2), BrowseName 1:A (1:B, 1:C),
//                   DisplayName A (B, C) without locale, TypeDefinition i=63
//   ns=1;s=Add      Method that Call runs on the object ns=1;s=Folder (no
//                   reference leads to it): two Int32 inputs, their sum
// Types, Views, State, Number, A, B and C have no forward references.
// In the RotateReferences mode (answers.h) each Browse lists a node's
// references one place further round than the Browse before it (Types,
// Views, Objects; then Views, Objects, Types; ...), and BrowseNext goes on
// in the order of the Browse whose continuation point it follows.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include "zibkx_endpoint.h"
}

namespace kxtest {

class ViewServices {
public:
    // A reference from a node: its type (a numeric node id of namespace 0),
    // direction and target node (by its key, "ns=1;s=A").
    struct Reference {
        uint32_t referenceTypeId;
        bool isForward;
        std::string target;
    };
    // A node of the address space and its references, in browse order.
    struct Node {
        uint16_t namespaceIndex;
        std::string identifier;  // string identifier
        std::string browseName;  // in the node's namespace
        std::string displayName; // without locale
        int32_t nodeClass;
        uint32_t typeDefinition; // numeric, namespace 0; 0 = none
        std::vector<Reference> references;
        uint32_t numeric = 0; // not 0: a numeric identifier instead of `identifier`
    };

    ViewServices();

    // Answers a request of one of the services above (true; *result is the
    // answer's status) or leaves it to the caller (false).
    bool Answer(ZibKx_Endpoint* endpoint, ZibKx_Endpoint_RequestContext* context, void* request, uint32_t typeId,
                ZibKx_StatusCode* result);

    // "ns=<n>;s=<text>" or "ns=<n>;i=<number>" ("ns=0;" too); "" for other
    // identifier types, which no node of the table has.
    static std::string KeyOf(const ZibKx_NodeId& id);
    // The key of a node of the table.
    static std::string KeyOf(const Node& node);

    // Adds or replaces a node (its references come with it); from any thread.
    void AddNode(const Node& node);
    // Appends a forward reference of that type to the node `from` (a key);
    // false when there is no such node.
    bool AddReference(const std::string& from, uint32_t referenceTypeId, const std::string& to);

private:
    struct Continuation {
        std::string node;
        size_t next;      // index of the next reference to return, in the Browse's order
        uint32_t maximum; // the Browse's RequestedMaxReferencesPerNode
        size_t turn;      // the Browse's order (FillResult)
    };

    ZibKx_StatusCode Browse(void* request, void* response);
    ZibKx_StatusCode BrowseNext(void* request, void* response);
    ZibKx_StatusCode Translate(void* request, void* response);
    ZibKx_StatusCode RegisterNodes(void* request, void* response);
    ZibKx_StatusCode Call(void* request, void* response);
    ZibKx_StatusCode AddNodes(void* request, void* response);
    ZibKx_StatusCode PerItem(void* request, void* response, uint32_t typeId);

    // Fills a browse result from `from` on: at most `maximum` (0: all)
    // references, and a new continuation point of `session` while more are
    // left. The references are listed in their order turned `turn` places
    // round: the reference at `turn` (modulo their number) first.
    void FillResult(const std::string& session, const Node& node, size_t from, uint32_t maximum, size_t turn,
                    void* result);
    const Node* Find(const std::string& key) const;

    std::map<std::string, Node> nodes_;
    std::mutex mutex_;
    // Per session (its AuthenticationToken's key): the open continuation points.
    std::map<std::string, std::map<std::string, Continuation>> points_;
    uint64_t nextPoint_ = 1;
    // Browses answered in the RotateReferences mode: each turns its order
    // one place further.
    size_t turns_ = 0;
};

} // namespace kxtest
