include("library/ServerTest.js");

withSession(function (session) {
    var state = readValue(session, KxNodeId(Identifier.Server_ServerStatus_State));
    if (state && checkGood(state.StatusCode, "Reading the server's state")) {
        var ok = KxStatusCode();
        var value = state.Value.toInt32(ok);
        if (checkGood(ok, "The server's state as an Int32 (" + state.Value + ")"))
            check(value === ServerState.Running, "The server is not running: its state is " + value);
    }
});
