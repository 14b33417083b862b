include("library/ServerTest.js");

// Writes `value` (a KxVariant) to the Value of `node`; whether the server took it.
function writeValue(session, node, value, what) {
    var request = new KxWriteRequest();
    session.buildRequestHeader(request.RequestHeader);
    request.NodesToWrite.length = 1;
    request.NodesToWrite[0].NodeId = node;
    request.NodesToWrite[0].AttributeId = Attribute.Value;
    request.NodesToWrite[0].Value.Value = value;
    var response = new KxWriteResponse();
    return checkCall("Write", session.write(request, response), response) &&
           checkResults("Write", response.Results, 1) && checkGood(response.Results[0], what);
}

// Writes one more than the node's value, reads it back, and writes the old
// value again: the server is left as the test found it.
withSession(function (session) {
    var node = nodeSetting("Int32 Variable");
    var before = readValue(session, node);
    if (!before || !checkGood(before.StatusCode, "Reading " + node))
        return;
    var ok = KxStatusCode();
    var old = before.Value.toInt32(ok);
    if (!checkGood(ok, node + " as an Int32 (" + before.Value + ")"))
        return;
    // Wrapped into the Int32 range: the maximum is followed by the minimum.
    var written = new KxVariant();
    written.setInt32((old + 1) | 0);
    if (!writeValue(session, node, written, "Writing " + written + " to " + node))
        return;
    try {
        var after = readValue(session, node);
        if (after && checkGood(after.StatusCode, "Reading " + node + " back"))
            check(after.Value.equals(written), node + " reads " + after.Value + " after writing " + written);
    } finally {
        writeValue(session, node, before.Value, "Writing the old value " + before.Value + " back to " + node);
    }
});
