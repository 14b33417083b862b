// server: --policy none
// Browse one reference at a time and continue twice; a released point is
// then invalid; other directions and nodes.
var channel = new KxChannel();
print("connect:", channel.connect(url));
var session = new KxSession(channel);
var create = new KxCreateSessionRequest();
session.buildRequestHeader(create.RequestHeader);
print("createSession:", session.createSession(create, new KxCreateSessionResponse()));

function browse(node, direction, max) {
    var request = new KxBrowseRequest();
    session.buildRequestHeader(request.RequestHeader);
    request.RequestedMaxReferencesPerNode = max;
    request.NodesToBrowse.length = 1;
    request.NodesToBrowse[0].NodeId = KxNodeId.fromString(node);
    request.NodesToBrowse[0].BrowseDirection = direction;
    request.NodesToBrowse[0].ResultMask = BrowseResultMask.All;
    var response = new KxBrowseResponse();
    print("browse", node, direction, max + ":", session.browse(request, response));
    return response.Results[0];
}
function next(point, release) {
    var request = new KxBrowseNextRequest();
    session.buildRequestHeader(request.RequestHeader);
    request.ReleaseContinuationPoints = release;
    request.ContinuationPoints.length = 1;
    request.ContinuationPoints[0] = point;
    var response = new KxBrowseNextResponse();
    var results = response.Results; // read before the call: filled in place
    print("browseNext", release + ":", session.browseNext(request, response), results.length);
    return results[0];
}
function show(result) {
    var names = [];
    for (var i = 0; i < result.References.length; ++i)
        names.push(result.References[i].BrowseName.Name);
    print("  ", result.StatusCode, "[" + names.join(",") + "]", "point:", result.ContinuationPoint.toString());
}

var first = browse("ns=1;s=Folder", BrowseDirection.Forward, 1);
show(first);
print(first.References[0].toString());
var second = next(first.ContinuationPoint, false);
show(second);
var third = next(second.ContinuationPoint, false);
show(third);
print("an answered point again:");
show(next(second.ContinuationPoint, false));

var open = browse("ns=1;s=Folder", BrowseDirection.Both, 2);
show(open);
show(next(open.ContinuationPoint, true));
print("after its release:");
show(next(open.ContinuationPoint, false));

show(browse("ns=1;s=Folder", BrowseDirection.Inverse, 0));
show(browse("ns=1;s=Folder", BrowseDirection.Both, 0));
show(browse("ns=1;s=Nowhere", BrowseDirection.Forward, 0));

var empty = new KxBrowseRequest();
session.buildRequestHeader(empty.RequestHeader);
var emptyResponse = new KxBrowseResponse();
print("empty browse:", session.browse(empty, emptyResponse), emptyResponse.ResponseHeader.ServiceResult,
      emptyResponse.Results.length, emptyResponse.DiagnosticInfos.length);
print("disconnect:", channel.disconnect());
