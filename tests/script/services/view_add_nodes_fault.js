// server: --policy none --mode AddNodes=fault:80100000
// A ServiceFault changes only the response header: Results keep what they held.
var channel = new KxChannel();
print("connect:", channel.connect(url));
var session = new KxSession(channel);
var add = new KxAddNodesRequest();
session.buildRequestHeader(add.RequestHeader);
add.NodesToAdd.length = 1;
add.NodesToAdd[0].ParentNodeId = KxExpandedNodeId.fromString("ns=1;s=Folder");
var added = new KxAddNodesResponse();
added.Results.length = 2;
added.Results[1].AddedNodeId = KxNodeId.fromString("ns=1;s=stale");
var before = added.toString();
print("addNodes:", session.addNodes(add, added));
print("ServiceResult:", added.ResponseHeader.ServiceResult,
      "handle kept:", added.ResponseHeader.RequestHandle === add.RequestHeader.RequestHandle);
print("Results:", added.Results.length, added.Results[1].AddedNodeId);
print("only the header changed:", added.toString().substring(added.toString().indexOf(", Results: "))
      === before.substring(before.indexOf(", Results: ")));
print("disconnect:", channel.disconnect());
