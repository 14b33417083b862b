/*
 * The secure listener's channel manager: the server's secure channels, found
 * by id or by transport connection through a hash index each, the channels
 * kept after their connection ended (a bounded number, the oldest going
 * first), and the 10-second sweep that removes closed, expired and
 * never-opened channels.
 *
 * Each listed channel sits in an entry that counts the references the
 * lookups handed out. A channel the sweep (or Delete, or the bound on kept
 * channels) takes out of the list while references are out waits in the
 * entry, marked removed, and is deleted by the last release; so no thread
 * that looked a channel up ever uses a deleted one.
 */
#include <stdatomic.h>
#include <stdint.h>
#include <string.h>

#include "zibkx_securechannel.h"
#include "zibkx_securelistener.h"
#include "zibkx_proxystub.h"
#include "zibkx_trace.h"
#include "zibkx_utilities.h"
#include "zibkx_platformcalls.h"
#include "zibkx_testpoints.h"

/* The two lists an entry may be on at once: the manager's list of listed
 * channels (or, once removed, of parked ones) and the queue of kept ones. */
#define ON_LIST 0
#define ON_KEPT 1
/* The two indexes: by secure channel id and by transport connection. */
#define BY_ID         0
#define BY_CONNECTION 1

/* Buckets an index starts with; it doubles when it holds twice as many
 * entries as buckets. */
#define INITIAL_BUCKETS 64u

typedef struct ChannelEntry ChannelEntry;

/* One channel of the manager. References, Removed, Kept, the list links and
 * the connection index's key and link are guarded by the manager's Mutex;
 * the id index's key and link and Unindexed by its IndexLock. */
struct ChannelEntry {
    ZibKx_SecureChannel* Channel;
    ZibKx_UInt32 References; /* lookups not yet released */
    ZibKx_Boolean Removed;   /* out of the list and the indexes; deleted by the last release */
    ZibKx_Boolean Kept;      /* its connection ended: on the queue of kept channels */
    ZibKx_Boolean Unindexed; /* removed: never put into the id index again */
    ChannelEntry* Prev[2];
    ChannelEntry* Next[2];
    uintptr_t Key[2]; /* the key it is indexed under; 0: not in that index */
    ChannelEntry* Chain[2];
    ChannelEntry* Gone; /* the sweep's own list of what it took out, while it runs */
};

typedef struct {
    ChannelEntry* First;
    ChannelEntry* Last;
    ZibKx_UInt32 Count;
} EntryList;

/* A chained hash table over one of an entry's keys. Within a chain entries
 * stay in the order they were indexed. */
typedef struct {
    ChannelEntry** Buckets;
    ZibKx_UInt32 Mask; /* number of buckets - 1, a power of two less one */
    ZibKx_UInt32 Count;
} EntryIndex;

/* Invariants: every entry of Listed is not removed, and is on Kept exactly
 * when its Kept flag is set; Kept holds the kept entries, the one whose
 * connection ended first at its head, and never more than MaxKept of them;
 * every entry of Parked is removed and has References > 0; ByConnection
 * holds the listed, not kept entries whose channel had a connection when it
 * was added; ById holds the listed entries whose channel has an id (set
 * through SetChannelId, or before AddChannel). Mutex guards the three
 * lists, ByConnection and the entries' fields as the entry says; IndexLock
 * guards ById. Order: Mutex, then a channel's mutex, then IndexLock; nothing
 * is taken while IndexLock is held. */
struct _ZibKx_SecureListener_ChannelManager {
    EntryList Listed; /* in the order they were added */
    EntryList Parked; /* removed, waiting for their last release */
    EntryList Kept;   /* on ON_KEPT links */
    ZibKx_UInt32 MaxKept;
    EntryIndex ById;
    EntryIndex ByConnection;
    ZibKx_Mutex Mutex;
    ZibKx_Mutex IndexLock;
    ZibKx_Timer Timer;
    ZibKx_SecureListener_PfnChannelRemoved RemovedCallback;
    ZibKx_SecureListener_PfnChannelRelease ReleaseCallback;
    void* CallbackData;
    ZibKx_SecureListener_PfnConnectionHeld Held; /* under Mutex */
    atomic_uint Sweeps;                          /* sweeps completed */
};

/* ---- lists --------------------------------------------------------------- */

static void List_Append(EntryList* list, ChannelEntry* entry, int on)
{
    entry->Prev[on] = list->Last;
    entry->Next[on] = NULL;
    if (list->Last != NULL) {
        list->Last->Next[on] = entry;
    } else {
        list->First = entry;
    }
    list->Last = entry;
    list->Count++;
}

static void List_Remove(EntryList* list, ChannelEntry* entry, int on)
{
    if (entry->Prev[on] != NULL) {
        entry->Prev[on]->Next[on] = entry->Next[on];
    } else {
        list->First = entry->Next[on];
    }
    if (entry->Next[on] != NULL) {
        entry->Next[on]->Prev[on] = entry->Prev[on];
    } else {
        list->Last = entry->Prev[on];
    }
    entry->Prev[on] = NULL;
    entry->Next[on] = NULL;
    list->Count--;
}

/* ---- indexes -------------------------------------------------------------- */

static ZibKx_UInt32 Bucket(const EntryIndex* index, uintptr_t key)
{
    /* Ids come one after another and pointers share their low bits: the
     * bits are mixed so that either spreads over the buckets. */
    ZibKx_UInt64 k = (ZibKx_UInt64)key;
    k ^= k >> 33;
    k *= 0xFF51AFD7ED558CCDull;
    k ^= k >> 33;
    return (ZibKx_UInt32)k & index->Mask;
}

static ZibKx_StatusCode Index_Create(EntryIndex* index)
{
    index->Buckets = (ChannelEntry**)ZibKx_Memory_Alloc(INITIAL_BUCKETS * sizeof(ChannelEntry*));
    if (index->Buckets == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    memset(index->Buckets, 0, INITIAL_BUCKETS * sizeof(ChannelEntry*));
    index->Mask = INITIAL_BUCKETS - 1u;
    index->Count = 0;
    return ZibKx_Good;
}

static void Index_Delete(EntryIndex* index)
{
    ZibKx_Memory_Free(index->Buckets);
    index->Buckets = NULL;
}

/* Appends the entry to its key's chain. */
static void Index_Link(EntryIndex* index, ChannelEntry* entry, int by)
{
    ChannelEntry** at = &index->Buckets[Bucket(index, entry->Key[by])];
    while (*at != NULL) {
        at = &(*at)->Chain[by];
    }
    entry->Chain[by] = NULL;
    *at = entry;
}

/* Twice the buckets, when the allocation succeeds; else the chains only
 * grow longer. */
static void Index_Grow(EntryIndex* index, int by)
{
    const ZibKx_UInt32 size = index->Mask + 1u;
    ChannelEntry** old = index->Buckets;
    ChannelEntry** buckets;
    ZibKx_UInt32 i;

    if (size > UINT32_MAX / 2u / sizeof(ChannelEntry*) ||
        (buckets = (ChannelEntry**)ZibKx_Memory_Alloc(2u * size * (ZibKx_UInt32)sizeof(ChannelEntry*))) == NULL) {
        return;
    }
    memset(buckets, 0, 2u * size * sizeof(ChannelEntry*));
    index->Buckets = buckets;
    index->Mask = 2u * size - 1u;
    for (i = 0; i < size; i++) {
        ChannelEntry* entry = old[i];
        while (entry != NULL) {
            ChannelEntry* next = entry->Chain[by];
            Index_Link(index, entry, by);
            entry = next;
        }
    }
    ZibKx_Memory_Free(old);
}

static void Index_Add(EntryIndex* index, ChannelEntry* entry, int by, uintptr_t key)
{
    entry->Key[by] = key;
    Index_Link(index, entry, by);
    index->Count++;
    if (index->Count / 2u > index->Mask) {
        Index_Grow(index, by);
    }
}

static void Index_Remove(EntryIndex* index, ChannelEntry* entry, int by)
{
    ChannelEntry** at;
    if (entry->Key[by] == 0) {
        return;
    }
    for (at = &index->Buckets[Bucket(index, entry->Key[by])]; *at != NULL; at = &(*at)->Chain[by]) {
        if (*at == entry) {
            *at = entry->Chain[by];
            index->Count--;
            break;
        }
    }
    entry->Key[by] = 0;
    entry->Chain[by] = NULL;
}

static ChannelEntry* Index_First(const EntryIndex* index, int by, uintptr_t key)
{
    ChannelEntry* entry = index->Buckets[Bucket(index, key)];
    while (entry != NULL && entry->Key[by] != key) {
        entry = entry->Chain[by];
    }
    return entry;
}

static ChannelEntry* Index_Next(ChannelEntry* entry, int by)
{
    const uintptr_t key = entry->Key[by];
    for (entry = entry->Chain[by]; entry != NULL && entry->Key[by] != key; entry = entry->Chain[by]) {
    }
    return entry;
}

/* ---- entries --------------------------------------------------------------- */

static void DeleteEntry(ZibKx_SecureListener_ChannelManager* manager, ChannelEntry* entry)
{
    if (manager->ReleaseCallback != NULL) {
        manager->ReleaseCallback(entry->Channel, manager->CallbackData);
    }
    ZibKx_TcpSecureChannel_Delete(&entry->Channel);
    ZibKx_Memory_Free(entry);
}

/* Takes the entry out of the list, the kept queue and both indexes (the
 * caller holds Mutex). The entry is returned for deletion when no reference
 * is out; else it is parked. */
static ChannelEntry* Unlist(ZibKx_SecureListener_ChannelManager* manager, ChannelEntry* entry)
{
    List_Remove(&manager->Listed, entry, ON_LIST);
    if (entry->Kept) {
        List_Remove(&manager->Kept, entry, ON_KEPT);
        entry->Kept = ZibKx_False;
    }
    Index_Remove(&manager->ByConnection, entry, BY_CONNECTION);
    P_CALLS->MutexLock(manager->IndexLock);
    Index_Remove(&manager->ById, entry, BY_ID);
    entry->Unindexed = ZibKx_True;
    P_CALLS->MutexUnlock(manager->IndexLock);
    entry->Removed = ZibKx_True;
    if (entry->References == 0) {
        return entry;
    }
    List_Append(&manager->Parked, entry, ON_LIST);
    return NULL;
}

/* For the sweep and the bound on kept channels: takes a reference of the
 * manager's own and the entry out of the list (the caller holds Mutex), so
 * that the entry stays until RemoveTaken is done with it. */
static void Take(ZibKx_SecureListener_ChannelManager* manager, ChannelEntry* entry)
{
    entry->References++;
    (void)Unlist(manager, entry);
}

/* Ends what Take began, without the manager's lock: a channel that is not
 * closed goes through the removed callback; then the reference is given
 * back, and the channel deleted unless a lookup's reference is still out. */
static void RemoveTaken(ZibKx_SecureListener_ChannelManager* manager, ChannelEntry* entry, ZibKx_Boolean closed)
{
    ZibKx_SecureChannel* channel = entry->Channel;
    if (!closed && manager->RemovedCallback != NULL) {
        manager->RemovedCallback(channel, manager->CallbackData);
    }
    ZibKx_SecureListener_ChannelManager_ReleaseChannel(manager, &channel);
}

/* ---- sweep ---------------------------------------------------------------- */

static ZibKx_StatusCode TimerCallback(void* data, ZibKx_Timer timer, ZibKx_UInt32 elapsed)
{
    (void)timer;
    (void)elapsed;
    ZibKx_SecureListener_ChannelManager_Sweep((ZibKx_SecureListener_ChannelManager*)data);
    return ZibKx_Good;
}

static ZibKx_StatusCode TimerKillCallback(void* data, ZibKx_Timer timer, ZibKx_UInt32 elapsed)
{
    (void)data;
    (void)timer;
    (void)elapsed;
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                "ZibKx_SecureListener_ChannelManager_TimerKillCallback: Lifetime expiration timer stopped!\n");
    return ZibKx_Good;
}

/* Whether the server holds the channel's connection (does not read it), or
 * did within the last sweep interval. With the manager's Mutex and the
 * channel's held. */
static ZibKx_Boolean HeldWithinSweep(ZibKx_SecureListener_ChannelManager* manager, ZibKx_SecureChannel* channel)
{
    return (ZibKx_Boolean)(manager->Held != NULL && channel->TransportConnection != NULL &&
                           manager->Held(channel->TransportConnection, ZIBKX_SECURELISTENER_SWEEP_INTERVAL));
}

void ZibKx_SecureListener_ChannelManager_Sweep(ZibKx_SecureListener_ChannelManager* manager)
{
    ChannelEntry* entry;
    ChannelEntry* next;
    ChannelEntry* expired = NULL;
    ChannelEntry* deleted = NULL;
    ZibKx_UInt32 count;
    ZibKx_UInt32 moved = 0;
    ZibKx_SecureChannel* channel;
    ZibKx_Boolean expire;
    ZibKx_Boolean closed;

    if (manager == NULL) {
        return;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                "ZibKx_SecureListener_ChannelManager_TimerCallback: Checking Channels for lifetime expiration!\n");
    P_CALLS->MutexLock(manager->Mutex);
    count = manager->Listed.Count;
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_SecureListener_ChannelManager_TimerCallback: Checking %u channels!\n",
                count);
    for (entry = manager->Listed.First; entry != NULL; entry = next) {
        next = entry->Next[ON_LIST];
        channel = entry->Channel;
        expire = ZibKx_False;
        closed = ZibKx_False;
        P_CALLS->MutexLock(channel->Mutex);
        if (channel->State == ZIBKX_SECURECHANNEL_STATE_CLOSED) {
            ZibKx_Trace(
                ZIBKX_TRACE_LEVEL_DEBUG,
                "ZibKx_SecureListener_ChannelManager_TimerCallback: removing SecureChannel %u after it was closed!\n",
                channel->SecureChannelId);
            closed = ZibKx_True;
        } else if (HeldWithinSweep(manager, channel)) {
            /* Its renewal, or its OpenSecureChannel while it is not open
             * yet, may wait unread in the socket: no tick. */
        } else if (channel->State == ZIBKX_SECURECHANNEL_STATE_OPEN) {
            if (channel->LifetimeTicks != 0) {
                channel->LifetimeTicks--;
            } else if (channel->GraceTicks != 0) {
                channel->GraceTicks--;
            } else {
                ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO,
                            "ZibKx_SecureListener_ChannelManager_TimerCallback: removing SecureChannel %u after "
                            "lifetime expired!\n",
                            channel->SecureChannelId);
                expire = ZibKx_True;
            }
        } else {
            ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO,
                        "ZibKx_SecureListener_ChannelManager_TimerCallback: inactive SecureChannel!\n");
            if (channel->GraceTicks != 0) {
                channel->GraceTicks--;
            } else {
                ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO,
                            "ZibKx_SecureListener_ChannelManager_TimerCallback: removing inactive SecureChannel!\n");
                expire = ZibKx_True;
            }
        }
        P_CALLS->MutexUnlock(channel->Mutex);
        if (closed || expire) {
            /* The entry leaves the list now; it is deleted below (or by the
             * last release of a lookup still out). */
            Take(manager, entry);
            if (closed) {
                entry->Gone = deleted;
                deleted = entry;
            } else {
                entry->Gone = expired;
                expired = entry;
                moved++;
            }
        }
    }
    P_CALLS->MutexUnlock(manager->Mutex);
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                "ZibKx_SecureListener_ChannelManager_TimerCallback: Checking %u channels done!\n", count);
    if (moved > 0) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                    "ZibKx_SecureListener_ChannelManager_TimerCallback: deleting %u SecureChannel!\n", moved);
    }
    /* Outside the list lock: the callback closes transport connections and
     * tells the endpoint. */
    while ((entry = expired) != NULL) {
        expired = entry->Gone;
        RemoveTaken(manager, entry, ZibKx_False);
    }
    while ((entry = deleted) != NULL) {
        deleted = entry->Gone;
        RemoveTaken(manager, entry, ZibKx_True);
    }
    atomic_fetch_add(&manager->Sweeps, 1u);
}

void ZibKx_SecureListener_ChannelManager_SetHeldCheck(ZibKx_SecureListener_ChannelManager* manager,
                                                      ZibKx_SecureListener_PfnConnectionHeld held)
{
    if (manager == NULL) {
        return;
    }
    P_CALLS->MutexLock(manager->Mutex);
    manager->Held = held;
    P_CALLS->MutexUnlock(manager->Mutex);
}

ZibKx_UInt32 ZibKx_SecureListener_ChannelManager_GetSweepCount(ZibKx_SecureListener_ChannelManager* manager)
{
    return manager != NULL ? atomic_load(&manager->Sweeps) : 0u;
}

/* ---- life ------------------------------------------------------------------ */

ZibKx_StatusCode ZibKx_SecureListener_ChannelManager_Create(ZibKx_SecureListener_PfnChannelRemoved removed,
                                                            ZibKx_SecureListener_PfnChannelRelease release,
                                                            void* callbackData, ZibKx_UInt32 maxKept,
                                                            ZibKx_SecureListener_ChannelManager** out)
{
    ZibKx_SecureListener_ChannelManager* manager;
    ZibKx_StatusCode status;

    if (out == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *out = NULL;
    if (maxKept == 0) {
        return ZibKx_BadInvalidArgument;
    }
    manager = (ZibKx_SecureListener_ChannelManager*)ZibKx_Memory_Alloc(sizeof(*manager));
    if (manager == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    memset(manager, 0, sizeof(*manager));
    atomic_init(&manager->Sweeps, 0u);
    manager->RemovedCallback = removed;
    manager->ReleaseCallback = release;
    manager->CallbackData = callbackData;
    manager->MaxKept = maxKept;
    status = Index_Create(&manager->ById);
    if (ZibKx_IsGood(status)) {
        status = Index_Create(&manager->ByConnection);
    }
    if (ZibKx_IsGood(status)) {
        status = P_CALLS->MutexCreate(&manager->Mutex);
    }
    if (ZibKx_IsGood(status)) {
        status = P_CALLS->MutexCreate(&manager->IndexLock);
    }
    if (ZibKx_IsGood(status)) {
        status = ZibKx_Timer_Create(&manager->Timer, ZIBKX_SECURELISTENER_SWEEP_INTERVAL, TimerCallback,
                                    TimerKillCallback, manager);
    }
    if (ZibKx_IsBad(status)) {
        if (manager->IndexLock != NULL) {
            P_CALLS->MutexDelete(&manager->IndexLock);
        }
        if (manager->Mutex != NULL) {
            P_CALLS->MutexDelete(&manager->Mutex);
        }
        Index_Delete(&manager->ByConnection);
        Index_Delete(&manager->ById);
        ZibKx_Memory_Free(manager);
        return status;
    }
    *out = manager;
    return ZibKx_Good;
}

void ZibKx_SecureListener_ChannelManager_Delete(ZibKx_SecureListener_ChannelManager** reference)
{
    ZibKx_SecureListener_ChannelManager* manager;
    ChannelEntry* entry;

    if (reference == NULL || *reference == NULL) {
        return;
    }
    manager = *reference;
    /* The timer first: its deletion waits for a sweep in progress. */
    (void)ZibKx_Timer_Delete(&manager->Timer);
    P_CALLS->MutexLock(manager->Mutex);
    while ((entry = manager->Listed.First) != NULL) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_SecureListener_ChannelManager_Clear: SecureChannel removed!\n");
        entry->References = 0;
        DeleteEntry(manager, Unlist(manager, entry));
    }
    /* References still out belong to threads the owner has stopped. */
    while ((entry = manager->Parked.First) != NULL) {
        List_Remove(&manager->Parked, entry, ON_LIST);
        DeleteEntry(manager, entry);
    }
    P_CALLS->MutexUnlock(manager->Mutex);
    Index_Delete(&manager->ById);
    Index_Delete(&manager->ByConnection);
    P_CALLS->MutexDelete(&manager->IndexLock);
    P_CALLS->MutexDelete(&manager->Mutex);
    ZibKx_Memory_Free(manager);
    *reference = NULL;
}

ZibKx_StatusCode ZibKx_SecureListener_ChannelManager_AddChannel(ZibKx_SecureListener_ChannelManager* manager,
                                                                ZibKx_SecureChannel* channel)
{
    ChannelEntry* entry;
    ZibKx_UInt32 count;
    ZibKx_Handle connection;
    ZibKx_UInt32 id;

    if (manager == NULL || channel == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    entry = (ChannelEntry*)ZibKx_Memory_Alloc(sizeof(ChannelEntry));
    if (entry == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    memset(entry, 0, sizeof(*entry));
    entry->Channel = channel;
    P_CALLS->MutexLock(channel->Mutex);
    connection = channel->TransportConnection;
    id = channel->SecureChannelId;
    P_CALLS->MutexUnlock(channel->Mutex);
    P_CALLS->MutexLock(manager->Mutex);
    count = manager->Listed.Count;
    List_Append(&manager->Listed, entry, ON_LIST);
    if (connection != NULL) {
        Index_Add(&manager->ByConnection, entry, BY_CONNECTION, (uintptr_t)connection);
    }
    P_CALLS->MutexLock(manager->IndexLock);
    if (id != 0) {
        Index_Add(&manager->ById, entry, BY_ID, id);
    }
    channel->ManagerEntry = entry;
    P_CALLS->MutexUnlock(manager->IndexLock);
    P_CALLS->MutexUnlock(manager->Mutex);
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                "ZibKx_SecureListener_ChannelManager_AddChannel: SecureChannel added! %u in list\n", count);
    return ZibKx_Good;
}

void ZibKx_SecureListener_ChannelManager_SetChannelId(ZibKx_SecureListener_ChannelManager* manager,
                                                      ZibKx_SecureChannel* channel, ZibKx_UInt32 id)
{
    ChannelEntry* entry;

    if (manager == NULL || channel == NULL) {
        return;
    }
    P_CALLS->MutexLock(manager->IndexLock);
    channel->SecureChannelId = id;
    entry = (ChannelEntry*)channel->ManagerEntry;
    if (entry != NULL && !entry->Unindexed) {
        Index_Remove(&manager->ById, entry, BY_ID);
        if (id != 0) {
            Index_Add(&manager->ById, entry, BY_ID, id);
        }
    }
    P_CALLS->MutexUnlock(manager->IndexLock);
}

/* ---- lookups --------------------------------------------------------------- */

ZibKx_StatusCode ZibKx_SecureListener_ChannelManager_GetChannelBySecureChannelID(
    ZibKx_SecureListener_ChannelManager* manager, ZibKx_UInt32 secureChannelId, ZibKx_SecureChannel** channel)
{
    ChannelEntry* entry = NULL;

    if (manager == NULL || channel == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *channel = NULL;
    P_CALLS->MutexLock(manager->Mutex);
    if (secureChannelId != 0) {
        P_CALLS->MutexLock(manager->IndexLock);
        entry = Index_First(&manager->ById, BY_ID, secureChannelId);
        P_CALLS->MutexUnlock(manager->IndexLock);
    }
    if (entry != NULL) {
        entry->References++;
        *channel = entry->Channel;
    }
    P_CALLS->MutexUnlock(manager->Mutex);
    if (*channel == NULL) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_WARNING,
                    "ZibKx_SecureListener_ChannelManager_GetChannelBySecureChannelID: Searched SecureChannel with id "
                    "%u NOT found!\n",
                    secureChannelId);
        return ZibKx_BadSecureChannelIdInvalid;
    }
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_SecureListener_ChannelManager_GetChannelByTransportConnection(
    ZibKx_SecureListener_ChannelManager* manager, ZibKx_Handle connection, ZibKx_SecureChannel** channel)
{
    ChannelEntry* entry;

    if (manager == NULL || channel == NULL || connection == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *channel = NULL;
    P_CALLS->MutexLock(manager->Mutex);
    for (entry = Index_First(&manager->ByConnection, BY_CONNECTION, (uintptr_t)connection); entry != NULL;
         entry = Index_Next(entry, BY_CONNECTION)) {
        ZibKx_Boolean match;
        /* The index says which connection the channel had when it was
         * added; the channel says whether it has it still. */
        P_CALLS->MutexLock(entry->Channel->Mutex);
        match = entry->Channel->TransportConnection == connection;
        P_CALLS->MutexUnlock(entry->Channel->Mutex);
        if (match) {
            entry->References++;
            *channel = entry->Channel;
            break;
        }
    }
    P_CALLS->MutexUnlock(manager->Mutex);
    if (*channel == NULL) {
        ZibKx_Trace(
            ZIBKX_TRACE_LEVEL_WARNING,
            "ZibKx_SecureListener_ChannelManager_GetChannelByTransportConnection: Searched SecureChannel NOT found!\n");
        return ZibKx_BadSecureChannelIdInvalid;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                "ZibKx_SecureListener_ChannelManager_GetChannelByTransportConnection: Searched securechannel found!\n");
    return ZibKx_Good;
}

void ZibKx_SecureListener_ChannelManager_ReleaseChannel(ZibKx_SecureListener_ChannelManager* manager,
                                                        ZibKx_SecureChannel** channel)
{
    ChannelEntry* entry;
    ChannelEntry* doomed = NULL;

    if (manager == NULL || channel == NULL || *channel == NULL) {
        return;
    }
    P_CALLS->MutexLock(manager->Mutex);
    entry = (ChannelEntry*)(*channel)->ManagerEntry;
    if (entry != NULL && entry->References > 0) {
        entry->References--;
        if (entry->Removed && entry->References == 0) {
            List_Remove(&manager->Parked, entry, ON_LIST);
            doomed = entry;
        }
    }
    P_CALLS->MutexUnlock(manager->Mutex);
    if (doomed != NULL) {
        DeleteEntry(manager, doomed);
    }
    *channel = NULL;
}

/* ---- channels whose connection ended ---------------------------------------- */

void ZibKx_SecureListener_ChannelManager_KeepChannel(ZibKx_SecureListener_ChannelManager* manager,
                                                     ZibKx_SecureChannel* channel)
{
    ChannelEntry* entry;
    ChannelEntry* oldest = NULL;
    ZibKx_UInt32 kept = 0;
    ZibKx_UInt32 id = 0;
    ZibKx_Boolean closed = ZibKx_False;

    if (manager == NULL || channel == NULL) {
        return;
    }
    P_CALLS->MutexLock(manager->Mutex);
    entry = (ChannelEntry*)channel->ManagerEntry;
    if (entry != NULL && !entry->Removed && !entry->Kept) {
        Index_Remove(&manager->ByConnection, entry, BY_CONNECTION);
        entry->Kept = ZibKx_True;
        List_Append(&manager->Kept, entry, ON_KEPT);
        if (manager->Kept.Count > manager->MaxKept) {
            /* MaxKept is at least 1, so the oldest is never this one. */
            oldest = manager->Kept.First;
            kept = manager->Kept.Count;
            Take(manager, oldest);
            P_CALLS->MutexLock(oldest->Channel->Mutex);
            id = oldest->Channel->SecureChannelId;
            closed = oldest->Channel->State == ZIBKX_SECURECHANNEL_STATE_CLOSED;
            P_CALLS->MutexUnlock(oldest->Channel->Mutex);
        }
    }
    P_CALLS->MutexUnlock(manager->Mutex);
    if (oldest != NULL) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_INFO,
                    "ZibKx_SecureListener_ChannelManager_KeepChannel: removing SecureChannel %u, the oldest of %u "
                    "kept after their connection ended!\n",
                    id, kept);
        ZibKx_TestPoint_Reach(ZibKx_TestPoint_KeptChannelGivingWay, oldest->Channel);
        RemoveTaken(manager, oldest, closed);
    }
}

ZibKx_UInt32 ZibKx_SecureListener_ChannelManager_GetChannelCount(ZibKx_SecureListener_ChannelManager* manager)
{
    ZibKx_UInt32 count = 0;
    if (manager != NULL) {
        P_CALLS->MutexLock(manager->Mutex);
        count = manager->Listed.Count;
        P_CALLS->MutexUnlock(manager->Mutex);
    }
    return count;
}

ZibKx_UInt32 ZibKx_SecureListener_ChannelManager_GetKeptChannelCount(ZibKx_SecureListener_ChannelManager* manager)
{
    ZibKx_UInt32 count = 0;
    if (manager != NULL) {
        P_CALLS->MutexLock(manager->Mutex);
        count = manager->Kept.Count;
        P_CALLS->MutexUnlock(manager->Mutex);
    }
    return count;
}
