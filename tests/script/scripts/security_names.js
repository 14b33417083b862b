// The four name globals: strict argument checks give undefined, values out
// of range their "Invalid" texts, and every name comes back to its value.
print("PkiType:", PkiType.OpenSSL_PKI, PkiType.pkiTypeToString(3.9), PkiType.pkiTypeToString("3"),
      PkiType.pkiTypeToString(), PkiType.pkiTypeToString(1, 2), PkiType.pkiTypeToString(7));
print("pkiTypeFromString:", PkiType.pkiTypeFromString("openssl_pki"), PkiType.pkiTypeFromString(3),
      PkiType.pkiTypeFromString("Win32_PKI"), PkiType.pkiTypeFromString("Override"));
print("policyToString:", SecurityPolicy.policyToString(8), SecurityPolicy.policyToString(-1),
      SecurityPolicy.policyToString(SecurityPolicy.Basic256));
var none = SecurityPolicy.policyToString(SecurityPolicy.None);
print("policyFromString:", SecurityPolicy.policyFromString(none), SecurityPolicy.policyFromString(""),
      SecurityPolicy.policyFromString(SecurityPolicy.policyToString(5) + " "));
print("signature:", SignatureAlgorithm.signatureAlgorithmToString(0), SignatureAlgorithm.signatureAlgorithmToString(1),
      SignatureAlgorithm.signatureAlgorithmToString(2), SignatureAlgorithm.signatureAlgorithmFromString(1),
      SignatureAlgorithm.signatureAlgorithmFromString(SignatureAlgorithm.signatureAlgorithmToString(0)));
print("encryption:", EncryptionAlgorithm.encryptionAlgorithmToString(0),
      EncryptionAlgorithm.encryptionAlgorithmToString(1), EncryptionAlgorithm.encryptionAlgorithmToString(-1),
      EncryptionAlgorithm.encryptionAlgorithmFromString(EncryptionAlgorithm.encryptionAlgorithmToString(1)),
      EncryptionAlgorithm.encryptionAlgorithmFromString(SignatureAlgorithm.signatureAlgorithmToString(1)));
var back = [];
for (var p = 0; p < 8; ++p)
    back.push(SecurityPolicy.policyFromString(SecurityPolicy.policyToString(p)));
for (var t = 0; t < 5; ++t)
    back.push(PkiType.pkiTypeFromString(PkiType.pkiTypeToString(t)));
print("round trips:", back.join(","));
var c = new KxChannel();
c.RequestedSecurityPolicyUri = SecurityPolicy.Basic256Sha256;
c.PkiType = PkiType.NO_PKI;
print("channel:", c.RequestedSecurityPolicyUri, c.PkiType, typeof c.PkiType, c.MessageSecurityMode);
