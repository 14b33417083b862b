include("library/ServerTest.js");

withSession(function (session) {
    // The server's state exists on every server; attribute 999 on none.
    var results = readAttributes(session, [[KxNodeId(Identifier.Server_ServerStatus_State), 999]]);
    if (results)
        checkCode(results[0].StatusCode, [StatusCode.BadAttributeIdInvalid], "Reading attribute 999");
});
