// The application's own encodeable-type registry: the same known types as
// the stack's registry, built by the program's start-up after the proxy stub
// and used by the extension-object wrapper to find the record of a body type.
#pragma once

extern "C" {
#include "zibkx_typeregistry.h"
}

// The registry itself (the program's start-up builds it in place).
extern ZibKx_EncodeableTypeTable g_applicationTypeTable;
// &g_applicationTypeTable once kxCreateApplicationEncodeableTypes succeeded,
// null before and after.
extern ZibKx_EncodeableTypeTable* g_applicationEncodeableTypes;

// Creates the registry and fills it from ZibKx_KnownTypes. On failure nothing
// is left behind and the status of the failing step is returned (the program
// then ends with -1). BadInvalidState when the registry exists already.
ZibKx_StatusCode kxCreateApplicationEncodeableTypes();

// Deletes the registry (after the main window, before the proxy stub is
// cleared); does nothing when there is none.
void kxDeleteApplicationEncodeableTypes();
