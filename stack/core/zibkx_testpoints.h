/*
 * zibkx_testpoints.h - places in the stack's threaded code where a test can
 * stop a thread for a while, or count what passed there, so that a race is
 * held open at a known point instead of hoped for.
 *
 * Nothing is set in a program: each point is then one load of a null
 * pointer. A test sets one hook for the whole process, and clears it
 * before the threads that may reach it are gone. The hook runs on the
 * thread that reached the point, with the locks the point's comment names
 * held (none unless said), and must not call back into the object.
 *
 * Private to the stack (not installed).
 */
#ifndef ZIBKX_TESTPOINTS_H
#define ZIBKX_TESTPOINTS_H

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    /* A waiting caller asks to read its secure connection (object), before
     * it looks whether it may. */
    ZibKx_TestPoint_ReadingAsked = 1,
    /* It may not: it waits for its answer to be read by another thread. */
    ZibKx_TestPoint_ReadingDeclined = 2,
    /* It took the reading, borrowing the socket. */
    ZibKx_TestPoint_ReadingTaken = 3,
    /* A reading caller, not answered yet, is about to wait for the socket. */
    ZibKx_TestPoint_ReadingWaits = 4,
    /* A reading caller has read its own answer, on its own thread. */
    ZibKx_TestPoint_OwnAnswerRead = 5,
    /* A reading caller met what only the socket thread handles (another
     * thread's answer, a renewal, an error) and left it to that thread. */
    ZibKx_TestPoint_LeftToSocketThread = 6,
    /* A caller that has read its own answer handed the reading to another
     * waiting caller. */
    ZibKx_TestPoint_ReadingPassedOn = 7,
    /* The watchdog took timed-out requests out of the secure connection
     * (object) and is about to end them, on the timer thread. */
    ZibKx_TestPoint_WatchdogExpired = 8,
    /* A call of a channel (object), synchronous or asynchronous, holds its
     * connection and is about to send. */
    ZibKx_TestPoint_CallHeld = 9,
    /* The socket thread read the answer of a caller that waits for it, and
     * is about to complete it. */
    ZibKx_TestPoint_WaitingAnswerOnSocketThread = 10,
    /* A connection's last hold was let go of on a thread that runs a
     * callback of its channel (object): the connection is parked there. */
    ZibKx_TestPoint_LinkParked = 11,
    /* A parked connection of the channel (object) is about to be deleted. */
    ZibKx_TestPoint_ParkedLinkDeleted = 12,
    /* A secure connection (object) is about to create its renew timer, or
     * to delete it (whether it has one or not), on whichever thread does it
     * (its socket thread, a caller's, the timer thread); no lock held. */
    ZibKx_TestPoint_RenewTimerChanging = 13,
    /* It created or deleted it (or found none to delete). */
    ZibKx_TestPoint_RenewTimerChanged = 14,
    /* The writer of a client's TCP connection (object) wrote a batch of
     * waiting chunks and is about to look for more; no lock held. */
    ZibKx_TestPoint_BatchWritten = 15,
    /* A disconnect of the connection (object) found another thread writing
     * and is about to wait for it before it writes what waits and closes;
     * the connection's output lock is held. */
    ZibKx_TestPoint_CloseAwaitsWriter = 16,
    /* The renew timer of a secure connection (object) found its token due,
     * marked the renewal wanted and woke the connection's worker, on the
     * timer thread; no lock held. The renewal goes out with the next holder
     * of the connection's send lock. */
    ZibKx_TestPoint_RenewalHandedOver = 17,
    /* A wanted renewal of the secure connection (object) went to the
     * transport, on the thread that claimed it (a sender after its message,
     * or the connection's worker); the send lock is held. */
    ZibKx_TestPoint_RenewalSent = 18,
    /* A secure output stream (object) handed a chunk of a message that takes
     * more than one to its transport and goes on with the next; its sender
     * holds its connection's send lock. */
    ZibKx_TestPoint_MessageChunkSent = 19,
    /* The channel manager took the channel (object) kept longest out of its
     * list, holding a reference of its own, and is about to remove it (the
     * removed callback, then that reference given back); no lock held. */
    ZibKx_TestPoint_KeptChannelGivingWay = 20,
    /* A caller that borrowed the socket of a client's TCP connection
     * (object) has read it, or failed to, and is about to hand what it read
     * to the chunk it assembles; no lock held. */
    ZibKx_TestPoint_BorrowedRead = 21,
    /* A connect of the secure connection (object) found a caller still
     * reading the transport of the last connection, and is about to wait
     * until it leaves the reading; no lock held. */
    ZibKx_TestPoint_ConnectAwaitsReader = 22,
    /* A disconnect of the secure connection (object) has had the transport
     * end a write that waits for room, and has not taken the send lock yet;
     * no lock held. */
    ZibKx_TestPoint_DisconnectBegun = 23,
    /* The completion of a synchronous call (object: its state, which its
     * waiter may free from here on) found its waiter's semaphore posted
     * already (a hand-over of the reading), so its own post was refused:
     * the waiter takes the earlier post and finds the status there. */
    ZibKx_TestPoint_CompletionPostRefused = 24,
    /* A secure output stream (object) found its channel still on its
     * connection and is about to hand a chunk to its transport; its sender
     * holds its connection's send lock. */
    ZibKx_TestPoint_ChunkHandingOver = 25,
    /* 26 is no longer used. */
    /* The TCP listener is about to send an ERR on a connection (object)
     * that it took out of its list, before it takes the connection's
     * mutex; a writer's send lock may be held. */
    ZibKx_TestPoint_ErrorMessageBegins = 27,
    /* The socket thread of a client's TCP connection (object) took an event
     * of one of its sockets on, and has not looked yet whether that socket
     * is the connection's; no lock held. */
    ZibKx_TestPoint_SocketEventTaken = 28,
    /* The socket thread of a client's TCP connection (object) met the loss
     * of the connection's socket, closed the connection for it, and is about
     * to tell the owner; no lock held. */
    ZibKx_TestPoint_LossToBeTold = 29,
    /* A client's TCP connection (object) found what a socket brought to be
     * of its latest connect, and is about to tell its owner, on the thread
     * that read it or handles its event; no lock held. */
    ZibKx_TestPoint_OwnerToBeTold = 30,
    /* A thread found the socket thread of a client's TCP connection (object)
     * handling an event, and is about to wait until it is done
     * (AwaitEvents); no lock held. */
    ZibKx_TestPoint_EventsAwaited = 31,
    /* The socket thread of a client's TCP connection (object), reading
     * metered, found its allowance used up and has just turned the socket's
     * read event off; no lock held. A grant from here on turns it on again. */
    ZibKx_TestPoint_ReadingPaused = 32,
    /* The socket thread of a TCP listener sent kept output of a connection
     * (object) at a write event and let go of the connection's mutex; it is
     * about to tell a watch of the connection's room what it made, when one
     * was armed. No lock held. */
    ZibKx_TestPoint_RoomMade = 33,
    /* The secure listener listed the channel of a TCP listener's connection
     * (object) that completed its HEL, not open yet, on the listener's
     * socket thread; no lock held. */
    ZibKx_TestPoint_ChannelAwaitsOpen = 34,
    /* A thread enforcing a TCP listener's (object) budget has chosen the
     * connections to close, from a look at each, and is about to close
     * them; it holds a reference to each, no lock. */
    ZibKx_TestPoint_ShedChosen = 35
} ZibKx_TestPoint;

typedef void (*ZibKx_TestPointHook)(ZibKx_TestPoint point, void* object);

/* Sets the hook (null: none). For tests only. */
void ZibKx_TestPoint_SetHook(ZibKx_TestPointHook hook);

/* Calls the hook, when one is set, with the point. */
void ZibKx_TestPoint_Reach(ZibKx_TestPoint point, void* object);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_TESTPOINTS_H */
