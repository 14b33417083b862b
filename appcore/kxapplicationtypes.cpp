/*
 * Builds the application's type table inside a static object and publishes its address only once
 * creating and filling it have both succeeded.
 */
#include "kxapplicationtypes.h"

extern "C" {
#include "zibkx_knowntypes.h"
}

ZibKx_EncodeableTypeTable g_applicationTypeTable;
ZibKx_EncodeableTypeTable* g_applicationEncodeableTypes = nullptr;

ZibKx_StatusCode kxCreateApplicationEncodeableTypes()
{
    // A second create is refused, so a table already published is never overwritten.
    if (g_applicationEncodeableTypes)
        return ZibKx_BadInvalidState;
    ZibKx_EncodeableTypeTable* table = &g_applicationTypeTable;
    *table = ZibKx_EncodeableTypeTable();
    ZibKx_StatusCode status = ZibKx_EncodeableTypeTable_Create(table);
    if (ZibKx_IsBad(status))
        return status;
    status = ZibKx_EncodeableTypeTable_AddTypes(table, ZibKx_KnownTypes);
    if (ZibKx_IsBad(status)) {
        // Undoes the create, so a failed fill leaves no table behind and the pointer stays null.
        ZibKx_EncodeableTypeTable_Delete(table);
        return status;
    }
    g_applicationEncodeableTypes = table;
    return ZibKx_Good;
}

void kxDeleteApplicationEncodeableTypes()
{
    if (!g_applicationEncodeableTypes)
        return;
    ZibKx_EncodeableTypeTable_Delete(g_applicationEncodeableTypes);
    g_applicationEncodeableTypes = nullptr;
}
