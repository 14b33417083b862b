// The TCP listener against raw sockets on 127.0.0.1: the HEL/ACK handshake,
// chunk assembly and limits, hostile headers, responses, ERR messages and
// connection shutdown.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "support/failing_allocator.h"
#include "support/raw_socket.h"
#include "support/stack_fixture.h"
#include "support/test_points.h"
#include "support/wait_until.h"

extern "C" {
#include "zibkx_config.h"
#include "zibkx_p_services.h"
#include "zibkx_platform.h"
#include "zibkx_tcplistener.h"
#include "zibkx_tcptaking.h"
#include "zibkx_tcpstream.h"
}

namespace {

static const bool registered = kxtest::UseStack();

using kxtest::ByteVector;
using kxtest::Chunk;
using kxtest::GetU32;
using kxtest::Hello;
using kxtest::RawClient;

struct Event {
    ZibKx_ListenerEvent event;
    ZibKx_Handle connection;
    ZibKx_StatusCode status;
    ByteVector chunk; // the received chunk, header included
};

// A room report of a watched connection.
struct Room {
    ZibKx_UInt32 tag;
    ZibKx_UInt32 taken;
    bool room;
};

// Opens a TCP listener on a free port and records its events. A test may
// set an answer (SetAnswer) to handle each request chunk on the listener's
// thread.
class TcpListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ZibKx_TcpListener_Create(&listener_), ZibKx_Good);
        ASSERT_EQ(ZibKx_TcpListener_SetRoomCallback(listener_, &TcpListenerTest::OnRoom, this), ZibKx_Good);
        for (int attempt = 0; attempt < 20; ++attempt) {
            port_ = kxtest::FreePort();
            std::string url = "zib.tcp://127.0.0.1:" + std::to_string(port_);
            if (ZibKx_Listener_Open(listener_, ZibKx_String_FromCString(url.c_str()), &TcpListenerTest::OnEvent,
                                    this) == ZibKx_Good) {
                return;
            }
        }
        FAIL() << "no free port";
    }

    void TearDown() override { ZibKx_Listener_Delete(&listener_); }

    // Opens a new listener, which takes its limits from the configuration
    // as the test has set it now.
    void Reopen()
    {
        ZibKx_Listener_Delete(&listener_);
        SetUp();
    }

    static ZibKx_StatusCode OnEvent(ZibKx_Listener*, void* data, ZibKx_ListenerEvent event, ZibKx_Handle connection,
                                    ZibKx_Stream** stream, ZibKx_StatusCode status)
    {
        auto* self = static_cast<TcpListenerTest*>(data);
        Event e{event, connection, status, {}};
        if (stream != nullptr && *stream != nullptr) {
            ZibKx_TcpStream* state = ZibKx_TcpStream_GetState(*stream);
            e.chunk.assign(state->Buffer.Data, state->Buffer.Data + state->Buffer.EndOfData);
        }
        ZibKx_StatusCode result = ZibKx_Good;
        Answer answer;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            answer = self->answer_;
        }
        if (answer && event == ZibKx_ListenerEvent_Request && stream != nullptr && *stream != nullptr) {
            result = answer(connection, stream);
        }
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->events_.push_back(e);
        }
        self->changed_.notify_all();
        return result;
    }

    static void OnRoom(void* data, ZibKx_UInt32 tag, ZibKx_UInt32 taken, ZibKx_Boolean room)
    {
        auto* self = static_cast<TcpListenerTest*>(data);
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->rooms_.push_back(Room{tag, taken, room != ZibKx_False});
        }
        self->changed_.notify_all();
    }

    std::vector<Room> Rooms()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return rooms_;
    }

    // Waits until a report with room came for `tag`.
    bool WaitForRoom(ZibKx_UInt32 tag, int timeoutMs = 10000)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            return std::any_of(rooms_.begin(), rooms_.end(), [&](const Room& r) { return r.tag == tag && r.room; });
        });
    }

    // Waits until `count` events of that kind were recorded.
    bool WaitFor(ZibKx_ListenerEvent event, size_t count = 1, int timeoutMs = 5000)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return Count(event) >= count; });
    }

    size_t Seen(ZibKx_ListenerEvent event)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return Count(event);
    }

    // With mutex_ held.
    size_t Count(ZibKx_ListenerEvent event)
    {
        size_t n = 0;
        for (const Event& e : events_) {
            n += e.event == event ? 1 : 0;
        }
        return n;
    }

    std::vector<Event> Events()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

    // A connected client after HEL/ACK; its HEL takes messages of at most
    // `maxMessage` bytes (0: any size), and its socket has a receive
    // buffer of `receiveBuffer` bytes (0: the system's).
    std::unique_ptr<RawClient> Connect(uint32_t maxMessage = 0, int receiveBuffer = 0)
    {
        auto client = std::make_unique<RawClient>(port_, receiveBuffer);
        EXPECT_TRUE(client->connected());
        size_t opened = Seen(ZibKx_ListenerEvent_ConnectionOpened);
        client->Send(Hello(0, 65536, 65536, maxMessage, 0, "zib.tcp://127.0.0.1"));
        ByteVector ack = client->ReadChunk();
        EXPECT_EQ(ack.size(), 28u);
        EXPECT_TRUE(WaitFor(ZibKx_ListenerEvent_ConnectionOpened, opened + 1));
        return client;
    }

    // A client connected as Connect makes it, with a reference to its
    // connection, let go of when it goes: declared after the listener's
    // ListenerFirst, it goes before the listener does.
    struct Connected {
        std::unique_ptr<RawClient> client;
        ZibKx_Handle connection = nullptr;
        Connected(std::unique_ptr<RawClient> c, ZibKx_Handle handle) : client(std::move(c)), connection(handle)
        {
            ZibKx_TcpListener_Connection_AddRef(connection);
        }
        Connected(const Connected&) = delete;
        Connected& operator=(const Connected&) = delete;
        ~Connected() { ZibKx_TcpListener_Connection_Release(connection); }
        RawClient* operator->() const { return client.get(); }
    };
    Connected ConnectHeld(int receiveBuffer)
    {
        auto client = Connect(0, receiveBuffer);
        return Connected(std::move(client), Events().back().connection);
    }

    using Answer = std::function<ZibKx_StatusCode(ZibKx_Handle, ZibKx_Stream**)>;
    // Set while the listener runs: the listener's thread reads it for every
    // event.
    void SetAnswer(Answer answer)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        answer_ = std::move(answer);
    }

    Answer answer_;
    ZibKx_Listener* listener_ = nullptr;
    uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    std::vector<Room> rooms_;
};

// Sends `chunk` (a complete secure-channel chunk) as the response to the
// request on `connection`.
ZibKx_StatusCode SendResponse(ZibKx_Listener* listener, ZibKx_Handle connection, ZibKx_Stream** request,
                              const ByteVector& chunk, ZibKx_StatusCode endStatus = ZibKx_Good)
{
    ZibKx_Stream* out = nullptr;
    ZibKx_StatusCode status = ZibKx_Listener_BeginSendResponse(listener, connection, request, &out);
    if (status != ZibKx_Good) {
        return status;
    }
    status = ZibKx_Stream_Write(out, chunk.data(), static_cast<ZibKx_UInt32>(chunk.size()));
    if (status != ZibKx_Good) {
        return status;
    }
    return ZibKx_Listener_EndSendResponse(listener, endStatus, &out);
}

TEST_F(TcpListenerTest, HelloIsRevisedAndEachFieldComesBackInItsOwnPlace)
{
    struct Case {
        uint32_t version, receive, send, maxMessage, maxChunks;
        uint32_t ackReceive, ackSend, ackMaxMessage, ackMaxChunks;
    };
    const Case cases[] = {
        {0, 4096, 4096, 100000, 0, 8192, 8192, 100000, 0},         // small buffers grow to 8192
        {7, 1000000, 1000000, 0, 0, 65536, 65536, 0, 0},           // big ones shrink to the configured 65536
        {0, 20000, 30000, 1u << 30, 5, 20000, 30000, 16777216, 0}, // asymmetric sizes stay apart
    };
    for (const Case& c : cases) {
        RawClient client(port_);
        ASSERT_TRUE(client.Send(Hello(c.version, c.receive, c.send, c.maxMessage, c.maxChunks, "zib.tcp://x")));
        ByteVector ack = client.ReadChunk();
        ASSERT_EQ(ack.size(), 28u);
        EXPECT_EQ(std::string(ack.begin(), ack.begin() + 4), "ACKF");
        EXPECT_EQ(GetU32(ack, 4), 28u);
        EXPECT_EQ(GetU32(ack, 8), c.version) << "the protocol version is taken as sent";
        EXPECT_EQ(GetU32(ack, 12), c.ackReceive);
        EXPECT_EQ(GetU32(ack, 16), c.ackSend);
        EXPECT_EQ(GetU32(ack, 20), c.ackMaxMessage);
        EXPECT_EQ(GetU32(ack, 24), c.ackMaxChunks) << "the configured count (0, no limit) bounds any request";
    }
    EXPECT_TRUE(WaitFor(ZibKx_ListenerEvent_ConnectionOpened, 3));
}

// Bytes a peer may send instead of a proper start; each closes the socket,
// and the listener keeps serving others.
TEST_F(TcpListenerTest, HostileStartsCloseTheSocketAndTheListenerKeepsServing)
{
    ByteVector longUrl = Hello(0, 65536, 65536, 0, 0, std::string(4097, 'u'));
    ByteVector tooSmall{'H', 'E', 'L', 'F', 4, 0, 0, 0};
    ByteVector tooBig{'H', 'E', 'L', 'F', 0x01, 0x00, 0x01, 0x00}; // 65537: one above the listener's buffer
    ByteVector unknownLetter{'X', 'Y', 'Z', 'F', 16, 0, 0, 0};
    struct Case {
        const char* name;
        ByteVector bytes;
    } cases[] = {
        {"MSG before HEL", Chunk("MSG", 'F', ByteVector(16, 0))},
        {"HEL URL of 4097 bytes", longUrl},
        {"MessageSize 4", tooSmall},
        {"MessageSize above the buffer", tooBig},
        {"unknown message type", unknownLetter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(port_);
        ASSERT_TRUE(client.Send(c.bytes));
        EXPECT_TRUE(client.WaitClosed());
    }
    EXPECT_EQ(Seen(ZibKx_ListenerEvent_ConnectionOpened), 0u);
    EXPECT_EQ(Seen(ZibKx_ListenerEvent_Request), 0u);
    auto good = Connect();
    EXPECT_EQ(ZibKx_TcpListener_GetConnectionCount(listener_), 1u);
}

// Sixty sockets that sent part of a HEL fill the table, yet a real client
// gets its ACK at once: it takes the place of the oldest of them.
TEST_F(TcpListenerTest, HalfSentHellosDoNotKeepARealClientOut)
{
    const ByteVector hello = Hello(0, 65536, 65536, 0, 0, "zib.tcp://127.0.0.1");
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 60; ++i) {
        idle.push_back(std::make_unique<RawClient>(port_));
        ASSERT_TRUE(idle.back()->connected());
        idle.back()->Send(ByteVector(hello.begin(), hello.begin() + (i % 2 ? 3 : 20)));
    }
    // The listen backlog is short, so some connects were retried by the
    // kernel (a second later each); all sixty are through once the table
    // holds 49 of them.
    ASSERT_TRUE(kxtest::WaitUntil([&] { return ZibKx_TcpListener_GetHandshakeCount(listener_) >= 49; },
                                  std::chrono::seconds(20)))
        << "the table is full of them";

    RawClient real(port_);
    ASSERT_TRUE(real.Send(hello));
    EXPECT_EQ(real.ReadChunk(1000).size(), 28u) << "the ACK comes within a second";
    EXPECT_LE(ZibKx_TcpListener_GetHandshakeCount(listener_) + ZibKx_TcpListener_GetConnectionCount(listener_), 50u);
}

// The stack's tick count on a clock the test moves on, for the life of the
// object.
class InjectedClock {
public:
    InjectedClock()
    {
        Now() = ZibKx_P_GetTickCount();
        ZibKx_P_SetTickSource([] { return Now().load(); });
    }
    ~InjectedClock() { ZibKx_P_SetTickSource(nullptr); }
    void Advance(ZibKx_UInt32 ms) { Now() += ms; }

private:
    static std::atomic<ZibKx_UInt32>& Now()
    {
        static std::atomic<ZibKx_UInt32> now;
        return now;
    }
};

// Reads an ERR with `status`, then the close.
void ExpectErrAndClose(RawClient& client, ZibKx_StatusCode status)
{
    ByteVector err = client.ReadChunk();
    ASSERT_GE(err.size(), 12u);
    EXPECT_EQ(std::string(err.begin(), err.begin() + 3), "ERR");
    EXPECT_EQ(GetU32(err, 8), status);
    EXPECT_TRUE(client.WaitClosed());
}

// Sets the listener's limits in the stack's configuration for the life of
// the object (0 leaves one as it is); a listener takes them when it is made.
// Only these fields are written: the listener's threads read others (the
// trace's) all the while.
class ListenerLimits {
public:
    ListenerLimits(ZibKx_Int32 chunkMs, ZibKx_Int32 messageMs, ZibKx_Int32 sendMs)
        : chunk_(Config().TcpListenerHandshakeTimeout), message_(Config().TcpListenerMessageTimeout),
          send_(Config().TcpListenerSendTimeout)
    {
        Config().TcpListenerHandshakeTimeout = chunkMs != 0 ? chunkMs : chunk_;
        Config().TcpListenerMessageTimeout = messageMs != 0 ? messageMs : message_;
        Config().TcpListenerSendTimeout = sendMs != 0 ? sendMs : send_;
    }
    ~ListenerLimits()
    {
        Config().TcpListenerHandshakeTimeout = chunk_;
        Config().TcpListenerMessageTimeout = message_;
        Config().TcpListenerSendTimeout = send_;
    }

private:
    static ZibKx_ProxyStubConfiguration& Config() { return ZibKx_ProxyStub_g_Configuration; }
    const ZibKx_Int32 chunk_, message_, send_;
};

// Deletes the listener when it goes: declared after what an answer uses and
// before the clients, it makes the listener go (waiting for its callbacks)
// once a failed test's clients have closed and before what they used.
class ListenerFirst {
public:
    explicit ListenerFirst(ZibKx_Listener*& listener) : listener_(listener) {}
    ~ListenerFirst() { ZibKx_Listener_Delete(&listener_); }

private:
    ZibKx_Listener*& listener_;
};

// How many of the clients have something to read now (an ERR or their
// close, for clients that sent their requests and were answered before).
size_t CountReadable(const std::vector<std::unique_ptr<RawClient>>& clients)
{
    size_t readable = 0;
    for (const auto& client : clients) {
        pollfd p{client->descriptor(), POLLIN, 0};
        readable += poll(&p, 1, 0) > 0 ? 1 : 0;
    }
    return readable;
}

// Reads chunks until an ERR or the close; the ERR's status, or 0 when the
// connection closed without one, or 1 when neither came in time.
uint32_t ReadUntilErrOrClose(RawClient& client, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{client.descriptor(), POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) {
            continue;
        }
        ByteVector chunk = client.ReadChunk(1000);
        if (chunk.empty()) {
            return 0;
        }
        if (chunk.size() >= 12 && std::string(chunk.begin(), chunk.begin() + 3) == "ERR") {
            return GetU32(chunk, 8);
        }
    }
    return 1;
}

// On an injected clock, with the default deadlines (a HEL's 10 s from the
// accept, a chunk's 10 s and a message's 60 s from the first byte): a HEL,
// chunk or message still unfinished once its deadline has passed is closed,
// whether its peer went quiet or sends a byte now and then (a connection
// gets an ERR, BadTimeout); a connection between messages, and one whose
// messages come whole, stay.
TEST_F(TcpListenerTest, DeadlinesRunFromTheFirstByteWhateverBytesKeepComing)
{
    InjectedClock clock;
    const ByteVector hello = Hello(0, 65536, 65536, 0, 0, "zib.tcp://127.0.0.1");
    const ByteVector chunk = Chunk("MSG", 'F', ByteVector(32, 7));
    const ByteVector piece = Chunk("MSG", 'C', ByteVector(16, 3)); // one chunk of a message without end
    RawClient quiet(port_);
    quiet.Send(ByteVector(hello.begin(), hello.begin() + 3));
    RawClient trickle(port_);
    auto stalled = Connect();
    stalled->Send(ByteVector(chunk.begin(), chunk.begin() + 20));
    auto dripping = Connect();
    size_t dripped = 12;
    dripping->Send(ByteVector(chunk.begin(), chunk.begin() + static_cast<long>(dripped)));
    auto pieces = Connect();
    pieces->Send(piece);
    auto idle = Connect();
    idle->Send(chunk);
    auto steady = Connect();
    ASSERT_TRUE(kxtest::WaitUntil([&] { return ZibKx_TcpListener_GetHandshakeCount(listener_) == 2; }));
    for (RawClient* c : {&quiet, stalled.get(), dripping.get(), pieces.get(), idle.get()}) {
        ASSERT_TRUE(c->WaitPeerRead());
    }

    // 62 s in steps of 2. The clock moves on only once the server has read
    // the step's bytes: a byte still unread when the clock passes a deadline
    // would let its socket look quiet.
    for (int step = 1; step <= 31; ++step) {
        clock.Advance(2000);
        std::vector<RawClient*> sent{pieces.get(), steady.get()};
        if (step <= 7) {
            dripping->Send(ByteVector{chunk[dripped++]});
            trickle.Send(ByteVector{hello[static_cast<size_t>(step)]});
            sent.push_back(dripping.get());
            sent.push_back(&trickle);
        }
        pieces->Send(piece);
        steady->Send(chunk);
        for (RawClient* c : sent) {
            ASSERT_TRUE(c->WaitPeerRead()) << "step " << step;
        }
        if (step == 4) {
            EXPECT_EQ(ZibKx_TcpListener_GetConnectionCount(listener_), 5u) << "no deadline has passed at 8 s";
            EXPECT_EQ(ZibKx_TcpListener_GetHandshakeCount(listener_), 2u);
        }
        if (step == 7) {
            EXPECT_TRUE(quiet.WaitClosed()) << "no HEL in time";
            EXPECT_TRUE(trickle.WaitClosed()) << "bytes of a HEL do not buy time";
            ExpectErrAndClose(*stalled, ZibKx_BadTimeout);
            ExpectErrAndClose(*dripping, ZibKx_BadTimeout); // its byte at 10 s came too late
            ASSERT_TRUE(kxtest::WaitUntil([&] { return ZibKx_TcpListener_GetConnectionCount(listener_) == 3; }));
        }
        if (step == 29) {
            EXPECT_EQ(ZibKx_TcpListener_GetConnectionCount(listener_), 3u) << "the message has 2 s left at 58 s";
        }
    }
    ExpectErrAndClose(*pieces, ZibKx_BadTimeout); // whole chunks of one message do not buy time either
    EXPECT_TRUE(kxtest::WaitUntil([&] { return ZibKx_TcpListener_GetConnectionCount(listener_) == 2; }));
    EXPECT_EQ(ZibKx_TcpListener_GetHandshakeCount(listener_), 0u);

    const size_t requests = Seen(ZibKx_ListenerEvent_Request);
    idle->Send(chunk);
    ASSERT_TRUE(WaitFor(ZibKx_ListenerEvent_Request, requests + 1));
    EXPECT_EQ(Events().back().chunk, chunk) << "the connection idle for a minute is served";
}

// A full table makes room for each new client by closing the socket that
// has made the least progress: bytes are no progress, a HEL or message that
// is complete is. Sockets whose HEL or message is under way go first, the
// one that began it earliest first (a byte sent meanwhile changes nothing),
// then the connection whose last message ended longest ago. A connection
// that goes gets an ERR (BadTcpServerTooBusy).
TEST_F(TcpListenerTest, AFullTableMakesRoomByTheSocketThatMadeTheLeastProgress)
{
    InjectedClock clock;
    const ByteVector hello = Hello(0, 65536, 65536, 0, 0, "zib.tcp://127.0.0.1");
    const ByteVector chunk = Chunk("MSG", 'F', ByteVector(32, 7));
    auto idleLongest = Connect();
    idleLongest->Send(chunk);
    ASSERT_TRUE(WaitFor(ZibKx_ListenerEvent_Request));
    clock.Advance(1000);
    auto dripFirst = Connect();
    dripFirst->Send(ByteVector(chunk.begin(), chunk.begin() + 10));
    ASSERT_TRUE(dripFirst->WaitPeerRead());
    clock.Advance(1000);
    RawClient halfHello(port_);
    halfHello.Send(ByteVector(hello.begin(), hello.begin() + 5));
    ASSERT_TRUE(kxtest::WaitUntil([&] { return ZibKx_TcpListener_GetHandshakeCount(listener_) == 1; }));
    clock.Advance(1000);
    auto dripLater = Connect();
    dripLater->Send(ByteVector(chunk.begin(), chunk.begin() + 10));
    ASSERT_TRUE(dripLater->WaitPeerRead());
    clock.Advance(1000);
    std::vector<std::unique_ptr<RawClient>> busy; // each with a whole message just now
    for (int i = 0; i < 46; ++i) {
        busy.push_back(Connect());
        busy.back()->Send(chunk);
    }
    ASSERT_TRUE(WaitFor(ZibKx_ListenerEvent_Request, 47));
    clock.Advance(1000);
    dripFirst->Send(ByteVector{chunk[10]});
    ASSERT_TRUE(dripFirst->WaitPeerRead());
    ASSERT_EQ(ZibKx_TcpListener_GetConnectionCount(listener_) + ZibKx_TcpListener_GetHandshakeCount(listener_), 50u);

    struct Case {
        const char* name;
        RawClient* socket;
        bool connection;
    } order[] = {
        {"the message begun first", dripFirst.get(), true},
        {"the HEL begun next", &halfHello, false},
        {"the message begun last", dripLater.get(), true},
        {"the connection idle for longest", idleLongest.get(), true},
    };
    std::vector<std::unique_ptr<RawClient>> newcomers;
    for (const Case& c : order) {
        SCOPED_TRACE(c.name);
        newcomers.push_back(Connect()); // its ACK came
        if (c.connection) {
            ExpectErrAndClose(*c.socket, ZibKx_BadTcpServerTooBusy);
        } else {
            EXPECT_TRUE(c.socket->WaitClosed());
        }
    }
    EXPECT_TRUE(kxtest::WaitUntil([&] { return ZibKx_TcpListener_GetConnectionCount(listener_) == 50; }))
        << "the 46 with whole messages and the 4 newcomers";
    EXPECT_EQ(ZibKx_TcpListener_GetHandshakeCount(listener_), 0u);
}

// Two clients that arrive together at a table full of connections between
// messages both get in. The first one's HEL waits to be read when the second
// is accepted; it is read before the first is judged, so the first is a
// connection by then, and the two connections idle for longest give way.
TEST_F(TcpListenerTest, TwoClientsArrivingTogetherAtAFullTableBothGetIn)
{
    InjectedClock clock;
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 50; ++i) {
        idle.push_back(Connect());
        clock.Advance(10);
    }
    // The listener's thread is held in the answer to the newest connection's
    // request while the two clients connect and send their HELs.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    struct Releaser {
        explicit Releaser(std::promise<void>& p) : promise(p) {}
        ~Releaser() { promise.set_value(); }
        std::promise<void>& promise;
    };
    auto releaser = std::make_unique<Releaser>(release); // a failed assertion releases it too
    std::atomic<bool> held{false};
    SetAnswer([&](ZibKx_Handle, ZibKx_Stream**) {
        held = true;
        (void)released.wait_for(std::chrono::seconds(20));
        return ZibKx_Good;
    });
    idle.back()->Send(Chunk("MSG", 'F', ByteVector(8, 1)));
    ASSERT_TRUE(kxtest::WaitUntil([&] { return held.load(); }));
    const ByteVector hello = Hello(0, 65536, 65536, 0, 0, "zib.tcp://127.0.0.1");
    RawClient first(port_);
    RawClient second(port_);
    first.Send(hello);
    second.Send(hello);
    releaser.reset();

    EXPECT_EQ(first.ReadChunk().size(), 28u);
    EXPECT_EQ(second.ReadChunk().size(), 28u);
    ExpectErrAndClose(*idle[0], ZibKx_BadTcpServerTooBusy);
    ExpectErrAndClose(*idle[1], ZibKx_BadTcpServerTooBusy);
    EXPECT_TRUE(kxtest::WaitUntil([&] { return ZibKx_TcpListener_GetConnectionCount(listener_) == 50; }));
}

TEST_F(TcpListenerTest, OversizedChunkOnAConnectionClosesItBeforeItsBody)
{
    auto client = Connect();
    ByteVector header{'M', 'S', 'G', 'F', 0x01, 0x00, 0x01, 0x00}; // 65537 > revised 65536
    ASSERT_TRUE(client->Send(header));
    EXPECT_TRUE(client->WaitClosed());
    EXPECT_TRUE(WaitFor(ZibKx_ListenerEvent_ConnectionClosed));
    EXPECT_EQ(Seen(ZibKx_ListenerEvent_Request), 0u);
}

TEST_F(TcpListenerTest, ASecondHelloClosesTheConnectionAfterConnectionClosed)
{
    auto client = Connect();
    ASSERT_TRUE(client->Send(Hello(0, 65536, 65536, 0, 0, "zib.tcp://again")));
    ByteVector err = client->ReadChunk();
    ASSERT_GE(err.size(), 12u);
    EXPECT_EQ(std::string(err.begin(), err.begin() + 4), "ERRF");
    EXPECT_EQ(GetU32(err, 8), ZibKx_BadUnexpectedError);
    EXPECT_TRUE(client->WaitClosed());
    EXPECT_TRUE(WaitFor(ZibKx_ListenerEvent_ConnectionClosed));
    EXPECT_EQ(ZibKx_TcpListener_GetConnectionCount(listener_), 0u);
}

TEST_F(TcpListenerTest, ChunksSplitOverReadsArriveWholeAndInOrder)
{
    auto client = std::make_unique<RawClient>(port_);
    ByteVector hello = Hello(0, 65536, 65536, 0, 0, "zib.tcp://split");
    // The HEL in three pieces, before any connection exists; each piece is
    // read by the server before the next is sent, so that it sees three
    // reads.
    client->Send(ByteVector(hello.begin(), hello.begin() + 3));
    ASSERT_TRUE(client->WaitPeerRead());
    client->Send(ByteVector(hello.begin() + 3, hello.begin() + 10));
    ASSERT_TRUE(client->WaitPeerRead());
    client->Send(ByteVector(hello.begin() + 10, hello.end()));
    ASSERT_EQ(client->ReadChunk().size(), 28u);

    ByteVector first = Chunk("MSG", 'C', ByteVector(100, 1));
    ByteVector last = Chunk("MSG", 'F', ByteVector(50, 2));
    client->Send(ByteVector(first.begin(), first.begin() + 5));
    ASSERT_TRUE(client->WaitPeerRead());
    ByteVector rest(first.begin() + 5, first.end());
    rest.insert(rest.end(), last.begin(), last.end());
    client->Send(rest);
    ASSERT_TRUE(WaitFor(ZibKx_ListenerEvent_Request));
    auto events = Events();
    std::vector<Event> chunks;
    for (auto& e : events) {
        if (e.event == ZibKx_ListenerEvent_RequestPartial || e.event == ZibKx_ListenerEvent_Request) {
            chunks.push_back(e);
        }
    }
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].event, ZibKx_ListenerEvent_RequestPartial);
    EXPECT_EQ(chunks[0].chunk, first);
    EXPECT_EQ(chunks[1].chunk, last);
}

TEST_F(TcpListenerTest, AbortChunkIsPassedUpAsRequestAbort)
{
    auto client = Connect();
    client->Send(Chunk("MSG", 'C', ByteVector(20, 0)));
    client->Send(Chunk("MSG", 'A', ByteVector(20, 0)));
    EXPECT_TRUE(WaitFor(ZibKx_ListenerEvent_RequestAbort));
}

TEST_F(TcpListenerTest, ResponsesGoOutWholeAndABadEndSendsAnErrAndDrops)
{
    ByteVector reply = Chunk("MSG", 'F', ByteVector(30, 7));
    ZibKx_StatusCode endStatus = ZibKx_Good;
    SetAnswer([&](ZibKx_Handle connection, ZibKx_Stream** request) {
        EXPECT_EQ(SendResponse(listener_, connection, request, reply, endStatus), ZibKx_Good);
        return ZibKx_Good;
    });
    auto client = Connect();
    client->Send(Chunk("MSG", 'F', ByteVector(10, 0)));
    EXPECT_EQ(client->ReadChunk(), reply);

    endStatus = ZibKx_BadTimeout;
    client->Send(Chunk("MSG", 'F', ByteVector(10, 0)));
    ByteVector err = client->ReadChunk();
    ASSERT_GE(err.size(), 16u);
    EXPECT_EQ(std::string(err.begin(), err.begin() + 4), "ERRF");
    EXPECT_EQ(GetU32(err, 8), ZibKx_BadTimeout);
    EXPECT_EQ(GetU32(err, 12), 0xFFFFFFFFu) << "no reason: a null string";
    EXPECT_TRUE(client->WaitClosed());
}

TEST_F(TcpListenerTest, AFailedChunkEndsTheConnectionWithAnErrUnlessItIsBadDisconnect)
{
    const ZibKx_StatusCode statuses[] = {ZibKx_BadSecurityChecksFailed, ZibKx_BadDisconnect};
    for (ZibKx_StatusCode status : statuses) {
        SetAnswer([&](ZibKx_Handle, ZibKx_Stream**) { return status; });
        auto client = Connect();
        client->Send(Chunk("MSG", 'F', ByteVector(10, 0)));
        ByteVector reply = client->ReadChunk(1000);
        if (status == ZibKx_BadDisconnect) {
            EXPECT_TRUE(reply.empty());
        } else {
            ASSERT_GE(reply.size(), 12u);
            EXPECT_EQ(GetU32(reply, 8), status);
        }
        EXPECT_TRUE(client->WaitClosed());
    }
    EXPECT_EQ(ZibKx_TcpListener_GetConnectionCount(listener_), 0u);
}

TEST_F(TcpListenerTest, CloseConnectionWithABadStatusSendsItFirst)
{
    auto client = Connect();
    ZibKx_Handle connection = Events().back().connection;
    ZibKx_TcpListener_Connection_AddRef(connection); // held beyond the drop
    EXPECT_EQ(ZibKx_Listener_CloseConnection(listener_, connection, ZibKx_BadSecureChannelClosed), ZibKx_Good);
    ByteVector err = client->ReadChunk();
    ASSERT_GE(err.size(), 12u);
    EXPECT_EQ(GetU32(err, 8), ZibKx_BadSecureChannelClosed);
    EXPECT_TRUE(client->WaitClosed());
    EXPECT_EQ(ZibKx_Listener_CloseConnection(listener_, connection, ZibKx_Good), ZibKx_BadNotFound)
        << "a dropped connection is no longer the listener's";
    ZibKx_TcpListener_Connection_Release(connection);
}

// A response written on another thread while the client goes away: the
// connection's record stays valid until the response stream ends.
TEST_F(TcpListenerTest, ResponseFromAnotherThreadOutlivesTheLostConnection)
{
    ZibKx_Handle kept = nullptr;
    ZibKx_Stream* request = nullptr;
    SetAnswer([&](ZibKx_Handle connection, ZibKx_Stream** stream) {
        ZibKx_TcpListener_Connection_AddRef(connection);
        kept = connection;
        request = *stream;
        *stream = nullptr;
        return ZibKx_Good;
    });
    {
        auto client = Connect();
        client->Send(Chunk("MSG", 'F', ByteVector(10, 0)));
        ASSERT_TRUE(WaitFor(ZibKx_ListenerEvent_Request));
    }
    ASSERT_TRUE(WaitFor(ZibKx_ListenerEvent_ConnectionClosed));
    std::thread writer([&] {
        EXPECT_EQ(SendResponse(listener_, kept, &request, Chunk("MSG", 'F', ByteVector(10, 0))), ZibKx_BadDisconnect);
        if (request != nullptr) {
            ZibKx_Stream_Close(request);
            ZibKx_Stream_Delete(&request);
        }
    });
    writer.join();
    ZibKx_TcpListener_Connection_Release(kept);
}

// CloseConnection while another thread writes a message on the connection
// does not wait for the message: the connection closes at once, without
// the ERR (which would have to wait behind the message), and the writer's
// next chunk fails; no record is used after it is freed.
TEST_F(TcpListenerTest, CloseConnectionDuringAResponseClosesAtOnceAndTheWriterFails)
{
    ZibKx_Handle connection = nullptr;
    ZibKx_Stream* request = nullptr;
    SetAnswer([&](ZibKx_Handle c, ZibKx_Stream** stream) {
        ZibKx_TcpListener_Connection_AddRef(c);
        connection = c;
        request = *stream;
        *stream = nullptr;
        return ZibKx_Good;
    });
    auto client = Connect();
    client->Send(Chunk("MSG", 'F', ByteVector(10, 0)));
    ASSERT_TRUE(WaitFor(ZibKx_ListenerEvent_Request));

    ByteVector first = Chunk("MSG", 'C', ByteVector(100, 1));
    ByteVector last = Chunk("MSG", 'F', ByteVector(100, 2));
    std::promise<void> closed;
    std::shared_future<void> closedDone = closed.get_future().share();
    std::atomic<bool> begun{false};
    ZibKx_StatusCode nextChunk = ZibKx_Good;
    ZibKx_StatusCode end = ZibKx_Bad;
    std::thread writer([&] {
        ZibKx_Stream* out = nullptr;
        ASSERT_EQ(ZibKx_Listener_BeginSendResponse(listener_, connection, &request, &out), ZibKx_Good);
        ZibKx_Stream_Write(out, first.data(), static_cast<ZibKx_UInt32>(first.size()));
        ZibKx_Stream_Flush(out, ZibKx_False);
        begun = true;
        // Bounded, so that a close that waited for this message fails the
        // test instead of hanging it.
        (void)closedDone.wait_for(std::chrono::seconds(5));
        ZibKx_Stream_Write(out, last.data(), static_cast<ZibKx_UInt32>(last.size()));
        nextChunk = ZibKx_Stream_Flush(out, ZibKx_False);
        end = ZibKx_Listener_EndSendResponse(listener_, ZibKx_Good, &out);
    });
    ASSERT_TRUE(kxtest::WaitUntil([&] { return begun.load(); }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ZibKx_Listener_CloseConnection(listener_, connection, ZibKx_BadTimeout), ZibKx_Good);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "the close waited for the writer";
    closed.set_value();
    writer.join();
    EXPECT_EQ(nextChunk, ZibKx_BadDisconnect);
    EXPECT_EQ(end, ZibKx_Good) << "the stream ends on a connection that is gone";
    EXPECT_EQ(client->ReadChunk(), first);
    EXPECT_TRUE(client->ReadChunk(1000).empty()) << "no ERR behind a message cut off";
    EXPECT_TRUE(client->WaitClosed());
    ZibKx_TcpListener_Connection_Release(connection);
}

// A client that sends requests and reads none of the answers holds up no
// one: each answer goes out as far as its socket takes it and the rest is
// kept, while the listener's thread serves everyone else at once. Once what
// is kept passes a send buffer the client is not read any more: its other
// requests (and a chunk it left unfinished behind them) wait in its socket,
// so what it holds is a send buffer and an answer at most. Once the kept
// output has not moved for the send deadline the client is closed (without
// an ERR, which could not go out either).
TEST_F(TcpListenerTest, AClientThatReadsNothingHoldsUpNoOneAndIsClosedAtItsDeadline)
{
    InjectedClock clock;
    ListenerLimits limits(2000, 0, 8000);
    const ByteVector answer = Chunk("MSG", 'F', ByteVector(60000, 9));
    const ByteVector request = Chunk("MSG", 'F', ByteVector(10, 0));
    for (bool unfinishedChunk : {false, true}) {
        SCOPED_TRACE(unfinishedChunk ? "an unfinished chunk behind the requests" : "whole requests");
        Reopen();
        SetAnswer([&](ZibKx_Handle c, ZibKx_Stream** stream) {
            EXPECT_EQ(SendResponse(listener_, c, stream, answer), ZibKx_Good);
            return ZibKx_Good;
        });
        const size_t answered = Seen(ZibKx_ListenerEvent_Request);
        auto deaf = Connect(0, 4096);
        const ZibKx_Handle deafConnection = Events().back().connection;
        for (int i = 0; i < 40; ++i) {
            deaf->Send(request);
        }
        if (unfinishedChunk) {
            deaf->Send(ByteVector(request.begin(), request.begin() + 12));
        }
        ZibKx_TcpListener_ConnectionInfo info{};
        ASSERT_TRUE(kxtest::WaitUntil([&] {
            return ZibKx_TcpListener_GetConnectionInfo(deafConnection, &info) == ZibKx_Good && !info.Reading;
        })) << "its reading stops";
        EXPECT_GT(info.KeptOutput, 65536u) << "what its socket did not take is kept";
        EXPECT_LE(info.KeptOutput, 65536u + answer.size()) << "a send buffer and an answer at most";
        EXPECT_LT(Seen(ZibKx_ListenerEvent_Request), answered + 40) << "its other requests wait in its socket";

        for (int round = 0; round < 3; ++round) {
            const auto start = std::chrono::steady_clock::now();
            auto fresh = Connect();
            fresh->Send(request);
            EXPECT_EQ(fresh->ReadChunk(1000), answer);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        }

        // Past the kept output's deadline of 8 s (with the whole seconds by
        // which the socket layer notices a quiet socket), the listener acts
        // at the next pass of its loop; the chunk behind the requests was
        // never read, so its deadline never began.
        clock.Advance(10000);
        EXPECT_TRUE(deaf->WaitPeerClosed(5000)) << "closed without reading a byte of it";
        EXPECT_TRUE(kxtest::WaitUntil([&] { return ZibKx_TcpListener_GetConnectionCount(listener_) == 0; }));
        EXPECT_EQ(ReadUntilErrOrClose(*deaf, 5000), 0u) << "no ERR behind the kept output";
    }
}

// What is kept for a client is bounded, behind flow control, by a send
// buffer and the largest message its HEL takes for each answer owed (one
// here: no layer above counts requests): a writer that answers one request
// many times passes that, and the connection ends (the writer's chunk fails
// with BadTcpServerTooBusy) and what it kept is freed.
TEST_F(TcpListenerTest, OutputAboveItsBoundEndsTheConnection)
{
    const ByteVector answer = Chunk("MSG", 'F', ByteVector(60000, 9));
    std::mutex statusesMutex;
    std::vector<ZibKx_StatusCode> statuses;
    SetAnswer([&](ZibKx_Handle c, ZibKx_Stream** stream) {
        for (int i = 0; i < 12; ++i) {
            ZibKx_StatusCode status = SendResponse(listener_, c, stream, answer);
            std::lock_guard<std::mutex> lock(statusesMutex);
            statuses.push_back(status);
        }
        return ZibKx_Good;
    });
    // Should the listener's thread wait in an answer, the client's close at
    // the end ends the wait, and the listener goes before what the answer
    // uses.
    ListenerFirst closeFirst(listener_);
    auto deaf = Connect(100000, 4096); // keeps at most 100000 + 65536 bytes
    deaf->Send(Chunk("MSG", 'F', ByteVector(10, 0)));
    ASSERT_TRUE(WaitFor(ZibKx_ListenerEvent_ConnectionClosed));
    EXPECT_TRUE(deaf->WaitPeerClosed(5000));
    EXPECT_EQ(ZibKx_TcpListener_GetConnectionCount(listener_), 0u);
    std::lock_guard<std::mutex> lock(statusesMutex);
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), ZibKx_BadTcpServerTooBusy), statuses.end());
}

// Answers of earlier requests, written on the test's thread while the
// client reads nothing, until the listener stops reading it.
void FillUntilHeld(ZibKx_Listener* listener, ZibKx_Handle connection, const ByteVector& answer)
{
    ZibKx_TcpListener_ConnectionInfo info{};
    for (int i = 0; i < 64; ++i) {
        ZibKx_Stream* none = nullptr;
        ASSERT_EQ(SendResponse(listener, connection, &none, answer), ZibKx_Good);
        ASSERT_EQ(ZibKx_TcpListener_GetConnectionInfo(connection, &info), ZibKx_Good);
        if (!info.Reading) {
            return;
        }
    }
    FAIL() << "the listener went on reading";
}

// A client whose answers pile up is held by the server: its requests (and
// the end of a message it had begun) wait in its socket. The deadlines of
// that message do not run meanwhile, as the server chose to hold it; once
// the client reads, it is served in full at its own pace: every request
// answered, the message taken whole, the connection open.
TEST_F(TcpListenerTest, AHeldClientsDeadlinesStandStillAndItIsServedInFullOnceItReads)
{
    InjectedClock clock;
    ListenerLimits limits(2000, 4000, 0);
    Reopen();
    const ByteVector answer = Chunk("MSG", 'F', ByteVector(60000, 9));
    const ByteVector request = Chunk("MSG", 'F', ByteVector(10, 0));
    SetAnswer([&](ZibKx_Handle c, ZibKx_Stream** stream) {
        EXPECT_EQ(SendResponse(listener_, c, stream, answer), ZibKx_Good);
        return ZibKx_Good;
    });
    ListenerFirst closeFirst(listener_);
    auto client = Connect(0, 4096);
    const ZibKx_Handle connection = Events().back().connection;
    ZibKx_TcpListener_Connection_AddRef(connection);
    client->Send(Chunk("MSG", 'C', ByteVector(100, 1)));
    ASSERT_TRUE(WaitFor(ZibKx_ListenerEvent_RequestPartial)) << "a message began";
    size_t kept = 0;
    for (; kept < 64; ++kept) {
        ZibKx_Stream* none = nullptr;
        ASSERT_EQ(SendResponse(listener_, connection, &none, answer), ZibKx_Good);
        ZibKx_TcpListener_ConnectionInfo info{};
        ASSERT_EQ(ZibKx_TcpListener_GetConnectionInfo(connection, &info), ZibKx_Good);
        if (!info.Reading) {
            ++kept;
            break;
        }
    }
    client->Send(Chunk("MSG", 'F', ByteVector(100, 2)));
    for (int i = 0; i < 20; ++i) {
        client->Send(request);
    }
    clock.Advance(10000); // far past the message's 4 s

    for (size_t i = 0; i < kept + 21; ++i) {
        ASSERT_EQ(client->ReadChunk(5000), answer) << "answer " << i;
    }
    // The event is recorded once its answer went out: the client may read
    // the last answer first.
    EXPECT_TRUE(WaitFor(ZibKx_ListenerEvent_Request, 21));
    EXPECT_EQ(Seen(ZibKx_ListenerEvent_Request), 21u) << "the message and every request";
    EXPECT_EQ(Seen(ZibKx_ListenerEvent_ConnectionClosed), 0u);
    EXPECT_EQ(ZibKx_TcpListener_GetConnectionCount(listener_), 1u);
    ZibKx_TcpListener_Connection_Release(connection);
}

// The layer above holds a connection: its requests wait in its socket until
// each hold was let go of (a release without a hold changes nothing), also a
// hold taken on the listener's own thread in the answer to a request, and
// one that outlasts the room its peer makes by taking its answers. The
// deadline of a message under way stands still meanwhile.
TEST_F(TcpListenerTest, AHeldConnectionIsReadOnceEveryHoldIsLetGoAndItsDeadlinesStandStill)
{
    InjectedClock clock;
    ListenerLimits limits(0, 4000, 0);
    Reopen();
    ListenerFirst closeFirst(listener_);
    std::atomic<int> requests{0};
    SetAnswer([&](ZibKx_Handle c, ZibKx_Stream**) {
        if (requests++ == 0) {
            EXPECT_EQ(ZibKx_TcpListener_HoldReading(c, ZibKx_True), ZibKx_Good);
        }
        return ZibKx_Good;
    });
    auto client = Connect(0, 4096);
    const ZibKx_Handle connection = Events().back().connection;
    ZibKx_TcpListener_Connection_AddRef(connection);
    const ByteVector request = Chunk("MSG", 'F', ByteVector(10, 0));
    ByteVector two = request;
    two.insert(two.end(), request.begin(), request.end());
    ASSERT_TRUE(client->Send(two));
    ASSERT_TRUE(WaitFor(ZibKx_ListenerEvent_Request));
    ZibKx_TcpListener_ConnectionInfo info{};
    ASSERT_EQ(ZibKx_TcpListener_GetConnectionInfo(connection, &info), ZibKx_Good);
    EXPECT_FALSE(info.Reading) << "held on the listener's thread";
    EXPECT_FALSE(client->WaitPeerRead(500)) << "the second request waits in its socket";
    EXPECT_EQ(ZibKx_TcpListener_HoldReading(connection, ZibKx_True), ZibKx_Good);
    EXPECT_EQ(ZibKx_TcpListener_HoldReading(connection, ZibKx_False), ZibKx_Good);
    EXPECT_FALSE(client->WaitPeerRead(500)) << "one hold is left";
    EXPECT_EQ(ZibKx_TcpListener_HoldReading(connection, ZibKx_False), ZibKx_Good);
    ASSERT_TRUE(WaitFor(ZibKx_ListenerEvent_Request, 2)) << "read once no hold is left";
    EXPECT_EQ(ZibKx_TcpListener_HoldReading(connection, ZibKx_False), ZibKx_Good) << "a release without a hold";

    // A hold outlasts the room the peer makes: its reading resumes with the
    // hold's release, not with the room.
    const ByteVector answer = Chunk("MSG", 'F', ByteVector(60000, 9));
    FillUntilHeld(listener_, connection, answer);
    EXPECT_EQ(ZibKx_TcpListener_HoldReading(connection, ZibKx_True), ZibKx_Good);
    while (!client->ReadChunk(1000).empty()) {
    }
    ASSERT_EQ(ZibKx_TcpListener_GetConnectionInfo(connection, &info), ZibKx_Good);
    EXPECT_EQ(info.KeptOutput, 0u);
    EXPECT_FALSE(info.Reading) << "still held";
    EXPECT_EQ(ZibKx_TcpListener_HoldReading(connection, ZibKx_False), ZibKx_Good);
    ASSERT_EQ(ZibKx_TcpListener_GetConnectionInfo(connection, &info), ZibKx_Good);
    EXPECT_TRUE(info.Reading);

    // A message begun, then held far past its deadline of 4 s, is taken whole
    // once let go: the socket layer looks at it meanwhile (its idle limit was
    // set for the deadline) and finds it held.
    ASSERT_TRUE(client->Send(Chunk("MSG", 'C', ByteVector(100, 1))));
    ASSERT_TRUE(WaitFor(ZibKx_ListenerEvent_RequestPartial));
    EXPECT_EQ(ZibKx_TcpListener_HoldReading(connection, ZibKx_True), ZibKx_Good);
    clock.Advance(10000);
    EXPECT_FALSE(client->WaitPeerClosed(3000)) << "not cut while held";
    EXPECT_EQ(ZibKx_TcpListener_HoldReading(connection, ZibKx_False), ZibKx_Good);
    ASSERT_TRUE(client->Send(Chunk("MSG", 'F', ByteVector(100, 2))));
    EXPECT_TRUE(WaitFor(ZibKx_ListenerEvent_Request, 3)) << "the message came whole";

    EXPECT_EQ(ZibKx_TcpListener_HoldReading(nullptr, ZibKx_True), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_Listener_CloseConnection(listener_, connection, ZibKx_Good), ZibKx_Good);
    EXPECT_EQ(ZibKx_TcpListener_HoldReading(connection, ZibKx_True), ZibKx_BadConnectionClosed);
    ZibKx_TcpListener_Connection_Release(connection);
}

// A watch of a connection's room, armed while its kept output is above its
// bound, reports what the peer takes at each write event, the last report
// with room; armed again meanwhile, it only answers. Armed when there is
// room, it answers so and reports nothing. A connection that ends while
// watched reports room.
TEST_F(TcpListenerTest, ARoomWatchReportsWhatThePeerTakesUntilThereIsRoom)
{
    const ByteVector answer = Chunk("MSG", 'F', ByteVector(60000, 9));
    ListenerFirst closeFirst(listener_);
    auto client = Connect(0, 4096);
    const ZibKx_Handle connection = Events().back().connection;
    ZibKx_TcpListener_Connection_AddRef(connection);
    ZibKx_Boolean room = ZibKx_False;
    EXPECT_EQ(ZibKx_TcpListener_WatchRoom(connection, 7, &room), ZibKx_Good);
    EXPECT_TRUE(room) << "nothing kept";

    FillUntilHeld(listener_, connection, answer);
    ZibKx_TcpListener_ConnectionInfo before{};
    ZibKx_TcpListener_ConnectionInfo after{};
    ASSERT_EQ(ZibKx_TcpListener_GetConnectionInfo(connection, &before), ZibKx_Good);
    EXPECT_EQ(ZibKx_TcpListener_WatchRoom(connection, 7, &room), ZibKx_Good);
    EXPECT_FALSE(room);
    ASSERT_EQ(ZibKx_TcpListener_GetConnectionInfo(connection, &after), ZibKx_Good);
    EXPECT_EQ(ZibKx_TcpListener_WatchRoom(connection, 8, &room), ZibKx_Good);
    EXPECT_FALSE(room);
    while (!client->ReadChunk(1000).empty()) {
    }
    ASSERT_TRUE(WaitForRoom(7));
    std::vector<Room> rooms = Rooms();
    uint64_t taken = 0;
    for (size_t i = 0; i < rooms.size(); ++i) {
        EXPECT_EQ(rooms[i].tag, 7u) << "the first tag stays";
        EXPECT_EQ(rooms[i].room, i + 1 == rooms.size()) << "report " << i;
        taken += rooms[i].taken;
    }
    EXPECT_LE(taken, before.KeptOutput) << "what was kept when it was armed";
    EXPECT_GE(taken, after.KeptOutput - 65536) << "all but a send buffer at most";

    FillUntilHeld(listener_, connection, answer);
    EXPECT_EQ(ZibKx_TcpListener_WatchRoom(connection, 9, &room), ZibKx_Good);
    EXPECT_FALSE(room);
    EXPECT_EQ(ZibKx_Listener_CloseConnection(listener_, connection, ZibKx_Good), ZibKx_Good);
    EXPECT_TRUE(WaitForRoom(9)) << "its end is reported as room";
    EXPECT_EQ(ZibKx_TcpListener_WatchRoom(connection, 10, &room), ZibKx_BadConnectionClosed);
    EXPECT_TRUE(room);
    EXPECT_EQ(ZibKx_TcpListener_WatchRoom(nullptr, 10, &room), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_TcpListener_SetRoomCallback(listener_, &TcpListenerTest::OnRoom, this), ZibKx_BadInvalidState)
        << "the listener is open";
    rooms = Rooms();
    EXPECT_EQ(std::count_if(rooms.begin(), rooms.end(), [](const Room& r) { return r.tag == 9; }), 1);
    ZibKx_TcpListener_Connection_Release(connection);
}

// The write event that makes room has let go of the connection's lock and
// not told the watch yet, when another thread arms one: it is told that
// there is room, and no watch is left armed that no later event would
// report.
TEST_F(TcpListenerTest, AWatchArmedAsTheRoomIsMadeIsToldThereIsRoom)
{
    const ByteVector answer = Chunk("MSG", 'F', ByteVector(60000, 9));
    ListenerFirst closeFirst(listener_);
    auto client = Connect(0, 4096);
    const ZibKx_Handle connection = Events().back().connection;
    ZibKx_TcpListener_Connection_AddRef(connection);
    FillUntilHeld(listener_, connection, answer);

    kxtest::TestPoints points;
    kxtest::Signal armed;
    points.PauseOnce(
        ZibKx_TestPoint_RoomMade,
        [&] {
            ZibKx_TcpListener_ConnectionInfo info{};
            return ZibKx_TcpListener_GetConnectionInfo(connection, &info) == ZibKx_Good && info.KeptOutput <= 65536;
        },
        [&] { EXPECT_TRUE(armed.Wait()); });
    std::thread reader([&] {
        while (!client->ReadChunk(1000).empty()) {
        }
    });
    // The event that made room pauses before it tells a watch (or has not
    // reached the point yet): either way, it has not told.
    ZibKx_Boolean room = ZibKx_False;
    ASSERT_TRUE(kxtest::WaitUntil([&] {
        ZibKx_TcpListener_ConnectionInfo info{};
        return ZibKx_TcpListener_GetConnectionInfo(connection, &info) == ZibKx_Good && info.KeptOutput <= 65536;
    }));
    EXPECT_EQ(ZibKx_TcpListener_WatchRoom(connection, 11, &room), ZibKx_Good);
    EXPECT_TRUE(room) << "told at once";
    armed.Raise();
    reader.join();
    EXPECT_TRUE(Rooms().empty()) << "nothing armed, nothing reported";
    ZibKx_TcpListener_Connection_Release(connection);
}

// A client that shuts its sending side down (it sent all it will send) gets
// the answers to what it sent before the connection closes: the answers kept
// for it when the listener finds the end, and an answer still owed then
// (a request the layer above took up), which goes out once written; the
// connection closes once nothing more is owed (within about a second of the
// last request's end). An answer that never comes
// does not keep it open beyond the send deadline (8 s here, on the test's
// clock).
TEST_F(TcpListenerTest, AClientThatEndsItsSendingGetsWhatItIsOwedBeforeTheConnectionCloses)
{
    InjectedClock clock;
    ListenerLimits limits(0, 0, 8000);
    Reopen();
    ListenerFirst closeFirst(listener_);
    const ByteVector answer = Chunk("MSG", 'F', ByteVector(60000, 9));
    const ByteVector request = Chunk("MSG", 'F', ByteVector(10, 0));
    // Whether the listener found the end: it reads the connection no more.
    const auto ended = [](ZibKx_Handle connection) {
        return kxtest::WaitUntil([&] {
            ZibKx_TcpListener_ConnectionInfo info{};
            return ZibKx_TcpListener_GetConnectionInfo(connection, &info) == ZibKx_Good && !info.Reading;
        });
    };
    {
        SCOPED_TRACE("answers kept when the end is found");
        auto client = Connect(0, 4096);
        const ZibKx_Handle connection = Events().back().connection;
        ZibKx_TcpListener_Connection_AddRef(connection);
        // Held while its request and end arrive and answers are written
        // until some are kept (less than its room bound, which would stop
        // the reading as well), so that the end is found with them kept.
        ASSERT_EQ(ZibKx_TcpListener_HoldReading(connection, ZibKx_True), ZibKx_Good);
        ASSERT_TRUE(client->Send(request));
        ASSERT_EQ(shutdown(client->descriptor(), SHUT_WR), 0);
        size_t written = 0;
        ZibKx_TcpListener_ConnectionInfo info{};
        for (; written < 200 && info.KeptOutput == 0; ++written) {
            ZibKx_Stream* none = nullptr;
            ASSERT_EQ(SendResponse(listener_, connection, &none, answer), ZibKx_Good);
            ASSERT_EQ(ZibKx_TcpListener_GetConnectionInfo(connection, &info), ZibKx_Good);
        }
        ASSERT_GT(info.KeptOutput, 0u);
        ASSERT_EQ(ZibKx_TcpListener_HoldReading(connection, ZibKx_False), ZibKx_Good);
        ASSERT_TRUE(WaitFor(ZibKx_ListenerEvent_Request)) << "its request is read, then its end";
        EXPECT_TRUE(ended(connection));
        size_t taken = 0;
        while (!client->ReadChunk(1000).empty()) {
            ++taken;
        }
        EXPECT_EQ(taken, written) << "every answer";
        EXPECT_TRUE(client->WaitClosed()) << "then the connection closes";
        ZibKx_TcpListener_Connection_Release(connection);
    }
    {
        SCOPED_TRACE("an answer owed when the end is found");
        auto client = Connect(0, 4096);
        const ZibKx_Handle connection = Events().back().connection;
        ZibKx_TcpListener_Connection_AddRequest(connection); // taken up by the layer above
        ASSERT_TRUE(client->Send(request));
        ASSERT_EQ(shutdown(client->descriptor(), SHUT_WR), 0);
        EXPECT_TRUE(ended(connection));
        EXPECT_FALSE(kxtest::WaitUntil([&] { return ZibKx_TcpListener_GetConnectionCount(listener_) == 0; },
                                       std::chrono::milliseconds(500)))
            << "it stays while the answer is owed";
        ZibKx_Stream* none = nullptr;
        EXPECT_EQ(SendResponse(listener_, connection, &none, answer), ZibKx_Good);
        ZibKx_TcpListener_Connection_ReleaseRequest(connection);
        EXPECT_EQ(client->ReadChunk(5000), answer);
        clock.Advance(2000); // the listener looks again within about a second
        EXPECT_TRUE(client->WaitClosed()) << "then the connection closes";
    }
    {
        SCOPED_TRACE("an answer that never comes");
        auto client = Connect(0, 4096);
        const ZibKx_Handle connection = Events().back().connection;
        ZibKx_TcpListener_Connection_AddRequest(connection);
        ASSERT_TRUE(client->Send(request));
        ASSERT_EQ(shutdown(client->descriptor(), SHUT_WR), 0);
        EXPECT_TRUE(ended(connection));
        clock.Advance(10000);
        EXPECT_TRUE(client->WaitClosed()) << "closed at the send deadline";
        ZibKx_TcpListener_Connection_ReleaseRequest(connection);
    }
    EXPECT_TRUE(kxtest::WaitUntil([&] { return ZibKx_TcpListener_GetConnectionCount(listener_) == 0; }));
}

// A client held by the layer above that closes is still found to have ended
// its sending (the socket layer tells of it while its socket is not read),
// and goes as such a client goes (the send deadline is 8 s here, on the
// test's clock): owed nothing and with nothing of it unread, at once; with
// an answer owed, at the send deadline, as one not held would. Requests it
// sent before, which wait unread behind the hold, are not lost: let go
// within the send deadline, it has them read and answered, then goes;
// held on, it is closed at the send deadline.
TEST_F(TcpListenerTest, AHeldClientThatEndsItsSendingGoesAsAnyThatEndsItAndLosesNothingItSent)
{
    InjectedClock clock;
    ListenerLimits limits(0, 0, 8000);
    Reopen();
    ListenerFirst closeFirst(listener_);
    const ByteVector request = Chunk("MSG", 'F', ByteVector(10, 0));
    const ByteVector answer = Chunk("MSG", 'F', ByteVector(100, 9));
    SetAnswer([&](ZibKx_Handle c, ZibKx_Stream** stream) {
        EXPECT_EQ(SendResponse(listener_, c, stream, answer), ZibKx_Good);
        return ZibKx_Good;
    });
    // A client held once connected, and its connection with a reference.
    const auto connectHeld = [&](std::unique_ptr<RawClient>* client) {
        *client = Connect();
        const ZibKx_Handle connection = Events().back().connection;
        ZibKx_TcpListener_Connection_AddRef(connection);
        EXPECT_EQ(ZibKx_TcpListener_HoldReading(connection, ZibKx_True), ZibKx_Good);
        return connection;
    };
    // Whether the listener learnt of the end while it holds the connection.
    const auto toldOfEnd = [](ZibKx_Handle connection) {
        return kxtest::WaitUntil([&] {
            ZibKx_TcpListener_ConnectionInfo info{};
            return ZibKx_TcpListener_GetConnectionInfo(connection, &info) == ZibKx_Good && info.PeerEnded &&
                   !info.Reading;
        });
    };
    {
        SCOPED_TRACE("owed nothing, it closes");
        std::unique_ptr<RawClient> client;
        const ZibKx_Handle connection = connectHeld(&client);
        const size_t closed = Seen(ZibKx_ListenerEvent_ConnectionClosed);
        client->Close();
        EXPECT_TRUE(WaitFor(ZibKx_ListenerEvent_ConnectionClosed, closed + 1)) << "dropped with no time passed";
        ZibKx_TcpListener_Connection_Release(connection);
    }
    {
        SCOPED_TRACE("an answer owed, it ends its sending");
        std::unique_ptr<RawClient> client;
        const ZibKx_Handle connection = connectHeld(&client);
        ZibKx_TcpListener_Connection_AddRequest(connection); // taken up by the layer above
        ASSERT_EQ(shutdown(client->descriptor(), SHUT_WR), 0);
        EXPECT_TRUE(toldOfEnd(connection));
        clock.Advance(6000);
        EXPECT_FALSE(client->WaitClosed(500)) << "it stays within the send deadline";
        clock.Advance(4000);
        EXPECT_TRUE(client->WaitClosed()) << "closed at the send deadline";
        ZibKx_TcpListener_Connection_ReleaseRequest(connection);
        ZibKx_TcpListener_Connection_Release(connection);
    }
    for (const bool letGo : {true, false}) {
        SCOPED_TRACE(letGo ? "requests unread behind the hold, let go in time"
                           : "requests unread behind the hold, held on");
        std::unique_ptr<RawClient> client;
        const ZibKx_Handle connection = connectHeld(&client);
        const size_t requests = Seen(ZibKx_ListenerEvent_Request);
        ByteVector three;
        for (int i = 0; i < 3; ++i) {
            three.insert(three.end(), request.begin(), request.end());
        }
        ASSERT_TRUE(client->Send(three));
        ASSERT_EQ(shutdown(client->descriptor(), SHUT_WR), 0);
        EXPECT_TRUE(toldOfEnd(connection));
        clock.Advance(6000);
        EXPECT_FALSE(client->WaitClosed(500)) << "it stays within the send deadline";
        if (letGo) {
            EXPECT_EQ(ZibKx_TcpListener_HoldReading(connection, ZibKx_False), ZibKx_Good);
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(client->ReadChunk(5000), answer) << "answer " << i;
            }
            EXPECT_TRUE(client->WaitClosed()) << "then it goes, owed nothing";
            EXPECT_EQ(Seen(ZibKx_ListenerEvent_Request), requests + 3);
        } else {
            clock.Advance(4000);
            EXPECT_TRUE(client->WaitClosed()) << "closed at the send deadline";
            EXPECT_EQ(Seen(ZibKx_ListenerEvent_Request), requests) << "never read";
        }
        ZibKx_TcpListener_Connection_Release(connection);
    }
    EXPECT_TRUE(kxtest::WaitUntil([&] { return ZibKx_TcpListener_GetConnectionCount(listener_) == 0; }));
}

// A dripping client that the server keeps answering (here every 400 ms) is
// closed at its chunk's deadline all the same: only bytes from the peer are
// its progress, not the server's answers. The answers go on until the
// listener is about to send its ERR; there the answer under way ends and no
// other begins: a connection ended while a response is being written is
// closed without an ERR (the listener never waits for a writer), and the
// listener looks at the deadline on a whole second, when an answer is due.
TEST_F(TcpListenerTest, ServerAnswersBuyADripperNoTime)
{
    ListenerLimits limits(2000, 0, 0);
    Reopen();
    std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;
    bool answering = false;
    kxtest::TestPoints points;
    points.PauseOnce(
        ZibKx_TestPoint_ErrorMessageBegins, [] { return true; },
        [&] {
            std::unique_lock<std::mutex> lock(mutex);
            stop = true;
            changed.notify_all();
            EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return !answering; }))
                << "an answer never ended";
        });
    ListenerFirst closeFirst(listener_); // its thread is done with the pause before what that uses goes
    auto dripper = Connect();
    const ZibKx_Handle connection = Events().back().connection;
    ZibKx_TcpListener_Connection_AddRef(connection);
    const ByteVector chunk = Chunk("MSG", 'F', ByteVector(100, 3));
    const auto start = std::chrono::steady_clock::now(); // no later than the chunk's first byte
    dripper->Send(ByteVector(chunk.begin(), chunk.begin() + 20));
    ASSERT_TRUE(dripper->WaitPeerRead());

    std::thread answers([&] {
        std::unique_lock<std::mutex> lock(mutex);
        while (!changed.wait_for(lock, std::chrono::milliseconds(400), [&] { return stop; })) {
            answering = true;
            lock.unlock();
            ZibKx_Stream* none = nullptr;
            const ZibKx_StatusCode sent =
                SendResponse(listener_, connection, &none, Chunk("MSG", 'F', ByteVector(10, 4)));
            lock.lock();
            answering = false;
            changed.notify_all();
            if (sent != ZibKx_Good) {
                break;
            }
        }
    });
    // Long, as it only bounds the wait: answers that bought time would keep
    // it open for good.
    EXPECT_EQ(ReadUntilErrOrClose(*dripper, 20000), ZibKx_BadTimeout);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    changed.notify_all();
    answers.join();
    EXPECT_GE(elapsed, std::chrono::milliseconds(1900)) << "not before its deadline";
    EXPECT_TRUE(dripper->WaitClosed());
    ZibKx_TcpListener_Connection_Release(connection);
}

// With a message deadline of 4 s: a 2 MB message sent in whole chunks at
// 250 KB/s (8 s) arrives whole, since what it receives at the minimum rate
// (500 bytes/s) or faster extends its deadline; a byte a second does not,
// and that dripper is cut at about 4 s.
TEST_F(TcpListenerTest, AMessageAtTheMinimumRateIsNeverCutAndADripperIs)
{
    InjectedClock clock;
    ListenerLimits limits(0, 4000, 0);
    Reopen();
    auto uploader = Connect();
    auto dripper = Connect();
    const ByteVector piece = Chunk("MSG", 'C', ByteVector(65536 - 8, 1));
    const ByteVector last = Chunk("MSG", 'F', ByteVector(65536 - 8, 2));
    const ByteVector drip = Chunk("MSG", 'F', ByteVector(100, 5));
    size_t dripped = 0;
    bool dripperCut = false;
    for (int i = 0; i < 32; ++i) { // 2 MB, 256 ms a chunk
        ASSERT_TRUE(uploader->Send(i < 31 ? piece : last));
        ASSERT_TRUE(uploader->WaitPeerRead()) << "chunk " << i;
        if (i % 4 == 0 && !dripperCut) { // a byte a second
            dripper->Send(ByteVector{drip[dripped++]});
            ASSERT_TRUE(dripper->WaitPeerRead());
            dripperCut = ZibKx_TcpListener_GetConnectionCount(listener_) == 1;
            if (dripperCut) {
                EXPECT_GE(i, 16) << "cut at about 4 s, not before";
                EXPECT_LE(i, 20);
            }
        }
        clock.Advance(256);
    }
    ASSERT_TRUE(WaitFor(ZibKx_ListenerEvent_Request)) << "the upload came whole";
    EXPECT_EQ(Events().back().chunk, last);
    EXPECT_EQ(Seen(ZibKx_ListenerEvent_RequestPartial), 31u);
    EXPECT_TRUE(dripperCut);
    EXPECT_EQ(ReadUntilErrOrClose(*dripper, 5000), ZibKx_BadTimeout);
    EXPECT_EQ(ZibKx_TcpListener_GetConnectionCount(listener_), 1u);
}

// A client uploading a large message at 250 KB/s, begun before drippers
// fill the table: a new client takes a dripper's place, not the uploader's
// (whose message began first) nor an idle client's, and the upload goes on
// to its end.
TEST_F(TcpListenerTest, AFullTableGivesWayByTheSlowestAndSparesASteadyUpload)
{
    InjectedClock clock;
    const ByteVector request = Chunk("MSG", 'F', ByteVector(32, 7));
    const ByteVector piece = Chunk("MSG", 'C', ByteVector(65536 - 8, 1));
    const ByteVector last = Chunk("MSG", 'F', ByteVector(65536 - 8, 2));
    auto idle = Connect();
    idle->Send(request);
    ASSERT_TRUE(WaitFor(ZibKx_ListenerEvent_Request));
    auto uploader = Connect();
    auto upload = [&](int chunks) { // 64 KB every 256 ms
        for (int i = 0; i < chunks; ++i) {
            clock.Advance(256);
            ASSERT_TRUE(uploader->Send(piece));
            ASSERT_TRUE(uploader->WaitPeerRead());
        }
    };
    upload(4);
    std::vector<std::unique_ptr<RawClient>> drippers;
    for (int i = 0; i < 48; ++i) {
        drippers.push_back(Connect());
        drippers.back()->Send(ByteVector(request.begin(), request.begin() + 10));
        ASSERT_TRUE(drippers.back()->WaitPeerRead());
    }
    upload(4);
    ASSERT_EQ(ZibKx_TcpListener_GetConnectionCount(listener_), 50u);

    auto newcomer = Connect(); // its ACK came
    size_t cut = 0;
    ASSERT_TRUE(kxtest::WaitUntil([&] { return (cut = CountReadable(drippers)) > 0; }));
    EXPECT_EQ(cut, 1u) << "one dripper made room";
    EXPECT_TRUE(uploader->Send(last));
    ASSERT_TRUE(WaitFor(ZibKx_ListenerEvent_Request, 2)) << "the upload went on to its end";
    EXPECT_EQ(Events().back().chunk, last);
    idle->Send(request);
    EXPECT_TRUE(WaitFor(ZibKx_ListenerEvent_Request, 3)) << "the idle client stayed";
}

// Sets one more field of the stack's configuration for the life of the
// object; a listener takes it when it is made.
class ConfigField {
public:
    ConfigField(ZibKx_Int32 ZibKx_ProxyStubConfiguration::*field, ZibKx_Int32 value)
        : field_(field), saved_(ZibKx_ProxyStub_g_Configuration.*field)
    {
        ZibKx_ProxyStub_g_Configuration.*field_ = value;
    }
    ~ConfigField() { ZibKx_ProxyStub_g_Configuration.*field_ = saved_; }

private:
    ZibKx_Int32 ZibKx_ProxyStubConfiguration::*field_;
    const ZibKx_Int32 saved_;
};

// Reads answers until the connection's kept output is below `below` while
// some is still kept: its peer is taking it.
void TakeSome(RawClient& client, ZibKx_Handle connection, ZibKx_UInt32 below, const ByteVector& answer)
{
    ZibKx_TcpListener_ConnectionInfo info{};
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(client.ReadChunk(5000), answer);
        ASSERT_EQ(ZibKx_TcpListener_GetConnectionInfo(connection, &info), ZibKx_Good);
        if (info.KeptOutput < below) {
            ASSERT_GT(info.KeptOutput, 0u) << "some is still kept";
            return;
        }
    }
    FAIL() << "the kept output did not go down";
}

// Reads one answer and waits until the listener has sent more of what it
// keeps for the client (or keeps nothing more): so that the test's clock
// moves on only once the server has seen the client take its answers, as
// it would at once on the real clock.
void TakeOne(RawClient& client, ZibKx_Handle connection, const ByteVector& answer)
{
    ZibKx_TcpListener_ConnectionInfo before{};
    ASSERT_EQ(ZibKx_TcpListener_GetConnectionInfo(connection, &before), ZibKx_Good);
    ASSERT_EQ(client.ReadChunk(5000), answer);
    ZibKx_TcpListener_ConnectionInfo now{};
    ASSERT_TRUE(kxtest::WaitUntil([&] {
        return ZibKx_TcpListener_GetConnectionInfo(connection, &now) != ZibKx_Good || now.KeptOutput == 0 ||
               now.KeptOutput < before.KeptOutput;
    })) << "the server sent no more of what it keeps for the client";
}

// Answers written on the test's thread to a client until it holds more
// than `bytes`.
void KeepMoreThan(ZibKx_Listener* listener, ZibKx_Handle connection, ZibKx_UInt32 bytes, const ByteVector& answer)
{
    ZibKx_TcpListener_ConnectionInfo info{};
    for (int i = 0; i < 200; ++i) {
        ZibKx_Stream* none = nullptr;
        ASSERT_EQ(SendResponse(listener, connection, &none, answer), ZibKx_Good);
        ASSERT_EQ(ZibKx_TcpListener_GetConnectionInfo(connection, &info), ZibKx_Good);
        if (info.KeptOutput > bytes) {
            return;
        }
    }
    FAIL() << "its socket took everything";
}

// With a budget of 1 MB for all kept output, on the test's clock: once it
// is spent, the clients whose kept output stands still give way. A client
// taking its answers (a chunk every 2 s of the clock) is not closed for it,
// though it holds the most when the budget is passed, and gets all of them.
TEST_F(TcpListenerTest, PastTheBudgetTheClientsWhoseAnswersStandStillGiveWayNotOneTakingThem)
{
    InjectedClock clock;
    ConfigField budget(&ZibKx_ProxyStubConfiguration::TcpListenerOutputBudget, 1000000);
    Reopen();
    ListenerFirst closeFirst(listener_);
    const ByteVector answer = Chunk("MSG", 'F', ByteVector(60000, 9));
    auto taker = Connect(0, 4096);
    const ZibKx_Handle taking = Events().back().connection;
    auto first = Connect(0, 4096);
    const ZibKx_Handle firstConnection = Events().back().connection;
    auto second = Connect(0, 4096);
    const ZibKx_Handle secondConnection = Events().back().connection;
    const std::vector<ZibKx_Handle> all{taking, firstConnection, secondConnection};
    for (ZibKx_Handle c : all) {
        ZibKx_TcpListener_Connection_AddRef(c);
    }
    KeepMoreThan(listener_, firstConnection, 400000, answer);
    KeepMoreThan(listener_, secondConnection, 400000, answer);
    ZibKx_TcpListener_ConnectionInfo info{};
    ZibKx_UInt32 most = 0;
    for (ZibKx_Handle c : {firstConnection, secondConnection}) {
        ASSERT_EQ(ZibKx_TcpListener_GetConnectionInfo(c, &info), ZibKx_Good);
        most = std::max(most, info.KeptOutput);
    }
    KeepMoreThan(listener_, taking, most + 200000, answer); // passes the budget
    size_t taken = 0;
    for (int second = 0; second < 60 && ZibKx_TcpListener_GetConnectionCount(listener_) == 3; ++second) {
        clock.Advance(1000);
        if (second % 2 == 0) {
            TakeOne(*taker, taking, answer);
            ++taken;
        }
    }
    EXPECT_TRUE(first->WaitPeerClosed(2000) || second->WaitPeerClosed(2000)) << "one of the two gave way";
    while (!taker->ReadChunk(1000).empty()) {
        ++taken;
    }
    EXPECT_GT(taken, 10u) << "the taker gets all of its answers, 600 KB and more";
    ASSERT_EQ(ZibKx_TcpListener_GetConnectionInfo(taking, &info), ZibKx_Good);
    EXPECT_EQ(info.KeptOutput, 0u);
    for (ZibKx_Handle c : all) {
        ZibKx_TcpListener_Connection_Release(c);
    }
}

// Past the budget every client is still read, so that a fresh client is
// served whatever the others keep. Past the line (twice the budget), the
// output that stands still goes at once, though what filled its window
// still pays for it, while a reader taking its answers stays, though it
// keeps more: on the test's clock, which moves 3.7 s in all, with a budget
// of 1 MB for all.
TEST_F(TcpListenerTest, PastTheLineTheOutputStandingStillGoesAtOnceAndAReaderKeepingMoreStays)
{
    InjectedClock clock;
    ConfigField budget(&ZibKx_ProxyStubConfiguration::TcpListenerOutputBudget, 1000000);
    Reopen();
    ListenerFirst closeFirst(listener_);
    const ByteVector answer = Chunk("MSG", 'F', ByteVector(60000, 9));
    auto fast = Connect(0, 4096);
    const ZibKx_Handle fastConnection = Events().back().connection;
    auto deaf = Connect(0, 4096);
    const ZibKx_Handle deafConnection = Events().back().connection;
    auto other = Connect();
    const ZibKx_Handle otherConnection = Events().back().connection;
    for (ZibKx_Handle c : {fastConnection, deafConnection, otherConnection}) {
        ZibKx_TcpListener_Connection_AddRef(c);
    }
    KeepMoreThan(listener_, fastConnection, 1200000, answer); // passes the budget
    ZibKx_TcpListener_ConnectionInfo info{};
    ASSERT_EQ(ZibKx_TcpListener_GetConnectionInfo(otherConnection, &info), ZibKx_Good);
    EXPECT_TRUE(info.Reading) << "a client that holds nothing is read";
    ASSERT_TRUE(other->Send(Chunk("MSG", 'F', ByteVector(10, 0))));
    EXPECT_TRUE(WaitFor(ZibKx_ListenerEvent_Request)) << "its request is read at once";

    // The budget is looked at again past 500 ms: what each peer took is
    // measured then, at the deaf client's first answers, and once more
    // 600 ms on. The reader's first moments, when what leaves fills its
    // window, are over by then: it shows what it takes.
    clock.Advance(3100);
    TakeOne(*fast, fastConnection, answer);
    KeepMoreThan(listener_, deafConnection, 300000, answer);
    clock.Advance(600);
    TakeOne(*fast, fastConnection, answer);
    ZibKx_StatusCode status = ZibKx_Good;
    int written = 0;
    for (; written < 40 && status == ZibKx_Good; ++written) {
        ZibKx_Stream* none = nullptr;
        status = SendResponse(listener_, deafConnection, &none, answer);
    }
    EXPECT_EQ(status, ZibKx_BadTcpServerTooBusy) << "the deaf client's answer past the line was refused";
    EXPECT_TRUE(deaf->WaitPeerClosed(5000)) << "and it was closed";
    ASSERT_EQ(ZibKx_TcpListener_GetConnectionInfo(fastConnection, &info), ZibKx_Good);
    EXPECT_GT(info.KeptOutput, 1000000u) << "the reader keeps the most";
    size_t taken = 2;
    for (ByteVector chunk; !(chunk = fast->ReadChunk(1000)).empty();) {
        ASSERT_EQ(chunk, answer);
        ++taken;
    }
    EXPECT_GT(taken, 20u) << "the reader gets all of its answers, 1.2 MB and more";
    EXPECT_EQ(ZibKx_TcpListener_GetConnectionCount(listener_), 2u);
    for (ZibKx_Handle c : {fastConnection, deafConnection, otherConnection}) {
        ZibKx_TcpListener_Connection_Release(c);
    }
}

// Past the line the output that has stood still longest goes first, however
// much each keeps: a client whose answer only now began is kept, though it
// keeps more than one that has read nothing of its answer for a second of
// the test's clock, which goes at the write that passes the line (budget
// 1 MB, line 2 MB).
TEST_F(TcpListenerTest, PastTheLineAnAnswerThatOnlyNowBeganStaysWhileOneThatStoodStillGoes)
{
    InjectedClock clock;
    ConfigField budget(&ZibKx_ProxyStubConfiguration::TcpListenerOutputBudget, 1000000);
    Reopen();
    ListenerFirst closeFirst(listener_);
    const ByteVector answer = Chunk("MSG", 'F', ByteVector(60000, 9));
    const auto deaf = ConnectHeld(4096);
    const ZibKx_Handle deafConnection = deaf.connection;
    const auto reader = ConnectHeld(4096);
    const ZibKx_Handle readerConnection = reader.connection;
    KeepMoreThan(listener_, deafConnection, 900000, answer);
    clock.Advance(1000);
    ZibKx_TcpListener_ConnectionInfo info{};
    size_t written = 0;
    for (; written < 40 && ZibKx_TcpListener_GetConnectionInfo(readerConnection, &info) == ZibKx_Good &&
           info.KeptOutput < 1150000;
         ++written) {
        ZibKx_Stream* none = nullptr;
        ASSERT_EQ(SendResponse(listener_, readerConnection, &none, answer), ZibKx_Good) << "answer " << written;
    }
    EXPECT_TRUE(deaf->WaitPeerClosed(5000)) << "the client that stood still longer went";
    ASSERT_EQ(ZibKx_TcpListener_GetConnectionInfo(readerConnection, &info), ZibKx_Good);
    EXPECT_GT(info.KeptOutput, 1000000u) << "the reader keeps more than the one that went";
    size_t taken = 0;
    for (ByteVector chunk; taken < written && !(chunk = reader->ReadChunk(5000)).empty(); ++taken) {
        ASSERT_EQ(chunk, answer);
    }
    EXPECT_EQ(taken, written) << "the reader gets every answer";
}

// Past the line a client that keeps output is read no more, so that what it
// keeps does not grow by the answers to further requests: they wait in its
// socket until its output has gone (or the total is back within the line).
// A client that keeps nothing is read and served at once (budget 1 MB, line
// 2 MB; the ceiling, a largest message above the line, is not reached).
TEST_F(TcpListenerTest, PastTheLineAClientKeepingOutputIsReadOnlyOnceItsOutputHasGone)
{
    InjectedClock clock;
    ConfigField budget(&ZibKx_ProxyStubConfiguration::TcpListenerOutputBudget, 1000000);
    Reopen();
    ListenerFirst closeFirst(listener_);
    const ByteVector answer = Chunk("MSG", 'F', ByteVector(60000, 9));
    const ByteVector request = Chunk("MSG", 'F', ByteVector(10, 0));
    const auto little = ConnectHeld(4096);
    const ZibKx_Handle littleConnection = little.connection;
    const auto large = ConnectHeld(4096);
    const ZibKx_Handle largeConnection = large.connection;
    KeepMoreThan(listener_, littleConnection, 0, answer);
    ZibKx_TcpListener_ConnectionInfo info{};
    ASSERT_EQ(ZibKx_TcpListener_GetConnectionInfo(littleConnection, &info), ZibKx_Good);
    ASSERT_TRUE(info.Reading) << "within its room bound (" << info.KeptOutput << " bytes kept), it is read";
    KeepMoreThan(listener_, largeConnection, 2100000, answer); // passes the line
    ASSERT_EQ(ZibKx_TcpListener_GetConnectionCount(listener_), 2u) << "both answers only now began";

    ASSERT_EQ(ZibKx_TcpListener_GetConnectionInfo(littleConnection, &info), ZibKx_Good);
    EXPECT_FALSE(info.Reading) << "past the line, a client keeping output is not read";
    const size_t requests = Seen(ZibKx_ListenerEvent_Request);
    ASSERT_TRUE(little->Send(request));
    auto fresh = Connect();
    ASSERT_TRUE(fresh->Send(request));
    EXPECT_TRUE(WaitFor(ZibKx_ListenerEvent_Request, requests + 1)) << "the fresh client's request is read";
    EXPECT_FALSE(WaitFor(ZibKx_ListenerEvent_Request, requests + 2, 300)) << "the other waits in its socket";

    // Its output gone, it is read again.
    while (ZibKx_TcpListener_GetConnectionInfo(littleConnection, &info) == ZibKx_Good && info.KeptOutput > 0) {
        ASSERT_EQ(little->ReadChunk(5000), answer);
    }
    EXPECT_TRUE(WaitFor(ZibKx_ListenerEvent_Request, requests + 2)) << "its request is read once its output went";
}

// The budget's choice is made from a look at each connection and the
// chosen are closed after: one whose output went out in between and began
// again is not closed for the output it was chosen for. The thread that
// passed the line is held where it has chosen (the client that stood
// still, which keeps the most), while that client takes its whole output
// and is sent a new answer.
TEST_F(TcpListenerTest, AClientChosenForAnOutputThatWentOutMeanwhileIsNotClosed)
{
    InjectedClock clock;
    ConfigField budget(&ZibKx_ProxyStubConfiguration::TcpListenerOutputBudget, 1000000);
    Reopen();
    ListenerFirst closeFirst(listener_);
    const ByteVector answer = Chunk("MSG", 'F', ByteVector(60000, 9));
    const auto chosen = ConnectHeld(4096);
    const ZibKx_Handle chosenConnection = chosen.connection;
    const auto other = ConnectHeld(4096);
    const ZibKx_Handle otherConnection = other.connection;
    KeepMoreThan(listener_, chosenConnection, 1500000, answer);
    clock.Advance(1000);

    kxtest::TestPoints points;
    kxtest::Signal resume;
    const auto pastTheLine = [&] {
        ZibKx_UInt64 total = 0;
        for (ZibKx_Handle c : {chosenConnection, otherConnection}) {
            ZibKx_TcpListener_ConnectionInfo info{};
            total += ZibKx_TcpListener_GetConnectionInfo(c, &info) == ZibKx_Good ? info.KeptOutput : 0u;
        }
        return total > 2000000;
    };
    points.PauseOnce(ZibKx_TestPoint_ShedChosen, pastTheLine, [&] { EXPECT_TRUE(resume.Wait()); });
    std::thread writer([&] { KeepMoreThan(listener_, otherConnection, 600000, answer); }); // passes the line
    ASSERT_TRUE(points.WaitFor(ZibKx_TestPoint_ShedChosen));
    ZibKx_TcpListener_ConnectionInfo info{};
    size_t taken = 0;
    while (ZibKx_TcpListener_GetConnectionInfo(chosenConnection, &info) == ZibKx_Good && info.KeptOutput > 0) {
        ASSERT_EQ(chosen->ReadChunk(5000), answer);
        ++taken;
    }
    ZibKx_Stream* none = nullptr;
    EXPECT_EQ(SendResponse(listener_, chosenConnection, &none, answer), ZibKx_Good);
    resume.Raise();
    writer.join();

    while (!chosen->ReadChunk(1000).empty()) {
        ++taken;
    }
    EXPECT_FALSE(chosen->WaitPeerClosed(0)) << "the client is kept";
    EXPECT_GT(taken, 15u) << "and gets everything, its new answer too";
    EXPECT_EQ(ZibKx_TcpListener_GetConnectionInfo(chosenConnection, &info), ZibKx_Good);
}

// A client whose socket the system cannot measure counts as taking nothing:
// once its first moments are over, past the budget, it goes. Counted as
// taking everything its socket took, the 300 KB it read in its first
// moments would pay for minutes.
TEST_F(TcpListenerTest, AClientWhoseSocketCannotBeMeasuredCountsAsTakingNothing)
{
    ZibKx_Listener_Delete(&listener_);
    kxtest::TableCopy table;
    table.Table().SocketGetUnsent = [](ZibKx_Socket, ZibKx_UInt32*) { return ZibKx_BadNotSupported; };
    InjectedClock clock;
    ConfigField budget(&ZibKx_ProxyStubConfiguration::TcpListenerOutputBudget, 500000);
    SetUp();
    ListenerFirst closeFirst(listener_);
    const ByteVector answer = Chunk("MSG", 'F', ByteVector(60000, 9));
    auto deaf = Connect(0, 4096);
    const ZibKx_Handle deafConnection = Events().back().connection;
    ZibKx_TcpListener_Connection_AddRef(deafConnection);
    KeepMoreThan(listener_, deafConnection, 600000, answer); // past the budget, in its first moments
    ZibKx_TcpListener_ConnectionInfo info{};
    ASSERT_EQ(ZibKx_TcpListener_GetConnectionInfo(deafConnection, &info), ZibKx_Good);
    TakeSome(*deaf, deafConnection, info.KeptOutput - 300000, answer);
    EXPECT_FALSE(deaf->WaitPeerClosed(0));
    clock.Advance(3100);
    // Past the budget again (500 KB), within the line (1 MB): a look.
    while (!deaf->WaitPeerClosed(0) && ZibKx_TcpListener_GetConnectionInfo(deafConnection, &info) == ZibKx_Good &&
           info.KeptOutput < 900000) {
        ZibKx_Stream* none = nullptr;
        (void)SendResponse(listener_, deafConnection, &none, answer);
    }
    EXPECT_TRUE(deaf->WaitPeerClosed(5000)) << "it went once its grace was over";
    ZibKx_TcpListener_Connection_Release(deafConnection);
}

// In a full table a client whose answers stand still is idle since they
// last moved, though what filled its window may still pay for it: it gives
// way to a new client before a reader between two answers does.
TEST_F(TcpListenerTest, AFullTablePushesOutTheClientWhoseAnswersStandStillNotAReaderBetweenAnswers)
{
    InjectedClock clock;
    ListenerFirst closeFirst(listener_);
    const ByteVector answer = Chunk("MSG", 'F', ByteVector(60000, 9));
    const ByteVector piece = Chunk("MSG", 'C', ByteVector(65536 - 8, 1));
    auto deaf = Connect(0, 4096);
    const ZibKx_Handle deafConnection = Events().back().connection;
    ZibKx_TcpListener_Connection_AddRef(deafConnection);
    std::vector<std::unique_ptr<RawClient>> uploaders; // ahead of the minimum rate: they go after both
    for (int i = 0; i < 48; ++i) {
        uploaders.push_back(Connect());
        ASSERT_TRUE(uploaders.back()->Send(piece));
        ASSERT_TRUE(uploaders.back()->WaitPeerRead());
    }
    KeepMoreThan(listener_, deafConnection, 200000, answer);
    clock.Advance(1000);
    // The reader asks and takes its answer whole: it is between two answers.
    auto reader = Connect();
    const ZibKx_Handle readerConnection = Events().back().connection;
    ZibKx_TcpListener_Connection_AddRef(readerConnection);
    ASSERT_TRUE(reader->Send(Chunk("MSG", 'F', ByteVector(10, 0))));
    ASSERT_TRUE(WaitFor(ZibKx_ListenerEvent_Request));
    ZibKx_Stream* none = nullptr;
    ASSERT_EQ(SendResponse(listener_, readerConnection, &none, answer), ZibKx_Good);
    ASSERT_EQ(reader->ReadChunk(5000), answer);
    ASSERT_EQ(ZibKx_TcpListener_GetConnectionCount(listener_), 50u);

    auto newcomer = Connect(); // its ACK came
    EXPECT_TRUE(deaf->WaitPeerClosed(5000)) << "the client whose answers stand still gave way";
    EXPECT_EQ(CountReadable(uploaders), 0u);
    EXPECT_FALSE(reader->WaitPeerClosed(0)) << "the reader stays";
    EXPECT_EQ(SendResponse(listener_, readerConnection, &none, answer), ZibKx_Good);
    EXPECT_EQ(reader->ReadChunk(5000), answer);
    for (ZibKx_Handle c : {deafConnection, readerConnection}) {
        ZibKx_TcpListener_Connection_Release(c);
    }
}

// As measured: with a budget of 8,000,000 bytes, a client reading its 6 MB
// answer at 200 KB/s beside five clients that read nothing, for each of
// which 6 MB is kept (the test's clock moves a second a step). The five give
// way as their answers stand still, past the line as they are kept and past
// the budget once their first moments are over, and the reader, which is
// taking its answer all the while, gets all of it.
TEST_F(TcpListenerTest, AClientReadingItsLargeAnswerSlowlyOutlastsTheClientsThatReadNothing)
{
    InjectedClock clock;
    ConfigField budget(&ZibKx_ProxyStubConfiguration::TcpListenerOutputBudget, 8000000);
    Reopen();
    ListenerFirst closeFirst(listener_);
    const ByteVector answer = Chunk("MSG", 'F', ByteVector(60000, 9)); // a hundred make 6 MB
    auto reader = Connect(0, 4096);
    const ZibKx_Handle reading = Events().back().connection;
    ZibKx_TcpListener_Connection_AddRef(reading);
    KeepMoreThan(listener_, reading, 6000000, answer);
    // What leaves in the output's first moments only fills the reader's
    // window: what it takes after them shows that it reads.
    clock.Advance(3100);
    TakeOne(*reader, reading, answer);
    std::vector<std::unique_ptr<RawClient>> deaf;
    std::vector<ZibKx_Handle> deafConnections;
    for (int i = 0; i < 5; ++i) {
        TakeOne(*reader, reading, answer);
        deaf.push_back(Connect(0, 4096));
        deafConnections.push_back(Events().back().connection);
        ZibKx_TcpListener_Connection_AddRef(deafConnections.back());
        KeepMoreThan(listener_, deafConnections.back(), 6000000, answer);
    }

    // The five give way while the reader still holds most of its answer:
    // the listener sends the reader only what it takes, at 180 KB a second
    // of the clock, and looks at the five as their idle limits pass on it.
    size_t taken = 6;
    ZibKx_TcpListener_ConnectionInfo info{};
    while (ZibKx_TcpListener_GetConnectionInfo(reading, &info) == ZibKx_Good && info.KeptOutput > 0) {
        TakeOne(*reader, reading, answer);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        if (++taken % 3 == 0) {
            clock.Advance(1000);
        }
    }
    for (ByteVector chunk; !(chunk = reader->ReadChunk(1000)).empty();) {
        ASSERT_EQ(chunk, answer) << "answer " << taken;
        ++taken;
    }
    EXPECT_GT(taken, 100u) << "the reader got its whole answer, 6 MB and more";
    for (size_t i = 0; i < deaf.size(); ++i) {
        EXPECT_TRUE(deaf[i]->WaitPeerClosed(5000)) << "client " << i << " gave way";
    }
    EXPECT_EQ(ZibKx_TcpListener_GetConnectionCount(listener_), 1u);
    ZibKx_TcpListener_Connection_Release(reading);
    for (ZibKx_Handle c : deafConnections) {
        ZibKx_TcpListener_Connection_Release(c);
    }
}

// A client that is taking its large answer is not idle: when a new client
// finds the table full of uploads at the minimum rate and that client, an
// upload gives way, and the client goes on taking its answer. Its taking
// shows after its first moments (a window's fill shows no reading): the
// listener sees it at its looks past a budget of 500 KB, each 500 ms of the
// test's clock.
TEST_F(TcpListenerTest, AFullTableSparesAClientTakingItsAnswer)
{
    InjectedClock clock;
    ConfigField budget(&ZibKx_ProxyStubConfiguration::TcpListenerOutputBudget, 500000);
    Reopen();
    ListenerFirst closeFirst(listener_);
    const ByteVector answer = Chunk("MSG", 'F', ByteVector(60000, 9));
    const ByteVector piece = Chunk("MSG", 'C', ByteVector(65536 - 8, 1));
    auto taker = Connect(0, 4096);
    const ZibKx_Handle taking = Events().back().connection;
    ZibKx_TcpListener_Connection_AddRef(taking);
    std::vector<std::unique_ptr<RawClient>> uploaders;
    for (int i = 0; i < 49; ++i) {
        uploaders.push_back(Connect());
        ASSERT_TRUE(uploaders.back()->Send(piece));
        ASSERT_TRUE(uploaders.back()->WaitPeerRead());
    }
    clock.Advance(1000);
    KeepMoreThan(listener_, taking, 600000, answer);
    for (ZibKx_UInt32 step : {3100u, 600u}) {
        clock.Advance(step);
        TakeOne(*taker, taking, answer);
        ZibKx_Stream* none = nullptr;
        ASSERT_EQ(SendResponse(listener_, taking, &none, answer), ZibKx_Good); // past the budget: a look
    }
    ZibKx_TcpListener_ConnectionInfo info{};
    ASSERT_EQ(ZibKx_TcpListener_GetConnectionInfo(taking, &info), ZibKx_Good);
    TakeSome(*taker, taking, info.KeptOutput, answer);
    ASSERT_EQ(ZibKx_TcpListener_GetConnectionCount(listener_), 50u);

    auto newcomer = Connect(); // its ACK came
    size_t cut = 0;
    ASSERT_TRUE(kxtest::WaitUntil([&] { return (cut = CountReadable(uploaders)) > 0; })) << "an upload gave way";
    EXPECT_EQ(cut, 1u);
    ZibKx_Stream* none = nullptr;
    EXPECT_EQ(SendResponse(listener_, taking, &none, answer), ZibKx_Good) << "the taker stays";
    ByteVector chunk;
    size_t taken = 0;
    while (!(chunk = taker->ReadChunk(1000)).empty()) {
        EXPECT_EQ(chunk, answer);
        ++taken;
    }
    EXPECT_GT(taken, 0u);
    ZibKx_TcpListener_Connection_Release(taking);
}

// With a ceiling of 6 s on grown deadlines: a message sent at 250 KB/s,
// far above the minimum rate, is cut once it has taken 6 s (an ERR,
// BadTimeout), however much its bytes earned.
//
// The server reads the clock after a read has emptied its socket, so a
// step of the clock taken as soon as the socket is empty may come before
// the server's reading of it. Each step therefore ends with the next
// chunk's header: the server reads it only once it has judged the chunk
// before it, at that step (a socket's reads follow one another), so the
// clock moves on only after that judgement.
TEST_F(TcpListenerTest, AMessageIsCutAtTheDeadlinesCeilingWhateverItsRate)
{
    InjectedClock clock;
    ListenerLimits limits(0, 4000, 0);
    ConfigField ceiling(&ZibKx_ProxyStubConfiguration::TcpListenerDeadlineCeiling, 6000);
    Reopen();
    auto uploader = Connect();
    const ByteVector piece = Chunk("MSG", 'C', ByteVector(65536 - 8, 1));
    const ByteVector header(piece.begin(), piece.begin() + 8);
    const ByteVector rest(piece.begin() + 8, piece.end());
    ASSERT_TRUE(uploader->Send(header) && uploader->WaitPeerRead());
    int cutAt = -1;
    for (int i = 0; i < 40; ++i) { // 64 KB every 256 ms
        if (!uploader->Send(rest) || !uploader->WaitPeerRead() || !uploader->Send(header) ||
            !uploader->WaitPeerRead() || ZibKx_TcpListener_GetConnectionCount(listener_) == 0) {
            cutAt = i;
            break;
        }
        clock.Advance(256);
    }
    EXPECT_GE(cutAt, 23) << "not before 6 s";
    EXPECT_LE(cutAt, 25) << "at 6 s";
    EXPECT_EQ(ReadUntilErrOrClose(*uploader, 5000), ZibKx_BadTimeout);
}

// A writer ends its response with a Bad status (an ERR instead) just as
// the listener closes: the writer is held where the ERR is about to go out
// while another thread closes the listener, which drops every connection it
// still lists. The connection the writer ends is its own to drop, and what
// the ERR looks at (whether it is still connected) is read under the
// connection's lock: the race detector finds nothing, and the client sees
// its connection closed. The held writer waits on a flag read without
// ordering, since waiting on a lock or condition would order the threads
// and hide a race from the detector.
TEST_F(TcpListenerTest, AnErrAsTheListenerClosesLooksAtItsConnectionUnderItsLock)
{
    auto client = Connect();
    const ZibKx_Handle connection = Events().back().connection;
    ZibKx_TcpListener_Connection_AddRef(connection);

    kxtest::TestPoints points;
    std::atomic<bool> go{false};
    points.PauseOnce(
        ZibKx_TestPoint_ErrorMessageBegins, [] { return true; },
        [&] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!go.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < end) {
                std::this_thread::yield();
            }
        });
    // A response holds the send lock from its begin to its end, on one thread.
    auto writer = std::async(std::launch::async, [&] {
        ZibKx_Stream* out = nullptr;
        const ZibKx_StatusCode begun = ZibKx_Listener_BeginSendResponse(listener_, connection, nullptr, &out);
        return begun != ZibKx_Good ? begun : ZibKx_Listener_EndSendResponse(listener_, ZibKx_BadEncodingError, &out);
    });
    ASSERT_TRUE(points.WaitFor(ZibKx_TestPoint_ErrorMessageBegins));
    std::thread closing([&] { EXPECT_EQ(ZibKx_Listener_Close(listener_), ZibKx_Good); });
    closing.join();
    go.store(true, std::memory_order_relaxed);
    ASSERT_EQ(writer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(writer.get(), ZibKx_Good);
    EXPECT_EQ(ReadUntilErrOrClose(*client, 5000), 0u) << "closed, without an ERR to a listener that closes";
    ZibKx_TcpListener_Connection_Release(connection);
}

TEST(TcpListenerArguments, MembersRefuseForeignAndNullArguments)
{
    ZibKx_Listener* listener = nullptr;
    EXPECT_EQ(ZibKx_TcpListener_Create(nullptr), ZibKx_BadInvalidArgument);
    ASSERT_EQ(ZibKx_TcpListener_Create(&listener), ZibKx_Good);
    ZibKx_Stream* out = nullptr;
    EXPECT_EQ(ZibKx_Listener_BeginSendResponse(listener, nullptr, nullptr, &out), ZibKx_BadInvalidArgument);
    int notAConnection = 0;
    EXPECT_EQ(ZibKx_Listener_CloseConnection(listener, &notAConnection, ZibKx_Bad), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_Listener_AbortSendResponse(listener, ZibKx_Bad, nullptr, nullptr), ZibKx_Good);
    EXPECT_EQ(ZibKx_Listener_Open(listener, ZibKx_String_FromCString("zib.tcp://127.0.0.1:1"), nullptr, nullptr),
              ZibKx_BadInvalidArgument);
    ZibKx_Listener_Delete(&listener);
    EXPECT_EQ(listener, nullptr);
}

} // namespace
