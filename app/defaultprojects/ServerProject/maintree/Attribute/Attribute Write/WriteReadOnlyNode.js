include("library/ServerTest.js");

withSession(function (session) {
    // The server's state belongs to the server: no client may write it. The
    // value written is the one just read, so that a faulty server that takes
    // it is left as it was.
    var node = KxNodeId(Identifier.Server_ServerStatus_State);
    var state = readValue(session, node);
    if (!state || !checkGood(state.StatusCode, "Reading the server's state"))
        return;
    var request = new KxWriteRequest();
    session.buildRequestHeader(request.RequestHeader);
    request.NodesToWrite.length = 1;
    request.NodesToWrite[0].NodeId = node;
    request.NodesToWrite[0].AttributeId = Attribute.Value;
    request.NodesToWrite[0].Value.Value = state.Value;
    var response = new KxWriteResponse();
    if (checkCall("Write", session.write(request, response), response) && checkResults("Write", response.Results, 1))
        checkCode(response.Results[0], [StatusCode.BadNotWritable, StatusCode.BadUserAccessDenied],
                  "Writing the server's state " + state.Value);
});
