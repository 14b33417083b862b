// Checked calls of the stream, connection and listener records: an empty
// member or record is refused without calling anything, a filled member gets
// every argument unchanged and its result is passed back.
#include <gtest/gtest.h>

#include <cstring>

extern "C" {
#include "zibkx_transport.h"
}

namespace {

// What the last member call saw.
struct Seen {
    // Number of member calls since the last reset of g_seen; each checked call resets it first, so
    // 1 means the checked call reached the member exactly once and 0 means it stopped before the
    // member.
    int calls = 0;
    // First argument the member received, that is, the record it was called on, so a test can
    // compare it with the address of the record it passed.
    const void* record = nullptr;
    // The remaining four slots carry whichever arguments each lambda chooses to record, not fixed
    // parameters; AbortSendRequest, for example, puts its reason string in the callback slot and
    // its status in the number slot.
    const void* pointer = nullptr;
    ZibKx_UInt32 number = 0;
    const void* callback = nullptr;
    const void* data = nullptr;
};
// Global because the members are captureless lambdas turned into plain function pointers, which
// cannot reach any state but globals.
Seen g_seen;
const ZibKx_StatusCode kMemberResult = 0x80AA1234u; // distinct from every checked-call status

// Overwrites every slot on each call, so a member that records fewer arguments leaves the rest at
// their defaults instead of values from an earlier call.
void Record(const void* record, const void* pointer = nullptr, ZibKx_UInt32 number = 0, const void* callback = nullptr,
            const void* data = nullptr)
{
    ++g_seen.calls;
    g_seen.record = record;
    g_seen.pointer = pointer;
    g_seen.number = number;
    g_seen.callback = callback;
    g_seen.data = data;
}

// The three callbacks only supply addresses to pass through; no recording lambda calls the
// callback it receives.
ZibKx_StatusCode OnNotify(ZibKx_Connection*, void*, ZibKx_ConnectionEvent, ZibKx_Stream**, ZibKx_StatusCode)
{
    return ZibKx_Good;
}
ZibKx_StatusCode OnResponse(ZibKx_Connection*, void*, ZibKx_StatusCode, ZibKx_Stream**)
{
    return ZibKx_Good;
}
ZibKx_StatusCode OnListenerEvent(ZibKx_Listener*, void*, ZibKx_ListenerEvent, ZibKx_Handle, ZibKx_Stream**,
                                 ZibKx_StatusCode)
{
    return ZibKx_Good;
}

// Zero-initialises the record first so that any member not assigned below stays null; every
// assigned member records its arguments and returns kMemberResult.
ZibKx_Stream FullStream()
{
    ZibKx_Stream s{};
    s.Type = ZibKx_StreamType_Output;
    // clang-format off
    s.GetPosition = [](ZibKx_Stream* r, ZibKx_UInt32* p) { Record(r, p); return kMemberResult; };
    s.SetPosition = [](ZibKx_Stream* r, ZibKx_UInt32 n) { Record(r, nullptr, n); return kMemberResult; };
    s.GetChunkSize = [](ZibKx_Stream* r, ZibKx_UInt32* p) { Record(r, p); return kMemberResult; };
    s.DetachBuffer = [](ZibKx_Stream* r, ZibKx_Buffer* b) { Record(r, b); return kMemberResult; };
    s.AttachBuffer = [](ZibKx_Stream* r, ZibKx_Buffer* b) { Record(r, b); return kMemberResult; };
    s.Close = [](ZibKx_Stream* r) { Record(r); return kMemberResult; };
    // Delete returns nothing, so it records the record it points to and the pointer-to-pointer
    // itself, then nulls the caller's pointer so a test can see the member ran.
    s.Delete = [](ZibKx_Stream** r) { Record(*r, r); *r = nullptr; };
    // The destination buffer takes the pointer slot, so the count pointer goes into the callback
    // slot.
    s.Read = [](ZibKx_Stream* r, ZibKx_Byte* d, ZibKx_UInt32* c) { Record(r, d, 0, c); return kMemberResult; };
    s.Write = [](ZibKx_Stream* r, const ZibKx_Byte* d, ZibKx_UInt32 c) { Record(r, d, c); return kMemberResult; };
    // The boolean is recorded in the number slot, which is the only integer slot.
    s.Flush = [](ZibKx_Stream* r, ZibKx_Boolean last) { Record(r, nullptr, last); return kMemberResult; };
    // clang-format on
    return s;
}

ZibKx_Connection FullConnection()
{
    ZibKx_Connection c{};
    // The security configuration is the one argument not recorded, since every slot is already
    // used.
    c.Connect = [](ZibKx_Connection* r, const ZibKx_String* url, ZibKx_ClientSecurityConfig*, ZibKx_UInt32 timeout,
                   ZibKx_Connection_PfnNotify cb, void* data) {
        // The callback is cast to a data pointer so it can be stored and compared as an address.
        Record(r, url, timeout, reinterpret_cast<const void*>(cb), data);
        return kMemberResult;
    };
    c.Disconnect = [](ZibKx_Connection* r, ZibKx_Boolean notify) {
        Record(r, nullptr, notify);
        return kMemberResult;
    };
    c.BeginSendRequest = [](ZibKx_Connection* r, ZibKx_Stream** s) {
        Record(r, s);
        return kMemberResult;
    };
    c.EndSendRequest = [](ZibKx_Connection* r, ZibKx_Stream** s, ZibKx_UInt32 timeout,
                          ZibKx_Connection_PfnOnResponse cb, void* data) {
        Record(r, s, timeout, reinterpret_cast<const void*>(cb), data);
        return kMemberResult;
    };
    c.AbortSendRequest = [](ZibKx_Connection* r, ZibKx_StatusCode status, const ZibKx_String* reason,
                            ZibKx_Stream** s) {
        // Stream pointer, status and reason are spread over the pointer, number and callback slots
        // because the member has more arguments than the pointer slot alone can hold.
        Record(r, s, status, reason);
        return kMemberResult;
    };
    c.GetReceiveBufferSize = [](ZibKx_Connection* r, ZibKx_UInt32* size) {
        Record(r, size);
        return kMemberResult;
    };
    // Like the stream's Delete: records the record and the pointer-to-pointer, then nulls the
    // pointer.
    c.Delete = [](ZibKx_Connection** r) {
        Record(*r, r);
        *r = nullptr;
    };
    return c;
}

ZibKx_Listener FullListener()
{
    ZibKx_Listener l{};
    l.Open = [](ZibKx_Listener* r, const ZibKx_String* url, ZibKx_Listener_PfnNotify cb, void* data) {
        // Open takes no integer argument, so 0 fills the number slot.
        Record(r, url, 0, reinterpret_cast<const void*>(cb), data);
        return kMemberResult;
    };
    l.Close = [](ZibKx_Listener* r) {
        Record(r);
        return kMemberResult;
    };
    l.BeginSendResponse = [](ZibKx_Listener* r, ZibKx_Handle connection, ZibKx_Stream** in, ZibKx_Stream** out) {
        // The connection handle lands in the callback slot and the output stream pointer in the
        // data slot, which is what ArgumentsReachTheMemberUnchanged checks.
        Record(r, in, 0, connection, out);
        return kMemberResult;
    };
    l.EndSendResponse = [](ZibKx_Listener* r, ZibKx_StatusCode status, ZibKx_Stream** out) {
        Record(r, out, status);
        return kMemberResult;
    };
    l.AbortSendResponse = [](ZibKx_Listener* r, ZibKx_StatusCode status, const ZibKx_String* reason,
                             ZibKx_Stream** out) {
        Record(r, out, status, reason);
        return kMemberResult;
    };
    l.GetReceiveBufferSize = [](ZibKx_Listener* r, ZibKx_Handle connection, ZibKx_UInt32* size) {
        // The handle goes into the callback slot because the size pointer already occupies the
        // pointer slot.
        Record(r, size, 0, connection);
        return kMemberResult;
    };
    l.CloseConnection = [](ZibKx_Listener* r, ZibKx_Handle connection, ZibKx_StatusCode status) {
        Record(r, nullptr, status, connection);
        return kMemberResult;
    };
    l.Delete = [](ZibKx_Listener** r) {
        Record(*r, r);
        *r = nullptr;
    };
    return l;
}

} // namespace

// One row per checked call: how to call it on a record, and how to empty the
// member it reaches.
template <typename RecordT>
struct Row {
    // Label added to each failure message so the failing row can be found.
    const char* name;
    // Nulls only the one member that the call reaches, leaving every other member filled.
    void (*clearMember)(RecordT&);
    // Calls the checked function with fixed arguments on the given record, which may be null.
    ZibKx_StatusCode (*call)(RecordT*);
};

namespace {

// These globals only provide addresses to pass as arguments; no member reads or writes through
// them.
ZibKx_UInt32 g_u32;
ZibKx_Byte g_bytes[4];
ZibKx_Buffer g_buffer;
ZibKx_Stream* g_streamPtr;
ZibKx_Stream* g_otherStreamPtr;
// Serves as the URL for Connect and Open and also as the reason string in the abort calls.
ZibKx_String* const kUrl = ZibKx_String_FromCString("zib.tcp://localhost:4840");
int g_callbackData;
// Its address is what the tests pass as the connection handle.
int g_connectionHandle;

template <typename RecordT>
void RunRows(RecordT (*make)(), const Row<RecordT>* rows, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const Row<RecordT>& row = rows[i];
        // A fresh record is made for every phase, so no member nulled for one row carries over to
        // the next.
        RecordT full = make();
        // Reset before each call so that calls counts only this call.
        g_seen = Seen();
        EXPECT_EQ(row.call(&full), kMemberResult) << row.name;
        EXPECT_EQ(g_seen.calls, 1) << row.name;
        // Shows that the checked call passes its record pointer through unchanged.
        EXPECT_EQ(g_seen.record, &full) << row.name;

        RecordT empty = make();
        // Every other member is still filled, so a refusal can only come from the check on this
        // member.
        row.clearMember(empty);
        g_seen = Seen();
        EXPECT_EQ(row.call(&empty), ZibKx_BadInvalidArgument) << row.name << " without member";
        EXPECT_EQ(g_seen.calls, 0) << row.name << " without member";

        // Null record: must be refused before any member is looked up.
        EXPECT_EQ(row.call(nullptr), ZibKx_BadInvalidArgument) << row.name << " without record";
        EXPECT_EQ(g_seen.calls, 0) << row.name << " without record";
    }
}

} // namespace

// Delete is not a row because it returns no status; DeleteThroughEmptyPointersDoesNothing covers
// it.
TEST(TransportInterfaces, StreamCallsAreChecked)
{
    static const Row<ZibKx_Stream> rows[] = {
        {"GetPosition", [](ZibKx_Stream& s) { s.GetPosition = nullptr; },
         [](ZibKx_Stream* s) { return ZibKx_Stream_GetPosition(s, &g_u32); }},
        {"SetPosition", [](ZibKx_Stream& s) { s.SetPosition = nullptr; },
         [](ZibKx_Stream* s) { return ZibKx_Stream_SetPosition(s, ZIBKX_STREAM_END_OF_DATA); }},
        {"GetChunkSize", [](ZibKx_Stream& s) { s.GetChunkSize = nullptr; },
         [](ZibKx_Stream* s) { return ZibKx_Stream_GetChunkSize(s, &g_u32); }},
        {"DetachBuffer", [](ZibKx_Stream& s) { s.DetachBuffer = nullptr; },
         [](ZibKx_Stream* s) { return ZibKx_Stream_DetachBuffer(s, &g_buffer); }},
        {"AttachBuffer", [](ZibKx_Stream& s) { s.AttachBuffer = nullptr; },
         [](ZibKx_Stream* s) { return ZibKx_Stream_AttachBuffer(s, &g_buffer); }},
        {"Close", [](ZibKx_Stream& s) { s.Close = nullptr; }, [](ZibKx_Stream* s) { return ZibKx_Stream_Close(s); }},
        {"Read", [](ZibKx_Stream& s) { s.Read = nullptr; },
         [](ZibKx_Stream* s) { return ZibKx_Stream_Read(s, g_bytes, &g_u32); }},
        {"Write", [](ZibKx_Stream& s) { s.Write = nullptr; },
         [](ZibKx_Stream* s) { return ZibKx_Stream_Write(s, g_bytes, 3); }},
        {"Flush", [](ZibKx_Stream& s) { s.Flush = nullptr; },
         [](ZibKx_Stream* s) { return ZibKx_Stream_Flush(s, ZibKx_True); }},
    };
    // The element count comes from the array size, so adding a row needs no other change.
    RunRows(FullStream, rows, sizeof(rows) / sizeof(rows[0]));
}

TEST(TransportInterfaces, ConnectionCallsAreChecked)
{
    static const Row<ZibKx_Connection> rows[] = {
        {"Connect", [](ZibKx_Connection& c) { c.Connect = nullptr; },
         [](ZibKx_Connection* c) {
             // The timeout of 5000 is compared with the recorded number in
             // ArgumentsReachTheMemberUnchanged.
             return ZibKx_Connection_Connect(c, kUrl, nullptr, 5000, OnNotify, &g_callbackData);
         }},
        {"Disconnect", [](ZibKx_Connection& c) { c.Disconnect = nullptr; },
         [](ZibKx_Connection* c) { return ZibKx_Connection_Disconnect(c, ZibKx_True); }},
        {"BeginSendRequest", [](ZibKx_Connection& c) { c.BeginSendRequest = nullptr; },
         [](ZibKx_Connection* c) { return ZibKx_Connection_BeginSendRequest(c, &g_streamPtr); }},
        {"EndSendRequest", [](ZibKx_Connection& c) { c.EndSendRequest = nullptr; },
         [](ZibKx_Connection* c) {
             return ZibKx_Connection_EndSendRequest(c, &g_streamPtr, 100, OnResponse, &g_callbackData);
         }},
        {"AbortSendRequest", [](ZibKx_Connection& c) { c.AbortSendRequest = nullptr; },
         [](ZibKx_Connection* c) {
             return ZibKx_Connection_AbortSendRequest(c, ZibKx_BadTimeout, kUrl, &g_streamPtr);
         }},
        {"GetReceiveBufferSize", [](ZibKx_Connection& c) { c.GetReceiveBufferSize = nullptr; },
         [](ZibKx_Connection* c) { return ZibKx_Connection_GetReceiveBufferSize(c, &g_u32); }},
    };
    RunRows(FullConnection, rows, sizeof(rows) / sizeof(rows[0]));
}

TEST(TransportInterfaces, ListenerCallsAreChecked)
{
    static const Row<ZibKx_Listener> rows[] = {
        {"Open", [](ZibKx_Listener& l) { l.Open = nullptr; },
         [](ZibKx_Listener* l) { return ZibKx_Listener_Open(l, kUrl, OnListenerEvent, &g_callbackData); }},
        {"Close", [](ZibKx_Listener& l) { l.Close = nullptr; },
         [](ZibKx_Listener* l) { return ZibKx_Listener_Close(l); }},
        {"BeginSendResponse", [](ZibKx_Listener& l) { l.BeginSendResponse = nullptr; },
         [](ZibKx_Listener* l) {
             return ZibKx_Listener_BeginSendResponse(l, &g_connectionHandle, &g_streamPtr, &g_otherStreamPtr);
         }},
        {"EndSendResponse", [](ZibKx_Listener& l) { l.EndSendResponse = nullptr; },
         [](ZibKx_Listener* l) { return ZibKx_Listener_EndSendResponse(l, ZibKx_Good, &g_streamPtr); }},
        {"AbortSendResponse", [](ZibKx_Listener& l) { l.AbortSendResponse = nullptr; },
         [](ZibKx_Listener* l) { return ZibKx_Listener_AbortSendResponse(l, ZibKx_BadTimeout, kUrl, &g_streamPtr); }},
        {"GetReceiveBufferSize", [](ZibKx_Listener& l) { l.GetReceiveBufferSize = nullptr; },
         [](ZibKx_Listener* l) { return ZibKx_Listener_GetReceiveBufferSize(l, &g_connectionHandle, &g_u32); }},
        {"CloseConnection", [](ZibKx_Listener& l) { l.CloseConnection = nullptr; },
         [](ZibKx_Listener* l) {
             return ZibKx_Listener_CloseConnection(l, &g_connectionHandle, ZibKx_BadTcpMessageTooLarge);
         }},
    };
    RunRows(FullListener, rows, sizeof(rows) / sizeof(rows[0]));
}

// g_seen is reset only once at the start: every Record call overwrites all slots, so each group of
// checks sees only the call just before it.
TEST(TransportInterfaces, ArgumentsReachTheMemberUnchanged)
{
    ZibKx_Connection connection = FullConnection();
    g_seen = Seen();
    ZibKx_Connection_Connect(&connection, kUrl, nullptr, 5000, OnNotify, &g_callbackData);
    EXPECT_EQ(g_seen.pointer, kUrl);
    EXPECT_EQ(g_seen.number, 5000u);
    EXPECT_EQ(g_seen.callback, reinterpret_cast<const void*>(&OnNotify));
    EXPECT_EQ(g_seen.data, &g_callbackData);

    ZibKx_Connection_AbortSendRequest(&connection, ZibKx_BadTimeout, kUrl, &g_streamPtr);
    EXPECT_EQ(g_seen.pointer, &g_streamPtr);
    // The status travels in the number slot, so this compares ZibKx_BadTimeout with itself as a
    // 32-bit value.
    EXPECT_EQ(g_seen.number, ZibKx_BadTimeout);
    EXPECT_EQ(g_seen.callback, kUrl);

    ZibKx_Stream stream = FullStream();
    ZibKx_Stream_Write(&stream, g_bytes, 3);
    EXPECT_EQ(g_seen.pointer, g_bytes);
    EXPECT_EQ(g_seen.number, 3u);
    ZibKx_Stream_Read(&stream, g_bytes, &g_u32);
    // Read records the count pointer in the callback slot, its third recorded argument.
    EXPECT_EQ(g_seen.callback, &g_u32);

    ZibKx_Listener listener = FullListener();
    ZibKx_Listener_BeginSendResponse(&listener, &g_connectionHandle, &g_streamPtr, &g_otherStreamPtr);
    EXPECT_EQ(g_seen.pointer, &g_streamPtr);
    EXPECT_EQ(g_seen.callback, &g_connectionHandle);
    EXPECT_EQ(g_seen.data, &g_otherStreamPtr);
}

// Open has one check beyond the record and member checks: a null notify callback is refused before
// the member is called.
TEST(TransportInterfaces, ListenerOpenRefusesANullCallback)
{
    ZibKx_Listener listener = FullListener();
    g_seen = Seen();
    EXPECT_EQ(ZibKx_Listener_Open(&listener, kUrl, nullptr, nullptr), ZibKx_BadInvalidArgument);
    EXPECT_EQ(g_seen.calls, 0);
}

TEST(TransportInterfaces, DeleteThroughEmptyPointersDoesNothing)
{
    g_seen = Seen();
    // A null pointer-to-pointer must be ignored; the same holds for the three record types.
    ZibKx_Stream_Delete(nullptr);
    ZibKx_Connection_Delete(nullptr);
    ZibKx_Listener_Delete(nullptr);
    ZibKx_Stream* noStream = nullptr;
    ZibKx_Connection* noConnection = nullptr;
    ZibKx_Listener* noListener = nullptr;
    // A pointer to a null record must also be ignored without a member call.
    ZibKx_Stream_Delete(&noStream);
    ZibKx_Connection_Delete(&noConnection);
    ZibKx_Listener_Delete(&noListener);

    ZibKx_Stream streamWithoutDelete = FullStream();
    streamWithoutDelete.Delete = nullptr;
    ZibKx_Stream* stream = &streamWithoutDelete;
    // With no Delete member nothing runs and the caller's pointer keeps its value.
    ZibKx_Stream_Delete(&stream);
    EXPECT_EQ(stream, &streamWithoutDelete);
    EXPECT_EQ(g_seen.calls, 0);

    ZibKx_Stream full = FullStream();
    stream = &full;
    ZibKx_Stream_Delete(&stream);
    // The count starts from the reset at the top and nothing before this point was recorded, so
    // exactly one call means this Delete reached the member.
    EXPECT_EQ(g_seen.calls, 1);
    // The member received the caller's own pointer-to-pointer, which is how it can null the
    // caller's pointer.
    EXPECT_EQ(g_seen.pointer, &stream);
    EXPECT_EQ(stream, nullptr);

    ZibKx_Connection fullConnection = FullConnection();
    ZibKx_Connection* connection = &fullConnection;
    ZibKx_Connection_Delete(&connection);
    EXPECT_EQ(connection, nullptr);
    ZibKx_Listener fullListener = FullListener();
    ZibKx_Listener* listener = &fullListener;
    ZibKx_Listener_Delete(&listener);
    EXPECT_EQ(listener, nullptr);
    // Three deletes reached a member: the stream, the connection and the listener.
    EXPECT_EQ(g_seen.calls, 3);
}
