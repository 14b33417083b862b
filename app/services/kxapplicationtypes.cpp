/*
 * Creates one process-wide encodeable-type table filled with ZibKx_KnownTypes, and deletes it
 * again. The global stays null until creation fully succeeds.
 */
#include "kxapplicationtypes.h"

extern "C" {
#include "zibkx_knowntypes.h"
}

#include <new>

ZibKx_EncodeableTypeTable* g_applicationEncodeableTypes = nullptr;

ZibKx_StatusCode kxCreateApplicationEncodeableTypes()
{
    // A second create without a delete fails and keeps the existing table.
    if (g_applicationEncodeableTypes)
        return ZibKx_BadInvalidState;
    auto* table = new (std::nothrow) ZibKx_EncodeableTypeTable();
    if (!table)
        return ZibKx_BadOutOfMemory;
    ZibKx_StatusCode status = ZibKx_EncodeableTypeTable_Create(table);
    if (ZibKx_IsBad(status)) {
        delete table;
        return status;
    }
    status = ZibKx_EncodeableTypeTable_AddTypes(table, ZibKx_KnownTypes);
    if (ZibKx_IsBad(status)) {
        // Frees the library's part and then the object, so a failed add leaves no table behind.
        ZibKx_EncodeableTypeTable_Delete(table);
        delete table;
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
    delete g_applicationEncodeableTypes;
    // Resetting lets a later create run again and makes a second delete do nothing.
    g_applicationEncodeableTypes = nullptr;
}
