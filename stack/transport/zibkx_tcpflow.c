/* When a TCP listener reads a connection (see zibkx_tcpflow.h). */
#include "zibkx_tcpflow.h"
#include "zibkx_tcpdeadline.h"

ZibKx_Boolean ZibKx_TcpReading_Wanted(const ZibKx_TcpReading* reading)
{
    return reading->Holds == 0 && !reading->OverRoom && !reading->Gated && !reading->Ended;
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
