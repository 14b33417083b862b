/*
 * zibkx_uris.h - the standard's URIs the stack compares against or sends.
 *
 * A plain list of #defines: add new URIs here, never a second copy elsewhere.
 */
#ifndef ZIBKX_URIS_H
#define ZIBKX_URIS_H

/* Security policies. A provider is chosen only by an exact match of the whole
 * URI (see ZibKx_CryptoProvider_Create). */
#define ZibKx_SecurityPolicy_None          "http://kestrix.org/Kx/SecurityPolicy#None"
#define ZibKx_SecurityPolicy_Basic128Rsa15 "http://kestrix.org/Kx/SecurityPolicy#Basic128Rsa15"
#define ZibKx_SecurityPolicy_Basic256      "http://kestrix.org/Kx/SecurityPolicy#Basic256"
/* Named by scripts and settings; the stack has no provider for them. */
#define ZibKx_SecurityPolicy_Basic128       "http://kestrix.org/Kx/SecurityPolicy#Basic128"
#define ZibKx_SecurityPolicy_Basic192       "http://kestrix.org/Kx/SecurityPolicy#Basic192"
#define ZibKx_SecurityPolicy_Basic192Rsa15  "http://kestrix.org/Kx/SecurityPolicy#Basic192Rsa15"
#define ZibKx_SecurityPolicy_Basic256Rsa15  "http://kestrix.org/Kx/SecurityPolicy#Basic256Rsa15"
#define ZibKx_SecurityPolicy_Basic256Sha256 "http://kestrix.org/Kx/SecurityPolicy#Basic256Sha256"

/* The W3C's published algorithm identifiers of XML-Signature, its additional
 * algorithms and XML-Encryption, as user tokens and signatures name them. */
#define ZibKx_AlgorithmUri_Signature_RsaSha1   "http://www.w3.org/2000/09/xmldsig#rsa-sha1"
#define ZibKx_AlgorithmUri_Signature_RsaSha256 "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"
#define ZibKx_AlgorithmUri_Encryption_RsaOaep  "http://www.w3.org/2001/04/xmlenc#rsa-oaep"
#define ZibKx_AlgorithmUri_Encryption_Rsa15    "http://www.w3.org/2001/04/xmlenc#rsa-1_5"

/* The standard's own namespace: entry 0 of the namespace table, the
 * namespace of namespace index 0. */
#define ZibKx_NamespaceUri_Standard "http://kestrix.org/Kx/"

#endif /* ZIBKX_URIS_H */
