include("library/ServerTest.js");

var channel = connectChannel();
if (channel) {
    var session = newSession(channel);
    var created = createSession(session);
    if (created) {
        check(!created.SessionId.equals(KxNodeId()), "CreateSession returned a null SessionId");
        check(!created.AuthenticationToken.equals(KxNodeId()), "CreateSession returned a null AuthenticationToken");
        check(created.RevisedSessionTimeout > 0, "RevisedSessionTimeout is " + created.RevisedSessionTimeout);
        // The nonce must have at least 32 bytes.
        check(created.ServerNonce.length >= 32, "ServerNonce has " + created.ServerNonce.length + " bytes");
        closeSession(session);
    }
    channel.disconnect();
}
