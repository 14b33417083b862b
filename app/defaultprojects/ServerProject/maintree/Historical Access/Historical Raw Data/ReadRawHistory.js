include("library/ServerTest.js");

// One HistoryRead of the raw history of `node`, taking up `point` unless it is
// null; with `release` the point is only released. The response, or null
// after an error.
function historyRead(session, node, details, point, release) {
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
    return response;
}

// Reads the raw history of the node that the settings name, two values at a
// time, following the continuation points to the end.
withSession(function (session) {
    var node = nodeSetting("Historizing Variable");
    var details = new KxReadRawModifiedDetails();
    details.IsReadModified = false;
    details.StartTime = KxDateTime.fromString("2000-01-01T00:00:00.000Z");
    details.EndTime = KxDateTime.utcNow();
    details.NumValuesPerNode = 2;
    var point = null;
    var values = 0;
    for (var round = 0; round < 100; ++round) {
        var response = historyRead(session, node, details, point, false);
        if (!response)
            return;
        var result = response.Results[0];
        if (!checkGood(result.StatusCode, "Reading the history of " + node))
            return;
        var data = result.HistoryData.toHistoryData();
        if (!check(data !== null, "The result holds no HistoryData"))
            return;
        check(data.DataValues.length <= 2, data.DataValues.length + " values came where at most 2 were asked for");
        values += data.DataValues.length;
        point = result.ContinuationPoint.isEmpty() ? null : result.ContinuationPoint;
        if (!point)
            break;
    }
    // The server holds a continuation point until it is followed to its end
    // or released: one that is given up is released.
    if (!check(point === null, "Still a continuation point after 100 rounds"))
        historyRead(session, node, details, point, true);
    check(values > 0, node + " has no history");
    addLog(values + " value(s) of history");
});
