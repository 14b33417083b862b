include("library/ServerTest.js");

// Reading the raw history of `node` from 2000 to `end` in pages of `limit`
// (0: no limit).
function historyPaging(session, node, end, limit) {
    function read(point, release) {
        var details = new KxReadRawModifiedDetails();
        details.IsReadModified = false;
        details.StartTime = KxDateTime.fromString("2000-01-01T00:00:00.000Z");
        details.EndTime = end;
        details.NumValuesPerNode = limit;
        var request = new KxHistoryReadRequest();
        session.buildRequestHeader(request.RequestHeader);
        request.HistoryReadDetails.setReadRawModifiedDetails(details);
        request.TimestampsToReturn = TimestampsToReturn.Source;
        request.ReleaseContinuationPoints = release;
        request.NodesToRead.length = 1;
        request.NodesToRead[0].NodeId = node;
        if (point)
            request.NodesToRead[0].ContinuationPoint = point;
        var response = new KxHistoryReadResponse();
        var service = release ? "HistoryRead releasing the continuation point" : "HistoryRead";
        if (!checkCall(service, session.historyRead(request, response), response) ||
            !checkResults(service, response.Results, 1))
            return null;
        var result = response.Results[0];
        if (!checkGood(result.StatusCode, service + " of the history of " + node))
            return null;
        var data = release ? null : result.HistoryData.toHistoryData();
        if (!release && !check(data !== null, "The result of " + service + " holds no HistoryData"))
            return null;
        return {items: data ? itemsOf(data.DataValues) : [],
                point: result.ContinuationPoint.isEmpty() ? null : result.ContinuationPoint};
    }
    return {
        page: function (point) {
            return read(point, false);
        },
        release: function (point) {
            read(point, true);
        }
    };
}

// The raw history of the node that the settings name, read without a limit,
// then in pages of a smaller limit: the server must hand out continuation
// points, and the pages must give the same values in the same order, the
// order of time that the service promises.
withSession(function (session) {
    var node = nodeSetting("Historizing Variable");
    // One end for both reads, so that both cover the same values.
    var end = KxDateTime.utcNow();
    var all = readAllPages(historyPaging(session, node, end, 0), "HistoryRead without a limit", 1000);
    if (!all || !check(all.length > 0, node + " has no history"))
        return;
    addLog(all.length + " value(s) of history");
    if (all.length < 2) {
        addWarning(node + " has 1 value of history: reading it in pages needs 2 at least, and was not tried");
        return;
    }
    var limit = pageLimit(all.length);
    checkPages(historyPaging(session, node, end, limit), {
        what: "HistoryRead of at most " + limit + " value(s) a page",
        item: "value",
        items: "values",
        unlimited: "the read without a limit",
        same: function (a, b) {
            return a.equals(b);
        },
        // A value without a source time stamp holds the null DateTime
        // (1601-01-01), which is no time the server gave.
        name: function (value) {
            var time = value.SourceTimestamp;
            return value.Value + (time.isNull() ? " (no SourceTimestamp)" : " at " + time);
        }
    }, all, limit);
});
