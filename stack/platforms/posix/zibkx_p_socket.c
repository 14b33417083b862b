/*
 * Socket managers and sockets on POSIX.
 *
 * Every manager serves its slots with a poll loop on a thread of its own and
 * calls each socket's event callback on that thread, in the order except,
 * read, write within a pass. The manager's mutex is held while a pass builds
 * its poll set and dispatches, and released while poll waits and around
 * every callback, so callbacks may use the same manager again.
 *
 * How this layer differs from a plain translation of the socket calls, and
 * why:
 * - The loop is woken through an eventfd that sits in its poll set (the
 *   manager's signal socket). Closing a descriptor does not wake another
 *   thread's poll on Linux, so SignalEvent writes to the eventfd instead.
 * - Accepted sockets do not inherit O_NONBLOCK here: accept4(SOCK_NONBLOCK).
 * - A failed non-blocking connect also turns writable: the pending error
 *   (SO_ERROR) decides between the connect and the except event.
 * - A blocking write waits for writability with poll instead of switching
 *   the descriptor to blocking mode, because O_NONBLOCK is shared with the
 *   loop, whose reads must never block.
 * - send uses MSG_NOSIGNAL so that a closed peer gives EPIPE, not SIGPIPE.
 * - A peer's close without a reset is no hang-up to epoll and, while a
 *   socket is not read, shows only if asked for (EPOLLRDHUP): an outgoing
 *   socket takes it as its loss (the except event), an accepted one is told
 *   once (the close event) and keeps what the peer sent before unread.
 * - A socket closed while another thread reads, writes or asks for its peer
 *   is shut down at once but closed by the last of those calls (the slot's
 *   Users and RetiredRaw), and its slot is not taken again before then: the
 *   descriptor number cannot go to a new connection while a call still
 *   holds it.
 * - A handle names a socket, not only its slot: it carries the slot's
 *   generation (see ZibKx_P_Socket_Handle). A call on the handle of a
 *   socket closed meanwhile fails as on a closed socket, also after the
 *   slot was taken by another socket, so the rest of an old message cannot
 *   go out on the next connection of the slot, nor a late close end it.
 *
 * Shared state: every field of a slot and of a manager is written under the
 * manager's mutex, whichever thread does it (the loop, callbacks, writers on
 * the application's threads). Read without the lock: a slot's Manager, which
 * never changes after the manager made the slot, and the few atomic fields
 * through which a read or write finds its descriptor (see zibkx_p_socket.h),
 * so that a call on the socket takes no lock.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "zibkx_p_internal.h"
#include "zibkx_p_services.h"
#include "zibkx_p_socket.h"
#include "zibkx_p_tcpinfo.h"
#include "zibkx_trace.h"

#define KX_SOCKET_TRACE(...) ((void)ZibKx_Trace(__VA_ARGS__))

/* ------------------------------------------------------------------------ */
/* Process-wide state                                                        */
/* ------------------------------------------------------------------------ */

/* The manager used when a caller passes none. It has no thread: whoever uses
 * it drives it with ServeLoopOnce. SocketCount 0 means not created. */
static ZibKx_P_SocketManager s_defaultManager;
static ZibKx_P_Socket s_defaultSockets[ZIBKX_P_SOCKET_MAX_SLOTS];

/* Managers of the per-client threads, null = free entry. */
static ZibKx_P_SocketManager* s_clientManagers[ZIBKX_P_SOCKET_MAX_CLIENT_MANAGERS];
static ZibKx_Mutex s_clientManagersMutex = NULL;

static ZibKx_UInt32 s_clientThreadCount = 0;
static ZibKx_Mutex s_clientThreadMutex = NULL;

/* The last error of a socket call on this thread, read by GetLastError. */
static _Thread_local int t_lastSocketError = 0;

/* The manager whose loop this thread serves, if it is a manager's thread. */
static _Thread_local ZibKx_P_SocketManager* t_servedManager = NULL;

static ZibKx_StatusCode ZibKx_P_SocketManager_ServeLoop(ZibKx_P_SocketManager* manager, ZibKx_UInt32 milliseconds,
                                                        ZibKx_P_Socket* waited, ZibKx_UInt32 waitFlags,
                                                        ZibKx_UInt32* outEvent);
static ZibKx_StatusCode ZibKx_P_SocketManager_InterruptLoop(ZibKx_P_SocketManager* manager, ZibKx_UInt32 events,
                                                            ZibKx_Boolean allManagers);

/* ------------------------------------------------------------------------ */
/* Small helpers                                                             */
/* ------------------------------------------------------------------------ */

/* ------------------------------------------------------------------------ */
/* Socket handles                                                            */
/* ------------------------------------------------------------------------ */

/*
 * A handle handed out for a socket holds no address: its low 32 bits are
 * the slot's index in the process-wide slot registry plus one (so that no
 * handle is null), its high 32 bits the slot's generation. Every slot of
 * every manager has an index while its manager lives; an index that a
 * deleted manager gave back goes to a later slot with the generation
 * counting on, so a handle names one socket only, whichever slot and
 * manager its index serves by now. The generation repeats after 2^32
 * sockets through one index. A handle therefore needs 64 bits: a build
 * with narrower pointers stops at a static assertion.
 *
 * The registry grows in blocks that are never freed: a lookup reads two
 * pointers without a lock, and a block or entry, once seen, stays valid.
 * Indices are given out and taken back under s_registryMutex (a plain
 * process mutex: managers are made before the network is initialised, and
 * the mutex must exist before any of them).
 */
#define ZIBKX_P_REGISTRY_BLOCK  256u
#define ZIBKX_P_REGISTRY_BLOCKS 4096u /* 1,048,576 slots at once */

typedef struct _ZibKx_P_RegistryEntry {
    _Atomic(ZibKx_P_Socket*) Slot; /* null while the index is free */
    ZibKx_UInt32 NextGeneration;   /* the first generation of the index's next slot */
} ZibKx_P_RegistryEntry;

static _Atomic(ZibKx_P_RegistryEntry*) s_registry[ZIBKX_P_REGISTRY_BLOCKS];
static pthread_mutex_t s_registryMutex = PTHREAD_MUTEX_INITIALIZER;
static ZibKx_UInt32 s_registryUsed;  /* indices given out at least once */
static ZibKx_UInt32* s_registryFree; /* indices given back, to be given out again */
static ZibKx_UInt32 s_registryFreeCount;
static ZibKx_UInt32 s_registryFreeCapacity;

static ZibKx_P_RegistryEntry* ZibKx_P_Registry_Entry(ZibKx_UInt32 index)
{
    ZibKx_P_RegistryEntry* block;
    if (index / ZIBKX_P_REGISTRY_BLOCK >= ZIBKX_P_REGISTRY_BLOCKS) {
        return NULL;
    }
    block = atomic_load_explicit(&s_registry[index / ZIBKX_P_REGISTRY_BLOCK], memory_order_acquire);
    return block != NULL ? &block[index % ZIBKX_P_REGISTRY_BLOCK] : NULL;
}

/* Gives the slot an index and its first generation. BadOutOfMemory, or
 * BadResourceUnavailable when a million slots exist at once. */
static ZibKx_StatusCode ZibKx_P_Registry_Add(ZibKx_P_Socket* slot)
{
    ZibKx_StatusCode status = ZibKx_Good;
    ZibKx_P_RegistryEntry* entry = NULL;
    ZibKx_UInt32 index = 0;

    pthread_mutex_lock(&s_registryMutex);
    if (s_registryFreeCount > 0) {
        index = s_registryFree[--s_registryFreeCount];
    } else if (s_registryUsed >= ZIBKX_P_REGISTRY_BLOCK * ZIBKX_P_REGISTRY_BLOCKS) {
        status = ZibKx_BadResourceUnavailable;
    } else {
        index = s_registryUsed;
        if (index % ZIBKX_P_REGISTRY_BLOCK == 0) {
            ZibKx_P_RegistryEntry* block = (ZibKx_P_RegistryEntry*)ZibKx_P_Memory_Alloc(
                (ZibKx_UInt32)(ZIBKX_P_REGISTRY_BLOCK * sizeof(ZibKx_P_RegistryEntry)));
            if (block == NULL) {
                status = ZibKx_BadOutOfMemory;
            } else {
                ZibKx_UInt32 i;
                for (i = 0; i < ZIBKX_P_REGISTRY_BLOCK; i++) {
                    atomic_init(&block[i].Slot, NULL);
                    block[i].NextGeneration = 0;
                }
                atomic_store_explicit(&s_registry[index / ZIBKX_P_REGISTRY_BLOCK], block, memory_order_release);
            }
        }
        if (ZibKx_IsGood(status)) {
            s_registryUsed++;
        }
    }
    if (ZibKx_IsGood(status)) {
        entry = ZibKx_P_Registry_Entry(index);
        slot->Index = index;
        slot->Generation = entry->NextGeneration;
        atomic_store_explicit(&entry->Slot, slot, memory_order_release);
    }
    pthread_mutex_unlock(&s_registryMutex);
    return status;
}

/* Takes the slot's index back; its next slot counts on from the slot's
 * generation. A slot without an index (its manager's creation failed
 * before) is left alone. */
static void ZibKx_P_Registry_Remove(ZibKx_P_Socket* slot)
{
    ZibKx_P_RegistryEntry* entry;

    pthread_mutex_lock(&s_registryMutex);
    entry = ZibKx_P_Registry_Entry(slot->Index);
    if (entry != NULL && atomic_load_explicit(&entry->Slot, memory_order_relaxed) == slot) {
        entry->NextGeneration = slot->Generation + 1u;
        atomic_store_explicit(&entry->Slot, NULL, memory_order_release);
        if (s_registryFreeCount == s_registryFreeCapacity) {
            ZibKx_UInt32 capacity = s_registryFreeCapacity == 0 ? 64u : 2u * s_registryFreeCapacity;
            ZibKx_UInt32* grown =
                (ZibKx_UInt32*)ZibKx_P_Memory_ReAlloc(s_registryFree, (ZibKx_UInt32)(capacity * sizeof(ZibKx_UInt32)));
            if (grown != NULL) {
                s_registryFree = grown;
                s_registryFreeCapacity = capacity;
            }
        }
        /* Without room the index is not given out again: one entry lost,
         * never a handle that names two sockets. */
        if (s_registryFreeCount < s_registryFreeCapacity) {
            s_registryFree[s_registryFreeCount++] = slot->Index;
        }
    }
    pthread_mutex_unlock(&s_registryMutex);
}

/* A handle narrower than 64 bits would drop the generation (the index
 * alone would then name whichever socket its slot holds by now). */
_Static_assert(sizeof(ZibKx_Socket) >= sizeof(uint64_t) && sizeof(uintptr_t) >= sizeof(uint64_t),
               "a socket handle holds the slot index and the whole 32-bit generation");

/* The handle of a slot's current socket. Called with the manager locked
 * (or before the slot is shared). */
static ZibKx_Socket ZibKx_P_Socket_Handle(const ZibKx_P_Socket* slot)
{
    return (ZibKx_Socket)(uintptr_t)(((uint64_t)slot->Generation << 32) | ((uint64_t)slot->Index + 1u));
}

/* What a handle names. */
typedef enum {
    ZIBKX_P_HANDLE_NULL, /* a null handle */
    ZIBKX_P_HANDLE_GONE, /* its index serves no slot (its manager is deleted) */
    ZIBKX_P_HANDLE_SLOT  /* a slot: its socket if the generation is still the slot's */
} ZibKx_P_HandleKind;

/* The slot a handle's index serves, and the generation the handle carries;
 * the slot's fields are not read here. */
static ZibKx_P_HandleKind ZibKx_P_Socket_FromHandle(ZibKx_Socket handle, ZibKx_P_Socket** slot,
                                                    ZibKx_UInt32* generation)
{
    uint64_t bits = (uint64_t)(uintptr_t)handle;
    ZibKx_UInt32 low = (ZibKx_UInt32)(bits & 0xFFFFFFFFu);
    ZibKx_P_RegistryEntry* entry;

    *slot = NULL;
    *generation = (ZibKx_UInt32)(bits >> 32);
    if (handle == NULL) {
        return ZIBKX_P_HANDLE_NULL;
    }
    entry = low != 0 ? ZibKx_P_Registry_Entry(low - 1u) : NULL;
    *slot = entry != NULL ? atomic_load_explicit(&entry->Slot, memory_order_acquire) : NULL;
    return *slot != NULL ? ZIBKX_P_HANDLE_SLOT : ZIBKX_P_HANDLE_GONE;
}

/* Whether a generation is the slot's current one. Called with the manager
 * locked. */
static ZibKx_Boolean ZibKx_P_Socket_IsCurrent(const ZibKx_P_Socket* slot, ZibKx_UInt32 generation)
{
    return (ZibKx_Boolean)(slot->Generation == generation);
}

static void ZibKx_P_SocketManager_Lock(ZibKx_P_SocketManager* manager)
{
    if (manager->Mutex != NULL) {
        ZibKx_P_Mutex_Lock(manager->Mutex);
    }
}

static void ZibKx_P_SocketManager_Unlock(ZibKx_P_SocketManager* manager)
{
    if (manager->Mutex != NULL) {
        ZibKx_P_Mutex_Unlock(manager->Mutex);
    }
}

static ZibKx_P_SocketManager* ZibKx_P_SocketManager_Resolve(ZibKx_SocketManager manager)
{
    return manager != NULL ? (ZibKx_P_SocketManager*)manager : &s_defaultManager;
}

static ZibKx_UInt32 ZibKx_P_Socket_NowSeconds(void)
{
    return ZibKx_P_GetTickCount() / 1000u;
}

static void ZibKx_P_Socket_ClientThreadsAdd(int delta)
{
    if (s_clientThreadMutex != NULL) {
        ZibKx_P_Mutex_Lock(s_clientThreadMutex);
    }
    s_clientThreadCount = (ZibKx_UInt32)((int)s_clientThreadCount + delta);
    if (s_clientThreadMutex != NULL) {
        ZibKx_P_Mutex_Unlock(s_clientThreadMutex);
    }
}

static ZibKx_UInt32 ZibKx_P_Socket_ClientThreads(void)
{
    ZibKx_UInt32 count;
    if (s_clientThreadMutex != NULL) {
        ZibKx_P_Mutex_Lock(s_clientThreadMutex);
    }
    count = s_clientThreadCount;
    if (s_clientThreadMutex != NULL) {
        ZibKx_P_Mutex_Unlock(s_clientThreadMutex);
    }
    return count;
}

/* The slots of a new manager: closed, free, owned by `manager` for good,
 * each with its index. On failure no slot keeps an index. */
static ZibKx_StatusCode ZibKx_P_SocketManager_InitSlots(ZibKx_P_SocketManager* manager, ZibKx_UInt32 count)
{
    ZibKx_StatusCode status = ZibKx_Good;
    ZibKx_UInt32 i;

    manager->EpollRaw = epoll_create1(EPOLL_CLOEXEC);
    if (manager->EpollRaw < 0) {
        t_lastSocketError = errno;
        return ZibKx_BadCommunicationError;
    }
    for (i = 0; i < count; i++) {
        ZibKx_P_Socket* slot = &manager->Sockets[i];
        memset(slot, 0, sizeof(*slot));
        slot->RawSocket = -1;
        slot->RetiredRaw = -1;
        slot->RecallRaw = -1;
        slot->WatchedRaw = -1;
        slot->Manager = manager;
        slot->Flags = ZIBKX_P_SOCKET_FLAG_CLOSED;
        slot->Index = 0xFFFFFFFFu;
    }
    for (i = 0; i < count && ZibKx_IsGood(status); i++) {
        status = ZibKx_P_Registry_Add(&manager->Sockets[i]);
    }
    if (ZibKx_IsBad(status)) {
        for (i = 0; i < count; i++) {
            ZibKx_P_Registry_Remove(&manager->Sockets[i]);
        }
        (void)close(manager->EpollRaw);
        manager->EpollRaw = -1;
    }
    return status;
}

/* Takes the indices of a manager's slots back and closes its epoll set;
 * every slot is closed by now. */
static void ZibKx_P_SocketManager_ReleaseSlots(ZibKx_P_SocketManager* manager)
{
    ZibKx_UInt32 i;
    for (i = 0; i < manager->SocketCount; i++) {
        ZibKx_P_Registry_Remove(&manager->Sockets[i]);
    }
    if (manager->EpollRaw >= 0) {
        (void)close(manager->EpollRaw);
        manager->EpollRaw = -1;
    }
}

/* Called with the manager locked. */
static ZibKx_Boolean ZibKx_P_Socket_IsOpen(const ZibKx_P_Socket* slot)
{
    return (slot->Flags & ZIBKX_P_SOCKET_FLAG_IN_USE) != 0 && (slot->Flags & ZIBKX_P_SOCKET_FLAG_CLOSED) == 0 &&
           slot->RawSocket >= 0;
}

/* Makes the slot's openness visible to the calls that take no lock. Called
 * with the manager locked, after every change of Flags' open bits, of
 * RawSocket or of Generation; sequentially consistent against the users'
 * count (see ZibKx_P_Socket_Acquire). */
static void ZibKx_P_Socket_Publish(ZibKx_P_Socket* slot)
{
    uint64_t open = ZibKx_P_Socket_IsOpen(slot)
                        ? ((uint64_t)slot->Generation << 32) | ((uint64_t)(uint32_t)slot->RawSocket + 1u)
                        : 0u;
    __atomic_store_n(&slot->OpenTag, open, __ATOMIC_SEQ_CST);
}

static ZibKx_UInt32 ZibKx_P_Socket_UserCount(ZibKx_P_Socket* slot)
{
    return __atomic_load_n(&slot->Users, __ATOMIC_SEQ_CST);
}

/* Closes a descriptor retired by a close while it was in use, once no call
 * uses it: whoever finds the count at zero tries, the exchange lets one. */
static void ZibKx_P_Socket_CloseRetired(ZibKx_P_Socket* slot)
{
    int retired;
    if (ZibKx_P_Socket_UserCount(slot) != 0) {
        return;
    }
    retired = __atomic_exchange_n(&slot->RetiredRaw, -1, __ATOMIC_SEQ_CST);
    if (retired >= 0) {
        (void)close(retired);
    }
}

static void ZibKx_P_Socket_SetLendState(ZibKx_P_Socket* slot, ZibKx_UInt32 state)
{
    __atomic_store_n(&slot->LendState, state, __ATOMIC_RELEASE);
}

static void ZibKx_P_Socket_Touch(ZibKx_P_Socket* slot, ZibKx_UInt32 seconds)
{
    __atomic_store_n(&slot->LastActivity, seconds, __ATOMIC_RELAXED);
}

static ZibKx_UInt32 ZibKx_P_Socket_LastActivity(const ZibKx_P_Socket* slot)
{
    return __atomic_load_n(&slot->LastActivity, __ATOMIC_RELAXED);
}

/* Takes the slot's descriptor out of its manager's epoll set. */
static void ZibKx_P_Socket_Unwatch(ZibKx_P_Socket* slot)
{
    struct epoll_event event;
    if (slot->WatchedRaw >= 0 && slot->Manager != NULL && slot->Manager->EpollRaw >= 0) {
        (void)epoll_ctl(slot->Manager->EpollRaw, EPOLL_CTL_DEL, slot->WatchedRaw, &event);
    }
    slot->WatchedRaw = -1;
}

/* Whether the slot, while it is not read, is to learn of its peer's end
 * of sending: an outgoing socket always (as its loss), an accepted one
 * until it was told (as the close event). Called with the manager locked. */
static ZibKx_Boolean ZibKx_P_Socket_AsksForPeerEnd(const ZibKx_P_Socket* slot)
{
    if ((slot->Flags & ZIBKX_P_SOCKET_FLAG_OUTGOING) != 0) {
        return ZibKx_True;
    }
    return (ZibKx_Boolean)((slot->Flags & (ZIBKX_SOCKET_CLOSE_EVENT | ZIBKX_P_SOCKET_FLAG_LISTEN |
                                           ZIBKX_P_SOCKET_FLAG_PEER_ENDED)) == ZIBKX_SOCKET_CLOSE_EVENT);
}

/* Brings the slot's place in its manager's epoll set in line with the
 * slot: an open slot that asks for events is registered with them, or
 * while it is lent with none (quieted in place, which costs less than
 * leaving the set and joining it again on every lending); any other slot
 * is not registered. A quieted descriptor still reports a hang-up or an
 * error, which would wake the loop again and again: the loop then takes it
 * out of the set (Unwatch) until it is given back. Called with the manager
 * locked, before a descriptor it registered is closed. */
static void ZibKx_P_Socket_Rewatch(ZibKx_P_Socket* slot)
{
    ZibKx_P_SocketManager* manager = slot->Manager;
    ZibKx_UInt32 mask = slot->Flags & ZIBKX_P_SOCKET_EVENT_MASK;
    ZibKx_UInt32 wanted = 0;
    ZibKx_Boolean lent = (ZibKx_Boolean)((slot->Flags & ZIBKX_P_SOCKET_FLAG_BORROWED) != 0);
    struct epoll_event event;

    if (manager == NULL || manager->EpollRaw < 0) {
        return;
    }
    if (!ZibKx_P_Socket_IsOpen(slot) || slot->WatchedRaw != slot->RawSocket) {
        ZibKx_P_Socket_Unwatch(slot);
    }
    if (!ZibKx_P_Socket_IsOpen(slot)) {
        return;
    }
    if (slot == manager->SignalSocket) {
        wanted = EPOLLIN; /* the wake-up */
    } else if (!lent) {
        if ((mask & ZIBKX_SOCKET_CONNECT_EVENT) != 0) {
            /* Until connected, only writability (success or failure)
             * matters, so connect comes before any read. */
            wanted |= EPOLLOUT;
        } else {
            wanted |= (mask & ZIBKX_SOCKET_READ_EVENT) != 0 ? (ZibKx_UInt32)EPOLLIN : 0u;
            wanted |= (mask & ZIBKX_SOCKET_WRITE_EVENT) != 0 ? (ZibKx_UInt32)EPOLLOUT : 0u;
            /* A peer's close alone (no reset) is no hang-up to epoll, and
             * brings nothing while reading is off: an outgoing socket asks
             * for it then, so that its loss is found all the same, and so
             * does an accepted one until it was told of it (the close
             * event), so that a server that holds a client finds it left. */
            if ((mask & ZIBKX_SOCKET_READ_EVENT) == 0 && ZibKx_P_Socket_AsksForPeerEnd(slot)) {
                wanted |= (ZibKx_UInt32)EPOLLRDHUP;
            }
        }
        wanted |= (mask & ZIBKX_SOCKET_EXCEPT_EVENT) != 0 ? (ZibKx_UInt32)EPOLLPRI : 0u;
    }
    if (slot->WatchedRaw >= 0 && slot->WatchedEvents == wanted && slot->WatchedGeneration == slot->Generation) {
        return;
    }
    if (slot->WatchedRaw < 0 && wanted == 0) {
        return; /* lent and out of the set: it joins when given back */
    }
    event.events = wanted;
    event.data.u64 = ((uint64_t)slot->Generation << 32) | (uint64_t)(slot - manager->Sockets);
    if (epoll_ctl(manager->EpollRaw, slot->WatchedRaw >= 0 ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, slot->RawSocket, &event) !=
        0) {
        t_lastSocketError = errno;
        KX_SOCKET_TRACE(ZIBKX_TRACE_LEVEL_ERROR, "ZibKx_P_Socket_Rewatch: epoll_ctl failed with %i\n", errno);
        return;
    }
    slot->WatchedRaw = slot->RawSocket;
    slot->WatchedEvents = wanted;
    slot->WatchedGeneration = slot->Generation;
}

/* Clears a free slot for its next socket. Manager stays as it is: a call on
 * a stale handle of this slot may be reading it to find the lock. Called
 * with the manager locked. */
static void ZibKx_P_Socket_ResetSlot(ZibKx_P_Socket* slot)
{
    slot->RawSocket = -1;
    slot->EventCallback = NULL;
    slot->CallbackData = NULL;
    slot->Port = 0;
    slot->Flags = ZIBKX_P_SOCKET_FLAG_CLOSED;
    slot->Timeout = 0;
    ZibKx_P_Socket_Touch(slot, 0);
    slot->AcceptSemaphore = NULL;
    slot->ReceivesBlock = ZibKx_False;
    slot->ReceiveLimit = 0;
    ZibKx_P_Socket_SetLendState(slot, 0);
    ZibKx_P_Socket_Publish(slot);
}

/* Takes the first free slot, from slot 0 on for the signal socket and from
 * slot 1 on for every other socket. Called with the manager locked. */
static ZibKx_P_Socket* ZibKx_P_SocketManager_TakeSlot(ZibKx_P_SocketManager* manager, ZibKx_Boolean signalSlot)
{
    ZibKx_UInt32 i;
    for (i = signalSlot ? 0u : 1u; i < manager->SocketCount; i++) {
        ZibKx_P_Socket* slot = &manager->Sockets[i];
        if ((slot->Flags & ZIBKX_P_SOCKET_FLAG_IN_USE) == 0 && ZibKx_P_Socket_UserCount(slot) == 0) {
            /* A retired descriptor whose last user is just leaving. */
            ZibKx_P_Socket_CloseRetired(slot);
            ZibKx_P_Socket_ResetSlot(slot);
            slot->Generation++;
            slot->Flags = ZIBKX_P_SOCKET_FLAG_IN_USE | ZIBKX_P_SOCKET_FLAG_CLOSED;
            return slot;
        }
    }
    return NULL;
}

/* Gives back a slot that was taken but never opened. */
static void ZibKx_P_SocketManager_ReleaseSlot(ZibKx_P_Socket* slot)
{
    slot->Flags = ZIBKX_P_SOCKET_FLAG_CLOSED;
    slot->RawSocket = -1;
    ZibKx_P_Socket_Publish(slot);
}

static void ZibKx_P_Socket_SetOptions(int raw)
{
    int on = 1;
    int size = ZIBKX_P_SOCKET_BUFFER_SIZE;
    (void)setsockopt(raw, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    (void)setsockopt(raw, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    (void)setsockopt(raw, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
}

/* A non-blocking TCP/IPv4 socket with the options of every socket here. */
static int ZibKx_P_Socket_CreateRaw(void)
{
    int raw = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (raw < 0) {
        t_lastSocketError = errno;
        return -1;
    }
    ZibKx_P_Socket_SetOptions(raw);
    return raw;
}

/* Reads and clears the socket's pending error. */
static int ZibKx_P_Socket_TakePendingError(int raw)
{
    int error = 0;
    socklen_t length = sizeof(error);
    if (raw < 0 || getsockopt(raw, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return errno;
    }
    return error;
}

static void ZibKx_P_Socket_Lock(const ZibKx_P_Socket* slot)
{
    if (slot->Manager != NULL) {
        ZibKx_P_SocketManager_Lock(slot->Manager);
    }
}

static void ZibKx_P_Socket_Unlock(const ZibKx_P_Socket* slot)
{
    if (slot->Manager != NULL) {
        ZibKx_P_SocketManager_Unlock(slot->Manager);
    }
}

/* Takes the descriptor of an open socket for a call that uses it without
 * the lock, and counts the call as a user of it. -1 when the socket is not
 * open or is no longer the one of the handle's `tag`. Every descriptor taken
 * is given back with ZibKx_P_Socket_Release. No lock: the count goes up
 * before the call looks at OpenTag, and a close clears OpenTag before it
 * looks at the count (both sequentially consistent), so the close either
 * retires the descriptor for this call to close, or this call sees it
 * closed. */
static int ZibKx_P_Socket_Acquire(ZibKx_P_Socket* slot, ZibKx_UInt32 tag)
{
    uint64_t open;

    (void)__atomic_fetch_add(&slot->Users, 1u, __ATOMIC_SEQ_CST);
    open = __atomic_load_n(&slot->OpenTag, __ATOMIC_SEQ_CST);
    if ((open & 0xFFFFFFFFu) == 0 || (ZibKx_UInt32)(open >> 32) != tag) {
        (void)__atomic_fetch_sub(&slot->Users, 1u, __ATOMIC_SEQ_CST);
        ZibKx_P_Socket_CloseRetired(slot);
        return -1;
    }
    return (int)(open & 0xFFFFFFFFu) - 1;
}

/* The last user of a socket closed meanwhile closes its descriptor. */
static void ZibKx_P_Socket_Release(ZibKx_P_Socket* slot)
{
    if (__atomic_sub_fetch(&slot->Users, 1u, __ATOMIC_SEQ_CST) == 0) {
        ZibKx_P_Socket_CloseRetired(slot);
    }
}

/* Still open, for a caller that holds the socket as a user (so the slot has
 * not been taken again). */
static ZibKx_Boolean ZibKx_P_Socket_StillOpen(ZibKx_P_Socket* slot)
{
    return (ZibKx_Boolean)((__atomic_load_n(&slot->OpenTag, __ATOMIC_SEQ_CST) & 0xFFFFFFFFu) != 0);
}

/* ------------------------------------------------------------------------ */
/* Network start and stop                                                    */
/* ------------------------------------------------------------------------ */

ZibKx_StatusCode ZibKx_P_Socket_InitializeNetwork(void)
{
    ZibKx_StatusCode status;

    /* There is no socket library to start on POSIX; SIGPIPE is avoided per
     * send with MSG_NOSIGNAL rather than by changing the process's signal
     * disposition. */
    memset(s_clientManagers, 0, sizeof(s_clientManagers));
    status = ZibKx_P_Mutex_Create(&s_clientManagersMutex);
    if (ZibKx_IsBad(status)) {
        (void)ZibKx_P_Socket_CleanupNetwork();
        return status;
    }
    status = ZibKx_P_Mutex_Create(&s_clientThreadMutex);
    if (ZibKx_IsBad(status)) {
        (void)ZibKx_P_Socket_CleanupNetwork();
        return status;
    }
    s_clientThreadCount = 0;
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_P_Socket_CleanupNetwork(void)
{
    (void)ZibKx_P_SocketManager_InterruptLoop(&s_defaultManager, ZIBKX_SOCKET_SHUTDOWN_EVENT, ZibKx_True);

    while (ZibKx_P_Socket_ClientThreads() > 0) {
        KX_SOCKET_TRACE(ZIBKX_TRACE_LEVEL_DEBUG,
                        "ZibKx_P_Socket_CleanupNetwork: Waiting for client threads to come down!\n");
        ZibKx_P_Thread_Sleep(500);
    }

    if (s_clientManagersMutex != NULL) {
        ZibKx_P_Mutex_Delete(&s_clientManagersMutex);
    }
    if (s_clientThreadMutex != NULL) {
        ZibKx_P_Mutex_Delete(&s_clientThreadMutex);
    }
    return ZibKx_Good;
}

ZibKx_UInt32 ZibKx_P_Socket_InetAddr(const ZibKx_CharA* dotted)
{
    if (dotted == NULL) {
        return 0;
    }
    return (ZibKx_UInt32)inet_addr(dotted);
}

/* ------------------------------------------------------------------------ */
/* Slots: close, clear                                                       */
/* ------------------------------------------------------------------------ */

/* Closes the slot's socket of `generation` (a full one, or a handle's tag)
 * and frees the slot. Bad when that socket is closed already, also when the
 * slot holds another socket by now. May be called with the manager locked
 * (the mutex is recursive). */
static ZibKx_StatusCode ZibKx_P_Socket_CloseSlot(ZibKx_P_Socket* slot, ZibKx_UInt32 generation)
{
    ZibKx_P_SocketManager* manager = slot->Manager;
    ZibKx_StatusCode status = ZibKx_Good;
    ZibKx_Boolean clientConnection;

    ZibKx_P_Socket_Lock(slot);
    if ((slot->Flags & ZIBKX_P_SOCKET_FLAG_CLOSED) != 0 || !ZibKx_P_Socket_IsCurrent(slot, generation)) {
        ZibKx_P_Socket_Unlock(slot);
        return ZibKx_Bad;
    }

    slot->Flags = (slot->Flags | ZIBKX_P_SOCKET_FLAG_CLOSED) & ~ZIBKX_P_SOCKET_FLAG_IN_USE;
    ZibKx_P_Socket_Publish(slot); /* no call takes the descriptor from here on */
    ZibKx_P_Socket_Rewatch(slot); /* out of the loop's set before the descriptor goes */
    if (slot->RawSocket >= 0) {
        /* shutdown first: it wakes a poll of another thread on this socket,
         * which close alone does not, and fails that thread's next send. */
        (void)shutdown(slot->RawSocket, SHUT_RDWR);
        if (ZibKx_P_Socket_UserCount(slot) > 0) {
            /* The last user closes it; if it left meanwhile, this does. */
            __atomic_store_n(&slot->RetiredRaw, slot->RawSocket, __ATOMIC_SEQ_CST);
            ZibKx_P_Socket_CloseRetired(slot);
        } else if (close(slot->RawSocket) != 0) {
            t_lastSocketError = errno;
            status = ZibKx_BadCommunicationError;
        }
    }
    if (slot->AcceptSemaphore != NULL) {
        ZibKx_P_Semaphore_Delete(&slot->AcceptSemaphore);
    }
    slot->RawSocket = -1;
    if (manager != NULL && manager->SignalSocket == slot) {
        manager->SignalSocket = NULL;
    }
    clientConnection = (slot->Flags & ZIBKX_P_SOCKET_FLAG_CLIENT_CONN) != 0;
    ZibKx_P_Socket_Unlock(slot);

    if (clientConnection && manager != NULL) {
        KX_SOCKET_TRACE(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_P_Socket_Close: Notifying SocketManager to shut down ... \n");
        (void)ZibKx_P_SocketManager_InterruptLoop(manager, ZIBKX_SOCKET_SHUTDOWN_EVENT, ZibKx_False);
    }
    return status;
}

ZibKx_StatusCode ZibKx_P_Socket_Close(ZibKx_Socket socket)
{
    ZibKx_UInt32 tag;
    ZibKx_P_Socket* slot;

    switch (ZibKx_P_Socket_FromHandle(socket, &slot, &tag)) {
    case ZIBKX_P_HANDLE_NULL: return ZibKx_BadInvalidArgument;
    case ZIBKX_P_HANDLE_GONE: return ZibKx_Bad; /* closed with its manager */
    default: return ZibKx_P_Socket_CloseSlot(slot, tag);
    }
}

/* The open slot of a handle, with its manager locked (the caller unlocks
 * it); null (nothing locked) when the handle's socket is closed. */
static ZibKx_P_Socket* ZibKx_P_Socket_LockOpen(ZibKx_Socket socket)
{
    ZibKx_UInt32 tag;
    ZibKx_P_Socket* slot;

    if (ZibKx_P_Socket_FromHandle(socket, &slot, &tag) != ZIBKX_P_HANDLE_SLOT) {
        return NULL;
    }
    ZibKx_P_Socket_Lock(slot);
    if (!ZibKx_P_Socket_IsOpen(slot) || !ZibKx_P_Socket_IsCurrent(slot, tag)) {
        ZibKx_P_Socket_Unlock(slot);
        return NULL;
    }
    return slot;
}

ZibKx_StatusCode ZibKx_P_Socket_SetTimeout(ZibKx_Socket socket, ZibKx_UInt32 seconds)
{
    ZibKx_P_Socket* slot = ZibKx_P_Socket_LockOpen(socket);

    if (slot == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    slot->Timeout = seconds;
    ZibKx_P_Socket_Touch(slot, ZibKx_P_Socket_NowSeconds());
    ZibKx_P_Socket_Unlock(slot);
    return ZibKx_Good;
}

static void ZibKx_Socket_Clear(ZibKx_P_Socket* slot)
{
    if (slot == NULL) {
        KX_SOCKET_TRACE(ZIBKX_TRACE_LEVEL_ERROR, "ZibKx_Socket_Clear: Invalid handle!\n");
        return;
    }
    slot->Flags = ZIBKX_P_SOCKET_FLAG_CLOSED;
    slot->RawSocket = -1;
    ZibKx_P_Socket_Publish(slot);
}

/* Waits, with the manager locked, until no call uses a descriptor of its
 * slots any more. The sockets are shut down by then, so such a call returns
 * at once; the slots must outlive it. */
static void ZibKx_P_SocketManager_AwaitUsers(ZibKx_P_SocketManager* manager)
{
    ZibKx_UInt32 i = 0;
    while (i < manager->SocketCount) {
        if (ZibKx_P_Socket_UserCount(&manager->Sockets[i]) == 0) {
            i++;
            continue;
        }
        ZibKx_P_SocketManager_Unlock(manager);
        ZibKx_P_Thread_Sleep(1);
        ZibKx_P_SocketManager_Lock(manager);
    }
}

/* ------------------------------------------------------------------------ */
/* Manager creation and deletion                                             */
/* ------------------------------------------------------------------------ */

static void ZibKx_P_SocketManager_ServerLoopThread(void* argument);

ZibKx_StatusCode ZibKx_P_SocketManager_Create(ZibKx_SocketManager* out, ZibKx_UInt32 sockets, ZibKx_UInt32 flags)
{
    ZibKx_P_SocketManager* manager;
    ZibKx_UInt32 slots;
    ZibKx_StatusCode status;

    if (flags >= 8u) {
        return ZibKx_BadInvalidArgument;
    }
    if (sockets == ZIBKX_P_SOCKET_INFINITE) {
        slots = ZIBKX_P_SOCKET_MAX_SLOTS;
    } else if (sockets >= ZIBKX_P_SOCKET_MAX_SLOTS) {
        return ZibKx_BadInvalidArgument;
    } else {
        slots = sockets + 1u;
    }

    if (out != NULL) {
        *out = NULL;
        manager = (ZibKx_P_SocketManager*)ZibKx_P_Memory_Alloc((ZibKx_UInt32)sizeof(ZibKx_P_SocketManager));
        if (manager == NULL) {
            return ZibKx_BadOutOfMemory;
        }
        memset(manager, 0, sizeof(*manager));
        status = ZibKx_P_Mutex_Create(&manager->Mutex);
        if (ZibKx_IsBad(status)) {
            ZibKx_P_Memory_Free(manager);
            return status;
        }
        status = ZibKx_P_Semaphore_Create(&manager->LoopEnd, 0, 1);
        if (ZibKx_IsBad(status)) {
            ZibKx_P_Mutex_Delete(&manager->Mutex);
            ZibKx_P_Memory_Free(manager);
            return status;
        }
        manager->Sockets = (ZibKx_P_Socket*)ZibKx_P_Memory_Alloc((ZibKx_UInt32)(slots * sizeof(ZibKx_P_Socket)));
        if (manager->Sockets == NULL) {
            ZibKx_P_Semaphore_Delete(&manager->LoopEnd);
            ZibKx_P_Mutex_Delete(&manager->Mutex);
            ZibKx_P_Memory_Free(manager);
            return ZibKx_BadOutOfMemory;
        }
        memset(manager->Sockets, 0, slots * sizeof(ZibKx_P_Socket));
    } else {
        manager = &s_defaultManager;
        /* Re-creating a live default manager would lose its open sockets. */
        if (manager->SocketCount != 0) {
            return ZibKx_BadInvalidState;
        }
        memset(manager, 0, sizeof(*manager));
        memset(s_defaultSockets, 0, sizeof(s_defaultSockets));
        status = ZibKx_P_Mutex_Create(&manager->Mutex);
        if (ZibKx_IsBad(status)) {
            return status;
        }
        manager->Sockets = s_defaultSockets;
    }

    status = ZibKx_P_SocketManager_InitSlots(manager, slots);
    if (ZibKx_IsBad(status)) {
        ZibKx_P_Mutex_Delete(&manager->Mutex);
        if (out != NULL) {
            ZibKx_P_Memory_Free(manager->Sockets);
            ZibKx_P_Semaphore_Delete(&manager->LoopEnd);
            ZibKx_P_Memory_Free(manager);
        } else {
            manager->Sockets = NULL;
        }
        return status;
    }
    manager->SocketCount = slots;
    manager->Flags = 0;
    if ((flags & ZIBKX_P_SOCKETMANAGER_CREATE_THREAD_PER_CLIENT) != 0) {
        manager->Flags |= ZIBKX_P_SOCKETMANAGER_FLAG_THREAD_PER_CLIENT;
    }
    if ((flags & ZIBKX_P_SOCKETMANAGER_CREATE_REJECT_NO_THREAD) != 0) {
        manager->Flags |= ZIBKX_P_SOCKETMANAGER_FLAG_REJECT_NO_THREAD;
    }
    manager->PendingEvents = 0;

    if (out != NULL) {
        status = ZibKx_P_Thread_Create(&manager->Thread);
        if (ZibKx_IsGood(status)) {
            status = ZibKx_P_Thread_Start(manager->Thread, ZibKx_P_SocketManager_ServerLoopThread, manager);
        }
        if (ZibKx_IsBad(status)) {
            if (manager->Thread != NULL) {
                ZibKx_P_Thread_Delete(&manager->Thread);
            }
            ZibKx_P_SocketManager_ReleaseSlots(manager);
            ZibKx_P_Memory_Free(manager->Sockets);
            ZibKx_P_Semaphore_Delete(&manager->LoopEnd);
            ZibKx_P_Mutex_Delete(&manager->Mutex);
            ZibKx_P_Memory_Free(manager);
            return status;
        }
        *out = manager;
    }
    return ZibKx_Good;
}

void ZibKx_SocketManager_Delete(ZibKx_SocketManager* reference)
{
    ZibKx_P_SocketManager* manager;
    ZibKx_Boolean isDefault;
    ZibKx_UInt32 i;

    if (reference != NULL && *reference == NULL) {
        return; /* nothing was created */
    }
    manager = reference != NULL ? (ZibKx_P_SocketManager*)*reference : &s_defaultManager;
    isDefault = (ZibKx_Boolean)(manager == &s_defaultManager);
    if (isDefault && manager->SocketCount == 0) {
        return;
    }
    if (!isDefault && t_servedManager == manager) {
        /* Its loop is below this call on the stack: waiting for the loop to
         * end would wait for ever. */
        KX_SOCKET_TRACE(ZIBKX_TRACE_LEVEL_ERROR, "ZibKx_SocketManager_Delete: Called on its own thread!\n");
        return;
    }

    ZibKx_P_SocketManager_Lock(manager);
    manager->Flags |= ZIBKX_P_SOCKETMANAGER_FLAG_STOP;
    ZibKx_P_SocketManager_Unlock(manager);
    (void)ZibKx_P_SocketManager_InterruptLoop(manager, ZIBKX_SOCKET_SHUTDOWN_EVENT, ZibKx_False);

    if (!isDefault) {
        if (manager->Thread == NULL) {
            KX_SOCKET_TRACE(ZIBKX_TRACE_LEVEL_ERROR, "ZibKx_SocketManager_Delete: Invalid Thread Handle!\n");
            return;
        }
        (void)ZibKx_P_Semaphore_Wait(manager->LoopEnd);
        ZibKx_P_SocketManager_Lock(manager);
        ZibKx_P_Thread_Delete(&manager->Thread);
        ZibKx_P_Semaphore_Delete(&manager->LoopEnd);
    } else {
        ZibKx_P_SocketManager_Lock(manager);
    }

    for (i = 0; i < manager->SocketCount; i++) {
        ZibKx_P_Socket* slot = &manager->Sockets[i];
        if (slot->RawSocket >= 0 && (slot->Flags & ZIBKX_P_SOCKET_FLAG_CLOSED) == 0) {
            (void)ZibKx_P_Socket_CloseSlot(slot, slot->Generation);
        }
        ZibKx_Socket_Clear(slot);
    }
    manager->SignalSocket = NULL;
    ZibKx_P_SocketManager_AwaitUsers(manager);
    for (i = 0; i < manager->SocketCount; i++) {
        if (manager->Sockets[i].RecallRaw >= 0) {
            (void)close(manager->Sockets[i].RecallRaw);
            manager->Sockets[i].RecallRaw = -1;
        }
    }

    ZibKx_P_SocketManager_ReleaseSlots(manager);
    if (!isDefault) {
        ZibKx_P_Memory_Free(manager->Sockets);
    }
    manager->Sockets = NULL;
    manager->SocketCount = 0;
    ZibKx_P_SocketManager_Unlock(manager);
    ZibKx_P_Mutex_Delete(&manager->Mutex);
    if (!isDefault) {
        ZibKx_P_Memory_Free(manager);
        *reference = NULL;
    }
}

/* ------------------------------------------------------------------------ */
/* Server and client sockets                                                 */
/* ------------------------------------------------------------------------ */

/* Binds a raw socket to every local address at the port; bind()'s result. */
static int ZibKx_P_Socket_BindAnyAddress(int raw, ZibKx_UInt16 port)
{
    struct sockaddr_in local;
    memset(&local, 0, sizeof(local));
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    return bind(raw, (struct sockaddr*)&local, sizeof(local));
}

/* Binds a raw socket to the IPv4 address of `host` at the port; -1 when the
 * host has none, else bind()'s result. */
static int ZibKx_P_Socket_BindHostAddress(int raw, const ZibKx_CharA* host, ZibKx_UInt16 port)
{
    struct addrinfo hints;
    struct addrinfo* found = NULL;
    struct sockaddr_in local;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    if (host == NULL || getaddrinfo(host, NULL, &hints, &found) != 0 || found == NULL) {
        errno = EADDRNOTAVAIL;
        return -1;
    }
    memcpy(&local, found->ai_addr, sizeof(local));
    freeaddrinfo(found);
    local.sin_port = htons(port);
    return bind(raw, (struct sockaddr*)&local, sizeof(local));
}

/* Gives back a slot taken under the manager's lock, with the raw socket made
 * for it (if any), and leaves the lock. */
static ZibKx_StatusCode ZibKx_P_SocketManager_AbandonSlot(ZibKx_P_SocketManager* manager, ZibKx_P_Socket* slot, int raw,
                                                          ZibKx_StatusCode status)
{
    if (raw >= 0) {
        (void)close(raw);
    }
    ZibKx_P_SocketManager_ReleaseSlot(slot);
    ZibKx_P_SocketManager_Unlock(manager);
    return status;
}

/* Puts a ready raw socket into the slot taken under the manager's lock,
 * leaves the lock, hands the socket out and wakes the loop to watch it. */
static ZibKx_StatusCode ZibKx_P_SocketManager_FillSlot(ZibKx_P_SocketManager* manager, ZibKx_P_Socket* slot, int raw,
                                                       ZibKx_Socket_EventCallback callback, void* data,
                                                       ZibKx_UInt32 flags, ZibKx_Socket* out)
{
    slot->RawSocket = raw;
    slot->EventCallback = callback;
    slot->CallbackData = data;
    /* Manager is this manager's since the slot was made, and is not written
     * again: a call on an old handle of the slot reads it without the lock. */
    slot->Flags = flags;
    ZibKx_P_Socket_Publish(slot);
    ZibKx_P_Socket_Rewatch(slot);
    *out = ZibKx_P_Socket_Handle(slot);
    ZibKx_P_SocketManager_Unlock(manager);

    (void)ZibKx_P_SocketManager_InterruptLoop(manager, ZIBKX_SOCKET_NEED_BUFFER_EVENT | ZIBKX_SOCKET_FREE_BUFFER_EVENT,
                                              ZibKx_False);
    return ZibKx_Good;
}

/* A listening socket on the URL's port: on every local address, or with
 * onHost on the URL's host only. */
static ZibKx_StatusCode ZibKx_P_SocketManager_Listen(ZibKx_SocketManager managerHandle, const ZibKx_CharA* url,
                                                     ZibKx_Boolean onHost, ZibKx_Socket_EventCallback callback,
                                                     void* data, ZibKx_Socket* out)
{
    ZibKx_P_SocketManager* manager = ZibKx_P_SocketManager_Resolve(managerHandle);
    ZibKx_P_Socket* slot;
    ZibKx_CharA* address = NULL;
    ZibKx_UInt16 port = 0;
    ZibKx_StatusCode status;
    int raw;
    int bound;
    int on = 1;

    if (out == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    status = ZibKx_P_ParseUrl(url, &address, &port);
    if (ZibKx_IsBad(status)) {
        return status;
    }

    ZibKx_P_SocketManager_Lock(manager);
    slot = ZibKx_P_SocketManager_TakeSlot(manager, ZibKx_False);
    if (slot == NULL) {
        ZibKx_P_SocketManager_Unlock(manager);
        ZibKx_P_Memory_Free(address);
        return ZibKx_BadMaxConnectionsReached;
    }

    raw = ZibKx_P_Socket_CreateRaw();
    if (raw < 0) {
        ZibKx_P_Memory_Free(address);
        return ZibKx_P_SocketManager_AbandonSlot(manager, slot, raw, ZibKx_BadCommunicationError);
    }
    /* A port left in TIME_WAIT by an earlier run may be bound again at once,
     * as the original platform allows; an actively listening port still
     * refuses a second listener. */
    (void)setsockopt(raw, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    bound = onHost ? ZibKx_P_Socket_BindHostAddress(raw, address, port) : ZibKx_P_Socket_BindAnyAddress(raw, port);
    ZibKx_P_Memory_Free(address);
    if (bound != 0 || listen(raw, ZIBKX_P_SOCKET_LISTEN_BACKLOG) != 0) {
        t_lastSocketError = errno;
        return ZibKx_P_SocketManager_AbandonSlot(manager, slot, raw, ZibKx_BadCommunicationError);
    }
    status = ZibKx_P_Semaphore_Create(&slot->AcceptSemaphore, 0, 1);
    if (ZibKx_IsBad(status)) {
        return ZibKx_P_SocketManager_AbandonSlot(manager, slot, raw, ZibKx_BadCommunicationError);
    }

    slot->Port = port;
    return ZibKx_P_SocketManager_FillSlot(
        manager, slot, raw, callback, data,
        ZIBKX_P_SOCKET_FLAG_IN_USE | ZIBKX_P_SOCKET_FLAG_LISTEN | ZIBKX_P_SOCKET_MASK_SERVER, out);
}

ZibKx_StatusCode ZibKx_P_SocketManager_CreateServer(ZibKx_SocketManager managerHandle, const ZibKx_CharA* url,
                                                    ZibKx_Socket_EventCallback callback, void* data, ZibKx_Socket* out)
{
    return ZibKx_P_SocketManager_Listen(managerHandle, url, ZibKx_False, callback, data, out);
}

ZibKx_StatusCode ZibKx_P_SocketManager_CreateServerOnHost(ZibKx_SocketManager managerHandle, const ZibKx_CharA* url,
                                                          ZibKx_Socket_EventCallback callback, void* data,
                                                          ZibKx_Socket* out)
{
    return ZibKx_P_SocketManager_Listen(managerHandle, url, ZibKx_True, callback, data, out);
}

ZibKx_StatusCode ZibKx_P_SocketManager_CreateClient(ZibKx_SocketManager managerHandle, const ZibKx_CharA* url,
                                                    ZibKx_UInt16 localPort, ZibKx_Socket_EventCallback callback,
                                                    void* data, ZibKx_Socket* out)
{
    ZibKx_P_SocketManager* manager = ZibKx_P_SocketManager_Resolve(managerHandle);
    ZibKx_P_Socket* slot;
    ZibKx_CharA* address = NULL;
    const ZibKx_CharA* target;
    ZibKx_UInt16 port = 0;
    ZibKx_StatusCode status;
    struct sockaddr_in remote;
    int raw;

    if (out == NULL || url == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    status = ZibKx_P_ParseUrl(url, &address, &port);
    if (ZibKx_IsBad(status)) {
        return status;
    }

    ZibKx_P_SocketManager_Lock(manager);
    slot = ZibKx_P_SocketManager_TakeSlot(manager, ZibKx_False);
    if (slot == NULL) {
        ZibKx_P_SocketManager_Unlock(manager);
        ZibKx_P_Memory_Free(address);
        return ZibKx_BadMaxConnectionsReached;
    }

    status = ZibKx_BadCommunicationError;
    raw = ZibKx_P_Socket_CreateRaw();
    if (raw >= 0 && localPort != 0 && ZibKx_P_Socket_BindAnyAddress(raw, localPort) != 0) {
        t_lastSocketError = errno;
        (void)close(raw);
        raw = -1;
    }
    if (raw >= 0) {
        target = strcmp(address, "localhost") == 0 ? "127.0.0.1" : address;
        memset(&remote, 0, sizeof(remote));
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        if (inet_pton(AF_INET, target, &remote.sin_addr) != 1) {
            status = ZibKx_BadInvalidArgument;
        } else if (connect(raw, (struct sockaddr*)&remote, sizeof(remote)) == 0 || errno == EINPROGRESS ||
                   errno == EAGAIN || errno == EWOULDBLOCK) {
            status = ZibKx_Good;
        } else {
            t_lastSocketError = errno;
        }
        if (ZibKx_IsBad(status)) {
            (void)close(raw);
            raw = -1;
        }
    }
    ZibKx_P_Memory_Free(address);
    if (raw < 0) {
        return ZibKx_P_SocketManager_AbandonSlot(manager, slot, raw, status);
    }
    return ZibKx_P_SocketManager_FillSlot(
        manager, slot, raw, callback, data,
        ZIBKX_P_SOCKET_FLAG_IN_USE | ZIBKX_P_SOCKET_FLAG_OUTGOING | ZIBKX_P_SOCKET_MASK_CLIENT, out);
}

/* ------------------------------------------------------------------------ */
/* Wake-up                                                                   */
/* ------------------------------------------------------------------------ */

static ZibKx_StatusCode ZibKx_P_SocketManager_NotifyOne(ZibKx_P_SocketManager* manager, ZibKx_UInt32 events)
{
    ZibKx_StatusCode status = ZibKx_Good;

    ZibKx_P_SocketManager_Lock(manager);
    manager->PendingEvents |= events;
    if (manager->SignalSocket != NULL && manager->SignalSocket->RawSocket >= 0) {
        uint64_t one = 1;
        if (write(manager->SignalSocket->RawSocket, &one, sizeof(one)) < 0 && errno != EAGAIN) {
            /* EAGAIN: the counter is saturated, the loop is woken anyway. */
            t_lastSocketError = errno;
            status = ZibKx_BadCommunicationError;
        }
    }
    ZibKx_P_SocketManager_Unlock(manager);
    return status;
}

static ZibKx_StatusCode ZibKx_P_SocketManager_InterruptLoop(ZibKx_P_SocketManager* manager, ZibKx_UInt32 events,
                                                            ZibKx_Boolean allManagers)
{
    ZibKx_StatusCode status;
    ZibKx_UInt32 i;

    if (events == 0) {
        return ZibKx_BadInternalError;
    }
    /* The table lock is only needed to walk the table. Taking it for a
     * single manager too would invert the lock order when a per-client
     * connection is closed from its own loop (manager lock held). */
    if (!allManagers) {
        return ZibKx_P_SocketManager_NotifyOne(manager, events);
    }

    if (s_clientManagersMutex != NULL) {
        ZibKx_P_Mutex_Lock(s_clientManagersMutex);
    }
    status = ZibKx_P_SocketManager_NotifyOne(manager, events);
    for (i = 0; i < ZIBKX_P_SOCKET_MAX_CLIENT_MANAGERS && ZibKx_IsGood(status); i++) {
        if (s_clientManagers[i] != NULL) {
            KX_SOCKET_TRACE(ZIBKX_TRACE_LEVEL_DEBUG,
                            "ZibKx_P_SocketManager_InterruptLoop: Dyn. SocketManager gets notified!\n");
            status = ZibKx_P_SocketManager_NotifyOne(s_clientManagers[i], events);
        }
    }
    if (s_clientManagersMutex != NULL) {
        ZibKx_P_Mutex_Unlock(s_clientManagersMutex);
    }
    return status;
}

ZibKx_StatusCode ZibKx_P_SocketManager_SignalEvent(ZibKx_SocketManager manager, ZibKx_UInt32 events,
                                                   ZibKx_Boolean allManagers)
{
    return ZibKx_P_SocketManager_InterruptLoop(ZibKx_P_SocketManager_Resolve(manager), events, allManagers);
}

/* ------------------------------------------------------------------------ */
/* Event handling                                                            */
/* ------------------------------------------------------------------------ */

/* Calls the socket's callback with the manager unlocked. */
static ZibKx_StatusCode ZibKx_Socket_CallBack(ZibKx_P_SocketManager* manager, ZibKx_P_Socket* slot, ZibKx_UInt32 event)
{
    ZibKx_Socket_EventCallback callback = slot->EventCallback;
    void* data = slot->CallbackData;
    ZibKx_UInt16 port = (ZibKx_UInt16)slot->Port;
    ZibKx_Boolean flag = (ZibKx_Boolean)((slot->Flags & ZIBKX_P_SOCKET_FLAG_CALLBACK_FLAG) != 0);
    ZibKx_Socket handle = ZibKx_P_Socket_Handle(slot);
    ZibKx_StatusCode status;

    ZibKx_P_SocketManager_Unlock(manager);
    status = callback(handle, event, data, port, flag);
    ZibKx_P_SocketManager_Lock(manager);
    return status;
}

/* Accepts one connection of the listen socket into target (or, without a
 * target, accepts and closes it at once). */
static ZibKx_StatusCode ZibKx_Socket_HandleAcceptEvent(ZibKx_P_Socket* listenSocket, ZibKx_P_Socket* target)
{
    int raw = accept4(listenSocket->RawSocket, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (raw < 0) {
        t_lastSocketError = errno;
        KX_SOCKET_TRACE(ZIBKX_TRACE_LEVEL_WARNING, "ZibKx_Socket_HandleAcceptEvent: accepting failed with %i\n",
                        t_lastSocketError);
        return ZibKx_BadCommunicationError;
    }
    ZibKx_P_Socket_SetOptions(raw);
    if (target == NULL) {
        (void)close(raw);
        return ZibKx_BadMaxConnectionsReached;
    }
    target->RawSocket = raw;
    target->EventCallback = listenSocket->EventCallback;
    target->CallbackData = listenSocket->CallbackData;
    target->Port = listenSocket->Port;
    target->Flags = ZIBKX_P_SOCKET_FLAG_IN_USE | ZIBKX_P_SOCKET_MASK_ACCEPTED |
                    (listenSocket->Flags & ZIBKX_P_SOCKET_FLAG_CALLBACK_FLAG);
    ZibKx_P_Socket_Publish(target);
    ZibKx_P_Socket_Rewatch(target);
    return ZibKx_Good;
}

static void* ZibKx_SocketManager_AcceptHandlerThread(void* argument);

static ZibKx_StatusCode ZibKx_Socket_HandleAccept(ZibKx_P_SocketManager* manager, ZibKx_P_Socket* listenSocket)
{
    ZibKx_P_Socket* slot;
    ZibKx_StatusCode status;

    if ((manager->Flags & ZIBKX_P_SOCKETMANAGER_FLAG_THREAD_PER_CLIENT) != 0) {
        pthread_t thread;
        pthread_attr_t attributes;
        int started = -1;

        ZibKx_P_Socket_ClientThreadsAdd(1);
        KX_SOCKET_TRACE(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_Socket_HandleEvent: Spawning Client Connection thread.\n");
        if (pthread_attr_init(&attributes) == 0) {
            (void)pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
            started = pthread_create(&thread, &attributes, ZibKx_SocketManager_AcceptHandlerThread, listenSocket);
            (void)pthread_attr_destroy(&attributes);
        }
        if (started == 0) {
            /* The new thread posts once it has taken the connection off the
             * listen socket, so the next pass does not see it again. */
            (void)ZibKx_P_Semaphore_Wait(listenSocket->AcceptSemaphore);
            ZibKx_P_Socket_ClientThreadsAdd(-1);
            return ZibKx_Good;
        }
        ZibKx_P_Socket_ClientThreadsAdd(-1);
        if ((manager->Flags & ZIBKX_P_SOCKETMANAGER_FLAG_REJECT_NO_THREAD) != 0) {
            (void)ZibKx_Socket_HandleAcceptEvent(listenSocket, NULL);
            return ZibKx_Good;
        }
    }

    slot = ZibKx_P_SocketManager_TakeSlot(manager, ZibKx_False);
    if (slot == NULL && listenSocket->EventCallback != NULL) {
        (void)ZibKx_Socket_CallBack(manager, listenSocket, ZIBKX_SOCKET_TABLE_FULL_EVENT);
        slot = ZibKx_P_SocketManager_TakeSlot(manager, ZibKx_False);
    }
    status = ZibKx_Socket_HandleAcceptEvent(listenSocket, slot);
    if (ZibKx_IsBad(status)) {
        if (slot != NULL) {
            ZibKx_P_SocketManager_ReleaseSlot(slot);
        }
        return status;
    }
    (void)ZibKx_Socket_CallBack(manager, slot, ZIBKX_SOCKET_ACCEPT_EVENT);
    return ZibKx_Good;
}

/* Dispatches one event of a socket. Called with the manager locked. */
static ZibKx_StatusCode ZibKx_Socket_HandleEvent(ZibKx_P_Socket* slot, ZibKx_UInt32 event)
{
    ZibKx_P_SocketManager* manager = slot->Manager;
    ZibKx_UInt32 generation = slot->Generation;
    ZibKx_StatusCode status = ZibKx_Good;

    /* Room to write is no sign of the peer's either (see Write). */
    if (event != ZIBKX_SOCKET_WRITE_EVENT) {
        ZibKx_P_Socket_Touch(slot, ZibKx_P_Socket_NowSeconds());
    }

    switch (event) {
    case ZIBKX_SOCKET_READ_EVENT:
        if (slot->EventCallback != NULL) {
            status = ZibKx_Socket_CallBack(manager, slot, event);
        }
        break;

    case ZIBKX_SOCKET_WRITE_EVENT:
        if (slot->EventCallback == NULL) {
            KX_SOCKET_TRACE(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_Socket_HandleEvent: pfnEventCallback is ZibKx_Null\n");
        } else {
            status = ZibKx_Socket_CallBack(manager, slot, event);
        }
        /* The slot may have been closed and taken again by the callback. */
        if (status != ZibKx_GoodCallAgain && slot->Generation == generation) {
            slot->Flags &= ~ZIBKX_SOCKET_WRITE_EVENT;
            ZibKx_P_Socket_Rewatch(slot);
        }
        break;

    case ZIBKX_SOCKET_EXCEPT_EVENT:
        if (slot->EventCallback == NULL) {
            break;
        }
        KX_SOCKET_TRACE(ZIBKX_TRACE_LEVEL_ERROR, "ZibKx_Socket_HandleEvent: ZIBKX_SOCKET_EXCEPT_EVENT: %i\n",
                        t_lastSocketError);
        status = ZibKx_Socket_CallBack(manager, slot, event);
        if (slot->Generation == generation && (slot->Flags & ZIBKX_P_SOCKET_FLAG_CLOSED) == 0) {
            (void)ZibKx_P_Socket_CloseSlot(slot, slot->Generation);
        }
        break;

    case ZIBKX_SOCKET_CONNECT_EVENT: {
        struct sockaddr_in local;
        socklen_t length = sizeof(local);
        if (getsockname(slot->RawSocket, (struct sockaddr*)&local, &length) == 0) {
            slot->Port = ntohs(local.sin_port);
        }
        if (slot->EventCallback != NULL) {
            status = ZibKx_Socket_CallBack(manager, slot, event);
        }
        if (slot->Generation == generation) {
            slot->Flags &= ~ZIBKX_SOCKET_CONNECT_EVENT;
            ZibKx_P_Socket_Rewatch(slot);
        }
        break;
    }

    case ZIBKX_SOCKET_ACCEPT_EVENT:
        if (slot->EventCallback != NULL) {
            status = ZibKx_Socket_HandleAccept(manager, slot);
        }
        break;

    case ZIBKX_SOCKET_CLOSE_EVENT:
    case ZIBKX_SOCKET_TIMEOUT_EVENT:
        if (slot->EventCallback != NULL) {
            status = ZibKx_Socket_CallBack(manager, slot, event);
        }
        break;

    default:
        if (slot->EventCallback != NULL) {
            KX_SOCKET_TRACE(ZIBKX_TRACE_LEVEL_ERROR, "ZibKx_Socket_HandleEvent: Unknown event!\n");
            status = ZibKx_Socket_CallBack(manager, slot, event);
        }
        break;
    }
    return status;
}

/* ------------------------------------------------------------------------ */
/* The loop                                                                  */
/* ------------------------------------------------------------------------ */

/* What one pass learned about one slot. */
typedef struct _ZibKx_P_PollEntry {
    ZibKx_UInt32 Slot;
    ZibKx_UInt32 Generation;
    int RawSocket;
    ZibKx_UInt32 Revents;  /* what epoll reported (EPOLLIN, ...), 0 for none */
    ZibKx_UInt32 Ready;    /* ZIBKX_SOCKET_{EXCEPT,READ,WRITE,CONNECT}_EVENT bits */
    int Error;             /* pending error taken for a failed connect */
    ZibKx_Boolean ReadNow; /* given back with bytes to read already taken off the socket */
} ZibKx_P_PollEntry;

/* Hands pending flags to a waiting caller and tells whether shutdown is
 * pending. Called with the manager locked. */
static ZibKx_Boolean ZibKx_P_SocketManager_CheckPending(ZibKx_P_SocketManager* manager, ZibKx_UInt32 waitFlags,
                                                        ZibKx_UInt32* outEvent, ZibKx_StatusCode* status)
{
    if (manager->PendingEvents == 0) {
        return ZibKx_False;
    }
    if (outEvent != NULL && (waitFlags & manager->PendingEvents) != 0) {
        *outEvent = waitFlags & manager->PendingEvents;
        manager->PendingEvents &= ~waitFlags;
        *status = ZibKx_GoodCommunicationEvent;
    }
    if ((manager->PendingEvents & ZIBKX_SOCKET_SHUTDOWN_EVENT) != 0) {
        *status = ZibKx_GoodShutdownEvent;
        return ZibKx_True;
    }
    return ZibKx_False;
}

static ZibKx_StatusCode ZibKx_P_SocketManager_CreateSignalSocket(ZibKx_P_SocketManager* manager)
{
    ZibKx_P_Socket* slot = ZibKx_P_SocketManager_TakeSlot(manager, ZibKx_True);
    int raw;

    if (slot == NULL) {
        return ZibKx_BadResourceUnavailable;
    }
    raw = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (raw < 0) {
        t_lastSocketError = errno;
        ZibKx_P_SocketManager_ReleaseSlot(slot);
        return ZibKx_BadCommunicationError;
    }
    slot->RawSocket = raw;
    slot->Flags = ZIBKX_P_SOCKET_FLAG_IN_USE | ZIBKX_P_SOCKET_MASK_SIGNAL;
    ZibKx_P_Socket_Publish(slot);
    manager->SignalSocket = slot;
    ZibKx_P_Socket_Rewatch(slot);
    return ZibKx_Good;
}

/* Still the socket that was polled, and still open? */
static ZibKx_P_Socket* ZibKx_P_PollEntry_Slot(ZibKx_P_SocketManager* manager, const ZibKx_P_PollEntry* entry)
{
    ZibKx_P_Socket* slot = &manager->Sockets[entry->Slot];
    if (!ZibKx_P_Socket_IsOpen(slot) || slot->Generation != entry->Generation || slot->RawSocket != entry->RawSocket ||
        (slot->Flags & ZIBKX_P_SOCKET_FLAG_BORROWED) != 0) {
        return NULL; /* a borrowed socket is read by its borrower alone */
    }
    return slot;
}

static void ZibKx_P_SocketManager_Dispatch(ZibKx_P_Socket* slot, ZibKx_UInt32 event)
{
    ZibKx_UInt32 generation = slot->Generation;
    slot->Flags |= ZIBKX_P_SOCKET_FLAG_DISPATCHING;
    (void)ZibKx_Socket_HandleEvent(slot, event);
    if (slot->Generation == generation) {
        slot->Flags &= ~ZIBKX_P_SOCKET_FLAG_DISPATCHING;
    }
}

/* Whether any slot asks for an event at all, and whether one is to be read
 * whatever the wait finds (given back with bytes taken off it). */
static void ScanSlots(ZibKx_P_SocketManager* manager, ZibKx_Boolean* watched, ZibKx_Boolean* readNow)
{
    ZibKx_UInt32 i;

    *watched = ZibKx_False;
    *readNow = ZibKx_False;
    for (i = 0; i < manager->SocketCount && i < ZIBKX_P_SOCKET_MAX_SLOTS; i++) {
        const ZibKx_P_Socket* slot = &manager->Sockets[i];
        if (!ZibKx_P_Socket_IsOpen(slot) || (slot->Flags & ZIBKX_P_SOCKET_FLAG_DISPATCHING) != 0) {
            continue;
        }
        if ((slot->Flags & (ZIBKX_SOCKET_READ_EVENT | ZIBKX_SOCKET_CONNECT_EVENT | ZIBKX_SOCKET_WRITE_EVENT |
                            ZIBKX_SOCKET_EXCEPT_EVENT)) != 0) {
            *watched = ZibKx_True;
        }
        if ((slot->Flags & (ZIBKX_P_SOCKET_FLAG_READ_NOW | ZIBKX_P_SOCKET_FLAG_BORROWED | ZIBKX_SOCKET_READ_EVENT)) ==
            (ZIBKX_P_SOCKET_FLAG_READ_NOW | ZIBKX_SOCKET_READ_EVENT)) {
            *readNow = ZibKx_True;
        }
    }
}

/* The entry of slot `index` (made when there is none yet, in slot order). */
static ZibKx_P_PollEntry* EntryOf(ZibKx_P_SocketManager* manager, ZibKx_P_PollEntry* entries, ZibKx_UInt32* count,
                                  ZibKx_UInt32 index)
{
    ZibKx_UInt32 at = 0;
    ZibKx_P_Socket* slot = &manager->Sockets[index];

    while (at < *count && entries[at].Slot < index) {
        at++;
    }
    if (at < *count && entries[at].Slot == index) {
        return &entries[at];
    }
    memmove(&entries[at + 1], &entries[at], (*count - at) * sizeof(*entries));
    (*count)++;
    memset(&entries[at], 0, sizeof(*entries));
    entries[at].Slot = index;
    entries[at].Generation = slot->Generation;
    entries[at].RawSocket = slot->RawSocket;
    return &entries[at];
}

/* The entries of a pass, in slot order: every slot epoll reported (still the
 * socket it was registered for) and every slot to be read at once. The
 * wake-up counter is emptied when it was reported; the reason is in the
 * pending flags. */
static ZibKx_UInt32 CollectEntries(ZibKx_P_SocketManager* manager, const struct epoll_event* events, int ready,
                                   ZibKx_P_PollEntry* entries)
{
    ZibKx_UInt32 count = 0;
    ZibKx_UInt32 i;
    int e;

    for (e = 0; e < ready; e++) {
        ZibKx_UInt32 index = (ZibKx_UInt32)(events[e].data.u64 & 0xFFFFFFFFu);
        ZibKx_UInt32 generation = (ZibKx_UInt32)(events[e].data.u64 >> 32);
        ZibKx_P_Socket* slot;
        if (index >= manager->SocketCount) {
            continue;
        }
        slot = &manager->Sockets[index];
        if (slot->Generation != generation || !ZibKx_P_Socket_IsOpen(slot)) {
            continue; /* closed (and maybe taken again) since */
        }
        if ((slot->Flags & ZIBKX_P_SOCKET_FLAG_BORROWED) != 0) {
            /* A quieted, lent socket that hung up or failed: its borrower
             * finds that; the loop waits on without it. */
            ZibKx_P_Socket_Unwatch(slot);
            continue;
        }
        if (slot == manager->SignalSocket) {
            uint64_t counter;
            while (read(slot->RawSocket, &counter, sizeof(counter)) > 0) {
            }
            continue;
        }
        EntryOf(manager, entries, &count, index)->Revents |= events[e].events;
    }
    for (i = 0; i < manager->SocketCount && i < ZIBKX_P_SOCKET_MAX_SLOTS; i++) {
        ZibKx_P_Socket* slot = &manager->Sockets[i];
        if (ZibKx_P_Socket_IsOpen(slot) &&
            (slot->Flags & (ZIBKX_P_SOCKET_FLAG_READ_NOW | ZIBKX_P_SOCKET_FLAG_BORROWED |
                            ZIBKX_P_SOCKET_FLAG_DISPATCHING | ZIBKX_SOCKET_READ_EVENT)) ==
                (ZIBKX_P_SOCKET_FLAG_READ_NOW | ZIBKX_SOCKET_READ_EVENT)) {
            slot->Flags &= ~ZIBKX_P_SOCKET_FLAG_READ_NOW;
            EntryOf(manager, entries, &count, i)->Ready |= ZIBKX_SOCKET_READ_EVENT;
        }
    }
    return count;
}

/* Sorts what epoll reported into each entry's except, read, write and
 * connect bits. */
static void SortResults(ZibKx_P_SocketManager* manager, ZibKx_P_PollEntry* entries, ZibKx_UInt32 count)
{
    ZibKx_UInt32 i;

    for (i = 0; i < count; i++) {
        ZibKx_P_Socket* slot = ZibKx_P_PollEntry_Slot(manager, &entries[i]);
        ZibKx_UInt32 mask;
        ZibKx_UInt32 revents = entries[i].Revents;

        if (slot == NULL || revents == 0) {
            continue;
        }
        mask = slot->Flags & ZIBKX_P_SOCKET_EVENT_MASK;
        if ((mask & ZIBKX_SOCKET_CONNECT_EVENT) != 0) {
            if ((revents & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0) {
                /* Writable after a failed connect, too: the pending
                 * error tells them apart. */
                int error = ZibKx_P_Socket_TakePendingError(slot->RawSocket);
                if (error != 0 || (revents & EPOLLOUT) == 0) {
                    entries[i].Error = error != 0 ? error : ECONNREFUSED;
                    entries[i].Ready |= (mask & ZIBKX_SOCKET_EXCEPT_EVENT) != 0 ? ZIBKX_SOCKET_EXCEPT_EVENT : 0u;
                } else {
                    entries[i].Ready |= ZIBKX_SOCKET_CONNECT_EVENT;
                }
            }
        } else if ((mask & ZIBKX_SOCKET_READ_EVENT) == 0 && (revents & (EPOLLHUP | EPOLLERR)) == 0 &&
                   (revents & EPOLLRDHUP) != 0 && (slot->Flags & ZIBKX_P_SOCKET_FLAG_OUTGOING) == 0) {
            /* An accepted socket not read now whose peer closed, and no
             * more: what it sent may still wait unread. Its owner hears of
             * it once (the close event); the socket asks for it no more, or
             * the loop would find it at every wait (a wait under way may
             * still bring it once more). */
            if ((slot->Flags & ZIBKX_P_SOCKET_FLAG_PEER_ENDED) == 0) {
                slot->Flags |= ZIBKX_P_SOCKET_FLAG_PEER_ENDED;
                ZibKx_P_Socket_Rewatch(slot);
                entries[i].Ready |= (mask & ZIBKX_SOCKET_CLOSE_EVENT) != 0 ? ZIBKX_SOCKET_CLOSE_EVENT : 0u;
            }
        } else if ((mask & ZIBKX_SOCKET_READ_EVENT) == 0 && (revents & (EPOLLHUP | EPOLLERR | EPOLLRDHUP)) != 0) {
            /* Not read now, yet hung up or failed: epoll reports that at
             * every wait, whatever is asked for (and a peer's close, which
             * an outgoing socket is lost by). Its owner hears of it at once
             * (and the loop closes it after), or the loop would spin. */
            entries[i].Ready |= ZIBKX_SOCKET_EXCEPT_EVENT;
        } else {
            if ((mask & ZIBKX_SOCKET_READ_EVENT) != 0 && (revents & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) {
                entries[i].Ready |= ZIBKX_SOCKET_READ_EVENT;
            }
            if ((mask & ZIBKX_SOCKET_WRITE_EVENT) != 0 && (revents & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0) {
                entries[i].Ready |= ZIBKX_SOCKET_WRITE_EVENT;
            }
        }
        if ((mask & ZIBKX_SOCKET_EXCEPT_EVENT) != 0 && (revents & EPOLLPRI) != 0) {
            entries[i].Ready |= ZIBKX_SOCKET_EXCEPT_EVENT;
        }
    }
}

/* The event a caller waits for on one socket: what the pass found for it,
 * its timeout, or except for a socket of another manager. */
static ZibKx_UInt32 WaitedEvent(ZibKx_P_SocketManager* manager, ZibKx_P_Socket* waited, ZibKx_UInt32 waitFlags,
                                const ZibKx_P_PollEntry* entries, ZibKx_UInt32 count)
{
    ZibKx_UInt32 event = ZIBKX_SOCKET_NO_EVENT;
    ZibKx_UInt32 i;

    if (waited->Manager != manager) {
        return ZIBKX_SOCKET_EXCEPT_EVENT;
    }
    for (i = 0; i < count; i++) {
        if (&manager->Sockets[entries[i].Slot] == waited && ZibKx_P_PollEntry_Slot(manager, &entries[i]) == waited) {
            ZibKx_UInt32 r = entries[i].Ready;
            if ((waitFlags & ZIBKX_SOCKET_READ_EVENT) != 0 && (r & ZIBKX_SOCKET_READ_EVENT) != 0) {
                event = ZIBKX_SOCKET_READ_EVENT;
            } else if ((waitFlags & ZIBKX_SOCKET_WRITE_EVENT) != 0 &&
                       (r & (ZIBKX_SOCKET_WRITE_EVENT | ZIBKX_SOCKET_CONNECT_EVENT)) != 0) {
                event = ZIBKX_SOCKET_WRITE_EVENT;
            } else if ((waitFlags & ZIBKX_SOCKET_EXCEPT_EVENT) != 0 && (r & ZIBKX_SOCKET_EXCEPT_EVENT) != 0) {
                event = ZIBKX_SOCKET_EXCEPT_EVENT;
            }
            break;
        }
    }
    if (waited->Timeout != 0 && ZibKx_P_Socket_NowSeconds() - ZibKx_P_Socket_LastActivity(waited) > waited->Timeout) {
        ZibKx_P_Socket_Touch(waited, ZibKx_P_Socket_NowSeconds());
        event = ZIBKX_SOCKET_TIMEOUT_EVENT;
    }
    return event;
}

/* One dispatch pass over the polled entries: `pass` is the except, read or
 * write event. A read on a listening socket is an accept; a write pass
 * carries the connect event too. Entries whose slot an earlier callback
 * closed or took again are skipped. */
static void DispatchPass(ZibKx_P_SocketManager* manager, const ZibKx_P_PollEntry* entries, ZibKx_UInt32 count,
                         ZibKx_UInt32 pass)
{
    ZibKx_UInt32 wanted =
        pass == ZIBKX_SOCKET_WRITE_EVENT ? (ZIBKX_SOCKET_CONNECT_EVENT | ZIBKX_SOCKET_WRITE_EVENT) : pass;
    ZibKx_UInt32 i;

    for (i = 0; i < count; i++) {
        ZibKx_P_Socket* slot;
        ZibKx_UInt32 event;

        if ((entries[i].Ready & wanted) == 0) {
            continue;
        }
        slot = ZibKx_P_PollEntry_Slot(manager, &entries[i]);
        if (slot == NULL) {
            continue;
        }
        if (pass == ZIBKX_SOCKET_EXCEPT_EVENT) {
            t_lastSocketError =
                entries[i].Error != 0 ? entries[i].Error : ZibKx_P_Socket_TakePendingError(slot->RawSocket);
            event = ZIBKX_SOCKET_EXCEPT_EVENT;
        } else if (pass == ZIBKX_SOCKET_READ_EVENT) {
            event =
                (slot->Flags & ZIBKX_P_SOCKET_FLAG_LISTEN) != 0 ? ZIBKX_SOCKET_ACCEPT_EVENT : ZIBKX_SOCKET_READ_EVENT;
        } else if (pass == ZIBKX_SOCKET_CLOSE_EVENT) {
            event = ZIBKX_SOCKET_CLOSE_EVENT;
        } else {
            event = (entries[i].Ready & ZIBKX_SOCKET_CONNECT_EVENT) != 0 ? ZIBKX_SOCKET_CONNECT_EVENT
                                                                         : ZIBKX_SOCKET_WRITE_EVENT;
        }
        ZibKx_P_SocketManager_Dispatch(slot, event);
    }
}

/* The timeout event for every open slot idle longer than its timeout. */
static void DispatchTimeouts(ZibKx_P_SocketManager* manager)
{
    ZibKx_UInt32 i;

    for (i = 0; i < manager->SocketCount; i++) {
        ZibKx_P_Socket* slot = &manager->Sockets[i];
        if (slot->Timeout != 0 && ZibKx_P_Socket_IsOpen(slot) && slot != manager->SignalSocket &&
            (slot->Flags & ZIBKX_P_SOCKET_FLAG_DISPATCHING) == 0 &&
            ZibKx_P_Socket_NowSeconds() - ZibKx_P_Socket_LastActivity(slot) > slot->Timeout) {
            /* HandleEvent renews the last activity. */
            ZibKx_P_SocketManager_Dispatch(slot, ZIBKX_SOCKET_TIMEOUT_EVENT);
        }
    }
}

static ZibKx_StatusCode ZibKx_P_SocketManager_ServeLoop(ZibKx_P_SocketManager* manager, ZibKx_UInt32 milliseconds,
                                                        ZibKx_P_Socket* waited, ZibKx_UInt32 waitFlags,
                                                        ZibKx_UInt32* outEvent)
{
    struct epoll_event events[ZIBKX_P_SOCKET_MAX_SLOTS];
    ZibKx_P_PollEntry entries[ZIBKX_P_SOCKET_MAX_SLOTS];
    ZibKx_StatusCode status = ZibKx_Good;
    ZibKx_Boolean runOnce = (ZibKx_Boolean)(waitFlags == ZIBKX_SOCKET_SHUTDOWN_EVENT);

    if (milliseconds > ZIBKX_P_SOCKET_MAX_WAIT_MS) {
        milliseconds = ZIBKX_P_SOCKET_MAX_WAIT_MS;
    }
    ZibKx_P_SocketManager_Lock(manager);

    for (;;) {
        ZibKx_UInt32 count;
        ZibKx_Boolean watched;
        ZibKx_Boolean readNow;
        int ready;
        int pollError;

        if (manager->SignalSocket == NULL) {
            status = ZibKx_P_SocketManager_CreateSignalSocket(manager);
            if (ZibKx_IsBad(status)) {
                break;
            }
        }
        ScanSlots(manager, &watched, &readNow);
        if (!watched) {
            KX_SOCKET_TRACE(ZIBKX_TRACE_LEVEL_ERROR, "ZibKx_P_SocketManager_ServeLoop: socket list is empty!\n");
            status = ZibKx_BadNotFound;
            break;
        }
        if (ZibKx_P_SocketManager_CheckPending(manager, waitFlags, outEvent, &status)) {
            break;
        }

        ZibKx_P_SocketManager_Unlock(manager);
        ready = epoll_wait(manager->EpollRaw, events, (int)ZIBKX_P_SOCKET_MAX_SLOTS, readNow ? 0 : (int)milliseconds);
        pollError = ready < 0 ? errno : 0;
        ZibKx_P_SocketManager_Lock(manager);

        count = CollectEntries(manager, events, ready, entries);
        if (ZibKx_P_SocketManager_CheckPending(manager, waitFlags, outEvent, &status)) {
            break;
        }
        if (ready < 0 && pollError != EINTR) {
            t_lastSocketError = pollError;
            status = ZibKx_BadCommunicationError;
            break;
        }
        SortResults(manager, entries, count);
        if (waitFlags != 0 && waited != NULL) {
            ZibKx_UInt32 event = WaitedEvent(manager, waited, waitFlags, entries, count);
            if (outEvent != NULL) {
                *outEvent = event;
            }
        }

        DispatchPass(manager, entries, count, ZIBKX_SOCKET_EXCEPT_EVENT);
        DispatchPass(manager, entries, count, ZIBKX_SOCKET_CLOSE_EVENT);
        DispatchTimeouts(manager);
        DispatchPass(manager, entries, count, ZIBKX_SOCKET_READ_EVENT);
        DispatchPass(manager, entries, count, ZIBKX_SOCKET_WRITE_EVENT);

        if (ZibKx_P_SocketManager_CheckPending(manager, waitFlags, outEvent, &status)) {
            break;
        }
        if (runOnce) {
            break;
        }
    }

    ZibKx_P_SocketManager_Unlock(manager);
    return status;
}

ZibKx_StatusCode ZibKx_P_SocketManager_ServeLoopOnce(ZibKx_SocketManager manager, ZibKx_UInt32 milliseconds,
                                                     ZibKx_Boolean runOnce)
{
    return ZibKx_P_SocketManager_ServeLoop(ZibKx_P_SocketManager_Resolve(manager), milliseconds, NULL,
                                           runOnce ? ZIBKX_SOCKET_SHUTDOWN_EVENT : 0u, NULL);
}

static void ZibKx_P_SocketManager_ServerLoopThread(void* argument)
{
    ZibKx_P_SocketManager* manager = (ZibKx_P_SocketManager*)argument;
    ZibKx_StatusCode status;
    ZibKx_Boolean stop;

    t_servedManager = manager;
    KX_SOCKET_TRACE(ZIBKX_TRACE_LEVEL_DEBUG, "ZibKx_P_SocketManager_ServerLoopThread: Serving...\n");
    do {
        ZibKx_UInt32 event = ZIBKX_SOCKET_NO_EVENT;
        status = ZibKx_P_SocketManager_ServeLoop(manager, ZIBKX_P_SOCKET_INFINITE, NULL, 0, &event);
        ZibKx_P_SocketManager_Lock(manager);
        if (status == ZibKx_GoodShutdownEvent) {
            manager->Flags |= ZIBKX_P_SOCKETMANAGER_FLAG_STOP;
        }
        stop = (ZibKx_Boolean)((manager->Flags & ZIBKX_P_SOCKETMANAGER_FLAG_STOP) != 0);
        ZibKx_P_SocketManager_Unlock(manager);
        if (status == ZibKx_BadNotFound) {
            status = ZibKx_Good;
        }
    } while (!stop && ZibKx_IsGood(status));

    if (stop) {
        KX_SOCKET_TRACE(ZIBKX_TRACE_LEVEL_DEBUG,
                        "ZibKx_P_SocketManager_ServerLoopThread: Stop Serving due stop flag.\n");
    } else {
        KX_SOCKET_TRACE(ZIBKX_TRACE_LEVEL_WARNING,
                        "ZibKx_P_SocketManager_ServerLoopThread: Stop Serving due bad status.\n");
    }
    (void)ZibKx_P_Semaphore_Post(manager->LoopEnd, 1);
}

/* One thread per accepted client, with a manager of two slots of its own:
 * slot 0 the connection, slot 1 the signal socket. */
static void* ZibKx_SocketManager_AcceptHandlerThread(void* argument)
{
    ZibKx_P_Socket* listenSocket = (ZibKx_P_Socket*)argument;
    ZibKx_P_SocketManager manager;
    ZibKx_P_Socket slots[2];
    ZibKx_P_Socket* connection;
    ZibKx_Socket_EventCallback callback;
    void* data;
    ZibKx_UInt16 port;
    ZibKx_Boolean flag;
    ZibKx_UInt32 rejectFlag;
    ZibKx_StatusCode status;
    ZibKx_UInt32 event = ZIBKX_SOCKET_NO_EVENT;
    ZibKx_UInt32 i;

    ZibKx_P_Socket_ClientThreadsAdd(1);

    memset(&manager, 0, sizeof(manager));
    memset(slots, 0, sizeof(slots));
    manager.Sockets = slots;
    manager.SocketCount = 2;
    /* Without indices for its slots the client is accepted and closed. */
    connection = ZibKx_IsGood(ZibKx_P_SocketManager_InitSlots(&manager, 2))
                     ? ZibKx_P_SocketManager_TakeSlot(&manager, ZibKx_True)
                     : NULL;

    /* The listening manager's loop waits for the semaphore below with its
     * mutex held: everything of the listen socket is read before posting. */
    status = ZibKx_Socket_HandleAcceptEvent(listenSocket, connection);
    callback = listenSocket->EventCallback;
    data = listenSocket->CallbackData;
    port = (ZibKx_UInt16)listenSocket->Port;
    flag = (ZibKx_Boolean)((listenSocket->Flags & ZIBKX_P_SOCKET_FLAG_CALLBACK_FLAG) != 0);
    rejectFlag = listenSocket->Manager->Flags & ZIBKX_P_SOCKETMANAGER_FLAG_REJECT_NO_THREAD;
    if (ZibKx_IsGood(status)) {
        connection->Flags |= ZIBKX_P_SOCKET_FLAG_CLIENT_CONN;
    }
    (void)ZibKx_P_Semaphore_Post(listenSocket->AcceptSemaphore, 1);
    if (ZibKx_IsBad(status)) {
        ZibKx_P_SocketManager_ReleaseSlots(&manager);
        ZibKx_P_Socket_ClientThreadsAdd(-1);
        return NULL;
    }

    /* The mutex exists before the manager is in the table, where a
     * notification of all managers may reach it at once. */
    status = ZibKx_P_Mutex_Create(&manager.Mutex);
    if (ZibKx_IsBad(status)) {
        connection->Flags &= ~ZIBKX_P_SOCKET_FLAG_CLIENT_CONN;
        (void)ZibKx_P_Socket_CloseSlot(connection, connection->Generation);
        ZibKx_P_SocketManager_ReleaseSlots(&manager);
        ZibKx_P_Socket_ClientThreadsAdd(-1);
        return NULL;
    }
    manager.Flags = rejectFlag;

    ZibKx_P_Mutex_Lock(s_clientManagersMutex);
    for (i = 0; i < ZIBKX_P_SOCKET_MAX_CLIENT_MANAGERS && s_clientManagers[i] != NULL; i++) {
    }
    if (i < ZIBKX_P_SOCKET_MAX_CLIENT_MANAGERS) {
        s_clientManagers[i] = &manager;
    }
    ZibKx_P_Mutex_Unlock(s_clientManagersMutex);
    if (i == ZIBKX_P_SOCKET_MAX_CLIENT_MANAGERS) {
        connection->Flags &= ~ZIBKX_P_SOCKET_FLAG_CLIENT_CONN;
        (void)ZibKx_P_Socket_CloseSlot(connection, connection->Generation);
        ZibKx_P_SocketManager_ReleaseSlots(&manager);
        ZibKx_P_Mutex_Delete(&manager.Mutex);
        ZibKx_P_Socket_ClientThreadsAdd(-1);
        return NULL;
    }

    if (callback != NULL) {
        (void)callback(ZibKx_P_Socket_Handle(connection), ZIBKX_SOCKET_ACCEPT_EVENT, data, port, flag);
    }

    do {
        event = ZIBKX_SOCKET_NO_EVENT;
        status = ZibKx_P_SocketManager_ServeLoop(&manager, ZIBKX_P_SOCKET_INFINITE, connection, 0, &event);
    } while ((event & (ZIBKX_SOCKET_EXCEPT_EVENT | ZIBKX_SOCKET_CLOSE_EVENT | ZIBKX_SOCKET_SHUTDOWN_EVENT)) == 0 &&
             status != ZibKx_GoodShutdownEvent && ZibKx_IsGood(status));

    KX_SOCKET_TRACE(ZIBKX_TRACE_LEVEL_DEBUG,
                    "ZibKx_SocketManager_AcceptHandlerThread: Client Handler shutting down! (0x%08X)\n", status);

    ZibKx_P_Mutex_Lock(manager.Mutex);
    if ((connection->Flags & ZIBKX_P_SOCKET_FLAG_CLOSED) == 0) {
        (void)ZibKx_P_Socket_CloseSlot(connection, connection->Generation);
    }
    if (manager.SignalSocket != NULL) {
        (void)ZibKx_P_Socket_CloseSlot(manager.SignalSocket, manager.SignalSocket->Generation);
    }
    ZibKx_P_SocketManager_AwaitUsers(&manager); /* the slots live on this stack */
    ZibKx_P_SocketManager_ReleaseSlots(&manager);
    ZibKx_P_Mutex_Unlock(manager.Mutex);

    ZibKx_P_Mutex_Lock(s_clientManagersMutex);
    s_clientManagers[i] = NULL;
    ZibKx_P_Mutex_Unlock(s_clientManagersMutex);
    ZibKx_P_Mutex_Delete(&manager.Mutex);
    ZibKx_P_Socket_ClientThreadsAdd(-1);
    return NULL;
}

/* ------------------------------------------------------------------------ */
/* Read, write and socket information                                        */
/* ------------------------------------------------------------------------ */

/* A read found the peer's end and left the socket open: its loop is not to
 * report the end again (as the close event) once reading is off. */
static void ZibKx_P_Socket_NoteEnd(ZibKx_Socket socket)
{
    ZibKx_P_Socket* slot = ZibKx_P_Socket_LockOpen(socket);
    if (slot != NULL) {
        if ((slot->Flags & ZIBKX_P_SOCKET_FLAG_PEER_ENDED) == 0) {
            slot->Flags |= ZIBKX_P_SOCKET_FLAG_PEER_ENDED;
            ZibKx_P_Socket_Rewatch(slot);
        }
        ZibKx_P_Socket_Unlock(slot);
    }
}

/* A read; `keepAtEnd` leaves the socket open at the peer's end (a receive
 * of 0 bytes), which is then BadEndOfStream. */
static ZibKx_StatusCode ZibKx_P_Socket_ReadSome(ZibKx_Socket socket, ZibKx_Byte* buffer, ZibKx_UInt32 size,
                                                ZibKx_UInt32* bytesRead, ZibKx_Boolean keepAtEnd)
{
    ZibKx_UInt32 tag;
    ZibKx_P_Socket* slot;
    ZibKx_P_HandleKind kind = ZibKx_P_Socket_FromHandle(socket, &slot, &tag);
    ssize_t received;
    int error;
    int raw;
    ZibKx_StatusCode status;

    if (kind == ZIBKX_P_HANDLE_NULL || buffer == NULL || bytesRead == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *bytesRead = 0;
    /* A zero-byte receive would look like the peer's close. */
    if (size == 0) {
        return ZibKx_Good;
    }
    raw = kind == ZIBKX_P_HANDLE_SLOT ? ZibKx_P_Socket_Acquire(slot, tag) : -1;
    if (raw < 0) {
        return ZibKx_BadDisconnect; /* closed: reads as the peer's close */
    }
    received = recv(raw, buffer, size, MSG_DONTWAIT);
    error = received < 0 ? errno : 0;
    if (received > 0) {
        *bytesRead = (ZibKx_UInt32)received;
        status = ZibKx_Good;
    } else if (received == 0 && keepAtEnd) {
        status = ZibKx_BadEndOfStream;
        ZibKx_P_Socket_NoteEnd(socket);
    } else if (received == 0) {
        (void)ZibKx_P_Socket_CloseSlot(slot, tag);
        status = ZibKx_BadDisconnect;
    } else {
        t_lastSocketError = error;
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) {
            status = ZibKx_BadWouldBlock;
        } else {
            (void)ZibKx_P_Socket_CloseSlot(slot, tag);
            status = (error == ECONNRESET || error == ECONNABORTED) ? ZibKx_BadDisconnect : ZibKx_BadCommunicationError;
        }
    }
    ZibKx_P_Socket_Release(slot);
    return status;
}

ZibKx_StatusCode ZibKx_P_Socket_UnreadBytes(ZibKx_Socket socket, ZibKx_UInt32* count)
{
    ZibKx_UInt32 tag;
    ZibKx_P_Socket* slot;
    int unread = 0;
    int raw;
    int failed;

    if (ZibKx_P_Socket_FromHandle(socket, &slot, &tag) != ZIBKX_P_HANDLE_SLOT || count == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    raw = ZibKx_P_Socket_Acquire(slot, tag);
    if (raw < 0) {
        return ZibKx_BadInvalidArgument;
    }
    failed = ioctl(raw, FIONREAD, &unread) != 0 || unread < 0;
    if (failed) {
        t_lastSocketError = errno;
    }
    ZibKx_P_Socket_Release(slot);
    if (failed) {
        return ZibKx_BadCommunicationError;
    }
    *count = (ZibKx_UInt32)unread;
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_P_Socket_Read(ZibKx_Socket socket, ZibKx_Byte* buffer, ZibKx_UInt32 size,
                                     ZibKx_UInt32* bytesRead)
{
    return ZibKx_P_Socket_ReadSome(socket, buffer, size, bytesRead, ZibKx_False);
}

ZibKx_StatusCode ZibKx_P_Socket_ReadUntilEnd(ZibKx_Socket socket, ZibKx_Byte* buffer, ZibKx_UInt32 size,
                                             ZibKx_UInt32* bytesRead)
{
    return ZibKx_P_Socket_ReadSome(socket, buffer, size, bytesRead, ZibKx_True);
}

/* Waits until the socket takes more bytes. False when the slot was closed
 * meanwhile or the socket failed. The caller is a user of the socket. */
static ZibKx_Boolean ZibKx_P_Socket_WaitWritable(ZibKx_P_Socket* slot, int raw)
{
    for (;;) {
        struct pollfd entry;
        int ready;
        entry.fd = raw;
        entry.events = POLLOUT;
        entry.revents = 0;
        ready = poll(&entry, 1, (int)ZIBKX_P_SOCKET_MAX_WAIT_MS);
        if (ready < 0 && errno != EINTR) {
            t_lastSocketError = errno;
            return ZibKx_False;
        }
        if (!ZibKx_P_Socket_StillOpen(slot)) {
            return ZibKx_False;
        }
        if (ready > 0) {
            return ZibKx_True; /* errors show in the next send */
        }
    }
}

/* The sends of one write, on a descriptor the caller holds as a user: the
 * number of bytes sent, or -1 when a send failed or the socket was closed
 * while the write waited. A write that does not block sends what the socket
 * takes now and never waits for room (0 when it has none). */
static ZibKx_Int32 ZibKx_P_Socket_Send(ZibKx_P_Socket* slot, int raw, const ZibKx_Byte* data, ZibKx_UInt32 length,
                                       ZibKx_Boolean blocking)
{
    ZibKx_UInt32 sent = 0;

    while (sent < length) {
        ssize_t n = send(raw, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += (ZibKx_UInt32)n;
            if (!blocking) {
                break;
            }
            continue;
        }
        if (n == 0) {
            break;
        }
        t_lastSocketError = errno;
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!blocking) {
                break;
            }
            KX_SOCKET_TRACE(ZIBKX_TRACE_LEVEL_DEBUG, "EWOULDBLOCK loop\n");
            if (!ZibKx_P_Socket_WaitWritable(slot, raw)) {
                return -1;
            }
            continue;
        }
        return -1;
    }
    return (ZibKx_Int32)sent;
}

ZibKx_Int32 ZibKx_P_Socket_Write(ZibKx_Socket socket, const ZibKx_Byte* data, ZibKx_UInt32 length,
                                 ZibKx_Boolean blocking)
{
    ZibKx_UInt32 tag;
    ZibKx_P_Socket* slot;
    ZibKx_P_HandleKind kind = ZibKx_P_Socket_FromHandle(socket, &slot, &tag);
    ZibKx_Int32 result;
    int raw;

    if (kind == ZIBKX_P_HANDLE_NULL || data == NULL || length == 0) {
        return -1;
    }
    /* A write is no sign of the peer's: only its own bytes (its events)
     * renew the socket's last activity, so that a peer answered all the
     * while still meets its owner's idle limit. */
    raw = kind == ZIBKX_P_HANDLE_SLOT ? ZibKx_P_Socket_Acquire(slot, tag) : -1;
    if (raw < 0) {
        return (ZibKx_Int32)ZibKx_BadDisconnect;
    }
    result = ZibKx_P_Socket_Send(slot, raw, data, length, blocking);
    ZibKx_P_Socket_Release(slot);
    return result;
}

/* Sets or clears one event of an open socket's mask. The epoll set changes
 * at once, also while the loop waits: it reports the socket's room at its
 * next wake-up, or, level-triggered, the bytes that waited while reading was
 * off. A socket given back with bytes taken off it keeps its read-now mark
 * until reading is on (CollectEntries). */
static ZibKx_StatusCode ZibKx_P_Socket_Watch(ZibKx_Socket socket, ZibKx_UInt32 event, ZibKx_Boolean on)
{
    ZibKx_P_Socket* slot = ZibKx_P_Socket_LockOpen(socket);
    ZibKx_UInt32 flags;

    if (slot == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    flags = on ? (slot->Flags | event) : (slot->Flags & ~event);
    if (flags != slot->Flags) {
        slot->Flags = flags;
        ZibKx_P_Socket_Rewatch(slot);
    }
    ZibKx_P_Socket_Unlock(slot);
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_P_Socket_WatchWritable(ZibKx_Socket socket, ZibKx_Boolean on)
{
    return ZibKx_P_Socket_Watch(socket, ZIBKX_SOCKET_WRITE_EVENT, on);
}

ZibKx_StatusCode ZibKx_P_Socket_WatchReadable(ZibKx_Socket socket, ZibKx_Boolean on)
{
    return ZibKx_P_Socket_Watch(socket, ZIBKX_SOCKET_READ_EVENT, on);
}

ZibKx_StatusCode ZibKx_P_Socket_Shutdown(ZibKx_Socket socket)
{
    ZibKx_UInt32 tag;
    ZibKx_P_Socket* slot;
    int raw;

    if (ZibKx_P_Socket_FromHandle(socket, &slot, &tag) != ZIBKX_P_HANDLE_SLOT) {
        return ZibKx_BadInvalidArgument;
    }
    raw = ZibKx_P_Socket_Acquire(slot, tag);
    if (raw < 0) {
        return ZibKx_BadInvalidArgument;
    }
    /* Both directions: the read side makes the loop see a hang-up (a
     * descriptor shut for reading polls readable, and its read finds the
     * end), the write side ends a write that waits for room. */
    (void)shutdown(raw, SHUT_RDWR);
    ZibKx_P_Socket_Release(slot);
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_P_Socket_ResetOnClose(ZibKx_Socket socket)
{
    ZibKx_UInt32 tag;
    ZibKx_P_Socket* slot;
    struct linger now;
    int raw;
    int failed;

    if (ZibKx_P_Socket_FromHandle(socket, &slot, &tag) != ZIBKX_P_HANDLE_SLOT) {
        return ZibKx_BadInvalidArgument;
    }
    raw = ZibKx_P_Socket_Acquire(slot, tag);
    if (raw < 0) {
        return ZibKx_BadInvalidArgument;
    }
    /* A zero linger: close sends a reset, also after the shutdown that
     * CloseSlot makes first. */
    now.l_onoff = 1;
    now.l_linger = 0;
    failed = setsockopt(raw, SOL_SOCKET, SO_LINGER, &now, sizeof(now)) != 0;
    if (failed) {
        t_lastSocketError = errno;
    }
    ZibKx_P_Socket_Release(slot);
    return failed ? ZibKx_BadCommunicationError : ZibKx_Good;
}

ZibKx_StatusCode ZibKx_P_Socket_GetUnsent(ZibKx_Socket socket, ZibKx_UInt32* unsent)
{
    ZibKx_UInt32 tag;
    ZibKx_P_Socket* slot;
    int raw;
    int queued = 0;
    int result = -1;

    if (ZibKx_P_Socket_FromHandle(socket, &slot, &tag) != ZIBKX_P_HANDLE_SLOT || unsent == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    raw = ZibKx_P_Socket_Acquire(slot, tag);
    if (raw < 0) {
        return ZibKx_BadInvalidArgument;
    }
#if defined(SIOCOUTQ)
    result = ioctl(raw, SIOCOUTQ, &queued);
#elif defined(TIOCOUTQ)
    result = ioctl(raw, TIOCOUTQ, &queued);
#elif defined(FIONWRITE)
    result = ioctl(raw, FIONWRITE, &queued);
#endif
    ZibKx_P_Socket_Release(slot);
    if (result != 0 || queued < 0) {
        return ZibKx_BadNotSupported;
    }
    *unsent = (ZibKx_UInt32)queued;
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_P_Socket_GetPeerWindow(ZibKx_Socket socket, ZibKx_UInt32* room, ZibKx_UInt64* edge,
                                              ZibKx_UInt32* inFlight)
{
    ZibKx_UInt32 tag;
    ZibKx_P_Socket* slot;
    int raw;
    int result;

    if (ZibKx_P_Socket_FromHandle(socket, &slot, &tag) != ZIBKX_P_HANDLE_SLOT || room == NULL || edge == NULL ||
        inFlight == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    raw = ZibKx_P_Socket_Acquire(slot, tag);
    if (raw < 0) {
        return ZibKx_BadInvalidArgument;
    }
    result = ZibKx_P_TcpInfo_PeerWindow(raw, room, edge, inFlight);
    ZibKx_P_Socket_Release(slot);
    return result == 0 ? ZibKx_Good : ZibKx_BadNotSupported;
}

ZibKx_StatusCode ZibKx_P_Socket_GetPeerInfo(ZibKx_Socket socket, ZibKx_CharA* buffer, ZibKx_UInt32 length)
{
    ZibKx_UInt32 tag;
    ZibKx_P_Socket* slot;
    struct sockaddr_in peer;
    socklen_t peerLength = sizeof(peer);
    ZibKx_CharA address[INET_ADDRSTRLEN];
    int raw;
    int found;

    if (ZibKx_P_Socket_FromHandle(socket, &slot, &tag) != ZIBKX_P_HANDLE_SLOT || buffer == NULL || length < 64u) {
        return ZibKx_BadInvalidArgument;
    }
    raw = ZibKx_P_Socket_Acquire(slot, tag);
    if (raw < 0) {
        return ZibKx_BadInvalidArgument;
    }
    found = getpeername(raw, (struct sockaddr*)&peer, &peerLength) == 0 && peer.sin_family == AF_INET &&
            inet_ntop(AF_INET, &peer.sin_addr, address, sizeof(address)) != NULL;
    if (!found) {
        t_lastSocketError = errno;
    }
    ZibKx_P_Socket_Release(slot);
    if (!found) {
        return ZibKx_BadInternalError;
    }
    (void)snprintf(buffer, length, "%s:%u", address, (unsigned)ntohs(peer.sin_port));
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_P_Socket_GetLastError(ZibKx_Socket socket)
{
    int error = t_lastSocketError;

    if (socket == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    switch (error) {
    case 0: return ZibKx_Good;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINPROGRESS: return ZibKx_BadWouldBlock;
    case ECONNABORTED:
    case ECONNRESET:
    case EPIPE: return ZibKx_BadDisconnect;
    default:
        KX_SOCKET_TRACE(ZIBKX_TRACE_LEVEL_WARNING, "ZibKx_P_Socket_GetLastError: WSA Error 0x%08X\n", (unsigned)error);
        return ZibKx_BadCommunicationError;
    }
}

/* ------------------------------------------------------------------------ */
/* Borrowed sockets                                                          */
/* ------------------------------------------------------------------------ */

/* Empties an eventfd counter. */
static void ZibKx_P_Socket_Drain(int raw)
{
    uint64_t counter;
    while (raw >= 0 && read(raw, &counter, sizeof(counter)) > 0) {
    }
}

static void ZibKx_P_Socket_Poke(int raw)
{
    uint64_t one = 1;
    /* EAGAIN: the counter is saturated, the waiter is woken anyway. */
    if (raw >= 0 && write(raw, &one, sizeof(one)) < 0 && errno != EAGAIN) {
        t_lastSocketError = errno;
    }
}

ZibKx_StatusCode ZibKx_P_Socket_Borrow(ZibKx_Socket socket)
{
    ZibKx_UInt32 tag;
    ZibKx_P_Socket* slot;
    ZibKx_StatusCode status = ZibKx_Good;

    if (ZibKx_P_Socket_FromHandle(socket, &slot, &tag) == ZIBKX_P_HANDLE_NULL) {
        return ZibKx_BadInvalidArgument;
    }
    if (slot == NULL) {
        return ZibKx_BadInvalidState; /* closed with its manager */
    }
    ZibKx_P_Socket_Lock(slot);
    if (!ZibKx_P_Socket_IsOpen(slot) || !ZibKx_P_Socket_IsCurrent(slot, tag) ||
        (slot->Flags & (ZIBKX_P_SOCKET_FLAG_DISPATCHING | ZIBKX_P_SOCKET_FLAG_READ_NOW)) != 0) {
        /* Its loop reads it right now, or is to read it first. */
        status = ZibKx_BadInvalidState;
    } else if ((slot->Flags & ZIBKX_P_SOCKET_FLAG_BORROWED) == 0) {
        if (slot->RecallRaw < 0) {
            slot->RecallRaw = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        }
        if (slot->RecallRaw < 0) {
            t_lastSocketError = errno;
            status = ZibKx_BadCommunicationError;
        } else {
            if (slot->RecallPoked) {
                ZibKx_P_Socket_Drain(slot->RecallRaw);
                slot->RecallPoked = ZibKx_False;
            }
            if (!slot->ReceivesBlock) {
                /* A borrower may wait in its receive itself. Every other
                 * call on the descriptor passes MSG_DONTWAIT, so the loop's
                 * reads and the writes never block for it. */
                int flags = fcntl(slot->RawSocket, F_GETFL);
                slot->ReceivesBlock =
                    (ZibKx_Boolean)(flags >= 0 && fcntl(slot->RawSocket, F_SETFL, flags & ~O_NONBLOCK) == 0);
            }
            slot->Flags = (slot->Flags | ZIBKX_P_SOCKET_FLAG_BORROWED) & ~ZIBKX_P_SOCKET_FLAG_RECALLED;
            /* Published last: a borrower who finds the socket lent finds
             * the recall's descriptor too. */
            ZibKx_P_Socket_SetLendState(slot, 1);
            ZibKx_P_Socket_Rewatch(slot); /* the loop, if it waits, waits on without it */
        }
    }
    ZibKx_P_Socket_Unlock(slot);
    return status;
}

/* Waits until the borrowed socket has bytes, is hung up or closed, or is
 * recalled. The caller is a user of the descriptor (so a close meanwhile
 * only shuts it down, which ends the wait). */
static ZibKx_StatusCode ZibKx_P_Socket_WaitBorrowed(ZibKx_P_Socket* slot, ZibKx_UInt32 tag, int raw, int recallRaw)
{
    struct pollfd entries[2];
    uint64_t open;
    int ready;

    entries[0].fd = raw;
    entries[0].events = POLLIN | POLLRDHUP;
    entries[0].revents = 0;
    entries[1].fd = recallRaw;
    entries[1].events = POLLIN;
    entries[1].revents = 0;
    do {
        ready = poll(entries, 2, -1);
    } while (ready < 0 && errno == EINTR);
    if (__atomic_load_n(&slot->LendState, __ATOMIC_ACQUIRE) == 2) {
        return ZibKx_BadOperationAbandoned;
    }
    open = __atomic_load_n(&slot->OpenTag, __ATOMIC_SEQ_CST);
    if ((open & 0xFFFFFFFFu) == 0 || (ZibKx_UInt32)(open >> 32) != tag || ready < 0 ||
        (entries[0].revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL)) != 0) {
        /* Bytes the peer sent before it hung up are read by the loop, with
         * the hang-up behind them. */
        return ZibKx_BadDisconnect;
    }
    return (entries[0].revents & POLLIN) != 0 ? ZibKx_Good : ZibKx_BadOperationAbandoned;
}

/* No lock: the descriptor is taken as Read and Write take it, and whether
 * the socket is lent (and recalled) comes from LendState, which Borrow,
 * Recall and GiveBack store under the lock. The recall's descriptor is
 * made before the socket is first lent and lives with the slot. */
/* One blocking receive of at most `limit` ms (ZIBKX_SOCKET_READ_UNBOUNDED:
 * none) on the borrower's descriptor: the receive limit is set only when
 * it changes. */
static ssize_t ZibKx_P_Socket_ReceiveBlocking(ZibKx_P_Socket* slot, int raw, ZibKx_Byte* buffer, ZibKx_UInt32 size,
                                              ZibKx_UInt32 limit)
{
    ZibKx_UInt32 wanted = limit == ZIBKX_SOCKET_READ_UNBOUNDED ? 0u : limit;
    if (wanted != slot->ReceiveLimit) {
        struct timeval timeout;
        timeout.tv_sec = (time_t)(wanted / 1000u);
        timeout.tv_usec = (suseconds_t)(wanted % 1000u) * 1000;
        if (setsockopt(raw, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) != 0) {
            return -1;
        }
        slot->ReceiveLimit = wanted;
    }
    return recv(raw, buffer, size, 0);
}

ZibKx_StatusCode ZibKx_P_Socket_ReadBorrowed(ZibKx_Socket socket, ZibKx_Byte* buffer, ZibKx_UInt32 size,
                                             ZibKx_UInt32 wait, ZibKx_UInt32* bytesRead)
{
    ZibKx_UInt32 tag;
    ZibKx_P_Socket* slot;
    ZibKx_P_HandleKind kind = ZibKx_P_Socket_FromHandle(socket, &slot, &tag);
    ZibKx_StatusCode status = ZibKx_Good;
    ZibKx_UInt32 lent;
    ssize_t received;
    int raw;

    if (kind == ZIBKX_P_HANDLE_NULL || buffer == NULL || bytesRead == NULL || size == 0) {
        return ZibKx_BadInvalidArgument;
    }
    *bytesRead = 0;
    if (kind == ZIBKX_P_HANDLE_GONE) {
        return ZibKx_BadDisconnect;
    }
    raw = ZibKx_P_Socket_Acquire(slot, tag);
    if (raw < 0) {
        return ZibKx_BadDisconnect;
    }
    lent = __atomic_load_n(&slot->LendState, __ATOMIC_ACQUIRE);
    if (lent == 0) {
        status = ZibKx_BadInvalidState;
    } else if (lent == 2) {
        status = ZibKx_BadOperationAbandoned;
    } else if (wait == ZIBKX_SOCKET_READ_RECALLABLE || (wait != ZIBKX_SOCKET_READ_NO_WAIT && !slot->ReceivesBlock)) {
        status = ZibKx_P_Socket_WaitBorrowed(slot, tag, raw, slot->RecallRaw);
    }
    if (status == ZibKx_Good) {
        received = wait != ZIBKX_SOCKET_READ_NO_WAIT && wait != ZIBKX_SOCKET_READ_RECALLABLE && slot->ReceivesBlock
                       ? ZibKx_P_Socket_ReceiveBlocking(slot, raw, buffer, size, wait)
                       : recv(raw, buffer, size, MSG_DONTWAIT);
        if (received > 0) {
            *bytesRead = (ZibKx_UInt32)received;
        } else if (received == 0) {
            status = ZibKx_BadDisconnect;
        } else {
            t_lastSocketError = errno;
            status = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? ZibKx_BadWouldBlock
                     : errno == ECONNRESET || errno == ECONNABORTED            ? ZibKx_BadDisconnect
                                                                               : ZibKx_BadCommunicationError;
        }
    }
    ZibKx_P_Socket_Release(slot);
    return status;
}

void ZibKx_P_Socket_Recall(ZibKx_Socket socket)
{
    ZibKx_UInt32 tag;
    ZibKx_P_Socket* slot;
    if (ZibKx_P_Socket_FromHandle(socket, &slot, &tag) != ZIBKX_P_HANDLE_SLOT) {
        return;
    }
    ZibKx_P_Socket_Lock(slot);
    if ((slot->Flags & ZIBKX_P_SOCKET_FLAG_BORROWED) != 0 && ZibKx_P_Socket_IsCurrent(slot, tag)) {
        slot->Flags |= ZIBKX_P_SOCKET_FLAG_RECALLED;
        ZibKx_P_Socket_SetLendState(slot, 2);
        ZibKx_P_Socket_Poke(slot->RecallRaw);
        slot->RecallPoked = ZibKx_True;
    }
    ZibKx_P_Socket_Unlock(slot);
}

void ZibKx_P_Socket_GiveBack(ZibKx_Socket socket, ZibKx_Boolean readNow)
{
    ZibKx_UInt32 tag;
    ZibKx_P_Socket* slot;
    ZibKx_P_SocketManager* manager;
    if (ZibKx_P_Socket_FromHandle(socket, &slot, &tag) != ZIBKX_P_HANDLE_SLOT) {
        return;
    }
    manager = slot->Manager;
    ZibKx_P_SocketManager_Lock(manager);
    if ((slot->Flags & ZIBKX_P_SOCKET_FLAG_BORROWED) != 0 && ZibKx_P_Socket_IsCurrent(slot, tag)) {
        slot->Flags &= ~(ZIBKX_P_SOCKET_FLAG_BORROWED | ZIBKX_P_SOCKET_FLAG_RECALLED);
        ZibKx_P_Socket_SetLendState(slot, 0);
        if (readNow && ZibKx_P_Socket_IsOpen(slot)) {
            slot->Flags |= ZIBKX_P_SOCKET_FLAG_READ_NOW;
        }
        if (slot->RecallPoked) {
            ZibKx_P_Socket_Drain(slot->RecallRaw);
            slot->RecallPoked = ZibKx_False;
        }
        /* Back in the loop's set: the loop wakes when bytes are there. Only
         * bytes taken off the socket already need the loop woken. */
        ZibKx_P_Socket_Rewatch(slot);
        if (readNow && manager->SignalSocket != NULL) {
            ZibKx_P_Socket_Poke(manager->SignalSocket->RawSocket);
        }
    }
    ZibKx_P_SocketManager_Unlock(manager);
}
