include("library/ServerTest.js");

// Browsing the Root folder's hierarchical references in pages of `limit`
// (0: no limit) through Browse and BrowseNext.
function rootPaging(session, limit) {
    // The references of an answer's one result and its continuation point,
    // or null after an error.
    function pageOf(service, status, response) {
        if (!checkCall(service, status, response) || !checkResults(service, response.Results, 1))
            return null;
        var result = response.Results[0];
        if (!checkGood(result.StatusCode, service + " of the Root folder"))
            return null;
        return {items: itemsOf(result.References),
                point: result.ContinuationPoint.isEmpty() ? null : result.ContinuationPoint};
    }
    function next(point, release) {
        var request = new KxBrowseNextRequest();
        session.buildRequestHeader(request.RequestHeader);
        request.ReleaseContinuationPoints = release;
        request.ContinuationPoints.length = 1;
        request.ContinuationPoints[0] = point;
        var response = new KxBrowseNextResponse();
        var service = release ? "BrowseNext releasing the continuation point" : "BrowseNext";
        return pageOf(service, session.browseNext(request, response), response);
    }
    return {
        page: function (point) {
            if (point)
                return next(point, false);
            var request = rootBrowseRequest(session, limit);
            var response = new KxBrowseResponse();
            return pageOf("Browse", session.browse(request, response), response);
        },
        release: function (point) {
            next(point, true);
        }
    };
}

// The Root folder's references read without a limit, then in pages of a
// smaller limit: the server must hand out continuation points that BrowseNext
// follows, and the pages must give each reference of the first Browse
// exactly once. A second Browse may list them in another order.
withSession(function (session) {
    var all = readAllPages(rootPaging(session, 0), "Browse of the Root folder without a limit", 1000);
    if (!all)
        return;
    // Objects, Types and Views at least.
    if (!check(all.length >= 3, "The Root folder has " + all.length +
                                    " hierarchical references, where Objects, Types and Views at least are expected"))
        return;
    var limit = pageLimit(all.length);
    checkPages(rootPaging(session, limit), {
        what: "Browse and BrowseNext of at most " + limit + " reference(s) a page",
        item: "reference",
        items: "references",
        unlimited: "the Browse without a limit",
        key: function (reference) {
            return reference.NodeId + " " + reference.ReferenceTypeId + " " + reference.IsForward;
        },
        name: function (reference) {
            return reference.NodeId.NodeId + " (" + reference.BrowseName.Name + ")";
        }
    }, all, limit);
    addLog(all.length + " reference(s) of the Root folder");
});
