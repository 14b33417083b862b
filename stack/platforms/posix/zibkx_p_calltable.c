/* The platform call table and the start and stop of the platform layer. */
#include "zibkx_p_internal.h"

/* Holds the single process-wide call table that gives the rest of the stack the POSIX
   implementations, and guards the start and stop of the platform layer. ZibKx_P_Initialize sets
   the Initialized flag and then brings up timers, OpenSSL and the random source in that order.
   Only after all three succeed does it hand out a pointer to this table. ZibKx_P_Clean takes back
   that same pointer, shuts down OpenSSL and the random source, clears the flag and nulls the
   caller's pointer. The entries are positional, so their order must follow the member order of
   ZibKx_P_CallTable, which the trailing comments name. */
static ZibKx_P_CallTable g_CallTable = {
    0,                                          /* Initialized */
    ZibKx_P_Memory_Alloc,                       /* MemAlloc */
    ZibKx_P_Memory_Free,                        /* MemFree */
    ZibKx_P_Memory_ReAlloc,                     /* MemReAlloc */
    ZibKx_P_Memory_MemCpy,                      /* MemCpy */
    ZibKx_P_DateTime_UtcNow,                    /* UtcNow */
    ZibKx_P_DateTime_GetTimeOfDay,              /* GetTimeOfDay */
    ZibKx_P_DateTime_GetStringFromDateTime,     /* GetStringFromDateTime */
    ZibKx_P_DateTime_GetDateTimeFromString,     /* GetDateTimeFromString */
    ZibKx_P_Mutex_Create,                       /* MutexCreate */
    ZibKx_P_Mutex_Delete,                       /* MutexDelete */
    ZibKx_P_Mutex_Lock,                         /* MutexLock */
    ZibKx_P_Mutex_Unlock,                       /* MutexUnlock */
    ZibKx_P_Guid_Create,                        /* GuidCreate */
    ZibKx_P_Semaphore_Create,                   /* SemaphoreCreate */
    ZibKx_P_Semaphore_Delete,                   /* SemaphoreDelete */
    ZibKx_P_Semaphore_Wait,                     /* SemaphoreWait */
    ZibKx_P_Semaphore_TimedWait,                /* SemaphoreTimedWait */
    ZibKx_P_Semaphore_Post,                     /* SemaphorePost */
    ZibKx_P_Thread_Create,                      /* ThreadCreate */
    ZibKx_P_Thread_Delete,                      /* ThreadDelete */
    ZibKx_P_Thread_Start,                       /* ThreadStart */
    ZibKx_P_Thread_Sleep,                       /* ThreadSleep */
    ZibKx_P_Thread_GetCurrentThreadId,          /* GetCurrentThreadId */
    ZibKx_P_Trace,                              /* Trace */
    ZibKx_NoOpReturnGood,                       /* TraceInitialize */
    ZibKx_P_Trace_Clear,                        /* TraceClear */
    ZibKx_P_String_StrnCpy,                     /* StrnCpy */
    ZibKx_P_String_StrnCat,                     /* StrnCat */
    ZibKx_P_String_StrLen,                      /* StrLen */
    ZibKx_P_String_StrnCmp,                     /* StrnCmp */
    ZibKx_P_String_StrniCmp,                    /* StrniCmp */
    ZibKx_P_String_VsnPrintf,                   /* VsnPrintf */
    ZibKx_P_QSort,                              /* QSort */
    ZibKx_P_BSearch,                            /* BSearch */
    ZibKx_P_GetErrno,                           /* GetErrno */
    ZibKx_P_GetTickCount,                       /* GetTickCount */
    ZibKx_P_CharAToInt,                         /* CharAToInt */
    ZibKx_P_Socket_InetAddr,                    /* SocketInetAddr */
    ZibKx_P_SocketManager_Create,               /* SocketManagerCreate */
    ZibKx_SocketManager_Delete,                 /* SocketManagerDelete */
    ZibKx_P_SocketManager_CreateServer,         /* SocketManagerCreateServer */
    ZibKx_P_SocketManager_CreateClient,         /* SocketManagerCreateClient */
    ZibKx_P_SocketManager_SignalEvent,          /* SocketManagerSignalEvent */
    ZibKx_P_SocketManager_ServeLoopOnce,        /* SocketManagerServeLoop */
    ZibKx_P_Socket_Read,                        /* SocketRead */
    ZibKx_P_Socket_Write,                       /* SocketWrite */
    ZibKx_P_Socket_Close,                       /* SocketClose */
    ZibKx_P_Socket_GetPeerInfo,                 /* SocketGetPeerInfo */
    ZibKx_P_Socket_GetLastError,                /* SocketGetLastError */
    ZibKx_P_Socket_InitializeNetwork,           /* InitializeNetwork */
    ZibKx_P_Socket_CleanupNetwork,              /* CleanupNetwork */
    ZibKx_P_CryptoFactory_CreateCryptoProvider, /* CreateCryptoProvider */
    ZibKx_P_CryptoFactory_DeleteCryptoProvider, /* DeleteCryptoProvider */
    ZibKx_P_PKIFactory_CreatePKIProvider,       /* CreatePKIProvider */
    ZibKx_P_PKIFactory_DeletePKIProvider,       /* DeletePKIProvider */
    ZibKx_P_Timer_Create,                       /* TimerCreate */
    ZibKx_P_Timer_Delete,                       /* TimerDelete */
    ZibKx_P_Timer_CleanupTimers,                /* CleanupTimers */
    ZibKx_P_Socket_SetTimeout,                  /* SocketSetTimeout */
    ZibKx_P_SocketManager_CreateServerOnHost,   /* SocketManagerCreateServerOnHost */
    ZibKx_P_Socket_Borrow,                      /* SocketBorrow */
    ZibKx_P_Socket_ReadBorrowed,                /* SocketReadBorrowed */
    ZibKx_P_Socket_Recall,                      /* SocketRecall */
    ZibKx_P_Socket_GiveBack,                    /* SocketGiveBack */
    ZibKx_P_Memory_Prefault,                    /* MemPrefault */
    ZibKx_P_Socket_WatchWritable,               /* SocketWatchWritable */
    ZibKx_P_Socket_Shutdown,                    /* SocketShutdown */
    ZibKx_P_Socket_WatchReadable,               /* SocketWatchReadable */
    ZibKx_P_Socket_ReadUntilEnd,                /* SocketReadUntilEnd */
    ZibKx_P_Socket_UnreadBytes,                 /* SocketUnreadBytes */
    ZibKx_P_Socket_GetUnsent,                   /* SocketGetUnsent */
    ZibKx_P_Socket_ResetOnClose,                /* SocketResetOnClose */
    ZibKx_P_Socket_GetPeerWindow,               /* SocketGetPeerWindow */
};

/* On any failure *table is left as the caller passed it, so the caller receives the table only
   once all three start steps have succeeded. The returned status is then the random source's own. */
ZibKx_StatusCode ZibKx_P_Initialize(ZibKx_P_CallTable** table)
{
    ZibKx_StatusCode status;

    if (table == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    /* A second start without a Clean in between is refused, so each start step runs at most once
       per Clean. */
    if (g_CallTable.Initialized != 0) {
        return ZibKx_BadInvalidState;
    }
    /* Set first: after a failed start a second call is refused, since the
     * steps already taken keep running. */
    g_CallTable.Initialized = 1;

    /* A failing step stops the later steps from running, and the earlier ones are not undone here. */
    status = ZibKx_P_Timer_InitializeTimers();
    if (ZibKx_IsBad(status)) {
        return status;
    }
    status = ZibKx_P_OpenSSL_Initialize();
    if (ZibKx_IsBad(status)) {
        return status;
    }
    status = ZibKx_P_Random_Initialize();
    if (ZibKx_IsBad(status)) {
        return status;
    }
    *table = &g_CallTable;
    return status;
}

/* Accepts only the pointer Initialize handed out. A null outer pointer gives BadInvalidArgument,
   an already nulled one gives BadInvalidState, a pointer to any other table gives
   BadInvalidArgument, and a table that is not started gives BadInvalidState. Calling Clean twice
   with the same variable therefore gives BadInvalidState the second time, because the first call
   nulls it. */
ZibKx_StatusCode ZibKx_P_Clean(ZibKx_P_CallTable** table)
{
    if (table == NULL || *table == NULL) {
        return table == NULL ? ZibKx_BadInvalidArgument : ZibKx_BadInvalidState;
    }
    if (*table != &g_CallTable) {
        return ZibKx_BadInvalidArgument;
    }
    if (g_CallTable.Initialized == 0) {
        return ZibKx_BadInvalidState;
    }
    (void)ZibKx_P_OpenSSL_Cleanup();
    (void)ZibKx_P_Random_Clean();
    /* The two cleanup statuses are ignored, so Clean reports Good once its checks pass. Clearing
       the flag lets a later Initialize start the layer afresh. */
    g_CallTable.Initialized = 0;
    *table = NULL;
    return ZibKx_Good;
}
