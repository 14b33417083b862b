include("library/ServerTest.js");

withChannel(function (channel) {
    var session = newSession(channel);
    var created = createSession(session);
    if (!created)
        return;
    try {
        check(!created.SessionId.equals(KxNodeId()), "CreateSession returned a null SessionId");
        check(!created.AuthenticationToken.equals(KxNodeId()), "CreateSession returned a null AuthenticationToken");
        check(created.RevisedSessionTimeout > 0,
              "RevisedSessionTimeout is " + created.RevisedSessionTimeout + " where more than 0 is expected");
        check(created.ServerNonce.length >= 32,
              "ServerNonce has " + created.ServerNonce.length + " bytes where at least 32 are expected");
    } finally {
        closeSession(session);
    }
});
