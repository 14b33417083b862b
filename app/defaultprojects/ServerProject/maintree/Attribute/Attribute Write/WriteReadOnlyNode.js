include("library/ServerTest.js");

withSession(function (session) {
    // The server's state belongs to the server: no client may write it.
    var node = KxNodeId(Identifier.Server_ServerStatus_State);
    var request = new KxWriteRequest();
    session.buildRequestHeader(request.RequestHeader);
    request.NodesToWrite.length = 1;
    request.NodesToWrite[0].NodeId = node;
    request.NodesToWrite[0].AttributeId = Attribute.Value;
    request.NodesToWrite[0].Value.Value.setInt32(ServerState.Shutdown);
    var response = new KxWriteResponse();
    if (checkCall("Write", session.write(request, response), response) && checkResults("Write", response.Results, 1))
        checkCode(response.Results[0], [StatusCode.BadNotWritable, StatusCode.BadUserAccessDenied],
                  "Writing the server's state");

    var after = readValue(session, node);
    if (after && checkGood(after.StatusCode, "Reading the server's state"))
        check(after.Value.toInt32() !== ServerState.Shutdown, "The refused write changed the server's state");
});
