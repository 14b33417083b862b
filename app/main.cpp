// Kestrix Probolex: program entry. Starts the protocol stack with the
// program's configuration and stops it again; the main window and its event
// loop join in between once the application shell exists.
#include <cstdio>

extern "C" {
#include "zibkx_platform.h"
#include "zibkx_proxystub.h"
#include "zibkx_utilities.h"
}
#include "kxapplicationtypes.h"
#include "kxstacktrace.h"

namespace {

ZibKx_StatusCode idleTimerCallback(void*, ZibKx_Timer, ZibKx_UInt32)
{
    return ZibKx_Good;
}

// The stack's trace is off, the secure listener has no thread pool and the TCP
// listener no per-client threads; every other field takes the stack's default.
ZibKx_ProxyStubConfiguration programConfiguration()
{
    ZibKx_ProxyStubConfiguration c;
    const ZibKx_Int32 defaultValue = -1;
    c.TraceEnabled = 0;
    c.TraceLevel = static_cast<ZibKx_UInt32>(defaultValue);
    c.MaxAllocSize = defaultValue;
    c.MaxStringLength = defaultValue;
    c.MaxByteStringLength = defaultValue;
    c.MaxArrayLength = defaultValue;
    c.MaxMessageSize = defaultValue;
    c.SecureListenerThreadPoolEnabled = 0;
    c.SecureListenerThreadPoolMinThreads = defaultValue;
    c.SecureListenerThreadPoolMaxThreads = defaultValue;
    c.SecureListenerThreadPoolMaxJobs = defaultValue;
    c.SecureListenerThreadPoolBlockOnAdd = 1;
    c.SecureListenerThreadPoolTimeout = defaultValue;
    c.TcpListenerClientThreadsEnabled = 0;
    c.TcpListenerDefaultChunkSize = defaultValue;
    c.TcpConnectionDefaultChunkSize = defaultValue;
    c.TcpTransportMaxMessageLength = defaultValue;
    c.TcpTransportMaxChunkCount = defaultValue;
    c.Spare = 1;
    return c;
}

} // namespace

int main(int argc, char** argv)
{
    ZibKx_P_TraceHook = stackTraceCallback;

    ZibKx_P_CallTable* table = nullptr;
    ZibKx_ProxyStubConfiguration configuration = programConfiguration();
    if (ZibKx_IsBad(ZibKx_P_Initialize(&table)) ||
        ZibKx_IsBad(ZibKx_ProxyStub_Initialize(table, &configuration))) {
        std::fprintf(stderr, "Kestrix Probolex: the protocol stack failed to start\n");
        return -1;
    }

    ZibKx_Timer idleTimer = nullptr;
    ZibKx_Timer_Create(&idleTimer, 1000, idleTimerCallback, idleTimerCallback, nullptr);
    if (ZibKx_IsBad(kxCreateApplicationEncodeableTypes())) {
        std::fprintf(stderr, "Kestrix Probolex: the application's type registry could not be built\n");
        return -1;
    }

    std::printf("Kestrix Probolex: protocol stack %s started%s%s\n", ZibKx_ProxyStub_GetVersion(),
                argc > 1 ? "; project directory " : "", argc > 1 ? argv[1] : "");

    ZibKx_Timer_Delete(&idleTimer);
    kxDeleteApplicationEncodeableTypes();
    ZibKx_ProxyStub_Clear();
    ZibKx_P_Clean(&table);
    std::printf("Kestrix Probolex: protocol stack stopped\n");
    return 0;
}
