include("library/ServerTest.js");

var channel = connectChannel();
if (channel) {
    var session = newSession(channel);
    var created = createSession(session);
    if (created) {
        var activated = activateSession(session, created);
        if (activated) {
            // Every activation hands out a fresh nonce of at least 32 bytes.
            check(activated.ServerNonce.length >= 32, "ServerNonce has " + activated.ServerNonce.length + " bytes");
            check(!activated.ServerNonce.equals(created.ServerNonce),
                  "ActivateSession returned the nonce of CreateSession again");
        }
        closeSession(session);
    }
    channel.disconnect();
}
