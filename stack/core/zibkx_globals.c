/* Process-wide state of the stack's core. */
#include "zibkx_platform.h"
#include "zibkx_config.h"

ZibKx_P_CallTable* ZibKx_ProxyStub_g_PlatformLayerCalltable = NULL;
ZibKx_ProxyStubConfiguration ZibKx_ProxyStub_g_Configuration;

ZibKx_StatusCode ZibKx_NoOpReturnGood(void)
{
    return ZibKx_Good;
}
