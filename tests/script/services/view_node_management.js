// server: --policy none
// Add and delete nodes and references: Good and Bad per item.
var channel = new KxChannel();
print("connect:", channel.connect(url));
var session = new KxSession(channel);

function codes(results) {
    var out = [];
    for (var i = 0; i < results.length; ++i)
        out.push(results[i].toString());
    return out.join(" | ");
}

var add = new KxAddNodesRequest();
session.buildRequestHeader(add.RequestHeader);
add.NodesToAdd.length = 3;
add.NodesToAdd[0].ParentNodeId = KxExpandedNodeId.fromString("ns=1;s=Folder");
add.NodesToAdd[0].BrowseName.Name = "D";
add.NodesToAdd[0].NodeClass = NodeClass.Variable;
add.NodesToAdd[2].ParentNodeId = KxExpandedNodeId.fromString("ns=1;s=Folder");
var added = new KxAddNodesResponse();
print("addNodes:", session.addNodes(add, added), added.Results.length, added.DiagnosticInfos.length);
for (var i = 0; i < added.Results.length; ++i)
    print("  ", i, added.Results[i].toString());

var addRefs = new KxAddReferencesRequest();
session.buildRequestHeader(addRefs.RequestHeader);
addRefs.ReferencesToAdd.length = 2;
addRefs.ReferencesToAdd[0].SourceNodeId = KxNodeId.fromString("ns=1;s=Folder");
addRefs.ReferencesToAdd[0].IsForward = true;
addRefs.ReferencesToAdd[0].TargetNodeId = KxExpandedNodeId.fromString("ns=1;i=1000");
var addedRefs = new KxAddReferencesResponse();
print("addReferences:", session.addReferences(addRefs, addedRefs), codes(addedRefs.Results));

var del = new KxDeleteNodesRequest();
session.buildRequestHeader(del.RequestHeader);
del.NodesToDelete.length = 2;
del.NodesToDelete[1].NodeId = KxNodeId.fromString("ns=1;i=1000");
del.NodesToDelete[1].DeleteTargetReferences = true;
var deleted = new KxDeleteNodesResponse();
print("deleteNodes:", session.deleteNodes(del, deleted), codes(deleted.Results));

var delRefs = new KxDeleteReferencesRequest();
session.buildRequestHeader(delRefs.RequestHeader);
delRefs.ReferencesToDelete.length = 3;
delRefs.ReferencesToDelete[0].SourceNodeId = KxNodeId.fromString("ns=1;s=Folder");
delRefs.ReferencesToDelete[2].SourceNodeId = KxNodeId.fromString("ns=1;s=A");
delRefs.ReferencesToDelete[2].DeleteBidirectional = true;
var deletedRefs = new KxDeleteReferencesResponse();
print("deleteReferences:", session.deleteReferences(delRefs, deletedRefs), codes(deletedRefs.Results));

// Empty lists are answered Good without results.
var none = new KxDeleteReferencesRequest();
session.buildRequestHeader(none.RequestHeader);
var noResults = new KxDeleteReferencesResponse();
print("empty deleteReferences:", session.deleteReferences(none, noResults),
      noResults.ResponseHeader.ServiceResult, noResults.Results.length);
print("disconnect:", channel.disconnect());
