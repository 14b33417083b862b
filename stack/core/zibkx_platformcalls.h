/*
 * zibkx_platformcalls.h - how the stack's own modules reach the platform call
 * table. Private to the stack.
 *
 * Every call into the platform layer is spelled P_CALLS->Member(...), so that
 * `grep P_CALLS` lists them all. The table is the public variable
 * ZibKx_ProxyStub_g_PlatformLayerCalltable (zibkx_platform.h): the proxy stub
 * sets and clears it under that name, and so do tests that swap in a table of
 * their own.
 */
#ifndef ZIBKX_PLATFORMCALLS_H
#define ZIBKX_PLATFORMCALLS_H

#include "zibkx_platform.h"

#define P_CALLS ZibKx_ProxyStub_g_PlatformLayerCalltable

#endif
