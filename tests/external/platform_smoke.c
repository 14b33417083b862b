/* A plain C program that links the stack: initialise and clean up the
 * platform layer. */
#include <stdio.h>
#include "zibkx_platform.h"

int main(void)
{
    ZibKx_P_CallTable* table = NULL;
    ZibKx_StatusCode status = ZibKx_P_Initialize(&table);
    if (ZibKx_IsBad(status) || table == NULL) {
        printf("initialise failed: 0x%08X\n", (unsigned)status);
        return 1;
    }
    ZibKx_ProxyStub_g_PlatformLayerCalltable = table;
    table->CleanupTimers();
    status = ZibKx_P_Clean(&table);
    if (ZibKx_IsBad(status) || table != NULL) {
        printf("clean failed: 0x%08X\n", (unsigned)status);
        return 1;
    }
    printf("platform layer initialised and cleaned up\n");
    return 0;
}
