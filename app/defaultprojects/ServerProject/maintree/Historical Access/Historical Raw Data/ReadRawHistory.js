include("library/ServerTest.js");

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
        var request = new KxHistoryReadRequest();
        session.buildRequestHeader(request.RequestHeader);
        request.HistoryReadDetails.setReadRawModifiedDetails(details);
        request.TimestampsToReturn = TimestampsToReturn.Source;
        request.NodesToRead.length = 1;
        request.NodesToRead[0].NodeId = node;
        if (point)
            request.NodesToRead[0].ContinuationPoint = point;
        var response = new KxHistoryReadResponse();
        if (!checkCall("HistoryRead", session.historyRead(request, response), response))
            return;
        var result = response.Results[0];
        if (!checkGood(result.StatusCode, "Reading the history of " + node))
            return;
        var data = result.HistoryData.toHistoryData();
        if (!check(data !== null, "The result holds no HistoryData"))
            return;
        check(data.DataValues.length <= 2, data.DataValues.length + " values came where at most 2 were asked for");
        values += data.DataValues.length;
        if (result.ContinuationPoint.isEmpty())
            break;
        point = result.ContinuationPoint;
    }
    check(values > 0, node + " has no history");
    addLog(values + " value(s) of history");
});
