/* The secure listener's policy manager: the security policies an endpoint was
 * opened with, each with its mask of message security modes. */
#include "zibkx_securelistener.h"
#include "zibkx_list.h"
#include "zibkx_trace.h"

typedef struct {
    ZibKx_String Uri;
    ZibKx_UInt16 Modes;
} PolicyEntry;

struct _ZibKx_SecureListener_PolicyManager {
    ZibKx_List* Policies; /* of PolicyEntry* */
};

ZibKx_StatusCode ZibKx_SecureListener_PolicyManager_Create(ZibKx_SecureListener_PolicyManager** manager)
{
    ZibKx_StatusCode status;

    if (manager == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *manager = (ZibKx_SecureListener_PolicyManager*)ZibKx_Memory_Alloc(sizeof(ZibKx_SecureListener_PolicyManager));
    if (*manager == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    status = ZibKx_List_Create(&(*manager)->Policies);
    if (ZibKx_IsBad(status)) {
        ZibKx_Memory_Free(*manager);
        *manager = NULL;
    }
    return status;
}

void ZibKx_SecureListener_PolicyManager_Delete(ZibKx_SecureListener_PolicyManager** manager)
{
    PolicyEntry* entry;

    if (manager == NULL || *manager == NULL) {
        return;
    }
    while ((entry = (PolicyEntry*)ZibKx_List_RemoveFirstElement((*manager)->Policies)) != NULL) {
        ZibKx_String_Clear(&entry->Uri);
        ZibKx_Memory_Free(entry);
    }
    ZibKx_List_Delete(&(*manager)->Policies);
    ZibKx_Memory_Free(*manager);
    *manager = NULL;
}

ZibKx_StatusCode ZibKx_SecureListener_PolicyManager_AddSecurityPolicyConfiguration(
    ZibKx_SecureListener_PolicyManager* manager, const ZibKx_SecureListener_SecurityPolicyConfiguration* policy)
{
    PolicyEntry* entry;
    ZibKx_StatusCode status;

    if (manager == NULL || policy == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    entry = (PolicyEntry*)ZibKx_Memory_Alloc(sizeof(PolicyEntry));
    if (entry == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    entry->Uri.Flags = 0;
    ZibKx_String_Initialize(&entry->Uri);
    entry->Modes = policy->MessageSecurityModes;
    status = ZibKx_String_StrnCpy(&entry->Uri, &policy->SecurityPolicyUri, 0xFFFFFFFFu);
    if (ZibKx_IsGood(status)) {
        status = ZibKx_List_AddElementToEnd(manager->Policies, entry);
    }
    if (ZibKx_IsBad(status)) {
        ZibKx_String_Clear(&entry->Uri);
        ZibKx_Memory_Free(entry);
        return ZibKx_BadOutOfMemory;
    }
    return ZibKx_Good;
}

/* The one walk of the locked list. An entry matches when its URI equals
 * `securityPolicyUri` in full, letter case aside: a URI that merely begins
 * with a configured one (or is a prefix of it) does not match. With
 * checkModes, a match counts only when its entry allows one of `modes`.
 * Good: a match, whose URI goes to configuredUri (when not null) while the
 * list is still locked. BadSecurityModeRejected: the URI matched, no entry of
 * it allows the modes. BadSecurityPolicyRejected: no entry has the URI.
 * BadOutOfMemory: copying the URI failed. */
static ZibKx_StatusCode FindPolicy(ZibKx_SecureListener_PolicyManager* manager, const ZibKx_String* securityPolicyUri,
                                   ZibKx_Boolean checkModes, ZibKx_UInt16 modes, ZibKx_String* configuredUri)
{
    PolicyEntry* entry;
    ZibKx_StatusCode status = ZibKx_BadSecurityPolicyRejected;

    ZibKx_List_Enter(manager->Policies);
    ZibKx_List_ResetToFirst(manager->Policies);
    for (entry = (PolicyEntry*)ZibKx_List_GetCurrentElement(manager->Policies); entry != NULL;
         entry = (PolicyEntry*)ZibKx_List_GetNextElement(manager->Policies)) {
        if (!ZibKx_String_IsEqual(&entry->Uri, securityPolicyUri, ZibKx_True)) {
            continue;
        }
        if (checkModes && (entry->Modes & modes) == 0) {
            status = ZibKx_BadSecurityModeRejected;
            continue;
        }
        status = ZibKx_Good;
        if (configuredUri != NULL) {
            /* The entry's own spelling: what the peer sent may differ in
             * letter case, and the crypto factory knows exact URIs only. */
            ZibKx_String_Clear(configuredUri);
            status = ZibKx_String_StrnCpy(configuredUri, &entry->Uri, 0xFFFFFFFFu);
        }
        break;
    }
    ZibKx_List_Leave(manager->Policies);
    return status;
}

ZibKx_StatusCode PolicyManager_MatchSecurityPolicy(ZibKx_SecureListener_PolicyManager* manager,
                                                   const ZibKx_String* securityPolicyUri, ZibKx_String* configuredUri)
{
    ZibKx_StatusCode status;

    if (manager == NULL || securityPolicyUri == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    status = FindPolicy(manager, securityPolicyUri, ZibKx_False, 0, configuredUri);
    if (ZibKx_IsGood(status)) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                    "SecureListener - PolicyManager_IsValidSecurityPolicy: Searched security policy found!\n");
    } else {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                    "SecureListener - PolicyManager_IsValidSecurityPolicy: Searched security policy NOT found!\n");
    }
    return status;
}

ZibKx_StatusCode PolicyManager_IsValidSecurityPolicy(ZibKx_SecureListener_PolicyManager* manager,
                                                     const ZibKx_String* securityPolicyUri)
{
    return PolicyManager_MatchSecurityPolicy(manager, securityPolicyUri, NULL);
}

ZibKx_StatusCode ZibKx_SecureListener_PolicyManager_IsValidSecurityMode(ZibKx_SecureListener_PolicyManager* manager,
                                                                        const ZibKx_String* securityPolicyUri,
                                                                        ZibKx_UInt16 modes)
{
    if (manager == NULL || securityPolicyUri == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    return FindPolicy(manager, securityPolicyUri, ZibKx_True, modes, NULL);
}
