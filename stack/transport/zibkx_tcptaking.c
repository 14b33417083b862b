/* When a TCP listener reads a connection, what its peer takes of the
 * output kept for it, and which connections give way when all together keep
 * too much (see zibkx_tcptaking.h). */
#include "zibkx_tcptaking.h"

ZibKx_Boolean ZibKx_TcpReading_Wanted(const ZibKx_TcpReading* reading)
{
    return reading->Holds == 0 && !reading->OverRoom && !reading->OverLine && !reading->Ended;
}

void ZibKx_TcpReading_Stop(ZibKx_TcpReading* reading, ZibKx_UInt32 now)
{
    reading->Stopped = ZibKx_True;
    reading->StoppedAt = now;
}

void ZibKx_TcpReading_Resume(ZibKx_TcpReading* reading, ZibKx_UInt32 now)
{
    if (!reading->Ended) {
        reading->Shift += ZibKx_TcpDeadline_Age(reading->StoppedAt, now);
    }
    reading->Stopped = ZibKx_False;
    reading->Resumed = ZibKx_True;
    reading->ResumedAt = now;
}

ZibKx_UInt32 ZibKx_TcpReading_TakeShift(ZibKx_TcpReading* reading)
{
    ZibKx_UInt32 shift = reading->Shift;
    reading->Shift = 0;
    return shift;
}

ZibKx_Boolean ZibKx_TcpReading_Held(const ZibKx_TcpReading* reading)
{
    return reading->Stopped && !reading->Ended;
}

ZibKx_Boolean ZibKx_TcpReading_HeldWithin(const ZibKx_TcpReading* reading, ZibKx_UInt32 span, ZibKx_UInt32 now)
{
    return ZibKx_TcpReading_Held(reading) ||
           (reading->Resumed && !reading->Ended && ZibKx_TcpDeadline_Age(reading->ResumedAt, now) < span);
}

ZibKx_UInt32 ZibKx_TcpReading_InputClock(const ZibKx_TcpReading* reading, ZibKx_UInt32 now)
{
    return ZibKx_TcpReading_Held(reading) ? reading->StoppedAt : now;
}

/* ------------------------------------------------------------------------ */
/* What a peer takes                                                         */
/* ------------------------------------------------------------------------ */

/* The ms `bytes` pay for at the minimum rate, at most the ceiling. */
static ZibKx_UInt32 Taking_Allowance(const ZibKx_TcpRate* rate, ZibKx_UInt64 bytes)
{
    ZibKx_UInt32 allowance = ZibKx_TcpDeadline_Allowance(rate, bytes < 0xFFFFFFFFu ? (ZibKx_UInt32)bytes : 0xFFFFFFFFu);
    return allowance < rate->Ceiling ? allowance : rate->Ceiling;
}

/* Threads look at a record with ticks read a moment apart: a look may come
 * with a tick a little before the one that set the mark. */
#define TAKING_SKEW_MS 60000u

void ZibKx_TcpTaking_Begin(ZibKx_TcpTaking* taking, ZibKx_UInt64 left, const ZibKx_TcpPeerWindow* window,
                           ZibKx_UInt32 now)
{
    if (left > taking->Left) {
        taking->Left = left; /* taken before the output began: it buys nothing */
    }
    taking->Begun++;
    taking->BegunAt = now;
    taking->AddedAt = now;
    taking->MovedAt = now;
    taking->PaidAt = now;
    taking->PaidUntil = now + ZIBKX_TCPTAKING_GRACE_MS;
    taking->Paying = ZibKx_True;
    taking->Filling = ZibKx_True;
    taking->Filled = 0;
    taking->Shown = ZibKx_False;
    /* A peer whose buffer is still full of earlier output shows its reading
     * by the window's opening, as one that fills it now does. */
    taking->Closed = window != NULL && window->Room == 0;
    taking->ClosedEdge = taking->Closed ? window->Edge : 0u;
    taking->Full = window != NULL && window->Room <= window->InFlight;
}

/* Adds what the peer took up to `left`, at `now`, to what it paid for: while
 * Filling from the output's beginning, after that on top of what was paid
 * for, as a step that moves the output. */
static void Taking_Take(ZibKx_TcpTaking* taking, const ZibKx_TcpRate* rate, ZibKx_UInt64 left, ZibKx_UInt32 now)
{
    ZibKx_UInt64 taken = left - taking->Left;
    ZibKx_UInt32 paid = ZibKx_TcpTaking_PaidFor(taking, now);
    ZibKx_UInt32 until;

    if (taking->Filling) {
        /* What fills the peer's receive window in the first moments came
         * then, however late a look finds it, and is no sign that the peer
         * reads: it pays from the output's beginning, and the output has not
         * moved for it. A receiver reading slowly opens its window again
         * only once it has read most of what filled it: one reading at the
         * minimum rate shows it within the time the fill takes at that
         * rate. */
        taking->Filled += taken;
        until = taking->BegunAt + Taking_Allowance(rate, taking->Filled);
    } else {
        /* What the peer took since pays for its time on top of what was
         * paid: a peer at the minimum rate or faster stays ahead, however
         * unevenly its system lets its taking show. */
        until = (paid > 0 ? now + paid : now) + Taking_Allowance(rate, taken);
        taking->MovedAt = now;
        taking->Shown = ZibKx_True;
    }
    /* A peer that took much quickly is excused, when it stops, for at most
     * the ceiling of a deadline at rate. */
    if ((ZibKx_Int32)(until - (now + rate->Ceiling)) > 0) {
        until = now + rate->Ceiling;
    }
    if ((ZibKx_Int32)(until - now) > (ZibKx_Int32)paid) {
        taking->PaidUntil = until;
        taking->PaidAt = now;
        taking->Paying = ZibKx_True;
    }
    taking->Left = left;
}

void ZibKx_TcpTaking_Saw(ZibKx_TcpTaking* taking, const ZibKx_TcpRate* rate, ZibKx_UInt64 left,
                         const ZibKx_TcpPeerWindow* window, ZibKx_UInt32 now)
{
    /* The window the peer's full buffer closed has opened again: only its
     * reading frees room there. */
    ZibKx_Boolean reopened = taking->Filling && taking->Closed && window != NULL && window->Edge > taking->ClosedEdge;

    if (left > taking->Left) {
        Taking_Take(taking, rate, left, now);
    }
    if (window != NULL) {
        taking->Full = window->Room <= window->InFlight;
    }
    if (reopened) {
        /* What left until now paid as the fill; what leaves from now on is
         * taken as after the first moments. */
        taking->Filling = ZibKx_False;
        taking->Closed = ZibKx_False;
        taking->MovedAt = now;
        taking->Shown = ZibKx_True;
    } else if (taking->Filling && ZibKx_TcpDeadline_Age(taking->BegunAt, now) >= ZIBKX_TCPTAKING_GRACE_MS) {
        taking->Filling = ZibKx_False; /* its pace shows from the first look after the first moments */
        taking->Closed = ZibKx_False;
    } else if (taking->Filling && !taking->Closed && window != NULL && window->Room == 0) {
        taking->Closed = ZibKx_True; /* its buffer is full: only reading opens the window again */
        taking->ClosedEdge = window->Edge;
    }
}

ZibKx_Boolean ZibKx_TcpTaking_Paid(const ZibKx_TcpTaking* taking, ZibKx_UInt32 now)
{
    return ZibKx_TcpTaking_PaidFor(taking, now) > 0;
}

ZibKx_UInt32 ZibKx_TcpTaking_PaidFor(const ZibKx_TcpTaking* taking, ZibKx_UInt32 now)
{
    ZibKx_UInt32 ahead = taking->PaidUntil - now;
    ZibKx_UInt32 span = taking->PaidUntil - taking->PaidAt;

    if (!taking->Paying || (ZibKx_Int32)ahead <= 0 || (ZibKx_Int32)span <= 0 ||
        (ahead > span && ahead - span > TAKING_SKEW_MS)) {
        return 0; /* run out, or a mark from further back than the tick count's wrap */
    }
    return ahead < span ? ahead : span;
}

ZibKx_Boolean ZibKx_TcpTaking_Moving(const ZibKx_TcpTaking* taking, ZibKx_UInt32 now)
{
    /* A look on another thread may have come with a tick a little later. */
    return taking->Shown && (ZibKx_Int32)(now - taking->MovedAt) < (ZibKx_Int32)ZIBKX_TCPTAKING_MOMENT_MS;
}

void ZibKx_TcpTaking_Added(ZibKx_TcpTaking* taking, ZibKx_UInt32 now)
{
    taking->AddedAt = now;
}

ZibKx_Boolean ZibKx_TcpTaking_JustBegun(const ZibKx_TcpTaking* taking, ZibKx_UInt32 now)
{
    return (ZibKx_Int32)(now - taking->BegunAt) < (ZibKx_Int32)ZIBKX_TCPTAKING_MOMENT_MS ||
           (!taking->Full && (ZibKx_Int32)(now - taking->AddedAt) < (ZibKx_Int32)ZIBKX_TCPTAKING_MOMENT_MS);
}

ZibKx_UInt32 ZibKx_TcpTaking_StoodStill(const ZibKx_TcpTaking* taking, ZibKx_UInt32 now)
{
    return ZibKx_TcpTaking_JustBegun(taking, now) ? 0u : ZibKx_TcpDeadline_Age(taking->MovedAt, now);
}

ZibKx_Boolean ZibKx_TcpTaking_Served(const ZibKx_TcpTaking* taking, ZibKx_UInt32 now)
{
    return ZibKx_TcpTaking_Moving(taking, now) || (taking->Shown && ZibKx_TcpTaking_Paid(taking, now));
}

/* The order of an output in its group: those that showed no taking first,
 * in each the one that stood still longest first. */
static ZibKx_UInt64 Taking_StillOrder(const ZibKx_TcpTaking* taking, ZibKx_UInt32 now)
{
    return (taking->Shown ? ZIBKX_TCPTAKING_SHED_SHOWN : ZIBKX_TCPTAKING_SHED_NOTHING_SHOWN) +
           ZibKx_TcpTaking_StoodStill(taking, now) + 1u;
}

ZibKx_UInt64 ZibKx_TcpTaking_ShedOrder(const ZibKx_TcpTaking* taking, ZibKx_UInt32 kept, ZibKx_UInt32 now)
{
    return kept == 0 || ZibKx_TcpTaking_Paid(taking, now) ? 0u : Taking_StillOrder(taking, now);
}

ZibKx_UInt64 ZibKx_TcpTaking_LineOrder(const ZibKx_TcpTaking* taking, ZibKx_UInt32 kept, ZibKx_UInt32 now)
{
    return kept == 0 || ZibKx_TcpTaking_Moving(taking, now) || ZibKx_TcpTaking_JustBegun(taking, now)
               ? 0u
               : Taking_StillOrder(taking, now);
}

ZibKx_UInt64 ZibKx_TcpTaking_CeilingOrder(const ZibKx_TcpTaking* taking, ZibKx_UInt32 kept, ZibKx_UInt32 now)
{
    return kept == 0 ? 0u : Taking_StillOrder(taking, now);
}

/* Marks the place of highest order (`shed` says which order) of at least
 * `floor` that is not marked yet as going, of those alike the one keeping
 * most (answers that only now began have all stood still for no time: the
 * costliest goes first); its kept bytes, or 0 when no place can go. */
static ZibKx_UInt32 ShedOne(const ZibKx_TcpShedPlace* places, ZibKx_UInt32 count, ZibKx_TcpShed shed,
                            ZibKx_UInt64 floor, ZibKx_UInt32 now, ZibKx_TcpShed* sheds)
{
    ZibKx_UInt64 first = 0;
    ZibKx_UInt32 chosen = count;
    ZibKx_UInt32 i;

    for (i = 0; i < count; i++) {
        const ZibKx_TcpTaking* taking = &places[i].Taking;
        ZibKx_UInt64 order;
        if (sheds[i] != ZibKx_TcpShed_None) {
            continue;
        }
        order = shed == ZibKx_TcpShed_Line      ? ZibKx_TcpTaking_LineOrder(taking, places[i].Kept, now)
                : shed == ZibKx_TcpShed_Ceiling ? ZibKx_TcpTaking_CeilingOrder(taking, places[i].Kept, now)
                                                : ZibKx_TcpTaking_ShedOrder(taking, places[i].Kept, now);
        if (order >= floor && order != 0 &&
            (order > first || (order == first && places[i].Kept > places[chosen].Kept))) {
            first = order;
            chosen = i;
        }
    }
    if (chosen == count) {
        return 0;
    }
    sheds[chosen] = shed;
    return places[chosen].Kept;
}

/* Marks places of order `floor` or above as going, in `shed`'s order, while
 * `*total` less `uncounted` is past `limit`, taking what each keeps off
 * `*total`; how many. */
static ZibKx_UInt32 ShedWhile(const ZibKx_TcpShedPlace* places, ZibKx_UInt32 count, ZibKx_TcpShed shed,
                              ZibKx_UInt64 floor, ZibKx_UInt64 uncounted, ZibKx_UInt64 limit, ZibKx_UInt32 now,
                              ZibKx_UInt64* total, ZibKx_TcpShed* sheds)
{
    ZibKx_UInt32 chosen = 0;
    ZibKx_UInt32 freed;

    while (*total > limit + uncounted && (freed = ShedOne(places, count, shed, floor, now, sheds)) > 0) {
        *total = freed < *total ? *total - freed : 0u;
        chosen++;
    }
    return chosen;
}

ZibKx_UInt32 ZibKx_TcpTaking_ChooseShed(const ZibKx_TcpShedPlace* places, ZibKx_UInt32 count, ZibKx_UInt64 total,
                                        const ZibKx_TcpShedLimits* limits, ZibKx_UInt32 now, ZibKx_TcpShed* sheds)
{
    ZibKx_UInt64 fresh = 0;
    ZibKx_UInt32 chosen = 0;
    ZibKx_UInt32 i;

    for (i = 0; i < count; i++) {
        sheds[i] = ZibKx_TcpShed_None;
        if (ZibKx_TcpTaking_JustBegun(&places[i].Taking, now)) {
            fresh += places[i].Kept;
        }
    }
    /* Past the line what stands still goes, first those that showed no
     * taking. An answer that only now began, not known to be taken or not,
     * has stood still for no time: it counts against those, who stood still
     * longer, but closes none that showed taking before its moment is over,
     * when it counts as any other. */
    chosen += ShedWhile(places, count, ZibKx_TcpShed_Line, ZIBKX_TCPTAKING_SHED_NOTHING_SHOWN, 0u, limits->Line, now,
                        &total, sheds);
    chosen += ShedWhile(places, count, ZibKx_TcpShed_Line, 1u, fresh, limits->Line, now, &total, sheds);
    /* Past the ceiling what moves goes as well, and past the budget what its
     * taking no longer pays for. */
    chosen += ShedWhile(places, count, ZibKx_TcpShed_Ceiling, 1u, 0u, limits->Ceiling, now, &total, sheds);
    chosen += ShedWhile(places, count, ZibKx_TcpShed_Budget, 1u, 0u, limits->Budget, now, &total, sheds);
    return chosen;
}
