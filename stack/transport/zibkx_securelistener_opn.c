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

#define REQUEST_TYPE_ISSUE 0
#define REQUEST_TYPE_RENEW 1

/* A response waiting for the channel's active streams. */
typedef struct {
    ZibKx_SecureChannel* Channel;
    ZibKx_Handle Connection; /* a reference of its own */
    ZibKx_UInt32 RequestId;
    ZibKx_OpenSecureChannelResponse* Response;
} HeldResponse;

static ZibKx_UInt16 ModeMask(ZibKx_UInt32 mode)
{
    switch (mode) {
    case ZIBKX_SECURITYMODE_NONE:
        return ZIBKX_SECURITY_MODE_MASK_NONE;
    case ZIBKX_SECURITYMODE_SIGN:
        return ZIBKX_SECURITY_MODE_MASK_SIGN;
    case ZIBKX_SECURITYMODE_SIGNANDENCRYPT:
        return ZIBKX_SECURITY_MODE_MASK_SIGNANDENCRYPT;
    default:
        return 0;
    }
}

static ZibKx_CryptoProvider* NewProvider(const ZibKx_String* uri, ZibKx_StatusCode* status)
{
    ZibKx_CryptoProvider* provider = (ZibKx_CryptoProvider*)ZibKx_Memory_Alloc(sizeof(ZibKx_CryptoProvider));
    if (provider == NULL) {
        *status = ZibKx_BadOutOfMemory;
        return NULL;
    }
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
    void* store = NULL;
    ZibKx_Int32 code = 0;
    ZibKx_StatusCode status;

    if (listener->Pki.OpenCertificateStore == NULL || listener->Pki.ValidateCertificate == NULL) {
        return ZibKx_BadCertificateUntrusted;
    }
    status = listener->Pki.OpenCertificateStore(&listener->Pki, &store);
    if (ZibKx_GetCode(status) == ZibKx_BadNotSupported) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING, "ZibKx_SecureListener_ValidateCertificate: not supported\n");
        return ZibKx_BadCertificateUntrusted;
    }
    if (ZibKx_IsBad(status)) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING,
                    "ZibKx_SecureListener_ValidateCertificate: Could not open certificate store!\n");
        return status == ZibKx_Bad ? 0x81080000u : status;
    }
    status = listener->Pki.ValidateCertificate(&listener->Pki, certificate, store, &code);
    if (ZibKx_IsGood(status)) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_SecureListener_ValidateCertificate: success\n");
    } else if (ZibKx_GetCode(status) == ZibKx_BadNotSupported) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING, "ZibKx_SecureListener_ValidateCertificate: not supported\n");
        status = ZibKx_BadCertificateUntrusted;
    } else {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING,
                    "ZibKx_SecureListener_ValidateCertificate: Validation failed with 0x%08X\n", status);
    }
    (void)listener->Pki.CloseCertificateStore(&listener->Pki, &store);
    return status;
}

/* The server nonce: one byte of value 1 for a channel without certificates,
 * else the policy's nonce length of random bytes. */
static ZibKx_StatusCode MakeServerNonce(ZibKx_CryptoProvider* provider, ZibKx_Boolean withCertificates,
                                        ZibKx_ByteString* nonce)
{
    ZibKx_Key key;
    ZibKx_StatusCode status;

    ZibKx_ByteString_Initialize(nonce);
    if (!withCertificates || provider->GenerateKey == NULL) {
        nonce->Data = (ZibKx_Byte*)ZibKx_Memory_Alloc(1);
        if (nonce->Data == NULL) {
            return ZibKx_BadOutOfMemory;
        }
        nonce->Data[0] = 1;
        nonce->Length = 1;
        return ZibKx_Good;
    }
    ZibKx_Key_Initialize(&key);
    status = provider->GenerateKey(provider, -1, &key);
    if (ZibKx_GetCode(status) == ZibKx_BadNotSupported) {
        return ZibKx_Good;
    }
    if (ZibKx_IsBad(status) || key.Key.Length <= 0) {
        return ZibKx_IsBad(status) ? status : ZibKx_BadInternalError;
    }
    key.Key.Data = (ZibKx_Byte*)ZibKx_Memory_Alloc((ZibKx_UInt32)key.Key.Length);
    if (key.Key.Data == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    status = provider->GenerateKey(provider, -1, &key);
    if (ZibKx_IsBad(status)) {
        (void)ZibKx_Key_Clear(&key);
        return status;
    }
    *nonce = key.Key; /* taken over */
    return ZibKx_Good;
}

static ZibKx_StatusCode Thumbprint(ZibKx_CryptoProvider* provider, const ZibKx_ByteString* certificate,
                                   ZibKx_ByteString* thumbprint)
{
    ZibKx_StatusCode status;

    ZibKx_ByteString_Initialize(thumbprint);
    if (certificate->Length <= 0) {
        return ZibKx_Good;
    }
    status = provider->GetCertificateThumbprint(provider, certificate, thumbprint);
    if (ZibKx_IsBad(status) || thumbprint->Length <= 0) {
        ZibKx_ByteString_Initialize(thumbprint);
        return ZibKx_IsBad(status) ? status : ZibKx_BadInternalError;
    }
    thumbprint->Data = (ZibKx_Byte*)ZibKx_Memory_Alloc((ZibKx_UInt32)thumbprint->Length);
    if (thumbprint->Data == NULL) {
        ZibKx_ByteString_Initialize(thumbprint);
        return ZibKx_BadOutOfMemory;
    }
    status = provider->GetCertificateThumbprint(provider, certificate, thumbprint);
    if (ZibKx_IsBad(status)) {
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
    mode = channel->SecurityMode;
    status = ZibKx_String_StrnCpy(&uri, &channel->SecurityPolicyUri, 0xFFFFFFFFu);
    if (ZibKx_IsGood(status)) {
        status = ZibKx_ByteString_Copy(&channel->Certificate1, &clientCertificate);
    } else {
        ZibKx_ByteString_Initialize(&clientCertificate);
    }
    P_CALLS->MutexUnlock(channel->Mutex);
    if (ZibKx_IsGood(status)) {
        provider = NewProvider(&uri, &status);
    }
    if (ZibKx_IsGood(status)) {
        status = Thumbprint(provider, &clientCertificate, &thumbprint);
    }
    if (ZibKx_IsGood(status)) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                    "ZibKx_SecureListener_SendOpenSecureChannelResponse: Sending response for channel %u!\n",
                    channel->SecureChannelId);
        status = ZibKx_Listener_BeginSendResponse(listener->Transport, connection, NULL, &transport);
    }
    if (ZibKx_IsGood(status)) {
        status = ZibKx_SecureStream_CreateOpenSecureChannelOutput(
            transport, channel, requestId, &uri,
            mode == ZIBKX_SECURITYMODE_NONE ? ZIBKX_SECURITYMODE_NONE : ZIBKX_SECURITYMODE_SIGNANDENCRYPT, provider,
            listener->ServerCertificate, listener->ServerPrivateKey, &clientCertificate, &thumbprint, &stream);
    }
    if (ZibKx_IsGood(status)) {
        status = listener->Encoder->Open(listener->Encoder, stream, &listener->MessageContext, &encoder);
    }
    if (ZibKx_IsGood(status)) {
        status = encoder->WriteMessage(encoder, response, &ZibKx_OpenSecureChannelResponse_EncodeableType);
        ZibKx_Encoder_Close(encoder, &encoder);
    }
    if (ZibKx_IsGood(status)) {
        status = ZibKx_Stream_Close(stream);
    }
    if (transport != NULL) {
        if (ZibKx_IsGood(status)) {
            status = ZibKx_Listener_EndSendResponse(listener->Transport, ZibKx_Good, &transport);
        } else {
            (void)ZibKx_Listener_AbortSendResponse(listener->Transport, status, NULL, &transport);
        }
    }
    ZibKx_Stream_Delete(&stream);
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
    HeldResponse* held;
    ZibKx_List_Enter(listener->HeldResponses);
    ZibKx_List_ResetToFirst(listener->HeldResponses);
    for (held = (HeldResponse*)ZibKx_List_GetCurrentElement(listener->HeldResponses); held != NULL;
         held = (HeldResponse*)ZibKx_List_GetNextElement(listener->HeldResponses)) {
        if (held->Channel == channel) {
            ZibKx_List_DeleteCurrentElement(listener->HeldResponses);
            break;
        }
    }
    ZibKx_List_Leave(listener->HeldResponses);
    return held;
}

static void FreeHeld(HeldResponse* held)
{
    void* response = held->Response;
    ZibKx_EncodeableObject_Delete(&ZibKx_OpenSecureChannelResponse_EncodeableType, &response);
    ZibKx_TcpListener_Connection_Release(held->Connection);
    ZibKx_Memory_Free(held);
}

ZibKx_StatusCode ZibKx_SecureListener_SendHeldResponse(ZibKx_SecureListener* listener, ZibKx_SecureChannel* channel)
{
    HeldResponse* held;
    ZibKx_StatusCode status;

    P_CALLS->MutexLock(channel->Mutex);
    held = TakeHeld(listener, channel);
    P_CALLS->MutexUnlock(channel->Mutex);
    if (held == NULL) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                    "ZibKx_SecureListener_SendDelayedOpenSecureChannelResponse: No response to send!\n");
        return ZibKx_Good;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO,
                "ZibKx_SecureListener_SendDelayedOpenSecureChannelResponse: Sending response!\n");
    status = SendOpenResponse(listener, channel, held->Connection, held->RequestId, held->Response);
    if (ZibKx_IsBad(status)) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR,
                    "ZibKx_SecureListener_SendDelayedOpenSecureChannelResponse: Error 0x%08X!\n", status);
    } else {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO, "ZibKx_SecureListener_SendDelayedOpenSecureChannelResponse: Done!\n");
    }
    FreeHeld(held);
    return status;
}

void ZibKx_SecureListener_DropHeldResponse(ZibKx_SecureListener* listener, ZibKx_SecureChannel* channel)
{
    HeldResponse* held;
    if (listener->HeldResponses == NULL) {
        return;
    }
    P_CALLS->MutexLock(channel->Mutex);
    held = TakeHeld(listener, channel);
    P_CALLS->MutexUnlock(channel->Mutex);
    if (held != NULL) {
        FreeHeld(held);
    }
}

void ZibKx_SecureListener_DropHeldResponses(ZibKx_SecureListener* listener)
{
    HeldResponse* held;
    if (listener->HeldResponses == NULL) {
        return;
    }
    ZibKx_List_Enter(listener->HeldResponses);
    while ((held = (HeldResponse*)ZibKx_List_RemoveFirstElement(listener->HeldResponses)) != NULL) {
        FreeHeld(held);
    }
    ZibKx_List_Leave(listener->HeldResponses);
}

static ZibKx_StatusCode DecodeMessage(ZibKx_SecureListener* listener, ZibKx_Stream* stream,
                                      ZibKx_EncodeableType* expected, void** message)
{
    ZibKx_Decoder* decoder = NULL;
    ZibKx_EncodeableType* type = expected;
    ZibKx_StatusCode status;

    *message = NULL;
    status = ZibKx_SecureStream_Rewind(stream);
    if (ZibKx_IsGood(status)) {
        status = listener->Decoder->Open(listener->Decoder, stream, &listener->MessageContext, &decoder);
    }
    if (ZibKx_IsGood(status)) {
        status = decoder->ReadMessage(decoder, &type, message);
        ZibKx_Encoder_Close(decoder, &decoder);
    }
    if (ZibKx_IsGood(status) && type != expected) {
        ZibKx_EncodeableObject_Delete(type, message);
        status = ZibKx_BadDecodingError;
    }
    return status;
}

ZibKx_StatusCode ZibKx_SecureListener_ProcessOpenSecureChannelRequest(ZibKx_SecureListener* listener,
                                                                      ZibKx_Handle connection, ZibKx_Stream** transport,
                                                                      ZibKx_Boolean final)
{
    ZibKx_UInt32 headerChannelId = 0;
    ZibKx_String uri;
    ZibKx_String configured;
    ZibKx_ByteString senderCertificate;
    ZibKx_ByteString thumbprint;
    ZibKx_ByteString serverNonce;
    ZibKx_SecureChannel* channel = NULL;
    ZibKx_CryptoProvider* provider = NULL;
    ZibKx_Stream* message = NULL;
    ZibKx_OpenSecureChannelRequest* request = NULL;
    ZibKx_OpenSecureChannelResponse* response = NULL;
    ZibKx_SecurityKeyset* receiving = NULL;
    ZibKx_SecurityKeyset* sending = NULL;
    ZibKx_ChannelSecurityToken token;
    ZibKx_ChannelSecurityToken current;
    ZibKx_Boolean withCertificates;
    ZibKx_Boolean renew;
    ZibKx_Boolean locked = ZibKx_False;
    ZibKx_UInt32 sequenceNumber = 0;
    ZibKx_UInt32 requestId = 0;
    ZibKx_UInt16 mask;
    ZibKx_StatusCode status;
    ZibKx_StatusCode sent;
    HeldResponse* held = NULL;
    void* object = NULL;

    uri.Flags = 0;
    ZibKx_String_Initialize(&uri);
    ZibKx_ByteString_Initialize(&senderCertificate);
    ZibKx_ByteString_Initialize(&thumbprint);
    ZibKx_ByteString_Initialize(&serverNonce);
    memset(&token, 0, sizeof(token));

    status =
        ZibKx_SecureStream_ReadAsymmetricHeader(*transport, &headerChannelId, &uri, &senderCertificate, &thumbprint);
    if (ZibKx_IsBad(status)) {
        goto done;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ProcessOpenSecureChannelRequest: SID %u, SURI \"%.100s\"\n", headerChannelId,
                ZibKx_String_GetRawString(&uri) != NULL ? ZibKx_String_GetRawString(&uri) : "");
    withCertificates = senderCertificate.Length > 0;
    if (withCertificates != (thumbprint.Length > 0)) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO,
                    "ProcessOpenSecureChannelRequest: Invalid sender and/or receiver certificates specified!\n");
        status = ZibKx_Bad;
        goto done;
    }
    if (!final) {
        /* An OpenSecureChannel request fits one chunk. */
        status = ZibKx_BadTcpMessageTooLarge;
        goto done;
    }
    mask = withCertificates ? ZIBKX_SECURITY_MODE_MASK_SIGNANDENCRYPT : ZIBKX_SECURITY_MODE_MASK_NONE;

    /* The channel: a renew names its own channel, an issue takes the new
     * channel of the connection. */
    renew = headerChannelId != 0;
    if (renew) {
        status = ZibKx_SecureListener_ChannelManager_GetChannelBySecureChannelID(listener->ChannelManager,
                                                                                 headerChannelId, &channel);
        if (ZibKx_IsBad(status)) {
            ZibKx_Trace(
                ZIBKX_TRACE_LEVEL_WARNING,
                "ZibKx_SecureListener_ProcessOpenSecureChannelRequest: No secure channel found for the given id!\n");
            goto done;
        }
    } else {
        status = ZibKx_SecureListener_ChannelManager_GetChannelByTransportConnection(listener->ChannelManager,
                                                                                     connection, &channel);
        if (ZibKx_IsBad(status)) {
            goto done;
        }
    }
    P_CALLS->MutexLock(channel->Mutex);
    locked = ZibKx_True;
    if (channel->TransportConnection != connection ||
        channel->State != (renew ? ZIBKX_SECURECHANNEL_STATE_OPEN : ZIBKX_SECURECHANNEL_STATE_NEW)) {
        /* Another connection's channel, or a channel in the wrong state for
         * the request: refused, and the named channel is left as it is. */
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING, "ZibKx_SecureListener_ProcessOpenSecureChannelRequest: SecureChannel id "
                                               "used by wrong transport connection!\n");
        P_CALLS->MutexUnlock(channel->Mutex);
        locked = ZibKx_False;
        ZibKx_SecureListener_ChannelManager_ReleaseChannel(listener->ChannelManager, &channel);
        status = ZibKx_BadSecureChannelIdInvalid;
        goto done;
    }

    /* Policy. A URI that matches a configured one (letter case aside) is
     * replaced by the configured spelling: the channel, its renewals and its
     * crypto provider all work with the URI the endpoint was opened with. */
    configured.Flags = 0;
    ZibKx_String_Initialize(&configured);
    if (ZibKx_IsGood(PolicyManager_MatchSecurityPolicy(listener->PolicyManager, &uri, &configured))) {
        ZibKx_String_Clear(&uri);
        uri = configured;
    } else {
        ZibKx_String_Clear(&configured);
        ZibKx_String none;
        none.Flags = 0;
        ZibKx_String_Initialize(&none);
        (void)ZibKx_String_AttachReadOnly(&none, ZibKx_SecurityPolicy_None);
        if (!renew && ZibKx_String_StrLen(&channel->SecurityPolicyUri) == 0 &&
            ZibKx_String_IsEqual(&uri, &none, ZibKx_False)) {
            channel->DiscoveryOnly = ZibKx_True;
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO, "ProcessOpenSecureChannelRequest: Discovery Only Channel Created\n");
        } else {
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO,
                        "ProcessOpenSecureChannelRequest: Invalid Policy Configuration requested!\n");
            status = ZibKx_BadSecurityPolicyRejected;
            goto done;
        }
    }
    if (renew) {
        if (!ZibKx_String_IsEqual(&channel->SecurityPolicyUri, &uri, ZibKx_False)) {
            status = ZibKx_BadSecurityPolicyRejected;
            goto done;
        }
        if (ZibKx_ByteString_Compare(&channel->Certificate1, &senderCertificate) != 0) {
            status = ZibKx_BadCertificateInvalid;
            goto done;
        }
    } else {
        ZibKx_String_Clear(&channel->SecurityPolicyUri);
        status = ZibKx_String_StrnCpy(&channel->SecurityPolicyUri, &uri, 0xFFFFFFFFu);
        if (ZibKx_IsBad(status)) {
            goto done;
        }
    }

    provider = NewProvider(&uri, &status);
    if (provider == NULL) {
        goto done;
    }
    if (withCertificates) {
        status = ValidateCertificate(listener, &senderCertificate);
        if (ZibKx_IsBad(status)) {
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO,
                        "ProcessOpenSecureChannelRequest: Client Certificate could not be validated! (0x%08X)\n",
                        status);
            P_CALLS->MutexUnlock(channel->Mutex);
            locked = ZibKx_False;
            ZibKx_SecureListener_RaiseChannelEvent(listener, headerChannelId, ZibKx_SecureChannelEvent_Opened, status,
                                                   &senderCertificate, &uri, mask);
            goto done;
        }
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                    "ProcessOpenSecureChannelRequest: Client Certificate validated! (0x%08X)\n", status);
    }
    status = MakeServerNonce(provider, withCertificates, &serverNonce);
    if (ZibKx_IsBad(status)) {
        goto done;
    }

    status = ZibKx_SecureStream_CreateAsymmetricInput(
        provider, withCertificates ? ZIBKX_SECURITYMODE_SIGNANDENCRYPT : ZIBKX_SECURITYMODE_NONE,
        listener->ServerCertificate, listener->ServerPrivateKey, &senderCertificate, &thumbprint, 1, &message);
    if (ZibKx_IsGood(status)) {
        ZibKx_SecureStream_GetState(message)->SecureChannelId = headerChannelId;
        status = ZibKx_SecureStream_AppendInput(*transport, message, NULL, provider, &sequenceNumber);
    }
    ZibKx_SecureListener_DropStream(transport);
    if (ZibKx_IsGood(status)) {
        if (!renew) {
            /* The issuing request starts the channel's received numbers. */
            channel->HasReceivedSequenceNumber = ZibKx_False;
        }
        status = ZibKx_TcpSecureChannel_CheckSequenceNumber(channel, sequenceNumber);
    }
    if (ZibKx_IsGood(status)) {
        requestId = ZibKx_SecureStream_GetState(message)->RequestId;
        status = DecodeMessage(listener, message, &ZibKx_OpenSecureChannelRequest_EncodeableType, &object);
        request = (ZibKx_OpenSecureChannelRequest*)object;
    }
    if (ZibKx_IsBad(status)) {
        goto done;
    }

    if (request->SecurityMode != ZIBKX_SECURITYMODE_NONE && !withCertificates) {
        status = ZibKx_BadSecurityChecksFailed;
    } else if (renew) {
        if (request->RequestType != REQUEST_TYPE_RENEW) {
            status = ZibKx_BadRequestTypeInvalid;
        } else if ((ZibKx_UInt32)request->SecurityMode != channel->SecurityMode) {
            status = ZibKx_BadSecurityPolicyRejected;
        }
    } else {
        if (request->RequestType != REQUEST_TYPE_ISSUE) {
            status = ZibKx_BadRequestTypeInvalid;
        } else if (!channel->DiscoveryOnly) {
            status = ZibKx_SecureListener_PolicyManager_IsValidSecurityMode(
                listener->PolicyManager, &uri, ModeMask((ZibKx_UInt32)request->SecurityMode));
        } else if (request->SecurityMode != ZIBKX_SECURITYMODE_NONE) {
            status = ZibKx_BadSecurityModeRejected;
        }
        if (ZibKx_IsGood(status)) {
            channel->SecurityMode = (ZibKx_UInt32)request->SecurityMode;
        }
    }
    if (ZibKx_IsBad(status)) {
        goto done;
    }
    mask = ModeMask(channel->SecurityMode);

    /* On the client the first keyset sends, so here it receives. */
    status = ZibKx_SecureChannel_DeriveKeysets(channel->SecurityMode, provider, &request->ClientNonce, &serverNonce,
                                               &receiving, &sending);
    if (ZibKx_IsBad(status)) {
        goto done;
    }
    if (!renew) {
        P_CALLS->MutexLock(listener->Mutex);
        channel->SecureChannelId = listener->NextChannelId++;
        P_CALLS->MutexUnlock(listener->Mutex);
        status = channel->GenerateSecurityToken(channel, request->RequestedLifetime, &token);
        if (ZibKx_IsGood(status)) {
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO,
                        "ProcessOpenSecureChannelRequest: Open: Revised Lifetime of Channel %u from %u to %u ms!\n",
                        channel->SecureChannelId, request->RequestedLifetime, token.RevisedLifetime);
            status = channel->Open(channel, connection, token.ChannelId, token.TokenId, token.CreatedAt,
                                   token.RevisedLifetime, channel->SecurityMode, &senderCertificate,
                                   listener->ServerCertificate, receiving, sending, provider);
        }
    } else {
        current.ChannelId = channel->Current.ChannelId;
        current.TokenId = channel->Current.TokenId;
        current.CreatedAt = channel->Current.CreatedAt;
        current.RevisedLifetime = channel->Current.RevisedLifetime;
        status = channel->RenewSecurityToken(channel, &current, request->RequestedLifetime, &token);
        if (ZibKx_IsGood(status)) {
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO,
                        "ProcessOpenSecureChannelRequest: Renew: Revised Lifetime of channel %u from %u to %u ms!\n",
                        channel->SecureChannelId, request->RequestedLifetime, token.RevisedLifetime);
            status = channel->Renew(channel, connection, token.ChannelId, token.TokenId, token.CreatedAt,
                                    token.RevisedLifetime, channel->SecurityMode, &senderCertificate,
                                    listener->ServerCertificate, receiving, sending, provider);
        }
    }
    if (ZibKx_IsBad(status)) {
        goto done;
    }
    /* Keysets and provider belong to the channel now. */
    receiving = NULL;
    sending = NULL;
    provider = NULL;

    status = ZibKx_EncodeableObject_Create(&ZibKx_OpenSecureChannelResponse_EncodeableType, &object);
    if (ZibKx_IsBad(status)) {
        goto done;
    }
    response = (ZibKx_OpenSecureChannelResponse*)object;
    response->ResponseHeader.Timestamp = ZibKx_DateTime_UtcNow();
    response->ResponseHeader.RequestHandle = request->RequestHeader.RequestHandle;
    response->ResponseHeader.ServiceResult = ZibKx_Good;
    response->ServerProtocolVersion = 0;
    response->SecurityToken = token;
    response->ServerNonce = serverNonce;
    ZibKx_ByteString_Initialize(&serverNonce);

    if (channel->ActiveOutputStreams > 0) {
        /* Held back: the first response of the channel that ends sends it. */
        held = (HeldResponse*)ZibKx_Memory_Alloc(sizeof(HeldResponse));
        if (held == NULL) {
            status = ZibKx_BadOutOfMemory;
            goto done;
        }
        held->Channel = channel;
        held->Connection = connection;
        held->RequestId = requestId;
        held->Response = response;
        ZibKx_TcpListener_Connection_AddRef(connection);
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                    "ZibKx_SecureListener_SendOpenSecureChannelResponse: Delaying response for channel %u! %u streams "
                    "active.\n",
                    channel->SecureChannelId, channel->ActiveOutputStreams);
        ZibKx_List_Enter(listener->HeldResponses);
        status = ZibKx_List_AddElementToEnd(listener->HeldResponses, held);
        ZibKx_List_Leave(listener->HeldResponses);
        if (ZibKx_IsBad(status)) {
            held->Response = NULL;
            FreeHeld(held);
            goto done;
        }
        response = NULL;
        sent = ZibKx_GoodCompletesAsynchronously;
        P_CALLS->MutexUnlock(channel->Mutex);
        locked = ZibKx_False;
    } else {
        P_CALLS->MutexUnlock(channel->Mutex);
        locked = ZibKx_False;
        sent = SendOpenResponse(listener, channel, connection, requestId, response);
    }
    ZibKx_SecureListener_RaiseChannelEvent(listener, channel->SecureChannelId,
                                           renew ? ZibKx_SecureChannelEvent_Renewed : ZibKx_SecureChannelEvent_Opened,
                                           sent, &senderCertificate, &uri, mask);
    status = sent;

done:
    if (locked) {
        P_CALLS->MutexUnlock(channel->Mutex);
    }
    if (channel != NULL) {
        ZibKx_SecureListener_ChannelManager_ReleaseChannel(listener->ChannelManager, &channel);
    }
    ZibKx_SecureListener_DropStream(&message);
    ZibKx_SecureListener_DropStream(transport);
    ZibKx_SecureChannel_DeleteKeyset(&receiving);
    ZibKx_SecureChannel_DeleteKeyset(&sending);
    if (provider != NULL) {
        ZibKx_SecureChannel_DeleteProvider(&provider);
    }
    object = request;
    ZibKx_EncodeableObject_Delete(&ZibKx_OpenSecureChannelRequest_EncodeableType, &object);
    object = response;
    ZibKx_EncodeableObject_Delete(&ZibKx_OpenSecureChannelResponse_EncodeableType, &object);
    ZibKx_ByteString_Clear(&serverNonce);
    ZibKx_ByteString_Clear(&senderCertificate);
    ZibKx_ByteString_Clear(&thumbprint);
    ZibKx_String_Clear(&uri);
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

    status = ZibKx_SecureStream_ReadSymmetricHeader(*transport, &channelId, &tokenId);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ProcessCloseSecureChannelRequest: SID %u, TID %u\n", channelId, tokenId);
    status = ZibKx_SecureListener_GetOwnChannel(listener, channelId, connection, &channel);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    status = ZibKx_SecureListener_AppendSymmetricChunk(listener, channel, tokenId, *transport, &message);
    ZibKx_SecureListener_DropStream(transport);
    if (ZibKx_IsGood(status) && !final) {
        (void)ZibKx_TcpSecureChannel_SetPendingInputStream(channel, message);
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ProcessCloseSecureChannelRequest: Waiting for more chunks!\n");
        ZibKx_SecureListener_ChannelManager_ReleaseChannel(listener->ChannelManager, &channel);
        return ZibKx_Good;
    }
    if (ZibKx_IsGood(status)) {
        if (tokenId != channel->Current.TokenId) {
            /* A stale token still closes the channel. */
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING, "ProcessCloseSecureChannelRequest: TokenId does not match!\n");
        }
        status = DecodeMessage(listener, message, &ZibKx_CloseSecureChannelRequest_EncodeableType, &request);
    }
    if (ZibKx_IsGood(status)) {
        ZibKx_SecureListener_RaiseChannelEvent(listener, channelId, ZibKx_SecureChannelEvent_Closed, ZibKx_Good, NULL,
                                               NULL, 0);
        P_CALLS->MutexLock(channel->Mutex);
        (void)channel->Close(channel);
        P_CALLS->MutexUnlock(channel->Mutex);
        /* Dropped without an ERR. */
        status = ZibKx_BadDisconnect;
    }
    ZibKx_EncodeableObject_Delete(&ZibKx_CloseSecureChannelRequest_EncodeableType, &request);
    ZibKx_SecureListener_DropStream(&message);
    ZibKx_SecureListener_ChannelManager_ReleaseChannel(listener->ChannelManager, &channel);
    return status;
}
