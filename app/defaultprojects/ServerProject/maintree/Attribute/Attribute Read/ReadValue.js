include("library/ServerTest.js");

withSession(function (session) {
    var node = nodeSetting("Int32 Variable");
    var result = readValue(session, node);
    if (result && checkGood(result.StatusCode, "Reading " + node)) {
        var ok = KxStatusCode();
        var value = result.Value.toInt32(ok);
        if (checkGood(ok, node + " as an Int32 (" + result.Value + ")"))
            addLog(node + " = " + value);
    }
});
