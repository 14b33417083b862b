include("library/ServerTest.js");

withSession(function (session, opened) {
    // Every activation hands out a fresh nonce of at least 32 bytes.
    var nonce = opened.activated.ServerNonce;
    check(nonce.length >= 32, "ServerNonce has " + nonce.length + " bytes where at least 32 are expected");
    check(!nonce.equals(opened.created.ServerNonce), "ActivateSession returned the nonce of CreateSession again");
});
