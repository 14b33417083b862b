include("library/ServerTest.js");

var channel = connectChannel();
if (channel) {
    var session = newSession(channel);
    var created = createSession(session);
    if (created && activateSession(session, created) && closeSession(session)) {
        // A Read with the closed session's token must be refused.
        var request = new KxReadRequest();
        session.buildRequestHeader(request.RequestHeader);
        request.NodesToRead.length = 1;
        request.NodesToRead[0].NodeId = KxNodeId(Identifier.Server_ServerStatus_State);
        request.NodesToRead[0].AttributeId = Attribute.Value;
        var response = new KxReadResponse();
        var status = session.read(request, response);
        if (checkGood(status, "Read on the closed session"))
            checkCode(response.ResponseHeader.ServiceResult, [StatusCode.BadSessionIdInvalid, StatusCode.BadSessionClosed],
                      "Read on the closed session");
    }
    channel.disconnect();
}
