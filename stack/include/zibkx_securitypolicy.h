/*
 * zibkx_securitypolicy.h - what a server endpoint allows: security policy
 * URIs, each with the message security modes it may be used with. The
 * endpoint (zibkx_endpoint.h) is opened with a list of these.
 */
#ifndef ZIBKX_SECURITYPOLICY_H
#define ZIBKX_SECURITYPOLICY_H

#include "zibkx_builtintypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Message security mode mask bits of a policy configuration. */
#define ZIBKX_SECURITY_MODE_MASK_NONE           0x1u
#define ZIBKX_SECURITY_MODE_MASK_SIGN           0x2u
#define ZIBKX_SECURITY_MODE_MASK_SIGNANDENCRYPT 0x4u

/* One allowed security policy: its URI and a mask of message security modes.
 * The endpoint copies the URI; a client's URI matches it over its whole
 * length, letter case aside. */
typedef struct _ZibKx_SecureListener_SecurityPolicyConfiguration {
    ZibKx_String SecurityPolicyUri;
    ZibKx_UInt16 MessageSecurityModes; /* ZIBKX_SECURITY_MODE_MASK_* */
} ZibKx_SecureListener_SecurityPolicyConfiguration;

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_SECURITYPOLICY_H */
