include("library/ServerTest.js");

withChannel(function (channel) {
    var opened = openSession(channel);
    if (opened && closeSession(opened.session))
        addLog("Session closed");
});
