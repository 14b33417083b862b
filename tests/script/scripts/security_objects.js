// The security and host objects through the script host's registrations.
var lengths = function (p) {
    return [p.SecurityPolicy, p.SymmetricKeyLength, p.MinimumAsymmetricKeyLength, p.MaximumAsymmetricKeyLength,
            p.DerivedEncryptionKeyLength, p.DerivedSignatureKeyLength, p.SignatureDataLength,
            p.AsymmetricSignatureAlgorithmId, p.AsymmetricEncryptionAlgorithmId, p.SymmetricSignatureAlgorithmId,
            p.SymmetricEncryptionAlgorithmId].join(",");
};
print("none:", lengths(new KxCryptoProvider()));
print("Basic128Rsa15:", lengths(new KxCryptoProvider(SecurityPolicy.Basic128Rsa15)));
print("Basic256:", lengths(new KxCryptoProvider(SecurityPolicy.Basic256)));
print("Basic256Sha256:", lengths(new KxCryptoProvider(SecurityPolicy.Basic256Sha256)));
var p = new KxCryptoProvider(2);
print("without key:", p.asymmetricSign(KxByteString.fromStringData("x"), new KxByteString(), new KxByteString()));
print("random:", KxCryptoProvider.createRandomData(16).length, KxCryptoProvider.createRandomData(-1).isEmpty(),
      KxCryptoProvider.createRandomData("16"));
var u = new KxPkiUtility();
print("pki:", u.PkiType, "[" + u.toString() + "]", "[" + u.CertificateTrustListLocation + "]");
try {
    u.validateCertificate(5);
} catch (e) {
    print(e.name + ":", e.message);
}
var c = new KxPkiCertificate();
var ok = new KxStatusCode();
print("empty certificate:", "[" + c.SerialNumber + "]", c.toDER(ok).isEmpty(), ok, c.Hostnames.length);
var i = new KxPkiIdentity();
i.CommonName = "%7";
i.DomainComponent = "dc";
print(i);
var h = new HostInfo();
print("host:", h, h.lookupHost("127.0.0.1"), h.addresses());
print("invalid:", h.lookupHost("kx-not-there.invalid"), h.addresses().length);
