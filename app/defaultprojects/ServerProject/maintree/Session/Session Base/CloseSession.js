include("library/ServerTest.js");

var channel = connectChannel();
if (channel) {
    var session = new KxSession(channel);
    var created = createSession(session);
    if (created && activateSession(session, created)) {
        if (closeSession(session))
            addLog("Session closed");
    }
    channel.disconnect();
}
