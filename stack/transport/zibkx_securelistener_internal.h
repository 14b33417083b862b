/*
 * zibkx_securelistener_internal.h - the secure listener's state, shared by
 * its two source files (requests and responses; OpenSecureChannel and
 * CloseSecureChannel). Private to the stack.
 */
#ifndef ZIBKX_SECURELISTENER_INTERNAL_H
#define ZIBKX_SECURELISTENER_INTERNAL_H

#include "zibkx_encoder.h"
#include "zibkx_list.h"
#include "zibkx_platformcalls.h"
#include "zibkx_proxystub.h"
#include "zibkx_securelistener.h"
#include "zibkx_securestream.h"
#include "zibkx_threadpool.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZIBKX_SECURELISTENER_STATE_OPEN    0u
#define ZIBKX_SECURELISTENER_STATE_CLOSED  1u
#define ZIBKX_SECURELISTENER_STATE_OPENING 2u

/*
 * The record comes first, so the ZibKx_Listener* is the object.
 * Invariants: Sanity is ZIBKX_SECURELISTENER_SIGNATURE while the object
 * lives; Mutex guards State (which the request path also reads without
 * it, so State is only ever loaded and stored atomically), the request
 * callback and NextChannelId;
 * HeldResponses (HeldResponse*) is read and changed only while the mutex of
 * the entry's channel is held.
 */
typedef struct _ZibKx_SecureListener {
    ZibKx_Listener Record;
    ZibKx_UInt32 Sanity;
    ZibKx_Mutex Mutex;
    ZibKx_Listener* Transport;
    ZibKx_Listener_PfnNotify RequestCallback;
    void* RequestCallbackData;
    ZibKx_SecureListener_PfnSecureChannelCallback ChannelCallback;
    void* ChannelCallbackData;
    _Atomic(ZibKx_UInt32) State;
    ZibKx_SecureListener_ChannelManager* ChannelManager;
    ZibKx_SecureListener_PolicyManager* PolicyManager;
    ZibKx_PKIProvider Pki;
    ZibKx_Boolean PkiCreated;
    ZibKx_Decoder* Decoder;
    ZibKx_Encoder* Encoder;
    ZibKx_MessageContext MessageContext;
    ZibKx_ByteString* ServerCertificate;
    ZibKx_Key* ServerPrivateKey;
    ZibKx_UInt32 NextChannelId;
    ZibKx_UInt32 MaxMessageSize;
    ZibKx_ThreadPool* Pool;
    ZibKx_List* HeldResponses;
    ZibKx_SecureStream_Budget* PendingInput; /* what unfinished messages may hold together */
} ZibKx_SecureListener;

ZibKx_SecureListener* ZibKx_SecureListener_FromRecord(ZibKx_Listener* record);

/* Closes and deletes a stream; null and *null do nothing. */
void ZibKx_SecureListener_DropStream(ZibKx_Stream** stream);

void ZibKx_SecureListener_RaiseChannelEvent(ZibKx_SecureListener* listener, ZibKx_UInt32 id,
                                            ZibKx_SecureChannelEvent event, ZibKx_StatusCode status,
                                            const ZibKx_ByteString* certificate, const ZibKx_String* uri,
                                            ZibKx_UInt16 modes);

ZibKx_StatusCode ZibKx_SecureListener_GetOwnChannel(ZibKx_SecureListener* listener, ZibKx_UInt32 channelId,
                                                    ZibKx_Handle connection, ZibKx_SecureChannel** channel);
ZibKx_StatusCode ZibKx_SecureListener_AppendSymmetricChunk(ZibKx_SecureListener* listener, ZibKx_SecureChannel* channel,
                                                           ZibKx_UInt32 tokenId, ZibKx_Stream* transport,
                                                           ZibKx_Stream** message);

/* Keeps a message that waits for its next chunk as the channel's pending
 * message, within the bound of what all unfinished messages may hold. On
 * failure (BadTcpServerTooBusy) the message is dropped. */
ZibKx_StatusCode ZibKx_SecureListener_KeepPending(ZibKx_SecureListener* listener, ZibKx_SecureChannel* channel,
                                                  ZibKx_Stream** message);

/* OpenSecureChannel and CloseSecureChannel (zibkx_securelistener_opn.c). */
ZibKx_StatusCode ZibKx_SecureListener_ProcessOpenSecureChannelRequest(ZibKx_SecureListener* listener,
                                                                      ZibKx_Handle connection, ZibKx_Stream** transport,
                                                                      ZibKx_Boolean final);
ZibKx_StatusCode ZibKx_SecureListener_ProcessCloseSecureChannelRequest(ZibKx_SecureListener* listener,
                                                                       ZibKx_Handle connection,
                                                                       ZibKx_Stream** transport, ZibKx_Boolean final);

/* Sends the OpenSecureChannel response held back for the channel, if any
 * (called after each response of the channel that ended well). */
ZibKx_StatusCode ZibKx_SecureListener_SendHeldResponse(ZibKx_SecureListener* listener, ZibKx_SecureChannel* channel);
/* Frees the held-back response of one channel, or of every channel. */
void ZibKx_SecureListener_DropHeldResponse(ZibKx_SecureListener* listener, ZibKx_SecureChannel* channel);
void ZibKx_SecureListener_DropHeldResponses(ZibKx_SecureListener* listener);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_SECURELISTENER_INTERNAL_H */
