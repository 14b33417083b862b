/*
 * The server side of OpenSecureChannel and CloseSecureChannel.
 *
 * An OpenSecureChannel response goes out at once, or is held back while
 * responses of the channel are being written and sent after the first of
 * them has ended. Its secure output stream is made only when it is sent, so
 * that a held response never keeps the connection's send lock.
 */
#include <string.h>

#include "zibkx_securelistener_internal.h"
#include "zibkx_tcplistener.h"
#include "zibkx_trace.h"
#include "zibkx_utilities.h"

/* Compared with the decoded request's RequestType in CheckRequest: a request on channel id 0 must
   carry this value. */
#define REQUEST_TYPE_ISSUE 0
/* A request that names an existing channel in its header must carry this value, or it fails with
   BadRequestTypeInvalid. */
#define REQUEST_TYPE_RENEW 1

/* A response waiting for the channel's active streams. */
typedef struct {
    /* The channel the response belongs to; TakeHeld finds the entry by comparing this pointer, so
       each channel has at most the entry it last added ahead of the others. */
    ZibKx_SecureChannel* Channel;
    ZibKx_Handle Connection; /* a reference of its own */
    /* The request id that SendOpenResponse passes to the secure output stream, so the client can
       match the response to its request. */
    ZibKx_UInt32 RequestId;
    /* Owned by the entry until FreeHeld deletes it, after the response is sent or dropped. */
    ZibKx_OpenSecureChannelResponse* Response;
} HeldResponse;

/* Turns a security mode into the one-bit mask that the policy manager and the channel events use,
   e.g. ZIBKX_SECURITYMODE_SIGN gives ZIBKX_SECURITY_MODE_MASK_SIGN; any other value gives 0, a
   mask with no mode in it. */
static ZibKx_UInt16 ModeMask(ZibKx_UInt32 mode)
{
    switch (mode) {
    case ZIBKX_SECURITYMODE_NONE: return ZIBKX_SECURITY_MODE_MASK_NONE;
    case ZIBKX_SECURITYMODE_SIGN: return ZIBKX_SECURITY_MODE_MASK_SIGN;
    case ZIBKX_SECURITYMODE_SIGNANDENCRYPT: return ZIBKX_SECURITY_MODE_MASK_SIGNANDENCRYPT;
    default: return 0;
    }
}

/* Creates a crypto provider for the policy URI on the heap. The caller owns it and frees it with
   ZibKx_SecureChannel_DeleteProvider; status is set on every path, and NULL comes back with it on
   failure. */
static ZibKx_CryptoProvider* NewProvider(const ZibKx_String* uri, ZibKx_StatusCode* status)
{
    ZibKx_CryptoProvider* provider = (ZibKx_CryptoProvider*)ZibKx_Memory_Alloc(sizeof(ZibKx_CryptoProvider));
    if (provider == NULL) {
        *status = ZibKx_BadOutOfMemory;
        return NULL;
    }
    /* The struct is zeroed before the factory runs, so a delete after a part-way failure sees only
       members the factory filled. */
    memset(provider, 0, sizeof(*provider));
    *status = ZibKx_CryptoProvider_Create(ZibKx_String_GetRawString(uri), provider);
    if (ZibKx_IsBad(*status)) {
        /* A factory that fails part-way may have filled members already:
         * the whole provider goes, not only its struct. */
        (void)ZibKx_CryptoProvider_Delete(provider);
        ZibKx_Memory_Free(provider);
        return NULL;
    }
    return provider;
}

/* A PKI that cannot validate (BadNotSupported) does not let a certificate
 * pass: the certificate counts as untrusted. */
static ZibKx_StatusCode ValidateCertificate(ZibKx_SecureListener* listener, const ZibKx_ByteString* certificate)
{
    /* The store handle the PKI opens and that is closed again after validation. */
    void* store = NULL;
    ZibKx_Int32 code = 0;
    ZibKx_StatusCode status;

    /* A PKI without these callbacks cannot validate, so the certificate is refused as untrusted
       rather than accepted unchecked. */
    if (listener->Pki.OpenCertificateStore == NULL || listener->Pki.ValidateCertificate == NULL) {
        return ZibKx_BadCertificateUntrusted;
    }
    status = listener->Pki.OpenCertificateStore(&listener->Pki, &store);
    /* Only the code part is compared, so BadNotSupported with any flags or subcode is treated the
       same way. */
    if (ZibKx_GetCode(status) == ZibKx_BadNotSupported) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING, "ZibKx_SecureListener_ValidateCertificate: not supported\n");
        return ZibKx_BadCertificateUntrusted;
    }
    if (ZibKx_IsBad(status)) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING,
                    "ZibKx_SecureListener_ValidateCertificate: Could not open certificate store!\n");
        /* A bare ZibKx_Bad is swapped for a fixed, more specific code; any other failure of the
           store passes through unchanged. */
        return status == ZibKx_Bad ? 0x81080000u : status;
    }
    /* The code out-value is not looked at here; only the returned status decides the result. */
    status = listener->Pki.ValidateCertificate(&listener->Pki, certificate, store, &code);
    if (ZibKx_IsGood(status)) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_SecureListener_ValidateCertificate: success\n");
    } else if (ZibKx_GetCode(status) == ZibKx_BadNotSupported) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING, "ZibKx_SecureListener_ValidateCertificate: not supported\n");
        /* Same rule as for the store: a validation the PKI does not support counts as untrusted,
           never as passed. */
        status = ZibKx_BadCertificateUntrusted;
    } else {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING,
                    "ZibKx_SecureListener_ValidateCertificate: Validation failed with 0x%08X\n", status);
    }
    (void)listener->Pki.CloseCertificateStore(&listener->Pki, &store);
    /* The store was closed on every path that opened it; a failed validation status goes back to
       the caller, which reports it to the channel callback. */
    return status;
}

/* The server nonce: one byte of value 1 for a channel without certificates,
 * else the policy's nonce length of random bytes. */
static ZibKx_StatusCode MakeServerNonce(ZibKx_CryptoProvider* provider, ZibKx_Boolean withCertificates,
                                        ZibKx_ByteString* nonce)
{
    ZibKx_Key key;
    ZibKx_StatusCode status;

    /* The nonce starts empty, so on any early failure the caller clears nothing that was not
       allocated here. */
    ZibKx_ByteString_Initialize(nonce);
    if (!withCertificates || provider->GenerateKey == NULL) {
        /* No certificates or no key generator: the nonce is the single byte 1, e.g. Length 1,
           Data[0] == 1, whatever the policy. */
        nonce->Data = (ZibKx_Byte*)ZibKx_Memory_Alloc(1);
        if (nonce->Data == NULL) {
            return ZibKx_BadOutOfMemory;
        }
        nonce->Data[0] = 1;
        nonce->Length = 1;
        return ZibKx_Good;
    }
    ZibKx_Key_Initialize(&key);
    /* First call with no buffer: the provider only reports the nonce length for the policy in
       key.Key.Length. */
    status = provider->GenerateKey(provider, -1, &key);
    if (ZibKx_GetCode(status) == ZibKx_BadNotSupported) {
        return ZibKx_Good;
    }
    /* A good call that reports a length of zero or less is treated as an internal error, since no
       buffer could be sized from it. */
    if (ZibKx_IsBad(status) || key.Key.Length <= 0) {
        return ZibKx_IsBad(status) ? status : ZibKx_BadInternalError;
    }
    /* The buffer is sized to the reported length, e.g. 32 bytes when the first call reported 32. */
    key.Key.Data = (ZibKx_Byte*)ZibKx_Memory_Alloc((ZibKx_UInt32)key.Key.Length);
    if (key.Key.Data == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    /* Second call: the provider fills the buffer it was given. */
    status = provider->GenerateKey(provider, -1, &key);
    if (ZibKx_IsBad(status)) {
        (void)ZibKx_Key_Clear(&key);
        return status;
    }
    *nonce = key.Key; /* taken over */
    return ZibKx_Good;
}

/* Computes the thumbprint of a certificate with the same two-call pattern as the nonce: ask for
   the length, allocate, then fill. */
static ZibKx_StatusCode Thumbprint(ZibKx_CryptoProvider* provider, const ZibKx_ByteString* certificate,
                                   ZibKx_ByteString* thumbprint)
{
    ZibKx_StatusCode status;

    ZibKx_ByteString_Initialize(thumbprint);
    /* A missing certificate (channel without security) gives an empty thumbprint and Good. */
    if (certificate->Length <= 0) {
        return ZibKx_Good;
    }
    status = provider->GetCertificateThumbprint(provider, certificate, thumbprint);
    if (ZibKx_IsBad(status) || thumbprint->Length <= 0) {
        /* The thumbprint is reset, not cleared, since no buffer of ours was set yet. */
        ZibKx_ByteString_Initialize(thumbprint);
        return ZibKx_IsBad(status) ? status : ZibKx_BadInternalError;
    }
    thumbprint->Data = (ZibKx_Byte*)ZibKx_Memory_Alloc((ZibKx_UInt32)thumbprint->Length);
    if (thumbprint->Data == NULL) {
        ZibKx_ByteString_Initialize(thumbprint);
        return ZibKx_BadOutOfMemory;
    }
    /* With the buffer sized by the first call, the provider now writes the thumbprint bytes. */
    status = provider->GetCertificateThumbprint(provider, certificate, thumbprint);
    if (ZibKx_IsBad(status)) {
        /* On failure the allocated buffer is freed, so the caller never owns a partly filled
           thumbprint. */
        ZibKx_ByteString_Clear(thumbprint);
    }
    return status;
}

/* Encodes and sends an OpenSecureChannel response on the channel's
 * connection and activates the channel's current token. Takes no lock of
 * this layer while the transport's send lock is held. */
static ZibKx_StatusCode SendOpenResponse(ZibKx_SecureListener* listener, ZibKx_SecureChannel* channel,
                                         ZibKx_Handle connection, ZibKx_UInt32 requestId,
                                         ZibKx_OpenSecureChannelResponse* response)
{
    /* A private copy of the policy URI, so the stream is built from values that cannot change
       under it. */
    ZibKx_String uri;
    ZibKx_ByteString clientCertificate;
    ZibKx_ByteString thumbprint;
    ZibKx_UInt32 mode;
    ZibKx_CryptoProvider* provider = NULL;
    ZibKx_Stream* transport = NULL;
    ZibKx_Stream* stream = NULL;
    ZibKx_Encoder* encoder = NULL;
    ZibKx_StatusCode status;

    uri.Flags = 0;
    ZibKx_String_Initialize(&uri);
    ZibKx_ByteString_Initialize(&thumbprint);
    /* What the stream needs is copied under the channel's mutex: a renewal
     * on the listener's thread may replace it meanwhile. */
    P_CALLS->MutexLock(channel->Mutex);
    /* Mode, URI and certificate are read together under one lock so they describe the same token
       state. */
    mode = channel->SecurityMode;
    status = ZibKx_String_StrnCpy(&uri, &channel->SecurityPolicyUri, 0xFFFFFFFFu);
    if (ZibKx_IsGood(status)) {
        /* The client certificate is copied, not referenced; it is cleared at the end of this
           function. */
        status = ZibKx_ByteString_Copy(&channel->Certificate1, &clientCertificate);
    } else {
        /* Keeps clientCertificate well-defined for the clear at the end when the URI copy failed. */
        ZibKx_ByteString_Initialize(&clientCertificate);
    }
    P_CALLS->MutexUnlock(channel->Mutex);
    if (ZibKx_IsGood(status)) {
        /* A fresh provider is made for this send rather than sharing the channel's, and it is
           deleted before returning. */
        provider = NewProvider(&uri, &status);
    }
    if (ZibKx_IsGood(status)) {
        status = Thumbprint(provider, &clientCertificate, &thumbprint);
    }
    if (ZibKx_IsGood(status)) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                    "ZibKx_SecureListener_SendOpenSecureChannelResponse: Sending response for channel %u!\n",
                    channel->SecureChannelId);
        /* Takes the transport's send lock for the connection; from here until End or Abort no lock
           of this layer may be taken. */
        status = ZibKx_Listener_BeginSendResponse(listener->Transport, connection, NULL, &transport);
    }
    if (ZibKx_IsGood(status)) {
        /* The asymmetric output stream uses only two modes: None stays None, while Sign and
           SignAndEncrypt both become SignAndEncrypt, since the OpenSecureChannel message itself is
           always signed and encrypted once certificates are in use. */
        status = ZibKx_SecureStream_CreateOpenSecureChannelOutput(
            transport, channel, requestId, &uri,
            mode == ZIBKX_SECURITYMODE_NONE ? ZIBKX_SECURITYMODE_NONE : ZIBKX_SECURITYMODE_SIGNANDENCRYPT, provider,
            listener->ServerCertificate, listener->ServerPrivateKey, &clientCertificate, &thumbprint, &stream);
    }
    if (ZibKx_IsGood(status)) {
        status = listener->Encoder->Open(listener->Encoder, stream, &listener->MessageContext, &encoder);
    }
    if (ZibKx_IsGood(status)) {
        /* Writes the response body into the secure stream; the encoder is closed even when the
           write fails. */
        status = encoder->WriteMessage(encoder, response, &ZibKx_OpenSecureChannelResponse_EncodeableType);
        ZibKx_Encoder_Close(encoder, &encoder);
    }
    if (ZibKx_IsGood(status)) {
        /* Closing the stream flushes the last chunk through the transport; the send ends well only
           if this succeeds. */
        status = ZibKx_Stream_Close(stream);
    }
    /* transport is non-NULL only if BeginSendResponse succeeded, so each started send ends in
       exactly one End or Abort call, which gives back the send lock. */
    if (transport != NULL) {
        if (ZibKx_IsGood(status)) {
            status = ZibKx_Listener_EndSendResponse(listener->Transport, ZibKx_Good, &transport);
        } else {
            (void)ZibKx_Listener_AbortSendResponse(listener->Transport, status, NULL, &transport);
        }
    }
    /* The secure stream is deleted only after the transport send has ended or been aborted. */
    ZibKx_Stream_Delete(&stream);
    /* The new token becomes active only once its response went out well; on failure the channel
       keeps sending with its old token. */
    if (ZibKx_IsGood(status)) {
        /* From now on the channel sends with the new token. */
        (void)ZibKx_TcpSecureChannel_ActivateCurrentToken(channel);
    }
    if (provider != NULL) {
        ZibKx_SecureChannel_DeleteProvider(&provider);
    }
    ZibKx_ByteString_Clear(&thumbprint);
    ZibKx_ByteString_Clear(&clientCertificate);
    ZibKx_String_Clear(&uri);
    return status;
}

/* Takes the channel's held response out of the list (the caller holds the
 * channel's mutex). */
static HeldResponse* TakeHeld(ZibKx_SecureListener* listener, ZibKx_SecureChannel* channel)
{
    /* Stays NULL if the list ends with no entry for the channel, which the callers take as
       'nothing held'. */
    HeldResponse* held;
    /* The list's own lock guards its structure; the channel's mutex, held by the caller, keeps
       another thread from adding or taking this channel's entry at the same time. */
    ZibKx_List_Enter(listener->HeldResponses);
    ZibKx_List_ResetToFirst(listener->HeldResponses);
    for (held = (HeldResponse*)ZibKx_List_GetCurrentElement(listener->HeldResponses); held != NULL;
         held = (HeldResponse*)ZibKx_List_GetNextElement(listener->HeldResponses)) {
        if (held->Channel == channel) {
            /* The entry leaves the list but is not freed; the caller now owns it. */
            ZibKx_List_DeleteCurrentElement(listener->HeldResponses);
            break;
        }
    }
    ZibKx_List_Leave(listener->HeldResponses);
    return held;
}

/* Frees an entry and everything it owns: the response, the connection reference taken in Answer,
   and the entry itself. */
static void FreeHeld(HeldResponse* held)
{
    void* response = held->Response;
    ZibKx_EncodeableObject_Delete(&ZibKx_OpenSecureChannelResponse_EncodeableType, &response);
    ZibKx_TcpListener_Connection_Release(held->Connection);
    ZibKx_Memory_Free(held);
}

/* Called after a response of the channel has ended; sends the OpenSecureChannel response that
   Answer held back for it, if there is one. */
ZibKx_StatusCode ZibKx_SecureListener_SendHeldResponse(ZibKx_SecureListener* listener, ZibKx_SecureChannel* channel)
{
    HeldResponse* held;
    ZibKx_StatusCode status;

    P_CALLS->MutexLock(channel->Mutex);
    /* The entry is taken under the channel's mutex, which is released before sending because
       SendOpenResponse locks that mutex itself and must not hold it while it has the transport's
       send lock. */
    held = TakeHeld(listener, channel);
    P_CALLS->MutexUnlock(channel->Mutex);
    if (held == NULL) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                    "ZibKx_SecureListener_SendDelayedOpenSecureChannelResponse: No response to send!\n");
        /* No held response is not an error; the caller calls this after every response that ended
           well. */
        return ZibKx_Good;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO,
                "ZibKx_SecureListener_SendDelayedOpenSecureChannelResponse: Sending response!\n");
    /* The entry's own connection reference keeps the connection valid for this send, even if it
       started closing meanwhile. */
    status = SendOpenResponse(listener, channel, held->Connection, held->RequestId, held->Response);
    if (ZibKx_IsBad(status)) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR,
                    "ZibKx_SecureListener_SendDelayedOpenSecureChannelResponse: Error 0x%08X!\n", status);
    } else {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO, "ZibKx_SecureListener_SendDelayedOpenSecureChannelResponse: Done!\n");
    }
    /* The entry is freed whatever the send result, so a failed send is not tried again. */
    FreeHeld(held);
    return status;
}

void ZibKx_SecureListener_DropHeldResponse(ZibKx_SecureListener* listener, ZibKx_SecureChannel* channel)
{
    HeldResponse* held;
    /* The list may not exist, e.g. during cleanup of a listener that was only partly set up. */
    if (listener->HeldResponses == NULL) {
        return;
    }
    /* Same locking as SendHeldResponse: the channel's mutex covers the take, so the entry is freed
       only once. */
    P_CALLS->MutexLock(channel->Mutex);
    held = TakeHeld(listener, channel);
    P_CALLS->MutexUnlock(channel->Mutex);
    if (held != NULL) {
        FreeHeld(held);
    }
}

/* Frees every held response of the listener, whatever its channel. */
void ZibKx_SecureListener_DropHeldResponses(ZibKx_SecureListener* listener)
{
    HeldResponse* held;
    if (listener->HeldResponses == NULL) {
        return;
    }
    ZibKx_List_Enter(listener->HeldResponses);
    /* Empties the list front to back under the list lock; an empty list stops the loop at once. */
    while ((held = (HeldResponse*)ZibKx_List_RemoveFirstElement(listener->HeldResponses)) != NULL) {
        FreeHeld(held);
    }
    ZibKx_List_Leave(listener->HeldResponses);
}

/* Decodes a whole message from a secure input stream and checks it is of the expected type. On
   success *message is a new object the caller deletes with that type. */
static ZibKx_StatusCode DecodeMessage(ZibKx_SecureListener* listener, ZibKx_Stream* stream,
                                      ZibKx_EncodeableType* expected, void** message)
{
    ZibKx_Decoder* decoder = NULL;
    ZibKx_EncodeableType* type = expected;
    ZibKx_StatusCode status;

    *message = NULL;
    /* The stream is rewound so the decoder reads the body from its start, after the chunks were
       appended. */
    status = ZibKx_SecureStream_Rewind(stream);
    if (ZibKx_IsGood(status)) {
        status = listener->Decoder->Open(listener->Decoder, stream, &listener->MessageContext, &decoder);
    }
    if (ZibKx_IsGood(status)) {
        /* type goes in as the expected type and comes back as the type actually decoded. */
        status = decoder->ReadMessage(decoder, &type, message);
        ZibKx_Encoder_Close(decoder, &decoder);
    }
    /* A well-formed message of another type, e.g. a CloseSecureChannelRequest where an Open was
       expected, is deleted and reported as BadDecodingError. */
    if (ZibKx_IsGood(status) && type != expected) {
        ZibKx_EncodeableObject_Delete(type, message);
        status = ZibKx_BadDecodingError;
    }
    return status;
}

/* What one OpenSecureChannel request carries from step to step. Channel is a
 * reference of the channel manager's, whose mutex is held while Locked is
 * true. Provider, the keysets and Request are owned here until the channel
 * or the response takes them; OpenRequest_End frees what is left. */
typedef struct {
    /* The secure channel id from the asymmetric header: 0 asks for a new channel, any other value
       names one to renew. */
    ZibKx_UInt32 HeaderChannelId;
    ZibKx_String Uri; /* once the policy is checked: the configured spelling */
    /* The client certificate from the header; its thumbprint member is the thumbprint of the
       server certificate that the client named. */
    ZibKx_ByteString SenderCertificate;
    ZibKx_ByteString Thumbprint;
    ZibKx_ByteString ServerNonce;
    /* True when the header carried a client certificate; ReadOpenHeader also requires the
       thumbprint in that case. */
    ZibKx_Boolean WithCertificates;
    ZibKx_Boolean Renew;
    ZibKx_UInt16 Mask; /* the mode mask the channel events report */
    /* Taken by TakeChannel; OpenRequest_End gives the reference back, and it is also the mutex
       Locked refers to. */
    ZibKx_SecureChannel* Channel;
    ZibKx_Boolean Locked;
    ZibKx_CryptoProvider* Provider;
    /* The decrypted input stream the request is decoded from. */
    ZibKx_Stream* Message;
    ZibKx_UInt32 RequestId;
    ZibKx_OpenSecureChannelRequest* Request;
    /* The derived keysets, owned here until IssueOrRenew hands them to the channel and clears
       these members. */
    ZibKx_SecurityKeyset* Receiving;
    ZibKx_SecurityKeyset* Sending;
    /* The token generated or renewed; Answer copies it into the response. */
    ZibKx_ChannelSecurityToken Token;
} OpenRequest;

/* Zeroing makes every pointer NULL and Locked false, so OpenRequest_End can run after any step,
   even the first, and free only what was set. */
static void OpenRequest_Begin(OpenRequest* r)
{
    memset(r, 0, sizeof(*r));
    ZibKx_String_Initialize(&r->Uri);
    ZibKx_ByteString_Initialize(&r->SenderCertificate);
    ZibKx_ByteString_Initialize(&r->Thumbprint);
    ZibKx_ByteString_Initialize(&r->ServerNonce);
}

/* Safe to call more than once: the flag makes sure the mutex is unlocked once per lock. */
static void OpenRequest_Unlock(OpenRequest* r)
{
    if (r->Locked) {
        P_CALLS->MutexUnlock(r->Channel->Mutex);
        r->Locked = ZibKx_False;
    }
}

static void OpenRequest_End(ZibKx_SecureListener* listener, OpenRequest* r)
{
    /* The request object is taken before cleanup; if decoding never ran it is NULL. */
    void* object = r->Request;

    /* The mutex is unlocked before the channel reference is released, since the channel must not
       be released while its lock is held. */
    OpenRequest_Unlock(r);
    if (r->Channel != NULL) {
        ZibKx_SecureListener_ChannelManager_ReleaseChannel(listener->ChannelManager, &r->Channel);
    }
    ZibKx_SecureListener_DropStream(&r->Message);
    ZibKx_SecureChannel_DeleteKeyset(&r->Receiving);
    ZibKx_SecureChannel_DeleteKeyset(&r->Sending);
    if (r->Provider != NULL) {
        ZibKx_SecureChannel_DeleteProvider(&r->Provider);
    }
    ZibKx_EncodeableObject_Delete(&ZibKx_OpenSecureChannelRequest_EncodeableType, &object);
    ZibKx_ByteString_Clear(&r->ServerNonce);
    ZibKx_ByteString_Clear(&r->SenderCertificate);
    ZibKx_ByteString_Clear(&r->Thumbprint);
    ZibKx_String_Clear(&r->Uri);
}

/* Parse, first half: the asymmetric header of the chunk. */
static ZibKx_StatusCode ReadOpenHeader(ZibKx_Stream* transport, ZibKx_Boolean final, OpenRequest* r)
{
    ZibKx_StatusCode status = ZibKx_SecureStream_ReadAsymmetricHeader(transport, &r->HeaderChannelId, &r->Uri,
                                                                      &r->SenderCertificate, &r->Thumbprint);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ProcessOpenSecureChannelRequest: SID %u, SURI \"%.100s\"\n",
                r->HeaderChannelId,
                ZibKx_String_GetRawString(&r->Uri) != NULL ? ZibKx_String_GetRawString(&r->Uri) : "");
    /* The certificate's presence decides the security: a certificate means SignAndEncrypt, none
       means no security. */
    r->WithCertificates = r->SenderCertificate.Length > 0;
    /* Certificate and thumbprint come as a pair: e.g. a certificate of 1200 bytes with a
       thumbprint of 0 bytes fails with ZibKx_Bad. */
    if (r->WithCertificates != (r->Thumbprint.Length > 0)) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO,
                    "ProcessOpenSecureChannelRequest: Invalid sender and/or receiver certificates specified!\n");
        return ZibKx_Bad;
    }
    if (!final) {
        /* An OpenSecureChannel request fits one chunk. */
        return ZibKx_BadTcpMessageTooLarge;
    }
    /* A first mask, used only if a certificate check fails before the real mode is known;
       CheckRequest replaces it with the mask of the request's mode. */
    r->Mask = r->WithCertificates ? ZIBKX_SECURITY_MODE_MASK_SIGNANDENCRYPT : ZIBKX_SECURITY_MODE_MASK_NONE;
    return ZibKx_Good;
}

/* The channel: a renew names its own channel, an issue takes the new
 * channel of the connection. Leaves the channel's mutex held on success. */
static ZibKx_StatusCode TakeChannel(ZibKx_SecureListener* listener, ZibKx_Handle connection, OpenRequest* r)
{
    ZibKx_StatusCode status;

    /* Example: header id 0 looks up the channel that the connection made (which must be NEW);
       header id 7 looks up channel 7 (which must be OPEN and owned by this connection). */
    r->Renew = r->HeaderChannelId != 0;
    if (r->Renew) {
        status = ZibKx_SecureListener_ChannelManager_GetChannelBySecureChannelID(listener->ChannelManager,
                                                                                 r->HeaderChannelId, &r->Channel);
        if (ZibKx_IsBad(status)) {
            ZibKx_Trace(
                ZIBKX_TRACE_LEVEL_WARNING,
                "ZibKx_SecureListener_ProcessOpenSecureChannelRequest: No secure channel found for the given id!\n");
            return status;
        }
    } else {
        status = ZibKx_SecureListener_ChannelManager_GetChannelByTransportConnection(listener->ChannelManager,
                                                                                     connection, &r->Channel);
        if (ZibKx_IsBad(status)) {
            return status;
        }
    }
    /* From here on the channel's mutex is held; Locked records this so every later step and
       OpenRequest_End can unlock it. */
    P_CALLS->MutexLock(r->Channel->Mutex);
    r->Locked = ZibKx_True;
    /* One test covers both a renew from the wrong connection and a request that does not fit the
       channel's state, e.g. a second issue on an already open channel. */
    if (r->Channel->TransportConnection != connection ||
        r->Channel->State != (r->Renew ? ZIBKX_SECURECHANNEL_STATE_OPEN : ZIBKX_SECURECHANNEL_STATE_NEW)) {
        /* Another connection's channel, or a channel in the wrong state for
         * the request: refused, and the named channel is left as it is. */
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING, "ZibKx_SecureListener_ProcessOpenSecureChannelRequest: SecureChannel id "
                                               "used by wrong transport connection!\n");
        /* The mutex is unlocked and the channel released here, so the caller gets a failure and
           nothing left to undo from this step. */
        OpenRequest_Unlock(r);
        ZibKx_SecureListener_ChannelManager_ReleaseChannel(listener->ChannelManager, &r->Channel);
        return ZibKx_BadSecureChannelIdInvalid;
    }
    return ZibKx_Good;
}

/* Policy. A URI that matches a configured one (letter case aside) is
 * replaced by the configured spelling: the channel, its renewals and its
 * crypto provider all work with the URI the endpoint was opened with. */
static ZibKx_StatusCode CheckPolicy(ZibKx_SecureListener* listener, OpenRequest* r)
{
    ZibKx_SecureChannel* channel = r->Channel;
    ZibKx_String configured;
    ZibKx_StatusCode status;

    /* Flags is set before Initialize, as the other local strings in this file are. */
    configured.Flags = 0;
    ZibKx_String_Initialize(&configured);
    /* On a match configured gets the configured spelling of the URI and then becomes r->Uri, which
       owns it. */
    if (ZibKx_IsGood(PolicyManager_MatchSecurityPolicy(listener->PolicyManager, &r->Uri, &configured))) {
        ZibKx_String_Clear(&r->Uri);
        r->Uri = configured;
    } else {
        /* The failed match may have left configured set; it is cleared before the fallback check. */
        ZibKx_String_Clear(&configured);
        ZibKx_String none;
        none.Flags = 0;
        ZibKx_String_Initialize(&none);
        (void)ZibKx_String_AttachReadOnly(&none, ZibKx_SecurityPolicy_None);
        /* The only unmatched URI accepted is the None policy, on a first issue of a channel with
           no policy yet; such a channel is discovery-only and r->Uri keeps the spelling the client
           sent. */
        if (!r->Renew && ZibKx_String_StrLen(&channel->SecurityPolicyUri) == 0 &&
            ZibKx_String_IsEqual(&r->Uri, &none, ZibKx_False)) {
            channel->DiscoveryOnly = ZibKx_True;
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO, "ProcessOpenSecureChannelRequest: Discovery Only Channel Created\n");
        } else {
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO,
                        "ProcessOpenSecureChannelRequest: Invalid Policy Configuration requested!\n");
            return ZibKx_BadSecurityPolicyRejected;
        }
    }
    if (r->Renew) {
        /* A renew may not switch policy: the URI must equal the one the channel was opened with. */
        if (!ZibKx_String_IsEqual(&channel->SecurityPolicyUri, &r->Uri, ZibKx_False)) {
            return ZibKx_BadSecurityPolicyRejected;
        }
        /* A renew must come from the same client certificate, byte for byte; any other certificate
           gives BadCertificateInvalid. */
        if (ZibKx_ByteString_Compare(&channel->Certificate1, &r->SenderCertificate) != 0) {
            return ZibKx_BadCertificateInvalid;
        }
        return ZibKx_Good;
    }
    /* An issue records the policy on the channel; a renew left it unchanged above. */
    ZibKx_String_Clear(&channel->SecurityPolicyUri);
    status = ZibKx_String_StrnCpy(&channel->SecurityPolicyUri, &r->Uri, 0xFFFFFFFFu);
    /* A good copy is reported as plain Good, so no good subcode of the copy reaches the caller. */
    return ZibKx_IsBad(status) ? status : ZibKx_Good;
}

/* The policy's crypto provider, and the client's certificate validated
 * against the PKI. A certificate that fails is reported to the channel
 * callback as a failed open. */
static ZibKx_StatusCode CheckCertificate(ZibKx_SecureListener* listener, OpenRequest* r)
{
    ZibKx_StatusCode status;

    /* The provider is made even for a channel without certificates, since the nonce and the input
       stream need it. */
    r->Provider = NewProvider(&r->Uri, &status);
    if (r->Provider == NULL) {
        return status;
    }
    if (!r->WithCertificates) {
        return ZibKx_Good;
    }
    status = ValidateCertificate(listener, &r->SenderCertificate);
    if (ZibKx_IsBad(status)) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO,
                    "ProcessOpenSecureChannelRequest: Client Certificate could not be validated! (0x%08X)\n", status);
        /* The channel's mutex is unlocked before the event goes out, so the channel callback never
           runs under it; OpenRequest_End later sees Locked false and does not unlock again. */
        OpenRequest_Unlock(r);
        /* The event reports the header's channel id, which is 0 for a first issue, and the failed
           status. */
        ZibKx_SecureListener_RaiseChannelEvent(listener, r->HeaderChannelId, ZibKx_SecureChannelEvent_Opened, status,
                                               &r->SenderCertificate, &r->Uri, r->Mask);
        return status;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ProcessOpenSecureChannelRequest: Client Certificate validated! (0x%08X)\n",
                status);
    return ZibKx_Good;
}

/* Parse, second half: the server nonce is drawn, then the chunk is
 * decrypted and verified, its sequence number checked and the request
 * decoded. Takes the transport stream in every case. */
static ZibKx_StatusCode ReadOpenRequest(ZibKx_SecureListener* listener, ZibKx_Stream** transport, OpenRequest* r)
{
    ZibKx_SecureChannel* channel = r->Channel;
    ZibKx_UInt32 sequenceNumber = 0;
    void* object = NULL;
    /* The server nonce is drawn before the chunk is read, so a failure here leaves the transport
       to the caller's drop. */
    ZibKx_StatusCode status = MakeServerNonce(r->Provider, r->WithCertificates, &r->ServerNonce);

    if (ZibKx_IsBad(status)) {
        return status;
    }
    /* The input stream is built for the same security the header chose, with the server's key to
       decrypt and the client's certificate to verify. */
    status = ZibKx_SecureStream_CreateAsymmetricInput(
        r->Provider, r->WithCertificates ? ZIBKX_SECURITYMODE_SIGNANDENCRYPT : ZIBKX_SECURITYMODE_NONE,
        listener->ServerCertificate, listener->ServerPrivateKey, &r->SenderCertificate, &r->Thumbprint, 1, &r->Message);
    if (ZibKx_IsGood(status)) {
        /* The stream state carries the header's channel id, so the chunk is read as part of that
           channel. */
        ZibKx_SecureStream_GetState(r->Message)->SecureChannelId = r->HeaderChannelId;
        /* Decrypts and verifies the chunk into the message stream and reports its sequence number. */
        status = ZibKx_SecureStream_AppendInput(*transport, r->Message, NULL, r->Provider, &sequenceNumber);
    }
    /* The transport stream is dropped whatever the result, so the caller's later drop finds
       nothing left to close. */
    ZibKx_SecureListener_DropStream(transport);
    if (ZibKx_IsGood(status)) {
        if (!r->Renew) {
            /* The issuing request starts the channel's received numbers. */
            channel->HasReceivedSequenceNumber = ZibKx_False;
        }
        /* The sequence number is checked only after the chunk was verified, so an unverified chunk
           never moves the channel's numbering. */
        status = ZibKx_TcpSecureChannel_CheckSequenceNumber(channel, sequenceNumber);
    }
    if (ZibKx_IsGood(status)) {
        /* The request id comes from the secure stream's state, not from the decoded body; the
           response is sent back under it. */
        r->RequestId = ZibKx_SecureStream_GetState(r->Message)->RequestId;
        /* A body that decodes to another type fails here with BadDecodingError. */
        status = DecodeMessage(listener, r->Message, &ZibKx_OpenSecureChannelRequest_EncodeableType, &object);
        r->Request = (ZibKx_OpenSecureChannelRequest*)object;
    }
    return status;
}

/* The request's type and mode against the channel and the policy; an issue
 * sets the channel's mode. */
static ZibKx_StatusCode CheckRequest(ZibKx_SecureListener* listener, OpenRequest* r)
{
    ZibKx_SecureChannel* channel = r->Channel;
    const ZibKx_OpenSecureChannelRequest* request = r->Request;
    ZibKx_StatusCode status = ZibKx_Good;

    /* Sign or SignAndEncrypt asked on a chunk without certificates fails: there would be no keys
       to sign with. */
    if (request->SecurityMode != ZIBKX_SECURITYMODE_NONE && !r->WithCertificates) {
        status = ZibKx_BadSecurityChecksFailed;
    } else if (r->Renew) {
        if (request->RequestType != REQUEST_TYPE_RENEW) {
            status = ZibKx_BadRequestTypeInvalid;
        } else if ((ZibKx_UInt32)request->SecurityMode != channel->SecurityMode) {
            status = ZibKx_BadSecurityPolicyRejected;
        }
    } else {
        if (request->RequestType != REQUEST_TYPE_ISSUE) {
            status = ZibKx_BadRequestTypeInvalid;
        } else if (!channel->DiscoveryOnly) {
            /* A normal channel asks the policy manager whether the mode is configured for the URI;
               an unknown mode reaches it as mask 0. */
            status = ZibKx_SecureListener_PolicyManager_IsValidSecurityMode(
                listener->PolicyManager, &r->Uri, ModeMask((ZibKx_UInt32)request->SecurityMode));
        } else if (request->SecurityMode != ZIBKX_SECURITYMODE_NONE) {
            status = ZibKx_BadSecurityModeRejected;
        }
        if (ZibKx_IsGood(status)) {
            /* Only an issue that passed every check sets the channel's mode; a failed issue leaves
               it unset. */
            channel->SecurityMode = (ZibKx_UInt32)request->SecurityMode;
        }
    }
    if (ZibKx_IsGood(status)) {
        /* From here the event mask reports the mode in use, e.g. ZIBKX_SECURITY_MODE_MASK_SIGN for
           a Sign channel, in place of the guess from ReadOpenHeader. */
        r->Mask = ModeMask(channel->SecurityMode);
    }
    return status;
}

/* Derives the keysets and issues the channel's first token or renews it.
 * On success the keysets and the provider belong to the channel. */
static ZibKx_StatusCode IssueOrRenew(ZibKx_SecureListener* listener, ZibKx_Handle connection, OpenRequest* r)
{
    ZibKx_SecureChannel* channel = r->Channel;
    const ZibKx_OpenSecureChannelRequest* request = r->Request;
    ZibKx_ChannelSecurityToken* token = &r->Token;
    ZibKx_ChannelSecurityToken current;
    ZibKx_StatusCode status;

    /* On the client the first keyset sends, so here it receives. */
    status = ZibKx_SecureChannel_DeriveKeysets(channel->SecurityMode, r->Provider, &request->ClientNonce,
                                               &r->ServerNonce, &r->Receiving, &r->Sending);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    if (!r->Renew) {
        ZibKx_UInt32 id;
        /* Channel ids come from the listener's counter under the listener's mutex, so two issues
           on different channels each get their own id. */
        P_CALLS->MutexLock(listener->Mutex);
        /* The id is taken before the increment: with NextChannelId 5, this channel gets 5 and the
           next issue gets 6. */
        id = listener->NextChannelId++;
        P_CALLS->MutexUnlock(listener->Mutex);
        ZibKx_SecureListener_ChannelManager_SetChannelId(listener->ChannelManager, channel, id);
        /* The requested lifetime may be revised; the revised value is what the token and the
           response carry. */
        status = channel->GenerateSecurityToken(channel, request->RequestedLifetime, token);
        if (ZibKx_IsGood(status)) {
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO,
                        "ProcessOpenSecureChannelRequest: Open: Revised Lifetime of Channel %u from %u to %u ms!\n",
                        channel->SecureChannelId, request->RequestedLifetime, token->RevisedLifetime);
            /* Opening hands the keysets and the provider to the channel; until then they stay
               owned by r. */
            status = channel->Open(channel, connection, token->ChannelId, token->TokenId, token->CreatedAt,
                                   token->RevisedLifetime, channel->SecurityMode, &r->SenderCertificate,
                                   listener->ServerCertificate, r->Receiving, r->Sending, r->Provider);
        }
    } else {
        /* The current token is copied first, so the renewal is computed from the token as it was
           before the change. */
        current.ChannelId = channel->Current.ChannelId;
        current.TokenId = channel->Current.TokenId;
        current.CreatedAt = channel->Current.CreatedAt;
        current.RevisedLifetime = channel->Current.RevisedLifetime;
        status = channel->RenewSecurityToken(channel, &current, request->RequestedLifetime, token);
        if (ZibKx_IsGood(status)) {
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO,
                        "ProcessOpenSecureChannelRequest: Renew: Revised Lifetime of channel %u from %u to %u ms!\n",
                        channel->SecureChannelId, request->RequestedLifetime, token->RevisedLifetime);
            /* The renewed keysets become the channel's next token; SendOpenResponse activates it
               once the response has gone out. */
            status = channel->Renew(channel, connection, token->ChannelId, token->TokenId, token->CreatedAt,
                                    token->RevisedLifetime, channel->SecurityMode, &r->SenderCertificate,
                                    listener->ServerCertificate, r->Receiving, r->Sending, r->Provider);
        }
    }
    /* On failure the keysets and provider stay in r, and OpenRequest_End frees them. */
    if (ZibKx_IsBad(status)) {
        return status;
    }
    /* Ownership has passed to the channel; these members are cleared so OpenRequest_End does not
       free them a second time. */
    r->Receiving = NULL;
    r->Sending = NULL;
    r->Provider = NULL;
    return ZibKx_Good;
}

/* Sends the response at once, or holds it back while responses of the
 * channel are being written, and reports the opened or renewed channel.
 * Releases the channel's mutex. Returns the status of the send
 * (GoodCompletesAsynchronously for a held response). */
static ZibKx_StatusCode Answer(ZibKx_SecureListener* listener, ZibKx_Handle connection, OpenRequest* r)
{
    ZibKx_SecureChannel* channel = r->Channel;
    ZibKx_OpenSecureChannelResponse* response;
    HeldResponse* held;
    ZibKx_SecureChannelEvent event;
    void* object = NULL;
    ZibKx_StatusCode status;

    /* On failure here the channel's mutex is still held; OpenRequest_End unlocks it. */
    status = ZibKx_EncodeableObject_Create(&ZibKx_OpenSecureChannelResponse_EncodeableType, &object);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    response = (ZibKx_OpenSecureChannelResponse*)object;
    response->ResponseHeader.Timestamp = ZibKx_DateTime_UtcNow();
    response->ResponseHeader.RequestHandle = r->Request->RequestHeader.RequestHandle;
    response->ResponseHeader.ServiceResult = ZibKx_Good;
    response->ServerProtocolVersion = 0;
    /* The token is copied by value into the response. */
    response->SecurityToken = r->Token;
    /* The nonce's buffer moves to the response, and r's copy is reset so OpenRequest_End does not
       free it too. */
    response->ServerNonce = r->ServerNonce;
    ZibKx_ByteString_Initialize(&r->ServerNonce);

    /* While the channel has response streams open, the Open response is held back, so the new
       token cannot take effect while those responses are still being written under the old one. */
    if (channel->ActiveOutputStreams > 0) {
        /* Held back: the first response of the channel that ends sends it. */
        held = (HeldResponse*)ZibKx_Memory_Alloc(sizeof(HeldResponse));
        if (held == NULL) {
            ZibKx_EncodeableObject_Delete(&ZibKx_OpenSecureChannelResponse_EncodeableType, &object);
            return ZibKx_BadOutOfMemory;
        }
        held->Channel = channel;
        /* The connection gets a reference of its own on the next steps, so it outlives this call
           until the held response is sent or dropped. */
        held->Connection = connection;
        held->RequestId = r->RequestId;
        held->Response = response;
        ZibKx_TcpListener_Connection_AddRef(connection);
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                    "ZibKx_SecureListener_SendOpenSecureChannelResponse: Delaying response for channel %u! %u streams "
                    "active.\n",
                    channel->SecureChannelId, channel->ActiveOutputStreams);
        /* The entry is added while the channel's mutex is still held, as the header requires for
           every change of HeldResponses. */
        ZibKx_List_Enter(listener->HeldResponses);
        status = ZibKx_List_AddElementToEnd(listener->HeldResponses, held);
        ZibKx_List_Leave(listener->HeldResponses);
        if (ZibKx_IsBad(status)) {
            /* Response is cleared before FreeHeld so the response is deleted only once, on the
               line after, while FreeHeld gives back the connection reference and frees the entry. */
            held->Response = NULL;
            FreeHeld(held);
            ZibKx_EncodeableObject_Delete(&ZibKx_OpenSecureChannelResponse_EncodeableType, &object);
            return status;
        }
        /* The caller sees a good result that says the response goes out later. */
        status = ZibKx_GoodCompletesAsynchronously;
        OpenRequest_Unlock(r);
    } else {
        /* The mutex is released before sending, since SendOpenResponse locks it itself and takes
           the transport's send lock. */
        OpenRequest_Unlock(r);
        status = SendOpenResponse(listener, channel, connection, r->RequestId, response);
        /* The sent response is deleted here, along with the nonce buffer it took over. */
        ZibKx_EncodeableObject_Delete(&ZibKx_OpenSecureChannelResponse_EncodeableType, &object);
    }
    /* The event reports the send's status, so a held response shows as GoodCompletesAsynchronously
       and a failed send as its error. */
    event = r->Renew ? ZibKx_SecureChannelEvent_Renewed : ZibKx_SecureChannelEvent_Opened;
    ZibKx_SecureListener_RaiseChannelEvent(listener, channel->SecureChannelId, event, status, &r->SenderCertificate,
                                           &r->Uri, r->Mask);
    return status;
}

ZibKx_StatusCode ZibKx_SecureListener_ProcessOpenSecureChannelRequest(ZibKx_SecureListener* listener,
                                                                      ZibKx_Handle connection, ZibKx_Stream** transport,
                                                                      ZibKx_Boolean final)
{
    OpenRequest r;
    ZibKx_StatusCode status;

    /* Every step below runs only if all before it succeeded, and End then undoes whatever the
       steps left owned. */
    OpenRequest_Begin(&r);
    status = ReadOpenHeader(*transport, final, &r);
    if (ZibKx_IsGood(status)) {
        status = TakeChannel(listener, connection, &r);
    }
    if (ZibKx_IsGood(status)) {
        status = CheckPolicy(listener, &r);
    }
    if (ZibKx_IsGood(status)) {
        status = CheckCertificate(listener, &r);
    }
    if (ZibKx_IsGood(status)) {
        status = ReadOpenRequest(listener, transport, &r);
    }
    if (ZibKx_IsGood(status)) {
        status = CheckRequest(listener, &r);
    }
    if (ZibKx_IsGood(status)) {
        status = IssueOrRenew(listener, connection, &r);
    }
    if (ZibKx_IsGood(status)) {
        status = Answer(listener, connection, &r);
    }
    /* Cleanup runs on every path, and any channel mutex still held is released first. */
    OpenRequest_End(listener, &r);
    /* Drops the transport if a step before ReadOpenRequest failed; otherwise it was dropped
       already. */
    ZibKx_SecureListener_DropStream(transport);
    /* A good status goes back as its code alone, without flag bits; a bad status goes back in
       full. */
    return ZibKx_IsBad(status) ? status : ZibKx_GetCode(status);
}

ZibKx_StatusCode ZibKx_SecureListener_ProcessCloseSecureChannelRequest(ZibKx_SecureListener* listener,
                                                                       ZibKx_Handle connection,
                                                                       ZibKx_Stream** transport, ZibKx_Boolean final)
{
    ZibKx_UInt32 channelId = 0;
    ZibKx_UInt32 tokenId = 0;
    ZibKx_SecureChannel* channel = NULL;
    ZibKx_Stream* message = NULL;
    void* request = NULL;
    ZibKx_StatusCode status;

    /* The CloseSecureChannel chunk carries the symmetric header: the channel id and the id of the
       token it was secured with. */
    status = ZibKx_SecureStream_ReadSymmetricHeader(*transport, &channelId, &tokenId);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ProcessCloseSecureChannelRequest: SID %u, TID %u\n", channelId, tokenId);
    /* The named channel must belong to this connection; on failure nothing has been taken, so the
       return needs no cleanup. */
    status = ZibKx_SecureListener_GetOwnChannel(listener, channelId, connection, &channel);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    /* Decrypts the chunk with the channel's keys and appends it to the channel's message, creating
       it on the first chunk. */
    status = ZibKx_SecureListener_AppendSymmetricChunk(listener, channel, tokenId, *transport, &message);
    /* The transport stream is dropped whether the append succeeded or not. */
    ZibKx_SecureListener_DropStream(transport);
    if (ZibKx_IsGood(status) && !final) {
        /* A message with more chunks to come is kept as the channel's pending message; on failure
           KeepPending has already dropped it. */
        status = ZibKx_SecureListener_KeepPending(listener, channel, &message);
        if (ZibKx_IsGood(status)) {
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ProcessCloseSecureChannelRequest: Waiting for more chunks!\n");
        }
        /* The channel reference is released before returning; the pending message stays with the
           channel. */
        ZibKx_SecureListener_ChannelManager_ReleaseChannel(listener->ChannelManager, &channel);
        return status;
    }
    if (ZibKx_IsGood(status)) {
        if (tokenId != channel->Current.TokenId) {
            /* A stale token still closes the channel. */
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING, "ProcessCloseSecureChannelRequest: TokenId does not match!\n");
        }
        /* Only a whole message of the CloseSecureChannelRequest type goes on to close the channel. */
        status = DecodeMessage(listener, message, &ZibKx_CloseSecureChannelRequest_EncodeableType, &request);
    }
    if (ZibKx_IsGood(status)) {
        /* The callback hears of the close before the channel is closed, and without any channel
           mutex held. */
        ZibKx_SecureListener_RaiseChannelEvent(listener, channelId, ZibKx_SecureChannelEvent_Closed, ZibKx_Good, NULL,
                                               NULL, 0);
        /* The close runs under the channel's mutex, like the other changes of the channel's state
           in this file. */
        P_CALLS->MutexLock(channel->Mutex);
        (void)channel->Close(channel);
        P_CALLS->MutexUnlock(channel->Mutex);
        /* Dropped without an ERR. */
        status = ZibKx_BadDisconnect;
    }
    /* Cleanup runs on every path past the append, whether the close succeeded or not. */
    ZibKx_EncodeableObject_Delete(&ZibKx_CloseSecureChannelRequest_EncodeableType, &request);
    ZibKx_SecureListener_DropStream(&message);
    ZibKx_SecureListener_ChannelManager_ReleaseChannel(listener->ChannelManager, &channel);
    return status;
}
