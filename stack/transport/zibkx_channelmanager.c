/*
 * The secure listener's channel manager: the server's secure channels, found
 * by id or by transport connection, and the 10-second sweep that removes
 * closed, expired and never-opened channels.
 *
 * Each listed channel sits in an entry that counts the references the
 * lookups handed out. A channel the sweep (or Delete) takes out of the list
 * while references are out waits in the entry, marked removed, and is
 * deleted by the last release; so no thread that looked a channel up ever
 * uses a deleted one.
 */
#include <stdatomic.h>
#include <string.h>

#include "zibkx_securechannel.h"
#include "zibkx_securelistener.h"
#include "zibkx_list.h"
#include "zibkx_proxystub.h"
#include "zibkx_trace.h"
#include "zibkx_utilities.h"
#include "zibkx_platformcalls.h"

typedef struct {
    ZibKx_SecureChannel* Channel;
    ZibKx_UInt32 References; /* lookups not yet released; under the manager's Mutex */
    ZibKx_Boolean Removed;   /* out of the list; deleted by the last release */
} ChannelEntry;

/* Invariants: every entry of Channels is not removed; every entry of
 * Removed is removed and has References > 0. Mutex guards both lists and
 * every entry's References and Removed (taken after a channel's mutex never:
 * the order is Mutex, then a channel's mutex). */
struct _ZibKx_SecureListener_ChannelManager {
    ZibKx_List* Channels; /* ChannelEntry* */
    ZibKx_List* Removed;  /* ChannelEntry* waiting for their last release */
    ZibKx_Mutex Mutex;
    ZibKx_Timer Timer;
    ZibKx_SecureListener_PfnChannelRemoved RemovedCallback;
    ZibKx_SecureListener_PfnChannelRelease ReleaseCallback;
    void* CallbackData;
    atomic_uint Sweeps; /* sweeps completed */
};

static void DeleteEntry(ZibKx_SecureListener_ChannelManager* manager, ChannelEntry* entry)
{
    if (manager->ReleaseCallback != NULL) {
        manager->ReleaseCallback(entry->Channel, manager->CallbackData);
    }
    ZibKx_TcpSecureChannel_Delete(&entry->Channel);
    ZibKx_Memory_Free(entry);
}

/* Takes the entry out of the list (the caller holds Mutex). The entry is
 * returned for deletion when no reference is out; else it is parked. */
static ChannelEntry* Unlist(ZibKx_SecureListener_ChannelManager* manager, ChannelEntry* entry)
{
    (void)ZibKx_List_DeleteElement(manager->Channels, entry);
    entry->Removed = ZibKx_True;
    if (entry->References == 0) {
        return entry;
    }
    if (ZibKx_IsBad(ZibKx_List_AddElementToEnd(manager->Removed, entry))) {
        /* Out of memory: the entry is leaked rather than freed under a
         * reader. */
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_ERROR,
                    "ZibKx_SecureListener_ChannelManager: could not park a removed channel!\n");
    }
    return NULL;
}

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

void ZibKx_SecureListener_ChannelManager_Sweep(ZibKx_SecureListener_ChannelManager* manager)
{
    ChannelEntry* entry;
    ChannelEntry* next;
    ZibKx_List* expired = NULL;
    ZibKx_List* deleted = NULL;
    ZibKx_UInt32 count = 0;
    ZibKx_UInt32 moved = 0;
    ZibKx_SecureChannel* channel;
    ZibKx_Boolean expire;
    ZibKx_Boolean closed;

    if (manager == NULL || ZibKx_IsBad(ZibKx_List_Create(&expired))) {
        return;
    }
    if (ZibKx_IsBad(ZibKx_List_Create(&deleted))) {
        ZibKx_List_Delete(&expired);
        return;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                "ZibKx_SecureListener_ChannelManager_TimerCallback: Checking Channels for lifetime expiration!\n");
    P_CALLS->MutexLock(manager->Mutex);
    (void)ZibKx_List_GetNumberOfElements(manager->Channels, &count);
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_SecureListener_ChannelManager_TimerCallback: Checking %u channels!\n",
                count);
    ZibKx_List_ResetToFirst(manager->Channels);
    entry = (ChannelEntry*)ZibKx_List_GetCurrentElement(manager->Channels);
    while (entry != NULL) {
        next = (ChannelEntry*)ZibKx_List_GetNextElement(manager->Channels);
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
            entry->References++;
            (void)Unlist(manager, entry);
            if (ZibKx_IsBad(ZibKx_List_AddElementToEnd(closed ? deleted : expired, entry))) {
                entry->References--;
            } else {
                moved += expire ? 1u : 0u;
            }
        }
        entry = next;
        if (entry != NULL) {
            /* Unlist may have moved the cursor; find the next entry again. */
            ZibKx_List_ResetToFirst(manager->Channels);
            while (ZibKx_List_GetCurrentElement(manager->Channels) != NULL &&
                   ZibKx_List_GetCurrentElement(manager->Channels) != entry) {
                (void)ZibKx_List_GetNextElement(manager->Channels);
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
    while ((entry = (ChannelEntry*)ZibKx_List_RemoveFirstElement(expired)) != NULL) {
        if (manager->RemovedCallback != NULL) {
            manager->RemovedCallback(entry->Channel, manager->CallbackData);
        }
        channel = entry->Channel;
        ZibKx_SecureListener_ChannelManager_ReleaseChannel(manager, &channel);
    }
    while ((entry = (ChannelEntry*)ZibKx_List_RemoveFirstElement(deleted)) != NULL) {
        channel = entry->Channel;
        ZibKx_SecureListener_ChannelManager_ReleaseChannel(manager, &channel);
    }
    ZibKx_List_Delete(&expired);
    ZibKx_List_Delete(&deleted);
    atomic_fetch_add(&manager->Sweeps, 1u);
}

ZibKx_UInt32 ZibKx_SecureListener_ChannelManager_GetSweepCount(ZibKx_SecureListener_ChannelManager* manager)
{
    return manager != NULL ? atomic_load(&manager->Sweeps) : 0u;
}

ZibKx_StatusCode ZibKx_SecureListener_ChannelManager_Create(ZibKx_SecureListener_PfnChannelRemoved removed,
                                                            ZibKx_SecureListener_PfnChannelRelease release,
                                                            void* callbackData,
                                                            ZibKx_SecureListener_ChannelManager** out)
{
    ZibKx_SecureListener_ChannelManager* manager;
    ZibKx_StatusCode status;

    if (out == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *out = NULL;
    manager = (ZibKx_SecureListener_ChannelManager*)ZibKx_Memory_Alloc(sizeof(*manager));
    if (manager == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    memset(manager, 0, sizeof(*manager));
    atomic_init(&manager->Sweeps, 0u);
    manager->RemovedCallback = removed;
    manager->ReleaseCallback = release;
    manager->CallbackData = callbackData;
    status = ZibKx_List_Create(&manager->Channels);
    if (ZibKx_IsGood(status)) {
        status = ZibKx_List_Create(&manager->Removed);
    }
    if (ZibKx_IsGood(status)) {
        status = P_CALLS->MutexCreate(&manager->Mutex);
    }
    if (ZibKx_IsGood(status)) {
        status = ZibKx_Timer_Create(&manager->Timer, ZIBKX_SECURELISTENER_SWEEP_INTERVAL, TimerCallback,
                                    TimerKillCallback, manager);
    }
    if (ZibKx_IsBad(status)) {
        if (manager->Mutex != NULL) {
            P_CALLS->MutexDelete(&manager->Mutex);
        }
        ZibKx_List_Delete(&manager->Removed);
        ZibKx_List_Delete(&manager->Channels);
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
    while ((entry = (ChannelEntry*)ZibKx_List_RemoveFirstElement(manager->Channels)) != NULL) {
        ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_SecureListener_ChannelManager_Clear: SecureChannel removed!\n");
        DeleteEntry(manager, entry);
    }
    /* References still out belong to threads the owner has stopped. */
    while ((entry = (ChannelEntry*)ZibKx_List_RemoveFirstElement(manager->Removed)) != NULL) {
        DeleteEntry(manager, entry);
    }
    P_CALLS->MutexUnlock(manager->Mutex);
    ZibKx_List_Delete(&manager->Channels);
    ZibKx_List_Delete(&manager->Removed);
    P_CALLS->MutexDelete(&manager->Mutex);
    ZibKx_Memory_Free(manager);
    *reference = NULL;
}

ZibKx_StatusCode ZibKx_SecureListener_ChannelManager_AddChannel(ZibKx_SecureListener_ChannelManager* manager,
                                                                ZibKx_SecureChannel* channel)
{
    ChannelEntry* entry;
    ZibKx_UInt32 count = 0;
    ZibKx_StatusCode status;

    if (manager == NULL || channel == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    entry = (ChannelEntry*)ZibKx_Memory_Alloc(sizeof(ChannelEntry));
    if (entry == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    entry->Channel = channel;
    entry->References = 0;
    entry->Removed = ZibKx_False;
    P_CALLS->MutexLock(manager->Mutex);
    (void)ZibKx_List_GetNumberOfElements(manager->Channels, &count);
    status = ZibKx_List_AddElementToEnd(manager->Channels, entry);
    P_CALLS->MutexUnlock(manager->Mutex);
    if (ZibKx_IsBad(status)) {
        ZibKx_Memory_Free(entry);
        return status;
    }
    ZibKx_Trace(ZIBKX_TRACE_LEVEL_DEBUG,
                "ZibKx_SecureListener_ChannelManager_AddChannel: SecureChannel added! %u in list\n", count);
    return ZibKx_Good;
}

/* The first listed entry that `match` accepts, with a reference taken. */
static ZibKx_SecureChannel* Find(ZibKx_SecureListener_ChannelManager* manager, ZibKx_UInt32 id, ZibKx_Handle connection,
                                 ZibKx_Boolean byConnection)
{
    ChannelEntry* entry;
    ZibKx_SecureChannel* found = NULL;

    P_CALLS->MutexLock(manager->Mutex);
    ZibKx_List_ResetToFirst(manager->Channels);
    for (entry = (ChannelEntry*)ZibKx_List_GetCurrentElement(manager->Channels); entry != NULL;
         entry = (ChannelEntry*)ZibKx_List_GetNextElement(manager->Channels)) {
        ZibKx_Boolean match;
        P_CALLS->MutexLock(entry->Channel->Mutex);
        match = byConnection
                    ? (entry->Channel->TransportConnection != NULL && entry->Channel->TransportConnection == connection)
                    : entry->Channel->SecureChannelId == id;
        P_CALLS->MutexUnlock(entry->Channel->Mutex);
        if (match) {
            entry->References++;
            found = entry->Channel;
            break;
        }
    }
    P_CALLS->MutexUnlock(manager->Mutex);
    return found;
}

ZibKx_StatusCode ZibKx_SecureListener_ChannelManager_GetChannelBySecureChannelID(
    ZibKx_SecureListener_ChannelManager* manager, ZibKx_UInt32 secureChannelId, ZibKx_SecureChannel** channel)
{
    if (manager == NULL || channel == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *channel = Find(manager, secureChannelId, NULL, ZibKx_False);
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
    if (manager == NULL || channel == NULL || connection == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *channel = Find(manager, 0, connection, ZibKx_True);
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

static ChannelEntry* EntryOf(ZibKx_List* list, ZibKx_SecureChannel* channel)
{
    ChannelEntry* entry;
    ZibKx_List_ResetToFirst(list);
    for (entry = (ChannelEntry*)ZibKx_List_GetCurrentElement(list); entry != NULL;
         entry = (ChannelEntry*)ZibKx_List_GetNextElement(list)) {
        if (entry->Channel == channel) {
            return entry;
        }
    }
    return NULL;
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
    entry = EntryOf(manager->Channels, *channel);
    if (entry == NULL) {
        entry = EntryOf(manager->Removed, *channel);
        if (entry != NULL && entry->References <= 1) {
            (void)ZibKx_List_DeleteElement(manager->Removed, entry);
        }
    }
    if (entry != NULL && entry->References > 0) {
        entry->References--;
        if (entry->Removed && entry->References == 0) {
            doomed = entry;
        }
    }
    P_CALLS->MutexUnlock(manager->Mutex);
    if (doomed != NULL) {
        DeleteEntry(manager, doomed);
    }
    *channel = NULL;
}

ZibKx_UInt32 ZibKx_SecureListener_ChannelManager_GetChannelCount(ZibKx_SecureListener_ChannelManager* manager)
{
    ZibKx_UInt32 count = 0;
    if (manager != NULL) {
        P_CALLS->MutexLock(manager->Mutex);
        (void)ZibKx_List_GetNumberOfElements(manager->Channels, &count);
        P_CALLS->MutexUnlock(manager->Mutex);
    }
    return count;
}
