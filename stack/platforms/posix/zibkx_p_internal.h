/*
 * zibkx_p_internal.h - the platform layer's own operations, as the call
 * table holds them. Private to stack/platforms/posix.
 */
#ifndef ZIBKX_P_INTERNAL_H
#define ZIBKX_P_INTERNAL_H

#include "zibkx_platform.h"
#include "zibkx_p_services.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Memory (zibkx_p_memory.c): the runtime library's allocator, as the host
 * set it (ZibKx_P_Memory_KeepFreedPages, in zibkx_platform.h, is the host's
 * to call). */
void* ZibKx_P_Memory_Alloc(ZibKx_UInt32 size);
void* ZibKx_P_Memory_ReAlloc(void* buffer, ZibKx_UInt32 size);
void ZibKx_P_Memory_Free(void* buffer);
/* MemPrefault: asks mincore which pages are absent and makes each run of
 * them present with madvise(MADV_POPULATE_WRITE). A kernel that does not
 * know the advice (EINVAL) is remembered for the whole process, from any
 * thread, without a lock: from then on the call returns at once. Any other
 * refusal (memory short just now) is not. */
void ZibKx_P_Memory_Prefault(void* start, ZibKx_UInt32 size);
/* BadInvalidArgument: a null pointer. BadOutOfRange: count > dstSize
 * (nothing is copied then). */
ZibKx_StatusCode ZibKx_P_Memory_MemCpy(void* dst, ZibKx_UInt32 dstSize, const void* src, ZibKx_UInt32 count);

/* Recursive mutexes (zibkx_p_mutex.c). Lock and Unlock skip a null mutex.
 * Create: BadInvalidArgument (null out), BadOutOfMemory, BadInternalError. */
ZibKx_StatusCode ZibKx_P_Mutex_Create(ZibKx_Mutex* mutex);
void ZibKx_P_Mutex_Delete(ZibKx_Mutex* mutex);
void ZibKx_P_Mutex_Lock(ZibKx_Mutex mutex);
void ZibKx_P_Mutex_Unlock(ZibKx_Mutex mutex);

/* Counting semaphores with a maximum (zibkx_p_semaphore.c).
 * Create: BadInvalidArgument (null out, maximum 0 or below initial),
 *         BadOutOfMemory, BadInternalError.
 * Wait: Good, or BadInternalError (null semaphore, system failure).
 * TimedWait: Good, GoodNonCriticalTimeout when the time ran out,
 *         BadInternalError; ZIBKX_P_INFINITE waits without limit.
 * Post: BadInvalidArgument (count 0), ZibKx_BadSemaphoreOverflow when the
 *         count would exceed the maximum (the count is then unchanged),
 *         BadInternalError (null semaphore). */
#define ZIBKX_P_INFINITE 0xFFFFFFFFu
ZibKx_StatusCode ZibKx_P_Semaphore_Create(ZibKx_Semaphore* semaphore, ZibKx_UInt32 initial, ZibKx_UInt32 maximum);
void ZibKx_P_Semaphore_Delete(ZibKx_Semaphore* semaphore);
ZibKx_StatusCode ZibKx_P_Semaphore_Wait(ZibKx_Semaphore semaphore);
ZibKx_StatusCode ZibKx_P_Semaphore_TimedWait(ZibKx_Semaphore semaphore, ZibKx_UInt32 milliseconds);
ZibKx_StatusCode ZibKx_P_Semaphore_Post(ZibKx_Semaphore semaphore, ZibKx_UInt32 count);

/* Native threads (zibkx_p_thread.c).
 * Create: BadInvalidArgument (null out), BadOutOfMemory.
 * Start: BadInvalidArgument (null thread or function),
 *        BadResourceUnavailable (the system refused the thread). A record
 *        whose earlier thread has ended may be started again: the earlier
 *        native thread is joined first.
 * Delete: joins a started native thread (never call it from that thread),
 *        frees the record and clears the pointer. */
ZibKx_StatusCode ZibKx_P_Thread_Create(ZibKx_RawThread* thread);
void ZibKx_P_Thread_Delete(ZibKx_RawThread* thread);
ZibKx_StatusCode ZibKx_P_Thread_Start(ZibKx_RawThread thread, ZibKx_ThreadFunction function, void* argument);
void ZibKx_P_Thread_Sleep(ZibKx_UInt32 milliseconds);
ZibKx_UInt32 ZibKx_P_Thread_GetCurrentThreadId(void);

/* GUIDs (zibkx_p_random.c): a random (version 4) GUID; null on failure. */
ZibKx_Guid* ZibKx_P_Guid_Create(ZibKx_Guid* guid);

/* Time (zibkx_p_datetime.c). */
ZibKx_DateTime ZibKx_P_DateTime_UtcNow(void);
void ZibKx_P_DateTime_GetTimeOfDay(ZibKx_TimeVal* value);
/* BadInvalidArgument: null buffer or length 24 or less. Bad: the value has
 * no calendar form or the text did not fit. */
ZibKx_StatusCode ZibKx_P_DateTime_GetStringFromDateTime(ZibKx_DateTime value, ZibKx_CharA* buffer, ZibKx_UInt32 length);
/* BadInvalidArgument, BadSyntaxError, BadOutOfRange, Bad (no valid date). */
ZibKx_StatusCode ZibKx_P_DateTime_GetDateTimeFromString(const ZibKx_CharA* text, ZibKx_DateTime* value);

/* Text and runtime-library helpers (zibkx_p_string.c).
 * StrnCpy/StrnCat copy at most count characters, never write more than
 * dstSize bytes and always terminate the destination: Good when all of the
 * (count-bounded) source fitted, BadOutOfRange when it was cut,
 * BadInvalidArgument for null pointers, dstSize 0, or (StrnCat) a
 * destination without a terminating zero inside dstSize. */
ZibKx_StatusCode ZibKx_P_String_StrnCpy(ZibKx_CharA* dst, ZibKx_UInt32 dstSize, const ZibKx_CharA* src,
                                        ZibKx_UInt32 count);
ZibKx_StatusCode ZibKx_P_String_StrnCat(ZibKx_CharA* dst, ZibKx_UInt32 dstSize, const ZibKx_CharA* src,
                                        ZibKx_UInt32 count);
ZibKx_UInt32 ZibKx_P_String_StrLen(const ZibKx_CharA* text);
ZibKx_Int32 ZibKx_P_String_StrnCmp(const ZibKx_CharA* a, const ZibKx_CharA* b, ZibKx_UInt32 count);
ZibKx_Int32 ZibKx_P_String_StrniCmp(const ZibKx_CharA* a, const ZibKx_CharA* b, ZibKx_UInt32 count);
/* Negative when the text did not fit; the buffer is terminated whenever
 * size > 0. */
ZibKx_Int32 ZibKx_P_String_VsnPrintf(ZibKx_CharA* buffer, ZibKx_UInt32 size, const ZibKx_CharA* format, va_list args);
void ZibKx_P_QSort(void* elements, ZibKx_UInt32 count, ZibKx_UInt32 size, ZibKx_PfnCompare compare, void* context);
void* ZibKx_P_BSearch(const void* key, const void* elements, ZibKx_UInt32 count, ZibKx_UInt32 size,
                      ZibKx_PfnCompare compare, void* context);
ZibKx_UInt32 ZibKx_P_GetErrno(void);
ZibKx_Int32 ZibKx_P_CharAToInt(const ZibKx_CharA* text);

/* Random source (zibkx_p_random.c). Initialize probes the system source:
 * Good or Bad. Clean: Good, or Bad when the source was not acquired. */
ZibKx_StatusCode ZibKx_P_Random_Initialize(void);
ZibKx_StatusCode ZibKx_P_Random_Clean(void);

/* Trace output (zibkx_p_trace.c). */
void ZibKx_P_Trace(const ZibKx_CharA* line);
void ZibKx_P_Trace_Clear(void);

/* Timers (zibkx_p_timer.c). */
ZibKx_StatusCode ZibKx_P_Timer_InitializeTimers(void);
ZibKx_StatusCode ZibKx_P_Timer_Create(ZibKx_Timer* timer, ZibKx_UInt32 interval, ZibKx_Timer_Callback onTimer,
                                      ZibKx_Timer_Callback onKill, void* data);
ZibKx_StatusCode ZibKx_P_Timer_Delete(ZibKx_Timer* timer);
ZibKx_StatusCode ZibKx_P_Timer_CleanupTimers(void);
/* One pass over the timer table: fires every due timer and answers the
 * milliseconds until the next one is due (at most 200; 0 when no timer is
 * in use). Run by the timer thread. */
ZibKx_UInt32 ZibKx_P_Timer_ProcessTimers(void);

/* Sockets and socket managers (zibkx_p_socket*.c). */
ZibKx_UInt32 ZibKx_P_Socket_InetAddr(const ZibKx_CharA* dotted);
ZibKx_StatusCode ZibKx_P_SocketManager_Create(ZibKx_SocketManager* manager, ZibKx_UInt32 sockets, ZibKx_UInt32 flags);
void ZibKx_SocketManager_Delete(ZibKx_SocketManager* manager);
ZibKx_StatusCode ZibKx_P_SocketManager_CreateServer(ZibKx_SocketManager manager, const ZibKx_CharA* url,
                                                    ZibKx_Socket_EventCallback callback, void* data,
                                                    ZibKx_Socket* socket);
ZibKx_StatusCode ZibKx_P_SocketManager_CreateServerOnHost(ZibKx_SocketManager manager, const ZibKx_CharA* url,
                                                          ZibKx_Socket_EventCallback callback, void* data,
                                                          ZibKx_Socket* socket);
ZibKx_StatusCode ZibKx_P_SocketManager_CreateClient(ZibKx_SocketManager manager, const ZibKx_CharA* url,
                                                    ZibKx_UInt16 localPort, ZibKx_Socket_EventCallback callback,
                                                    void* data, ZibKx_Socket* socket);
ZibKx_StatusCode ZibKx_P_SocketManager_SignalEvent(ZibKx_SocketManager manager, ZibKx_UInt32 event,
                                                   ZibKx_Boolean allManagers);
ZibKx_StatusCode ZibKx_P_SocketManager_ServeLoopOnce(ZibKx_SocketManager manager, ZibKx_UInt32 milliseconds,
                                                     ZibKx_Boolean runOnce);
ZibKx_StatusCode ZibKx_P_Socket_Read(ZibKx_Socket socket, ZibKx_Byte* buffer, ZibKx_UInt32 size, ZibKx_UInt32* read);
ZibKx_Int32 ZibKx_P_Socket_Write(ZibKx_Socket socket, const ZibKx_Byte* data, ZibKx_UInt32 length,
                                 ZibKx_Boolean blocking);
ZibKx_StatusCode ZibKx_P_Socket_Close(ZibKx_Socket socket);
ZibKx_StatusCode ZibKx_P_Socket_SetTimeout(ZibKx_Socket socket, ZibKx_UInt32 seconds);
ZibKx_StatusCode ZibKx_P_Socket_GetPeerInfo(ZibKx_Socket socket, ZibKx_CharA* buffer, ZibKx_UInt32 length);
ZibKx_StatusCode ZibKx_P_Socket_GetLastError(ZibKx_Socket socket);
ZibKx_StatusCode ZibKx_P_Socket_Borrow(ZibKx_Socket socket);
ZibKx_StatusCode ZibKx_P_Socket_ReadBorrowed(ZibKx_Socket socket, ZibKx_Byte* buffer, ZibKx_UInt32 size,
                                             ZibKx_UInt32 wait, ZibKx_UInt32* read);
void ZibKx_P_Socket_Recall(ZibKx_Socket socket);
void ZibKx_P_Socket_GiveBack(ZibKx_Socket socket, ZibKx_Boolean readNow);
ZibKx_StatusCode ZibKx_P_Socket_WatchWritable(ZibKx_Socket socket, ZibKx_Boolean on);
ZibKx_StatusCode ZibKx_P_Socket_Shutdown(ZibKx_Socket socket);
ZibKx_StatusCode ZibKx_P_Socket_WatchReadable(ZibKx_Socket socket, ZibKx_Boolean on);
ZibKx_StatusCode ZibKx_P_Socket_ReadUntilEnd(ZibKx_Socket socket, ZibKx_Byte* buffer, ZibKx_UInt32 size,
                                             ZibKx_UInt32* read);
ZibKx_StatusCode ZibKx_P_Socket_UnreadBytes(ZibKx_Socket socket, ZibKx_UInt32* count);
ZibKx_StatusCode ZibKx_P_Socket_GetUnsent(ZibKx_Socket socket, ZibKx_UInt32* unsent);
ZibKx_StatusCode ZibKx_P_Socket_ResetOnClose(ZibKx_Socket socket);
ZibKx_StatusCode ZibKx_P_Socket_GetPeerWindow(ZibKx_Socket socket, ZibKx_UInt32* room, ZibKx_UInt64* edge,
                                              ZibKx_UInt32* inFlight);
ZibKx_StatusCode ZibKx_P_Socket_InitializeNetwork(void);
ZibKx_StatusCode ZibKx_P_Socket_CleanupNetwork(void);

/* OpenSSL, crypto and PKI providers (zibkx_p_crypto*.c, zibkx_p_pki*.c). */
ZibKx_StatusCode ZibKx_P_OpenSSL_Initialize(void);
ZibKx_StatusCode ZibKx_P_OpenSSL_Cleanup(void);
ZibKx_StatusCode ZibKx_P_CryptoFactory_CreateCryptoProvider(const ZibKx_CharA* securityPolicyUri,
                                                            struct _ZibKx_CryptoProvider* provider);
ZibKx_StatusCode ZibKx_P_CryptoFactory_DeleteCryptoProvider(struct _ZibKx_CryptoProvider* provider);
ZibKx_StatusCode ZibKx_P_PKIFactory_CreatePKIProvider(struct _ZibKx_PKIConfig* config,
                                                      struct _ZibKx_PKIProvider* provider);
ZibKx_StatusCode ZibKx_P_PKIFactory_DeletePKIProvider(struct _ZibKx_PKIProvider* provider);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_P_INTERNAL_H */
