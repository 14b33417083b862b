/*
 * zibkx_config.h - the stack's configuration record.
 *
 * 32-bit fields. A field given as -1 is replaced by its default when
 * the proxy stub is configured (see zibkx_proxystub.h); Booleans count as on
 * when non-zero, so a Boolean left at -1 is on.
 */
#ifndef ZIBKX_CONFIG_H
#define ZIBKX_CONFIG_H

#include "zibkx_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _ZibKx_ProxyStubConfiguration {
    ZibKx_UInt32 TraceEnabled;       /* low byte: 0 = no trace */
    ZibKx_UInt32 TraceLevel;         /* level bit mask; -1 = all */
    ZibKx_Int32 MaxAllocSize;        /* default 16777216 */
    ZibKx_Int32 MaxStringLength;     /* default 16777216 */
    ZibKx_Int32 MaxByteStringLength; /* default 16777216 */
    ZibKx_Int32 MaxArrayLength;      /* default 65536 */
    ZibKx_Int32 MaxMessageSize;      /* default 16777216 */
    ZibKx_UInt32 SecureListenerThreadPoolEnabled;
    ZibKx_Int32 SecureListenerThreadPoolMinThreads; /* default 5 */
    ZibKx_Int32 SecureListenerThreadPoolMaxThreads; /* default 5 */
    ZibKx_Int32 SecureListenerThreadPoolMaxJobs;    /* default 20 */
    ZibKx_UInt32 SecureListenerThreadPoolBlockOnAdd;
    ZibKx_Int32 SecureListenerThreadPoolTimeout;
    ZibKx_UInt32 TcpListenerClientThreadsEnabled;
    ZibKx_Int32 TcpListenerDefaultChunkSize;       /* default 65536 */
    ZibKx_Int32 TcpConnectionDefaultChunkSize;     /* default 65536 */
    ZibKx_Int32 TcpTransportMaxMessageLength;      /* default 16777216 */
    ZibKx_Int32 TcpTransportMaxChunkCount;         /* default 0 = no limit */
    ZibKx_Int32 TcpListenerHandshakeTimeout;       /* ms; default 10000: a HEL's deadline from the accept, and
                                                    * each chunk's from its first byte */
    ZibKx_Int32 TcpListenerMessageTimeout;         /* ms; default 60000: each message's deadline from its first
                                                    * byte */
    ZibKx_Int32 SecureListenerMaxPendingInputSize; /* bytes; default 67108864; 0 = no bound: what the
                                                    * unfinished messages of one server hold together */
    ZibKx_Int32 TcpListenerMinRate;                /* bytes/s; default 500: each byte a HEL, chunk or message
                                                    * receives adds to its deadline, 1 s for this many */
    ZibKx_Int32 TcpListenerSendTimeout;            /* ms; default 30000: how long output that a client's socket
                                                    * did not take may stand still before it is closed */
    ZibKx_Int32 TcpListenerOutputBudget;           /* bytes; default 67108864: what all clients' untaken
                                                    * output may hold together before one is closed */
    ZibKx_Int32 TcpListenerDeadlineCeiling;        /* ms; default 360000: the most a HEL's, chunk's or
                                                    * message's deadline grows at the minimum rate */
    ZibKx_UInt32 Spare;
} ZibKx_ProxyStubConfiguration;

/* The configuration in force. Zero-initialised (trace off) until the proxy
 * stub copies the caller's record into it. */
extern ZibKx_ProxyStubConfiguration ZibKx_ProxyStub_g_Configuration;

/* Trace levels. */
#define ZIBKX_TRACE_LEVEL_DEBUG   0x02u
#define ZIBKX_TRACE_LEVEL_INFO    0x04u
#define ZIBKX_TRACE_LEVEL_CONNECT 0x08u
#define ZIBKX_TRACE_LEVEL_WARNING 0x10u
#define ZIBKX_TRACE_LEVEL_ERROR   0x20u

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_CONFIG_H */
