include("library/ServerTest.js");

withSession(function (session) {
    var result = readValue(session, KxNodeId.fromString("ns=1;s=Kestrix.Probolex.NoSuchNode"));
    if (result)
        checkCode(result.StatusCode, [StatusCode.BadNodeIdUnknown, StatusCode.BadNodeIdInvalid],
                  "Reading a node that does not exist");
});
