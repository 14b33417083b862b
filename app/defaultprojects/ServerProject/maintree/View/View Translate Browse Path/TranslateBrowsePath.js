include("library/ServerTest.js");

// The path Root / Objects / Server leads to the Server object on every server.
withSession(function (session) {
    var path = new KxBrowsePath();
    path.StartingNode = KxNodeId(Identifier.RootFolder);
    var names = ["Objects", "Server"];
    path.RelativePath.Elements.length = names.length;
    for (var i = 0; i < names.length; ++i) {
        var element = path.RelativePath.Elements[i];
        element.ReferenceTypeId = KxNodeId(Identifier.Organizes);
        element.IncludeSubtypes = true;
        element.TargetName.NamespaceIndex = 0;
        element.TargetName.Name = names[i];
    }
    var request = new KxTranslateBrowsePathsToNodeIdsRequest();
    session.buildRequestHeader(request.RequestHeader);
    request.BrowsePaths.length = 1;
    request.BrowsePaths[0] = path;
    var response = new KxTranslateBrowsePathsToNodeIdsResponse();
    if (!checkCall("TranslateBrowsePathsToNodeIds", session.translateBrowsePathsToNodeIds(request, response), response) ||
        !checkResults("TranslateBrowsePathsToNodeIds", response.Results, 1))
        return;
    var result = response.Results[0];
    if (checkGood(result.StatusCode, "Translating /Objects/Server") &&
        check(result.Targets.length === 1, "/Objects/Server has " + result.Targets.length + " targets")) {
        var target = result.Targets[0];
        check(target.TargetId.NodeId.equals(KxNodeId(Identifier.Server)),
              "/Objects/Server leads to " + target.TargetId.NodeId + ", not to the Server object");
        check(target.RemainingPathIndex === Constants.UInt32_Max,
              "RemainingPathIndex is " + target.RemainingPathIndex + " for a path that was followed to its end");
    }
});
