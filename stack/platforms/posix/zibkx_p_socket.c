/* Placeholder until the socket manager lands. */
#include "zibkx_p_internal.h"

ZibKx_UInt32 ZibKx_P_Socket_InetAddr(const ZibKx_CharA* dotted) { (void)dotted; return 0; }
ZibKx_StatusCode ZibKx_P_SocketManager_Create(ZibKx_SocketManager* m, ZibKx_UInt32 s, ZibKx_UInt32 f) { (void)m; (void)s; (void)f; return ZibKx_BadNotImplemented; }
void ZibKx_SocketManager_Delete(ZibKx_SocketManager* m) { (void)m; }
ZibKx_StatusCode ZibKx_P_SocketManager_CreateServer(ZibKx_SocketManager m, const ZibKx_CharA* u, ZibKx_Socket_EventCallback c, void* d, ZibKx_Socket* s) { (void)m; (void)u; (void)c; (void)d; (void)s; return ZibKx_BadNotImplemented; }
ZibKx_StatusCode ZibKx_P_SocketManager_CreateClient(ZibKx_SocketManager m, const ZibKx_CharA* u, ZibKx_UInt16 p, ZibKx_Socket_EventCallback c, void* d, ZibKx_Socket* s) { (void)m; (void)u; (void)p; (void)c; (void)d; (void)s; return ZibKx_BadNotImplemented; }
ZibKx_StatusCode ZibKx_P_SocketManager_SignalEvent(ZibKx_SocketManager m, ZibKx_UInt32 e, ZibKx_Boolean a) { (void)m; (void)e; (void)a; return ZibKx_BadNotImplemented; }
ZibKx_StatusCode ZibKx_P_SocketManager_ServeLoopOnce(ZibKx_SocketManager m, ZibKx_UInt32 t, ZibKx_Boolean r) { (void)m; (void)t; (void)r; return ZibKx_BadNotImplemented; }
ZibKx_StatusCode ZibKx_P_Socket_Read(ZibKx_Socket s, ZibKx_Byte* b, ZibKx_UInt32 n, ZibKx_UInt32* r) { (void)s; (void)b; (void)n; (void)r; return ZibKx_BadNotImplemented; }
ZibKx_Int32 ZibKx_P_Socket_Write(ZibKx_Socket s, const ZibKx_Byte* d, ZibKx_UInt32 n, ZibKx_Boolean b) { (void)s; (void)d; (void)n; (void)b; return -1; }
ZibKx_StatusCode ZibKx_P_Socket_Close(ZibKx_Socket s) { (void)s; return ZibKx_BadNotImplemented; }
ZibKx_StatusCode ZibKx_P_Socket_GetPeerInfo(ZibKx_Socket s, ZibKx_CharA* b, ZibKx_UInt32 n) { (void)s; (void)b; (void)n; return ZibKx_BadNotImplemented; }
ZibKx_StatusCode ZibKx_P_Socket_GetLastError(ZibKx_Socket s) { (void)s; return ZibKx_BadNotImplemented; }
ZibKx_StatusCode ZibKx_P_Socket_InitializeNetwork(void) { return ZibKx_Good; }
ZibKx_StatusCode ZibKx_P_Socket_CleanupNetwork(void) { return ZibKx_Good; }
