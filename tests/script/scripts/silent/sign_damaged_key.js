// A PEM private key with a damaged body handed to the sign call: the script
// gets the failure, and with the stack's trace off (as the runner starts the
// stack) the crypto library's reason is written nowhere.
var provider = new KxCryptoProvider(SecurityPolicy.Basic128Rsa15);
var key = KxByteString.fromStringData("-----BEGIN RSA PRIVATE KEY-----\n" +
                                      "MIICXAIBAAKBgQDd4mAgEd!!damaged!!AAKBgQ==\n" +
                                      "-----END RSA PRIVATE KEY-----\n");
var signature = "0x";
for (var i = 0; i < 128; ++i) signature += "00";
signature = KxByteString.fromHexData(signature);
print("sign:", provider.asymmetricSign(KxByteString.fromStringData("the data to sign"), key, signature));
print("again:", provider.asymmetricSign(KxByteString.fromStringData("more data"), key, signature));
