include("library/ServerTest.js");

withChannel(function (channel) {
    var opened = openSession(channel);
    if (!opened || !closeSession(opened.session))
        return;
    // A Read with the closed session's token must be refused.
    var session = opened.session;
    var request = new KxReadRequest();
    session.buildRequestHeader(request.RequestHeader);
    request.NodesToRead.length = 1;
    request.NodesToRead[0].NodeId = KxNodeId(Identifier.Server_ServerStatus_State);
    request.NodesToRead[0].AttributeId = Attribute.Value;
    var response = new KxReadResponse();
    if (checkGood(session.read(request, response), "Read on the closed session"))
        checkCode(response.ResponseHeader.ServiceResult, [StatusCode.BadSessionIdInvalid, StatusCode.BadSessionClosed],
                  "Read on the closed session");
});
