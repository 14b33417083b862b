/*
 * zibkx_p_internal.h - the platform layer's own operations, as the call
 * table holds them. Private to stack/platforms/posix.
 */
#ifndef ZIBKX_P_INTERNAL_H
#define ZIBKX_P_INTERNAL_H

#include "zibkx_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Timers (zibkx_p_timer.c). */
ZibKx_StatusCode ZibKx_P_Timer_InitializeTimers(void);
ZibKx_StatusCode ZibKx_P_Timer_Create(ZibKx_Timer* timer, ZibKx_UInt32 interval, ZibKx_Timer_Callback onTimer,
                                      ZibKx_Timer_Callback onKill, void* data);
ZibKx_StatusCode ZibKx_P_Timer_Delete(ZibKx_Timer* timer);
ZibKx_StatusCode ZibKx_P_Timer_CleanupTimers(void);

/* Sockets and socket managers (zibkx_p_socket*.c). */
ZibKx_UInt32 ZibKx_P_Socket_InetAddr(const ZibKx_CharA* dotted);
ZibKx_StatusCode ZibKx_P_SocketManager_Create(ZibKx_SocketManager* manager, ZibKx_UInt32 sockets, ZibKx_UInt32 flags);
void ZibKx_SocketManager_Delete(ZibKx_SocketManager* manager);
ZibKx_StatusCode ZibKx_P_SocketManager_CreateServer(ZibKx_SocketManager manager, const ZibKx_CharA* url,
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
ZibKx_StatusCode ZibKx_P_Socket_GetPeerInfo(ZibKx_Socket socket, ZibKx_CharA* buffer, ZibKx_UInt32 length);
ZibKx_StatusCode ZibKx_P_Socket_GetLastError(ZibKx_Socket socket);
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
