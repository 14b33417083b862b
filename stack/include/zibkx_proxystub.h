/*
 * zibkx_proxystub.h - the stack's front door: start-up and shutdown with the
 * platform call table and the configuration record, the stack's type table
 * and namespace table, the channel and endpoint counters and the version
 * text.
 *
 * Start-up: ZibKx_P_Initialize, then ZibKx_ProxyStub_Initialize.
 * Shutdown: ZibKx_ProxyStub_Clear, then ZibKx_P_Clean.
 */
#ifndef ZIBKX_PROXYSTUB_H
#define ZIBKX_PROXYSTUB_H

#include "zibkx_config.h"
#include "zibkx_platform.h"
#include "zibkx_stringtable.h"
#include "zibkx_typeregistry.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Defaults for configuration fields given as -1. */
#define ZIBKX_DEFAULT_MAX_ALLOC_SIZE            16777216
#define ZIBKX_DEFAULT_MAX_STRING_LENGTH         16777216
#define ZIBKX_DEFAULT_MAX_BYTESTRING_LENGTH     16777216
#define ZIBKX_DEFAULT_MAX_ARRAY_LENGTH          65536
#define ZIBKX_DEFAULT_MAX_MESSAGE_SIZE          16777216
#define ZIBKX_DEFAULT_POOL_MIN_THREADS          5
#define ZIBKX_DEFAULT_POOL_MAX_THREADS          5
#define ZIBKX_DEFAULT_POOL_MAX_JOBS             20
#define ZIBKX_DEFAULT_TCP_LISTENER_CHUNK_SIZE   65536
#define ZIBKX_DEFAULT_TCP_CONNECTION_CHUNK_SIZE 65536
#define ZIBKX_DEFAULT_TCP_MAX_MESSAGE_LENGTH    16777216
#define ZIBKX_DEFAULT_TCP_MAX_CHUNK_COUNT       0
#define ZIBKX_DEFAULT_TCP_HANDSHAKE_TIMEOUT     10000
#define ZIBKX_DEFAULT_TCP_MESSAGE_TIMEOUT       60000
#define ZIBKX_DEFAULT_TCP_MIN_RATE              500
#define ZIBKX_DEFAULT_TCP_SEND_TIMEOUT          30000
#define ZIBKX_DEFAULT_TCP_OUTPUT_BUDGET         67108864
#define ZIBKX_DEFAULT_TCP_DEADLINE_CEILING      360000
#define ZIBKX_DEFAULT_MAX_PENDING_INPUT_SIZE    67108864

/* The stack's type table, filled from ZibKx_KnownTypes while initialised. */
extern ZibKx_EncodeableTypeTable ZibKx_ProxyStub_g_EncodeableTypes;

/* The namespace URI table; index 0 is the standard's namespace
 * (ZibKx_NamespaceUri_Standard of zibkx_uris.h). */
extern ZibKx_StringTable ZibKx_ProxyStub_g_NamespaceUris;

/* "1.01.310 (<revision>).0\<source time stamp>\<build date and time>\<vendor
 * name>\<vendor information>\<compiler>". */
extern const ZibKx_CharA* const ZibKx_StackVersion;

/*
 * The stack's default configuration: every limit, size, count and time-out
 * at -1 (ZibKx_ProxyStub_Configure fills in its default), the trace off with
 * every level selected, and every switch off (no secure-listener thread pool,
 * a full pool refuses instead of blocking, no per-client listener threads).
 * Every configuration record starts here and changes only what its owner
 * wants different, so a field added to the record later gets its default
 * everywhere instead of whatever the caller's memory held.
 */
ZibKx_ProxyStubConfiguration ZibKx_ProxyStub_DefaultConfiguration(void);

/*
 * Counts an initialisation. The first one stores the call table, copies and
 * defaults the configuration and starts the trace, the network, the type
 * table and the namespace table; later ones only count (and store the call
 * table again).
 * BadInvalidArgument: null argument (nothing changes). Any start-up failure
 * undoes everything through ZibKx_ProxyStub_Clear and is returned.
 */
ZibKx_StatusCode ZibKx_ProxyStub_Initialize(ZibKx_P_CallTable* callTable,
                                            const ZibKx_ProxyStubConfiguration* configuration);

/* Takes back one initialisation; the last one stops the network and the
 * timer thread, then the trace, the type table and the namespace table, and
 * forgets the call table. Does nothing when not initialised. */
void ZibKx_ProxyStub_Clear(void);

/* Copies the record into ZibKx_ProxyStub_g_Configuration, replacing each -1
 * by its default. BadInvalidArgument: null record. BadInvalidState: a
 * channel or an endpoint is registered (the configuration is unchanged). */
ZibKx_StatusCode ZibKx_ProxyStub_Configure(const ZibKx_ProxyStubConfiguration* configuration);

/* Counters of existing client channels and server endpoints. */
void ZibKx_ProxyStub_RegisterChannel(void);
void ZibKx_ProxyStub_DeRegisterChannel(void);
void ZibKx_ProxyStub_RegisterEndpoint(void);
void ZibKx_ProxyStub_DeRegisterEndpoint(void);

/* ZibKx_StackVersion. */
const ZibKx_CharA* ZibKx_ProxyStub_GetVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_PROXYSTUB_H */
