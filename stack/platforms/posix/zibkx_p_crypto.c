/* Placeholder until the crypto and PKI providers land. */
#include "zibkx_p_internal.h"

ZibKx_StatusCode ZibKx_P_OpenSSL_Initialize(void) { return ZibKx_Good; }
ZibKx_StatusCode ZibKx_P_OpenSSL_Cleanup(void) { return ZibKx_Good; }
ZibKx_StatusCode ZibKx_P_CryptoFactory_CreateCryptoProvider(const ZibKx_CharA* u, struct _ZibKx_CryptoProvider* p) { (void)u; (void)p; return ZibKx_BadNotImplemented; }
ZibKx_StatusCode ZibKx_P_CryptoFactory_DeleteCryptoProvider(struct _ZibKx_CryptoProvider* p) { (void)p; return ZibKx_BadNotImplemented; }
ZibKx_StatusCode ZibKx_P_PKIFactory_CreatePKIProvider(struct _ZibKx_PKIConfig* c, struct _ZibKx_PKIProvider* p) { (void)c; (void)p; return ZibKx_BadNotImplemented; }
ZibKx_StatusCode ZibKx_P_PKIFactory_DeletePKIProvider(struct _ZibKx_PKIProvider* p) { (void)p; return ZibKx_BadNotImplemented; }
