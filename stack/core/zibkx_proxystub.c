/* The proxy stub: start-up, configuration and shutdown of the stack. */
#include <stdbool.h>
#include <stdint.h>
#include <string.h>

#include "zibkx_knowntypes.h"
#include "zibkx_platformcalls.h"
#include "zibkx_proxystub.h"
#include "zibkx_trace.h"
#include "zibkx_uris.h"

#ifndef ZIBKX_SOURCE_REVISION
/* Used in the version string when the build supplies no revision of its own. */
#define ZIBKX_SOURCE_REVISION "local"
#endif

#if defined(__clang__)
#define ZIBKX_COMPILER "clang " __clang_version__
#elif defined(__GNUC__)
#define ZIBKX_COMPILER "gcc " __VERSION__
#else
#define ZIBKX_COMPILER "unknown compiler"
#endif

/* Assembled entirely at compile time by string-literal concatenation: the revision, the build's
   __DATE__ and __TIME__, and the compiler name, with backslashes between the parts. */
const ZibKx_CharA* const ZibKx_StackVersion = "1.01.310 (" ZIBKX_SOURCE_REVISION ").0"
                                              "\\ZIBKX_BUILDINFO_SOURCE_TIMESTAMP not set"
                                              "\\" __DATE__ " " __TIME__ "\\ZIBKX_BUILDINFO_VENDOR_NAME not set"
                                              "\\ZIBKX_BUILDINFO_VENDOR_INFO not set"
                                              "\\" ZIBKX_COMPILER;

ZibKx_EncodeableTypeTable ZibKx_ProxyStub_g_EncodeableTypes;
ZibKx_StringTable ZibKx_ProxyStub_g_NamespaceUris;

/* Guards the reference, channel and endpoint counts and the configuration update. Lock and Unlock
   skip it while it is null. */
static ZibKx_Mutex g_mutex;
/* Number of unmatched Initialize calls. Only the first call sets the stack up, and only the Clear
   that brings the count back to 0 tears it down. */
static ZibKx_Int32 g_references;
/* Counts of live channels and endpoints, kept by the Register/DeRegister calls. While either is
   nonzero, Configure returns BadInvalidState. */
static ZibKx_Int32 g_channels;
static ZibKx_Int32 g_endpoints;

static const ZibKx_CharA* const g_standardNamespaces[] = {ZibKx_NamespaceUri_Standard, NULL};

static void Lock(void)
{
    if (g_mutex != NULL) {
        P_CALLS->MutexLock(g_mutex);
    }
}

static void Unlock(void)
{
    if (g_mutex != NULL) {
        P_CALLS->MutexUnlock(g_mutex);
    }
}

static ZibKx_Int32 Default(ZibKx_Int32 value, ZibKx_Int32 fallback)
{
    /* -1 selects the default; every other value, 0 included, is kept. Example: MaxArrayLength -1
       becomes ZIBKX_DEFAULT_MAX_ARRAY_LENGTH, and 0 stays 0. */
    return value == -1 ? fallback : value;
}

/* Every configuration field that -1 leaves at its default. */
#define ZIBKX_CONFIGURATION_DEFAULTS(X)                                        \
    X(MaxAllocSize, ZIBKX_DEFAULT_MAX_ALLOC_SIZE)                              \
    X(MaxStringLength, ZIBKX_DEFAULT_MAX_STRING_LENGTH)                        \
    X(MaxByteStringLength, ZIBKX_DEFAULT_MAX_BYTESTRING_LENGTH)                \
    X(MaxArrayLength, ZIBKX_DEFAULT_MAX_ARRAY_LENGTH)                          \
    X(MaxMessageSize, ZIBKX_DEFAULT_MAX_MESSAGE_SIZE)                          \
    X(SecureListenerThreadPoolMinThreads, ZIBKX_DEFAULT_POOL_MIN_THREADS)      \
    X(SecureListenerThreadPoolMaxThreads, ZIBKX_DEFAULT_POOL_MAX_THREADS)      \
    X(SecureListenerThreadPoolMaxJobs, ZIBKX_DEFAULT_POOL_MAX_JOBS)            \
    X(TcpListenerDefaultChunkSize, ZIBKX_DEFAULT_TCP_LISTENER_CHUNK_SIZE)      \
    X(TcpConnectionDefaultChunkSize, ZIBKX_DEFAULT_TCP_CONNECTION_CHUNK_SIZE)  \
    X(TcpTransportMaxMessageLength, ZIBKX_DEFAULT_TCP_MAX_MESSAGE_LENGTH)      \
    X(TcpTransportMaxChunkCount, ZIBKX_DEFAULT_TCP_MAX_CHUNK_COUNT)            \
    X(TcpListenerHandshakeTimeout, ZIBKX_DEFAULT_TCP_HANDSHAKE_TIMEOUT)        \
    X(TcpListenerMessageTimeout, ZIBKX_DEFAULT_TCP_MESSAGE_TIMEOUT)            \
    X(SecureListenerMaxPendingInputSize, ZIBKX_DEFAULT_MAX_PENDING_INPUT_SIZE) \
    X(TcpListenerMinRate, ZIBKX_DEFAULT_TCP_MIN_RATE)                          \
    X(TcpListenerSendTimeout, ZIBKX_DEFAULT_TCP_SEND_TIMEOUT)                  \
    X(TcpListenerOutputBudget, ZIBKX_DEFAULT_TCP_OUTPUT_BUDGET)                \
    X(TcpListenerDeadlineCeiling, ZIBKX_DEFAULT_TCP_DEADLINE_CEILING)

ZibKx_ProxyStubConfiguration ZibKx_ProxyStub_DefaultConfiguration(void)
{
    /* All bits set first: every field, including ones added later, asks for
     * its default; then the switches are turned off. */
    ZibKx_ProxyStubConfiguration c;
    memset(&c, 0xFF, sizeof(c));
    c.TraceEnabled = 0;
    c.SecureListenerThreadPoolEnabled = 0;
    c.SecureListenerThreadPoolBlockOnAdd = 0;
    c.TcpListenerClientThreadsEnabled = 0;
    c.Spare = 0;
    return c;
}

ZibKx_StatusCode ZibKx_ProxyStub_Configure(const ZibKx_ProxyStubConfiguration* configuration)
{
    ZibKx_StatusCode status = ZibKx_Good;
    Lock();
    if (configuration == NULL) {
        status = ZibKx_BadInvalidArgument;
    } else if (g_channels != 0 || g_endpoints != 0) {
        status = ZibKx_BadInvalidState;
    } else {
        /* Defaults are applied to a copy, leaving the caller's struct untouched. The global is
           assigned once, after every listed field is resolved. */
        ZibKx_ProxyStubConfiguration c = *configuration;
#define ZIBKX_APPLY_DEFAULT(field, fallback) c.field = Default(c.field, fallback);
        ZIBKX_CONFIGURATION_DEFAULTS(ZIBKX_APPLY_DEFAULT)
#undef ZIBKX_APPLY_DEFAULT
        ZibKx_ProxyStub_g_Configuration = c;
    }
    Unlock();
    return status;
}

ZibKx_StatusCode ZibKx_ProxyStub_Initialize(ZibKx_P_CallTable* callTable,
                                            const ZibKx_ProxyStubConfiguration* configuration)
{
    if (callTable == NULL || configuration == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    /* The table is published first because Lock, Unlock and Clear reach the platform through it. */
    ZibKx_ProxyStub_g_PlatformLayerCalltable = callTable;
    ZibKx_StatusCode status = ZibKx_Good;
    /* The mutex is created only when none exists; the last Clear deletes it, so a later Initialize
       creates it again. After a failed creation, Clear finds a count of 0 and tears nothing down. */
    if (g_mutex == NULL) {
        status = callTable->MutexCreate(&g_mutex);
        if (ZibKx_IsBad(status)) {
            g_mutex = NULL;
            ZibKx_ProxyStub_Clear();
            return status;
        }
    }
    Lock();
    g_references += 1;
    /* Only the first caller runs the setup below. Later callers just add a reference, and their
       configuration argument is not applied. */
    ZibKx_Boolean first = g_references == 1;
    Unlock();
    if (!first) {
        return ZibKx_Good;
    }

    /* Runs after Unlock because Configure takes the lock itself. */
    status = ZibKx_ProxyStub_Configure(configuration);
    /* Every failure from here goes to Clear, which takes the count from 1 to 0 and runs the full
       teardown. */
    if (ZibKx_IsBad(status)) goto failed;

    status = ZibKx_Trace_Initialize();
    if (ZibKx_IsBad(status)) goto failed;
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO, "ZibKx_ProxyStub_Initialize: Tracer has been initialized!\n");
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO, "ZibKx_ProxyStub_Initialize: Network Module...\n");

    status = callTable->InitializeNetwork();
    if (ZibKx_IsBad(status)) goto failed;
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO, "ZibKx_ProxyStub_Initialize: Network Module done!\n");

    status = ZibKx_EncodeableTypeTable_Create(&ZibKx_ProxyStub_g_EncodeableTypes);
    if (ZibKx_IsBad(status)) goto failed;
    status = ZibKx_EncodeableTypeTable_AddTypes(&ZibKx_ProxyStub_g_EncodeableTypes, ZibKx_KnownTypes);
    if (ZibKx_IsBad(status)) goto failed;

    ZibKx_StringTable_Initialize(&ZibKx_ProxyStub_g_NamespaceUris);
    /* The list is null-terminated and holds only the standard namespace URI, so the table starts
       with that single entry. */
    status = ZibKx_StringTable_AddStringList(&ZibKx_ProxyStub_g_NamespaceUris, g_standardNamespaces);
    if (ZibKx_IsBad(status)) goto failed;
    return ZibKx_GetCode(status);

failed:
    ZibKx_ProxyStub_Clear();
    return status;
}

void ZibKx_ProxyStub_Clear(void)
{
    /* Works from a local copy of the table pointer, which is nulled only at the end; any Clear
       after that returns at once. */
    ZibKx_P_CallTable* table = P_CALLS;
    if (table == NULL) {
        return;
    }
    /* Only the clear that takes the count from 1 to 0 tears down; without a
     * counted initialisation (a failed mutex creation) there is nothing to
     * undo, and the count must not go below 0. */
    Lock();
    ZibKx_Boolean last = false;
    if (g_references > 0) {
        g_references -= 1;
        last = g_references == 0;
    }
    Unlock();
    if (!last) {
        return;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO, "ZibKx_ProxyStub_Clear: Network Module...\n");
    /* Network, timers and the mutex are released first. Tracing is closed after its last message,
       and the table pointer is nulled last. */
    table->CleanupNetwork();
    table->CleanupTimers();
    if (g_mutex != NULL) {
        table->MutexDelete(&g_mutex);
        g_mutex = NULL;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO, "ZibKx_ProxyStub_Clear: Network Module done!\n");
    ZibKx_Trace_Clear();
    ZibKx_EncodeableTypeTable_Delete(&ZibKx_ProxyStub_g_EncodeableTypes);
    ZibKx_StringTable_Clear(&ZibKx_ProxyStub_g_NamespaceUris);
    ZibKx_ProxyStub_g_PlatformLayerCalltable = NULL;
}

static void Count(ZibKx_Int32* counter, ZibKx_Int32 delta)
{
    /* Adjusts a counter under the global lock with no bounds check, so every Register call must be
       matched by its DeRegister. */
    Lock();
    *counter += delta;
    Unlock();
}

void ZibKx_ProxyStub_RegisterChannel(void)
{
    Count(&g_channels, 1);
}
void ZibKx_ProxyStub_DeRegisterChannel(void)
{
    Count(&g_channels, -1);
}
void ZibKx_ProxyStub_RegisterEndpoint(void)
{
    Count(&g_endpoints, 1);
}
void ZibKx_ProxyStub_DeRegisterEndpoint(void)
{
    Count(&g_endpoints, -1);
}

const ZibKx_CharA* ZibKx_ProxyStub_GetVersion(void)
{
    /* Returns the compile-time version string, which lives for the whole program. */
    return ZibKx_StackVersion;
}
