include("library/ServerTest.js");

withSession(function (session) {
    var node = nodeSetting("Int32 Variable");
    var before = readValue(session, node);
    if (!before || !checkGood(before.StatusCode, "Reading " + node))
        return;
    // One more, wrapped into the Int32 range (the maximum is followed by the minimum).
    var written = (before.Value.toInt32() + 1) | 0;

    var request = new KxWriteRequest();
    session.buildRequestHeader(request.RequestHeader);
    request.NodesToWrite.length = 1;
    request.NodesToWrite[0].NodeId = node;
    request.NodesToWrite[0].AttributeId = Attribute.Value;
    request.NodesToWrite[0].Value.Value.setInt32(written);
    var response = new KxWriteResponse();
    if (!checkCall("Write", session.write(request, response), response) ||
        !checkResults("Write", response.Results, 1) ||
        !checkGood(response.Results[0], "Writing " + written + " to " + node))
        return;

    var after = readValue(session, node);
    if (after && checkGood(after.StatusCode, "Reading " + node + " back"))
        check(after.Value.toInt32() === written, node + " reads " + after.Value + " after writing " + written);
});
