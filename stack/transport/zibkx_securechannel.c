/* The secure channel: tokens, keysets, counters. */
#include "zibkx_securechannel.h"

#include <stdbool.h>
#include <string.h>

#include "zibkx_trace.h"
#include "zibkx_typeregistry.h"
#include "zibkx_platformcalls.h"

/* Lock and Unlock wrap the platform mutex created in ZibKx_TcpSecureChannel_Create. They do no
   null check, so callers test c and c->Mutex first. Per the header the mutex is recursive, which
   lets a thread that still holds it from GetSecurityKeyset call the locking operations again. */
static void Lock(ZibKx_SecureChannel* c)
{
    P_CALLS->MutexLock(c->Mutex);
}
static void Unlock(ZibKx_SecureChannel* c)
{
    P_CALLS->MutexUnlock(c->Mutex);
}

/* Bounds a requested lifetime to the range from the header. For example, 0 gives 600000, 5000000
   gives 3600000, and 900000 comes back unchanged. */
ZibKx_UInt32 ZibKx_TcpSecureChannel_ClampLifetime(ZibKx_UInt32 requested)
{
    if (requested < ZIBKX_SECURECHANNEL_MIN_LIFETIME) {
        return ZIBKX_SECURECHANNEL_MIN_LIFETIME;
    }
    if (requested > ZIBKX_SECURECHANNEL_MAX_LIFETIME) {
        return ZIBKX_SECURECHANNEL_MAX_LIFETIME;
    }
    return requested;
}

/* Null-tolerant. Because it nulls the caller's pointer, calling it a second time on the same field
   does nothing; ClearToken and the failure path of DeriveKeysets depend on this. */
void ZibKx_SecureChannel_DeleteKeyset(ZibKx_SecurityKeyset** keyset)
{
    if (keyset != NULL && *keyset != NULL) {
        /* The keyset's contents are cleared before the block itself is freed. */
        ZibKx_SecurityKeyset_Clear(*keyset);
        ZibKx_Memory_Free(*keyset);
        *keyset = NULL;
    }
}

/* Like DeleteKeyset: the provider is deleted, then freed, then the pointer is nulled, so a
   repeated call on the same field is a no-op. */
void ZibKx_SecureChannel_DeleteProvider(ZibKx_CryptoProvider** provider)
{
    if (provider != NULL && *provider != NULL) {
        ZibKx_CryptoProvider_Delete(*provider);
        ZibKx_Memory_Free(*provider);
        *provider = NULL;
    }
}

/* Frees a token's material; `keepProvider` is not freed (shared). */
static void ClearToken(ZibKx_SecureChannelToken* token, const ZibKx_CryptoProvider* keepProvider)
{
    /* Afterwards both keyset fields are null, whether or not they held anything. */
    ZibKx_SecureChannel_DeleteKeyset(&token->ReceivingKeyset);
    ZibKx_SecureChannel_DeleteKeyset(&token->SendingKeyset);
    /* The previous token may point at the current token's provider. Freeing it here would leave
       Current using freed memory, so such a shared provider is skipped and freed only when Current
       itself is cleared. */
    if (token->Provider != keepProvider) {
        ZibKx_SecureChannel_DeleteProvider(&token->Provider);
    }
    /* Zeroing sets TokenId to 0 and Provider to null, which TokenOf treats as "no token". */
    memset(token, 0, sizeof(*token));
}

/* Publishes the id of the token sending uses. Called with the mutex held,
 * after every change of the tokens or of CurrentTokenActive. */
static void PublishSendingToken(ZibKx_SecureChannel* c)
{
    /* Falls back to Current while Previous holds no provider (after an Open, say), even if Current
       is not yet active. Otherwise the choice follows CurrentTokenActive. */
    const ZibKx_SecureChannelToken* t =
        c->CurrentTokenActive || c->Previous.Provider == NULL ? &c->Current : &c->Previous;
    __atomic_store_n(&c->SendingTokenId, t->TokenId, __ATOMIC_RELEASE);
}

ZibKx_UInt32 ZibKx_TcpSecureChannel_GetSendingTokenId(ZibKx_SecureChannel* c)
{
    /* Lock-free read paired with the release store in PublishSendingToken. A null channel gives 0,
       which no token ever has. */
    return c != NULL ? __atomic_load_n(&c->SendingTokenId, __ATOMIC_ACQUIRE) : 0;
}

ZibKx_Handle ZibKx_TcpSecureChannel_GetTransportConnection(ZibKx_SecureChannel* c)
{
    return __atomic_load_n(&c->TransportConnection, __ATOMIC_ACQUIRE);
}

void ZibKx_TcpSecureChannel_SetTransportConnection(ZibKx_SecureChannel* c, ZibKx_Handle connection)
{
    __atomic_store_n(&c->TransportConnection, connection, __ATOMIC_RELEASE);
}

/* Open (renew false) and Renew (renew true): the certificate copies are made
 * first, so that a failure changes nothing. */
static ZibKx_StatusCode StoreToken(ZibKx_SecureChannel* c, ZibKx_Boolean renew, ZibKx_Handle connection,
                                   ZibKx_UInt32 channelId, ZibKx_UInt32 tokenId, ZibKx_DateTime createdAt,
                                   ZibKx_UInt32 revisedLifetime, ZibKx_UInt32 securityMode,
                                   const ZibKx_ByteString* certificate1, const ZibKx_ByteString* certificate2,
                                   ZibKx_SecurityKeyset* receivingKeyset, ZibKx_SecurityKeyset* sendingKeyset,
                                   ZibKx_CryptoProvider* provider)
{
    /* A renewal may pass a null connection, because it keeps the stored one; an Open needs a
       connection. Nothing has been copied or changed yet when this check fails. */
    if (c == NULL || c->Mutex == NULL || provider == NULL || (!renew && connection == NULL)) {
        return ZibKx_BadInvalidArgument;
    }
    /* Both certificates are copied before the lock is taken, so a failed copy returns with the
       channel untouched, and the caller still owns the keysets and provider. */
    ZibKx_ByteString first, second;
    ZibKx_StatusCode status = ZibKx_ByteString_Copy(certificate1, &first);
    if (!ZibKx_IsBad(status)) {
        status = ZibKx_ByteString_Copy(certificate2, &second);
        if (ZibKx_IsBad(status)) {
            ZibKx_ByteString_Clear(&first);
        }
    }
    if (ZibKx_IsBad(status)) {
        return status;
    }
    /* Everything below runs under the mutex, so GetSecurityKeyset callers never see a
       half-replaced token. */
    Lock(c);
    /* Field order follows ZibKx_SecureChannelToken: provider, receiving, sending, channel id,
       token id, created, lifetime. */
    ZibKx_SecureChannelToken fresh = {provider, receivingKeyset, sendingKeyset,  channelId,
                                      tokenId,  createdAt,       revisedLifetime};
    if (renew) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO, "ZibKx_TcpSecureChannel_Renew: New token id for channel %u is %u\n",
                    c->SecureChannelId, tokenId);
        /* The token before last is dropped, except for a provider it shares with Current, which is
           about to become Previous and so stays in use. */
        ClearToken(&c->Previous, c->Current.Provider);
        c->Previous = c->Current;
        c->Current = fresh;
        /* Sending stays on the old token, now Previous, until
           ZibKx_TcpSecureChannel_ActivateCurrentToken. Receiving already accepts both tokens
           through TokenOf. */
        c->CurrentTokenActive = false;
        /* For a 600000 ms lifetime this gives 3 ticks, and for 3600000 ms it gives 22 (the
           division truncates). */
        c->GraceTicks = revisedLifetime / 160000u;
    } else {
        /* An Open replaces both tokens. Previous goes first, keeping the provider it may share
           with Current; Current is then cleared with nothing kept, so a shared provider is freed
           exactly once. */
        ClearToken(&c->Previous, c->Current.Provider);
        ClearToken(&c->Current, NULL);
        c->Current = fresh;
        c->SecureChannelId = channelId;
        c->CurrentTokenActive = true;
        /* A release store, so that lock-free readers in GetTransportConnection see the new
           connection. */
        ZibKx_TcpSecureChannel_SetTransportConnection(c, connection);
        c->SecurityMode = securityMode;
        /* For a 600000 ms lifetime this gives 15 ticks, four times the grace of a renewal. */
        c->GraceTicks = revisedLifetime / 40000u;
    }
    /* Must follow every token or CurrentTokenActive change in this block, or lock-free senders
       would keep using a stale id. */
    PublishSendingToken(c);
    __atomic_store_n(&c->State, ZIBKX_SECURECHANNEL_STATE_OPEN, __ATOMIC_RELEASE);
    /* Milliseconds divided by 10000 gives 10 s ticks: 600000 ms is 60 ticks, 3600000 ms is 360. */
    c->LifetimeTicks = revisedLifetime / 10000u;
    /* The old certificates are freed only now, after success is certain, and the copies made above
       replace them. */
    ZibKx_ByteString_Clear(&c->Certificate1);
    ZibKx_ByteString_Clear(&c->Certificate2);
    c->Certificate1 = first;
    c->Certificate2 = second;
    Unlock(c);
    return ZibKx_Good;
}

/* Open and Renew differ only in the renew flag passed to StoreToken, which sets the rules applied
   there. */
static ZibKx_StatusCode SecureChannel_Open(ZibKx_SecureChannel* c, ZibKx_Handle connection, ZibKx_UInt32 channelId,
                                           ZibKx_UInt32 tokenId, ZibKx_DateTime createdAt, ZibKx_UInt32 revisedLifetime,
                                           ZibKx_UInt32 securityMode, const ZibKx_ByteString* certificate1,
                                           const ZibKx_ByteString* certificate2, ZibKx_SecurityKeyset* receivingKeyset,
                                           ZibKx_SecurityKeyset* sendingKeyset, ZibKx_CryptoProvider* provider)
{
    return StoreToken(c, false, connection, channelId, tokenId, createdAt, revisedLifetime, securityMode, certificate1,
                      certificate2, receivingKeyset, sendingKeyset, provider);
}

static ZibKx_StatusCode SecureChannel_Renew(ZibKx_SecureChannel* c, ZibKx_Handle connection, ZibKx_UInt32 channelId,
                                            ZibKx_UInt32 tokenId, ZibKx_DateTime createdAt,
                                            ZibKx_UInt32 revisedLifetime, ZibKx_UInt32 securityMode,
                                            const ZibKx_ByteString* certificate1, const ZibKx_ByteString* certificate2,
                                            ZibKx_SecurityKeyset* receivingKeyset, ZibKx_SecurityKeyset* sendingKeyset,
                                            ZibKx_CryptoProvider* provider)
{
    return StoreToken(c, true, connection, channelId, tokenId, createdAt, revisedLifetime, securityMode, certificate1,
                      certificate2, receivingKeyset, sendingKeyset, provider);
}

static ZibKx_StatusCode SecureChannel_Close(ZibKx_SecureChannel* c)
{
    /* A cleared channel has a null mutex and is rejected here. */
    if (c == NULL || c->Mutex == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    Lock(c);
    /* Only the state changes: tokens, keysets and certificates stay until
       ZibKx_TcpSecureChannel_Clear. */
    __atomic_store_n(&c->State, ZIBKX_SECURECHANNEL_STATE_CLOSED, __ATOMIC_RELEASE);
    Unlock(c);
    return ZibKx_Good;
}

/* The state is written under the mutex and with a release store, so that a
 * sender who asks on every message needs no lock. */
static ZibKx_Boolean SecureChannel_IsOpen(ZibKx_SecureChannel* c)
{
    /* A null channel, or one already cleared, counts as not open. */
    if (c == NULL || c->Mutex == NULL) {
        return false;
    }
    return __atomic_load_n(&c->State, __ATOMIC_ACQUIRE) == ZIBKX_SECURECHANNEL_STATE_OPEN;
}

/* Each number is given out once, whatever the threads: one atomic
 * increment. The chunks go out in the order of their numbers because their
 * senders take turns around it (the send lock of the connection). */
static ZibKx_UInt32 SecureChannel_GetSequenceNumber(ZibKx_SecureChannel* c)
{
    if (c == NULL || c->Mutex == NULL) {
        return 0;
    }
    /* The counter starts at 50, so the first number handed out is 51. */
    return __atomic_add_fetch(&c->SequenceCounter, 1u, __ATOMIC_RELAXED);
}

/* Callers hold the mutex, which keeps TokenIdCounter increments from racing. Only the token
   description is filled; no keysets are made or stored here. */
static ZibKx_StatusCode NewToken(ZibKx_SecureChannel* c, ZibKx_UInt32 channelId, ZibKx_UInt32 requestedLifetime,
                                 ZibKx_ChannelSecurityToken* token, const char* traceName)
{
    token->ChannelId = channelId;
    /* Ids go out as 1, 2, 3 and so on from the counter set in Create. */
    token->TokenId = c->TokenIdCounter++;
    token->CreatedAt = P_CALLS->UtcNow();
    /* The lifetime returned to the peer is the clamped one, not the one requested. */
    token->RevisedLifetime = ZibKx_TcpSecureChannel_ClampLifetime(requestedLifetime);
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO, "%s: TOKEN ID is %u-%u\n", traceName, token->ChannelId, token->TokenId);
    return ZibKx_Good;
}

static ZibKx_StatusCode SecureChannel_GenerateSecurityToken(ZibKx_SecureChannel* c, ZibKx_UInt32 requestedLifetime,
                                                            ZibKx_ChannelSecurityToken* token)
{
    /* Uses the channel's own id. Before the first Open that id is still 0. */
    if (c == NULL || c->Handle == NULL || c->Mutex == NULL || token == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    Lock(c);
    ZibKx_StatusCode status =
        NewToken(c, c->SecureChannelId, requestedLifetime, token, "ZibKx_TcpSecureChannel_GenerateSecurityToken");
    Unlock(c);
    return status;
}

static ZibKx_StatusCode SecureChannel_RenewSecurityToken(ZibKx_SecureChannel* c,
                                                         const ZibKx_ChannelSecurityToken* current,
                                                         ZibKx_UInt32 requestedLifetime,
                                                         ZibKx_ChannelSecurityToken* token)
{
    if (c == NULL || c->Handle == NULL || c->Mutex == NULL || current == NULL || token == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    Lock(c);
    /* A renewal keeps the channel id of the token it renews rather than reading SecureChannelId. */
    ZibKx_StatusCode status =
        NewToken(c, current->ChannelId, requestedLifetime, token, "ZibKx_TcpSecureChannel_RenewSecurityToken");
    Unlock(c);
    return status;
}

/* Any out-pointer may be null; that value is then not returned. */
static void HandOut(const ZibKx_SecureChannelToken* t, ZibKx_SecurityKeyset** receiving, ZibKx_SecurityKeyset** sending,
                    ZibKx_CryptoProvider** provider)
{
    if (receiving != NULL) *receiving = t->ReceivingKeyset;
    if (sending != NULL) *sending = t->SendingKeyset;
    if (provider != NULL) *provider = t->Provider;
}

/* The token of `tokenId`, current or previous, or null. Token id 0 is never
 * given out: an unset previous token matches nothing. */
static const ZibKx_SecureChannelToken* TokenOf(const ZibKx_SecureChannel* c, ZibKx_UInt32 tokenId)
{
    /* The Provider check makes a zeroed token slot match nothing, even if its id field matched. */
    if (tokenId != 0 && tokenId == c->Current.TokenId && c->Current.Provider != NULL) {
        return &c->Current;
    }
    if (tokenId != 0 && tokenId == c->Previous.TokenId && c->Previous.Provider != NULL) {
        return &c->Previous;
    }
    return NULL;
}

static ZibKx_StatusCode SecureChannel_GetSecurityKeyset(ZibKx_SecureChannel* c, ZibKx_UInt32 tokenId,
                                                        ZibKx_SecurityKeyset** receiving,
                                                        ZibKx_SecurityKeyset** sending, ZibKx_CryptoProvider** provider)
{
    if (c == NULL || c->Mutex == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    /* The lock is taken before the lookup, and on success it is deliberately left held for the
       caller. */
    Lock(c);
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "GetSecurityKeyset: Keysets for token id %u requested.\n", tokenId);
    const ZibKx_SecureChannelToken* token = TokenOf(c, tokenId);
    if (token != NULL) {
        HandOut(token, receiving, sending, provider);
        return ZibKx_Good; /* the lock stays until ReleaseSecurityKeyset */
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR, "GetSecurityKeyset: Token id %u at secure channel %u invalid!\n", tokenId,
                c->SecureChannelId);
    /* On failure the lock is released here, so the caller must not call ReleaseSecurityKeyset
       after an error. */
    Unlock(c);
    return ZibKx_BadSecureChannelTokenUnknown;
}

ZibKx_StatusCode ZibKx_TcpSecureChannel_GetReaderKeyset(ZibKx_SecureChannel* c, ZibKx_UInt32 tokenId,
                                                        ZibKx_SecurityKeyset** receiving,
                                                        ZibKx_CryptoProvider** provider)
{
    /* No lock is taken. Per the header this is only for the reading thread that also stores the
       client's tokens, so no concurrent change of Current or Previous can occur. */
    if (c == NULL || c->Mutex == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    const ZibKx_SecureChannelToken* token = TokenOf(c, tokenId);
    if (token != NULL) {
        HandOut(token, receiving, NULL, provider);
        return ZibKx_Good;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR, "GetReaderKeyset: Token id %u at secure channel %u invalid!\n", tokenId,
                c->SecureChannelId);
    return ZibKx_BadSecureChannelTokenUnknown;
}

static ZibKx_StatusCode SecureChannel_GetCurrentSecuritySet(ZibKx_SecureChannel* c, ZibKx_UInt32* tokenId,
                                                            ZibKx_SecurityKeyset** receiving,
                                                            ZibKx_SecurityKeyset** sending,
                                                            ZibKx_CryptoProvider** provider)
{
    /* On every path past this check the function returns Good with the mutex held, and the caller
       must pair it with ReleaseSecurityKeyset. */
    if (c == NULL || c->Mutex == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    Lock(c);
    const ZibKx_SecureChannelToken* t = &c->Current;
    /* The same choice as PublishSendingToken, so the token id returned here agrees with
       GetSendingTokenId. */
    if (c->CurrentTokenActive || c->Previous.Provider == NULL) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                    "GetCurrentSecuritySet: Current Keysets requested. Returned token id is %u\n", t->TokenId);
    } else {
        t = &c->Previous;
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                    "GetCurrentSecuritySet: Current Keysets requested. Inactive. Returned token id is %u\n",
                    t->TokenId);
    }
    if (tokenId != NULL) {
        *tokenId = t->TokenId;
    }
    HandOut(t, receiving, sending, provider);
    /* Returned with the lock still held; see the Lock call above. */
    return ZibKx_Good;
}

static ZibKx_StatusCode SecureChannel_ReleaseSecurityKeyset(ZibKx_SecureChannel* c, ZibKx_UInt32 tokenId)
{
    if (c == NULL || c->Mutex == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    /* The token id is used only for this trace; the unlock does not depend on it. */
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ReleaseSecurityKeyset: Keyset for token %u released.\n", tokenId);
    /* Undoes the lock left held by a successful GetSecurityKeyset or GetCurrentSecuritySet on the
       same thread. */
    Unlock(c);
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_TcpSecureChannel_Create(ZibKx_SecureChannel** channel)
{
    if (channel == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *channel = NULL;
    /* The handle is a small block of its own, as other records have. */
    ZibKx_SecureChannel* c = (ZibKx_SecureChannel*)ZibKx_Memory_Alloc(sizeof(ZibKx_SecureChannel));
    ZibKx_UInt32* handle = (ZibKx_UInt32*)ZibKx_Memory_Alloc(sizeof(ZibKx_UInt32));
    /* Freeing a null pointer from a failed allocation is harmless here, so both blocks are freed
       together whichever one failed. */
    if (c == NULL || handle == NULL) {
        ZibKx_Memory_Free(c);
        ZibKx_Memory_Free(handle);
        return ZibKx_BadOutOfMemory;
    }
    /* Zeroing sets the state to NEW, leaves both token slots empty and nulls all pointers before
       anything can fail. */
    memset(c, 0, sizeof(*c));
    *handle = 0;
    c->Handle = handle;
    /* If the mutex cannot be made, both blocks are freed and *channel stays null. */
    ZibKx_StatusCode status = P_CALLS->MutexCreate(&c->Mutex);
    if (ZibKx_IsBad(status)) {
        ZibKx_Memory_Free(c);
        ZibKx_Memory_Free(handle);
        return status;
    }
    c->Open = SecureChannel_Open;
    c->Renew = SecureChannel_Renew;
    c->Close = SecureChannel_Close;
    c->GenerateSecurityToken = SecureChannel_GenerateSecurityToken;
    c->RenewSecurityToken = SecureChannel_RenewSecurityToken;
    c->GetSecurityKeyset = SecureChannel_GetSecurityKeyset;
    c->GetCurrentSecuritySet = SecureChannel_GetCurrentSecuritySet;
    c->ReleaseSecurityKeyset = SecureChannel_ReleaseSecurityKeyset;
    c->GetSequenceNumber = SecureChannel_GetSequenceNumber;
    c->IsOpen = SecureChannel_IsOpen;
    /* GetSequenceNumber pre-increments, so 50 here yields 51 as the first number sent. */
    c->SequenceCounter = ZIBKX_SECURECHANNEL_FIRST_SEQUENCE_COUNTER;
    /* Starts at 1 because TokenOf treats token id 0 as no token. */
    c->TokenIdCounter = 1;
    c->SecurityMode = ZIBKX_SECURITYMODE_NONE;
    ZibKx_String_Initialize(&c->SecurityPolicyUri);
    ZibKx_ByteString_Initialize(&c->Certificate1);
    ZibKx_ByteString_Initialize(&c->Certificate2);
    *channel = c;
    return ZibKx_Good;
}

void ZibKx_TcpSecureChannel_Clear(ZibKx_SecureChannel* c)
{
    if (c == NULL) {
        return;
    }
    ZibKx_Stream_Delete(&c->PendingInputStream);
    ZibKx_Stream_Delete(&c->HeldBackStream);
    /* The object is deleted only when its type is known too, because deletion goes through that
       type. */
    if (c->ResponseObject != NULL && c->ResponseType != NULL) {
        ZibKx_EncodeableObject_Delete(c->ResponseType, &c->ResponseObject);
    }
    /* Same order as an Open: Previous first, keeping Current's provider, then Current, freeing
       everything it holds. */
    ClearToken(&c->Previous, c->Current.Provider);
    ClearToken(&c->Current, NULL);
    ZibKx_String_Clear(&c->SecurityPolicyUri);
    ZibKx_ByteString_Clear(&c->Certificate1);
    ZibKx_ByteString_Clear(&c->Certificate2);
    /* After this the mutex is null, so later calls on the cleared record fail with
       BadInvalidArgument, or false for IsOpen. */
    if (c->Mutex != NULL) {
        P_CALLS->MutexDelete(&c->Mutex);
    }
    ZibKx_Memory_Free(c->Handle);
    /* The record is left zeroed but not freed; ZibKx_TcpSecureChannel_Delete frees it. */
    memset(c, 0, sizeof(*c));
}

void ZibKx_TcpSecureChannel_Delete(ZibKx_SecureChannel** channel)
{
    if (channel == NULL || *channel == NULL) {
        return;
    }
    ZibKx_TcpSecureChannel_Clear(*channel);
    ZibKx_Memory_Free(*channel);
    *channel = NULL;
}

ZibKx_Stream* ZibKx_TcpSecureChannel_GetPendingInputStream(ZibKx_SecureChannel* c)
{
    if (c == NULL || c->Mutex == NULL) {
        return NULL;
    }
    Lock(c);
    ZibKx_Stream* stream = c->PendingInputStream;
    Unlock(c);
    return stream;
}

ZibKx_StatusCode ZibKx_TcpSecureChannel_SetPendingInputStream(ZibKx_SecureChannel* c, ZibKx_Stream* stream)
{
    if (c == NULL || c->Mutex == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    Lock(c);
    /* The previous stream is neither freed nor returned; the caller must have taken it first with
       GetPendingInputStream. */
    c->PendingInputStream = stream;
    Unlock(c);
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_TcpSecureChannel_ActivateCurrentToken(ZibKx_SecureChannel* c)
{
    if (c == NULL || c->Mutex == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    Lock(c);
    /* Called after a renewal. Until then sending uses Previous, and from here on it uses Current. */
    c->CurrentTokenActive = true;
    PublishSendingToken(c);
    Unlock(c);
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_TcpSecureChannel_CheckSequenceNumber(ZibKx_SecureChannel* c, ZibKx_UInt32 sequenceNumber)
{
    if (c == NULL || c->Mutex == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    /* The received numbers are the reader's alone (the one thread at a time
     * that reads the channel's chunks): no lock. */
    ZibKx_StatusCode status = ZibKx_Good;
    /* The first number received is accepted as it is and only recorded. */
    if (c->HasReceivedSequenceNumber) {
        ZibKx_UInt32 last = c->LastReceivedSequenceNumber;
        /* Excluding 0xFFFFFFFF stops the wrapped sum last + 1 = 0 from counting as "follows". A
           number after 0xFFFFFFFF is judged only by the wrap rule, so 0 still passes there. */
        ZibKx_Boolean follows = sequenceNumber == last + 1u && last != 0xFFFFFFFFu;
        /* For example, last 4294966300 and received 5 passes; last 100 and received 5 fails, as
           does last 4294966300 and received 2000. */
        ZibKx_Boolean wraps =
            last > ZIBKX_SECURECHANNEL_SEQUENCE_WRAP_FROM && sequenceNumber < ZIBKX_SECURECHANNEL_SEQUENCE_WRAP_TO;
        if (!follows && !wraps) {
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING,
                        "ZibKx_TcpSecureChannel_CheckSequenceNumber: %u does not follow %u at channel %u!\n",
                        sequenceNumber, last, c->SecureChannelId);
            status = ZibKx_BadSecurityChecksFailed;
        }
    }
    /* A rejected number is not recorded, so the next check still compares with the last good one. */
    if (!ZibKx_IsBad(status)) {
        c->HasReceivedSequenceNumber = true;
        c->LastReceivedSequenceNumber = sequenceNumber;
    }
    return status;
}

static ZibKx_StatusCode NewKeyset(ZibKx_SecurityKeyset** keyset)
{
    *keyset = (ZibKx_SecurityKeyset*)ZibKx_Memory_Alloc(sizeof(ZibKx_SecurityKeyset));
    /* On failure *keyset is null, which DeriveKeysets' cleanup handles. */
    if (*keyset == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    ZibKx_SecurityKeyset_Initialize(*keyset);
    return ZibKx_Good;
}

static ZibKx_StatusCode AllocateKey(ZibKx_Key* key)
{
    /* The size comes from Key.Length as it stands. A length of zero or less gives
       BadInternalError, and nothing is allocated. */
    if (key->Key.Length <= 0) {
        return ZibKx_BadInternalError;
    }
    key->Key.Data = (ZibKx_Byte*)ZibKx_Memory_Alloc((ZibKx_UInt32)key->Key.Length);
    return key->Key.Data == NULL ? ZibKx_BadOutOfMemory : ZibKx_Good;
}

/* A one-byte zero key of the given type, so that in mode None every key field still has data and a
   length of 1. */
static ZibKx_StatusCode Placeholder(ZibKx_Key* key, ZibKx_UInt32 type)
{
    key->Type = type;
    key->Key.Data = (ZibKx_Byte*)ZibKx_Memory_Alloc(1);
    if (key->Key.Data == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    key->Key.Data[0] = 0;
    key->Key.Length = 1;
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_SecureChannel_DeriveKeysets(ZibKx_UInt32 securityMode, ZibKx_CryptoProvider* provider,
                                                   const ZibKx_ByteString* clientNonce,
                                                   const ZibKx_ByteString* serverNonce,
                                                   ZibKx_SecurityKeyset** firstKeyset,
                                                   ZibKx_SecurityKeyset** secondKeyset)
{
    /* Both outputs are nulled first, so any failure below leaves them null. */
    if (firstKeyset == NULL || secondKeyset == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *firstKeyset = NULL;
    *secondKeyset = NULL;
    ZibKx_SecurityKeyset* first = NULL;
    ZibKx_SecurityKeyset* second = NULL;
    /* The second keyset is made only if the first was. */
    ZibKx_StatusCode status = NewKeyset(&first);
    if (!ZibKx_IsBad(status)) {
        status = NewKeyset(&second);
    }
    if (!ZibKx_IsBad(status)) {
        /* Every other mode value, not only None, takes the placeholder branch below. */
        if (securityMode == ZIBKX_SECURITYMODE_SIGN || securityMode == ZIBKX_SECURITYMODE_SIGNANDENCRYPT) {
            if (provider == NULL || clientNonce == NULL || serverNonce == NULL ||
                provider->DeriveChannelKeysets == NULL) {
                status = ZibKx_BadInvalidArgument;
            } else {
                /* The provider derives its first keyset with the second nonce
                 * as secret and the first as seed: the client's keys come
                 * from (server nonce, client nonce). */
                status = provider->DeriveChannelKeysets(provider, *clientNonce, *serverNonce, -1, first, second);
                /* After the first call, each key is allocated using the length it then holds. The
                   second call below fills the allocated buffers, so the provider is called twice
                   with the same arguments. */
                ZibKx_SecurityKeyset* sets[2] = {first, second};
                for (int i = 0; i < 2 && !ZibKx_IsBad(status); ++i) {
                    status = AllocateKey(&sets[i]->SigningKey);
                    if (!ZibKx_IsBad(status)) status = AllocateKey(&sets[i]->EncryptionKey);
                    if (!ZibKx_IsBad(status)) status = AllocateKey(&sets[i]->InitializationVector);
                }
                if (!ZibKx_IsBad(status)) {
                    /* Runs only if all six allocations succeeded. */
                    status = provider->DeriveChannelKeysets(provider, *clientNonce, *serverNonce, -1, first, second);
                }
            }
        } else {
            /* Both keysets get the same placeholders: signing and encryption keys of type Nothing,
               and an initialization vector of type Random. */
            ZibKx_SecurityKeyset* sets[2] = {first, second};
            for (int i = 0; i < 2 && !ZibKx_IsBad(status); ++i) {
                status = Placeholder(&sets[i]->SigningKey, ZibKx_Crypto_KeyType_Nothing);
                if (!ZibKx_IsBad(status)) status = Placeholder(&sets[i]->EncryptionKey, ZibKx_Crypto_KeyType_Nothing);
                if (!ZibKx_IsBad(status)) {
                    status = Placeholder(&sets[i]->InitializationVector, ZibKx_Crypto_KeyType_Random);
                }
            }
        }
    }
    /* Any failure frees both keysets, including a half-filled one. Deleting a keyset that was
       never allocated does nothing, since its pointer is null. */
    if (ZibKx_IsBad(status)) {
        ZibKx_SecureChannel_DeleteKeyset(&first);
        ZibKx_SecureChannel_DeleteKeyset(&second);
        return status;
    }
    *firstKeyset = first;
    *secondKeyset = second;
    return ZibKx_Good;
}
