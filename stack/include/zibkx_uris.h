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

/* The standard's own namespace: entry 0 of the namespace table, the
 * namespace of namespace index 0. */
#define ZibKx_NamespaceUri_Standard "http://kestrix.org/Kx/"

#endif /* ZIBKX_URIS_H */
