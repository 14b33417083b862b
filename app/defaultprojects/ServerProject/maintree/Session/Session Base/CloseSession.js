include("library/ServerTest.js");

var channel = connectChannel();
if (channel) {
    var session = newSession(channel);
    var created = createSession(session);
    if (created && activateSession(session, created)) {
        if (closeSession(session))
            addLog("Session closed");
    }
    channel.disconnect();
}
