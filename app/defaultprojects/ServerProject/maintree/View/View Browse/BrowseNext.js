include("library/ServerTest.js");

// Browses the Root folder one reference at a time: each answer but the last
// carries a continuation point that BrowseNext takes up.
withSession(function (session) {
    var request = new KxBrowseRequest();
    session.buildRequestHeader(request.RequestHeader);
    request.RequestedMaxReferencesPerNode = 1;
    request.NodesToBrowse.length = 1;
    request.NodesToBrowse[0].NodeId = KxNodeId(Identifier.RootFolder);
    request.NodesToBrowse[0].BrowseDirection = BrowseDirection.Forward;
    request.NodesToBrowse[0].ReferenceTypeId = KxNodeId(Identifier.HierarchicalReferences);
    request.NodesToBrowse[0].IncludeSubtypes = true;
    request.NodesToBrowse[0].ResultMask = BrowseResultMask.All;
    var response = new KxBrowseResponse();
    if (!checkCall("Browse", session.browse(request, response), response) || !checkResults("Browse", response.Results, 1))
        return;
    var result = response.Results[0];
    var count = 0;
    for (var round = 0; round < 10; ++round) {
        if (!checkGood(result.StatusCode, "Browse result " + round))
            return;
        check(result.References.length <= 1, "Answer " + round + " holds " + result.References.length +
                                             " references where at most 1 was asked for");
        count += result.References.length;
        if (result.ContinuationPoint.isEmpty())
            break;
        var next = new KxBrowseNextRequest();
        session.buildRequestHeader(next.RequestHeader);
        next.ContinuationPoints.length = 1;
        next.ContinuationPoints[0] = result.ContinuationPoint;
        var nextResponse = new KxBrowseNextResponse();
        if (!checkCall("BrowseNext", session.browseNext(next, nextResponse), nextResponse) ||
            !checkResults("BrowseNext", nextResponse.Results, 1))
            return;
        result = nextResponse.Results[0];
    }
    // Objects, Types and Views at least.
    check(count >= 3, "The Root folder gave " + count + " references through BrowseNext");
    if (!check(result.ContinuationPoint.isEmpty(), "Still a continuation point after 10 rounds"))
        releaseBrowseContinuationPoint(session, result.ContinuationPoint);
});

// The server holds a continuation point until it is followed to its end or
// released: one that is given up is released.
function releaseBrowseContinuationPoint(session, point) {
    var release = new KxBrowseNextRequest();
    session.buildRequestHeader(release.RequestHeader);
    release.ReleaseContinuationPoints = true;
    release.ContinuationPoints.length = 1;
    release.ContinuationPoints[0] = point;
    var released = new KxBrowseNextResponse();
    checkCall("BrowseNext releasing the continuation point", session.browseNext(release, released), released);
}
