// The configuration record the test programs start the proxy stub with:
// every limit at its default (-1), trace off, no thread pool, no per-client
// threads. Free of the test framework, so tools of the test tree use it too.
#pragma once

#include <cstddef>

extern "C" {
#include "zibkx_proxystub.h"
}

namespace kxtest {

inline ZibKx_ProxyStubConfiguration DefaultConfiguration()
{
    ZibKx_ProxyStubConfiguration c;
    ZibKx_Int32* fields = reinterpret_cast<ZibKx_Int32*>(&c);
    for (size_t i = 0; i < sizeof(c) / sizeof(ZibKx_Int32); ++i) {
        fields[i] = -1;
    }
    c.TraceEnabled = 0;
    c.TraceLevel = 0;
    c.SecureListenerThreadPoolEnabled = 0;
    c.SecureListenerThreadPoolBlockOnAdd = 0;
    c.TcpListenerClientThreadsEnabled = 0;
    c.Spare = 0;
    return c;
}

} // namespace kxtest
