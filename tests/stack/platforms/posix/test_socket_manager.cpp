// Socket managers and sockets over loopback: connect, accept, read, write,
// peer close, failed connect, slot limits, shutdown and per-client threads.
// Every connection goes to 127.0.0.1 and every wait is bounded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stack/support/platform_fixture.h"
#include "stack/support/wait_until.h"

extern "C" {
#include "zibkx_config.h"
#include "zibkx_platform.h"
#include "zibkx_trace.h"
}

namespace {

static const bool kUsesPlatform = kxtest::UsePlatform();

constexpr auto kWait = std::chrono::seconds(5);
// Not a socket event: a callback's Read answered BadDisconnect.
constexpr ZibKx_UInt32 kPeerClosed = 0x10000u;

ZibKx_P_CallTable* P()
{
    return ZibKx_ProxyStub_g_PlatformLayerCalltable;
}

// A port that was free a moment ago, for a listen socket of the test.
ZibKx_UInt16 FreePort()
{
    int raw = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    EXPECT_EQ(bind(raw, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(getsockname(raw, reinterpret_cast<sockaddr*>(&address), &length), 0);
    close(raw);
    return ntohs(address.sin_port);
}

// A plain listen socket of the test on loopback that never accepts:
// connects complete in its backlog and what they write stays unread.
// Returns -1 when it could not listen.
int QuietListener(int backlog, ZibKx_UInt16* port)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener, backlog) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(listener);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return listener;
}

std::string Url(ZibKx_UInt16 port, const char* host = "localhost")
{
    return std::string("zib.tcp://") + host + ":" + std::to_string(port) + "/Kx/Test";
}

struct Event {
    ZibKx_Socket socket;
    ZibKx_UInt32 event;
    ZibKx_UInt16 port;
    std::thread::id thread;
    std::string data;
    ZibKx_StatusCode lastError; // GetLastError on the callback's thread
};

// What the callbacks saw, with bounded waits for the test's thread. When
// `echo` is set, bytes read are written back at once.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Event> events;
    bool echo = false;
    bool readOnRead = true;

    void Add(Event e)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(e));
        changed.notify_all();
    }
    size_t Count(ZibKx_UInt32 event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<size_t>(
            std::count_if(events.begin(), events.end(), [&](const Event& e) { return e.event == event; }));
    }
    bool WaitFor(ZibKx_UInt32 event, size_t count = 1)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kWait, [&] {
            return static_cast<size_t>(std::count_if(events.begin(), events.end(),
                                                     [&](const Event& e) { return e.event == event; })) >= count;
        });
    }
    Event First(ZibKx_UInt32 event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const Event& e : events) {
            if (e.event == event) {
                return e;
            }
        }
        return Event{};
    }
    std::string Received()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::string all;
        for (const Event& e : events) {
            all += e.data;
        }
        return all;
    }
    bool WaitForData(const std::string& expected)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kWait, [&] {
            std::string all;
            for (const Event& e : events) {
                all += e.data;
            }
            return all == expected;
        });
    }
};

ZibKx_StatusCode RecordingCallback(ZibKx_Socket socket, ZibKx_UInt32 event, void* data, ZibKx_UInt16 port,
                                   ZibKx_Boolean)
{
    auto* recorder = static_cast<Recorder*>(data);
    Event e{socket, event, port, std::this_thread::get_id(), {}, P()->SocketGetLastError(socket)};
    if (event == ZIBKX_SOCKET_READ_EVENT && recorder->readOnRead) {
        ZibKx_Byte buffer[256];
        ZibKx_UInt32 read = 0;
        ZibKx_StatusCode status;
        while ((status = P()->SocketRead(socket, buffer, sizeof(buffer), &read)) == ZibKx_Good) {
            e.data.append(reinterpret_cast<char*>(buffer), read);
            if (recorder->echo) {
                EXPECT_EQ(P()->SocketWrite(socket, buffer, read, ZibKx_True), static_cast<ZibKx_Int32>(read));
            }
        }
        if (status == ZibKx_BadDisconnect) {
            recorder->Add(e);
            e.data.clear();
            e.event = kPeerClosed;
        } else {
            EXPECT_EQ(status, ZibKx_BadWouldBlock);
        }
    }
    recorder->Add(e);
    return ZibKx_Good;
}

bool WaitUntil(const std::function<bool()>& condition)
{
    return kxtest::WaitUntil(condition, kWait);
}

// Captures the stack's trace lines while a test runs.
struct TraceCapture {
    static std::mutex mutex;
    static std::vector<std::string> lines;

    static void Hook(const ZibKx_CharA* line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.emplace_back(line);
    }
    static size_t Count(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(text) != std::string::npos;
        }));
    }
    static bool WaitFor(const std::string& text, size_t count)
    {
        return WaitUntil([&] { return Count(text) >= count; });
    }
};
std::mutex TraceCapture::mutex;
std::vector<std::string> TraceCapture::lines;

// A client socket on a manager of its own, connected to a server socket
// (`peer`), for the tests of lending.
struct LoopbackPair {
    Recorder* server = nullptr;
    Recorder* client = nullptr;
    ZibKx_Socket socket = nullptr;
    ZibKx_Socket peer = nullptr;
};

class SocketManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> lock(TraceCapture::mutex);
            TraceCapture::lines.clear();
        }
        ZibKx_ProxyStub_g_Configuration.TraceEnabled = 1;
        ZibKx_ProxyStub_g_Configuration.TraceLevel = 0xFFFFFFFFu;
        ZibKx_P_TraceHook = TraceCapture::Hook;
        ASSERT_EQ(ZibKx_Trace_Initialize(), ZibKx_Good);
        ASSERT_EQ(P()->InitializeNetwork(), ZibKx_Good);
    }
    void TearDown() override
    {
        for (ZibKx_SocketManager& manager : managers) {
            P()->SocketManagerDelete(&manager);
            EXPECT_EQ(manager, nullptr);
        }
        EXPECT_EQ(P()->CleanupNetwork(), ZibKx_Good);
        ZibKx_Trace_Clear();
        ZibKx_P_TraceHook = nullptr;
        ZibKx_ProxyStub_g_Configuration.TraceEnabled = 0;
    }

    ZibKx_SocketManager NewManager(ZibKx_UInt32 sockets, ZibKx_UInt32 flags = 0)
    {
        ZibKx_SocketManager manager = nullptr;
        EXPECT_EQ(P()->SocketManagerCreate(&manager, sockets, flags), ZibKx_Good);
        managers.push_back(manager);
        return manager;
    }

    // A listen socket on a fresh port; returns the port.
    ZibKx_UInt16 Listen(ZibKx_SocketManager manager, Recorder& recorder, ZibKx_Socket* listenSocket = nullptr)
    {
        ZibKx_Socket socket = nullptr;
        ZibKx_UInt16 port = FreePort();
        EXPECT_EQ(P()->SocketManagerCreateServer(manager, Url(port).c_str(), RecordingCallback, &recorder, &socket),
                  ZibKx_Good);
        if (listenSocket != nullptr) {
            *listenSocket = socket;
        }
        return port;
    }

    ZibKx_Socket Connect(ZibKx_SocketManager manager, ZibKx_UInt16 port, Recorder& recorder)
    {
        ZibKx_Socket socket = nullptr;
        EXPECT_EQ(P()->SocketManagerCreateClient(manager, Url(port).c_str(), 0, RecordingCallback, &recorder, &socket),
                  ZibKx_Good);
        return socket;
    }

    // Owned here so that they outlive the managers deleted in TearDown.
    Recorder& NewRecorder()
    {
        recorders.push_back(std::make_unique<Recorder>());
        return *recorders.back();
    }

    // Connects a client socket on a manager of its own to a server socket.
    void ConnectPair(LoopbackPair* pair)
    {
        pair->server = &NewRecorder();
        pair->client = &NewRecorder();
        ZibKx_SocketManager serverManager = NewManager(2);
        ZibKx_SocketManager clientManager = NewManager(1);
        ZibKx_UInt16 port = Listen(serverManager, *pair->server);
        pair->socket = Connect(clientManager, port, *pair->client);
        ASSERT_TRUE(pair->client->WaitFor(ZIBKX_SOCKET_CONNECT_EVENT));
        ASSERT_TRUE(pair->server->WaitFor(ZIBKX_SOCKET_ACCEPT_EVENT));
        pair->peer = pair->server->First(ZIBKX_SOCKET_ACCEPT_EVENT).socket;
    }

    std::vector<ZibKx_SocketManager> managers;
    std::vector<std::unique_ptr<Recorder>> recorders;
};

TEST_F(SocketManagerTest, CreateChecksSocketCountAndFlags)
{
    struct Case {
        ZibKx_UInt32 sockets;
        ZibKx_UInt32 flags;
        ZibKx_StatusCode expected;
    } cases[] = {
        // clang-format off
        {59, 0, ZibKx_Good},
        {60, 0, ZibKx_BadInvalidArgument}, // 61 slots with the signal slot
        {0xFFFFFFFFu, 0, ZibKx_Good},      // "as many as possible": 60 slots
        {1, 7, ZibKx_Good},
        {1, 8, ZibKx_BadInvalidArgument},
        // clang-format on
    };
    for (const Case& c : cases) {
        ZibKx_SocketManager manager = nullptr;
        EXPECT_EQ(P()->SocketManagerCreate(&manager, c.sockets, c.flags), c.expected) << c.sockets << "/" << c.flags;
        EXPECT_EQ(manager != nullptr, c.expected == ZibKx_Good);
        P()->SocketManagerDelete(&manager);
    }
}

TEST_F(SocketManagerTest, ManagerForNSocketsHoldsExactlyNSockets)
{
    // A plain listener of the test, never accepting: connects complete in
    // the backlog and stay quiet.
    ZibKx_UInt16 port = 0;
    int listener = QuietListener(128, &port);
    ASSERT_GE(listener, 0);

    Recorder& recorder = NewRecorder();
    recorder.readOnRead = false;
    ZibKx_SocketManager manager = NewManager(59);
    for (int i = 0; i < 59; i++) {
        ASSERT_NE(Connect(manager, port, recorder), nullptr) << i;
    }
    ZibKx_Socket extra = nullptr;
    EXPECT_EQ(P()->SocketManagerCreateClient(manager, Url(port).c_str(), 0, RecordingCallback, &recorder, &extra),
              ZibKx_BadMaxConnectionsReached);
    EXPECT_TRUE(recorder.WaitFor(ZIBKX_SOCKET_CONNECT_EVENT, 59));

    P()->SocketManagerDelete(&managers.back());
    close(listener);
}

TEST_F(SocketManagerTest, LoopbackConnectionCarriesBytesAndReportsPeerClose)
{
    Recorder& server = NewRecorder();
    server.echo = true;
    Recorder& client = NewRecorder();
    ZibKx_SocketManager serverManager = NewManager(51);
    ZibKx_SocketManager clientManager = NewManager(1);
    ZibKx_UInt16 port = Listen(serverManager, server);

    // "localhost" is connected as 127.0.0.1; the connect event names the
    // local port the system chose.
    ZibKx_Socket socket = Connect(clientManager, port, client);
    ASSERT_TRUE(client.WaitFor(ZIBKX_SOCKET_CONNECT_EVENT));
    Event connected = client.First(ZIBKX_SOCKET_CONNECT_EVENT);
    EXPECT_EQ(connected.socket, socket);
    EXPECT_NE(connected.port, 0);
    EXPECT_EQ(client.Count(ZIBKX_SOCKET_EXCEPT_EVENT), 0u);

    ASSERT_TRUE(server.WaitFor(ZIBKX_SOCKET_ACCEPT_EVENT));
    Event accepted = server.First(ZIBKX_SOCKET_ACCEPT_EVENT);
    EXPECT_EQ(accepted.port, port); // accepted sockets carry the listen port
    char peer[64];
    ASSERT_EQ(P()->SocketGetPeerInfo(accepted.socket, peer, sizeof(peer)), ZibKx_Good);
    EXPECT_EQ(std::string(peer), "127.0.0.1:" + std::to_string(connected.port));
    EXPECT_EQ(P()->SocketGetPeerInfo(accepted.socket, peer, 63), ZibKx_BadInvalidArgument);

    // Larger than one socket buffer, so the blocking write has to wait.
    std::string message(300000, '\0');
    for (size_t i = 0; i < message.size(); i++) {
        message[i] = static_cast<char>('a' + i % 26);
    }
    EXPECT_EQ(P()->SocketWrite(socket, reinterpret_cast<const ZibKx_Byte*>(message.data()),
                               static_cast<ZibKx_UInt32>(message.size()), ZibKx_True),
              static_cast<ZibKx_Int32>(message.size()));
    ASSERT_TRUE(client.WaitForData(message));
    // The server echoes before it records what it read, so the echo may
    // reach the client first.
    EXPECT_TRUE(server.WaitForData(message));

    // Asking for no bytes is not the peer's close.
    ZibKx_Byte none[1];
    ZibKx_UInt32 read = 1;
    EXPECT_EQ(P()->SocketRead(socket, none, 0, &read), ZibKx_Good);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(P()->SocketWrite(socket, reinterpret_cast<const ZibKx_Byte*>("!"), 1, ZibKx_True), 1);
    ASSERT_TRUE(client.WaitForData(message + "!"));

    // The peer's close: the next read answers BadDisconnect and closes.
    ASSERT_EQ(P()->SocketClose(socket), ZibKx_Good);
    EXPECT_EQ(P()->SocketClose(socket), ZibKx_Bad);
    ASSERT_TRUE(server.WaitFor(kPeerClosed));
    EXPECT_EQ(P()->SocketClose(accepted.socket), ZibKx_Bad);
    EXPECT_EQ(P()->SocketGetPeerInfo(accepted.socket, peer, sizeof(peer)), ZibKx_BadInvalidArgument);
    EXPECT_EQ(client.Count(kPeerClosed), 0u);
}

TEST_F(SocketManagerTest, FailedConnectIsReportedAsExceptNotConnect)
{
    Recorder& client = NewRecorder();
    ZibKx_SocketManager manager = NewManager(1);
    ZibKx_Socket socket = Connect(manager, FreePort(), client); // nobody listens there
    ASSERT_NE(socket, nullptr);
    ASSERT_TRUE(client.WaitFor(ZIBKX_SOCKET_EXCEPT_EVENT));
    EXPECT_EQ(client.Count(ZIBKX_SOCKET_CONNECT_EVENT), 0u);
    EXPECT_EQ(client.First(ZIBKX_SOCKET_EXCEPT_EVENT).lastError, ZibKx_BadCommunicationError); // refused
    // The manager closes the socket once the callback has returned.
    char peer[64];
    EXPECT_TRUE(
        WaitUntil([&] { return P()->SocketGetPeerInfo(socket, peer, sizeof(peer)) == ZibKx_BadInvalidArgument; }));
    EXPECT_EQ(P()->SocketWrite(socket, reinterpret_cast<const ZibKx_Byte*>("x"), 1, ZibKx_True),
              static_cast<ZibKx_Int32>(ZibKx_BadDisconnect));
}

TEST_F(SocketManagerTest, WritesToAClosedPeerFailWithoutSignal)
{
    Recorder& server = NewRecorder();
    Recorder& client = NewRecorder();
    client.readOnRead = false; // leave the peer's close to the writes
    ZibKx_SocketManager serverManager = NewManager(2);
    ZibKx_SocketManager clientManager = NewManager(1);
    ZibKx_UInt16 port = Listen(serverManager, server);
    ZibKx_Socket socket = Connect(clientManager, port, client);
    ASSERT_TRUE(client.WaitFor(ZIBKX_SOCKET_CONNECT_EVENT));
    ASSERT_TRUE(server.WaitFor(ZIBKX_SOCKET_ACCEPT_EVENT));
    ASSERT_EQ(P()->SocketClose(server.First(ZIBKX_SOCKET_ACCEPT_EVENT).socket), ZibKx_Good);

    // The first write may still be taken by the system; once the peer's
    // reset arrives, writes fail (EPIPE must not end the process).
    const ZibKx_Byte byte = 0x42;
    ZibKx_Int32 result = 1;
    EXPECT_TRUE(WaitUntil([&] {
        result = P()->SocketWrite(socket, &byte, 1, ZibKx_True);
        return result <= 0;
    }));
    EXPECT_LT(result, 0);
    EXPECT_EQ(P()->SocketGetLastError(socket), ZibKx_BadDisconnect);
}

TEST_F(SocketManagerTest, AWriteThatDoesNotBlockTakesWhatTheSocketHasRoomForAndNeverWaits)
{
    // A plain listener of the test that never accepts: what the client
    // writes fills the queues, unread.
    ZibKx_UInt16 port = 0;
    int listener = QuietListener(1, &port);
    ASSERT_GE(listener, 0);
    Recorder& client = NewRecorder();
    client.readOnRead = false;
    ZibKx_Socket socket = Connect(NewManager(1), port, client);
    ASSERT_TRUE(client.WaitFor(ZIBKX_SOCKET_CONNECT_EVENT));

    const std::vector<ZibKx_Byte> bytes(1u << 20, 0x5A);
    const auto size = static_cast<ZibKx_Int32>(bytes.size());
    auto filling = std::async(std::launch::async, [&] {
        std::vector<ZibKx_Int32> results;
        ZibKx_StatusCode lastError = ZibKx_Good;
        for (int i = 0; i < 256 && (results.empty() || results.back() > 0); ++i) {
            results.push_back(P()->SocketWrite(socket, bytes.data(), size, ZibKx_False));
            lastError = P()->SocketGetLastError(socket);
        }
        return std::make_pair(results, lastError);
    });
    const bool returned = filling.wait_for(kWait) == std::future_status::ready;
    close(listener); // resets the connection: ends a write that waits for room
    ASSERT_TRUE(returned) << "a write that does not block waited for room";
    auto [results, lastError] = filling.get();
    ASSERT_GE(results.size(), 2u);
    EXPECT_EQ(results.back(), 0) << "nothing more fits";
    EXPECT_EQ(lastError, ZibKx_BadWouldBlock);
    for (ZibKx_Int32 written : results) {
        EXPECT_TRUE(written >= 0 && written <= size) << written;
    }
}

// The window a peer offers shows whether it reads: a peer that reads
// nothing closes it once its buffer is full, and its edge stays; as the
// peer reads, the edge moves on.
TEST_F(SocketManagerTest, ThePeersWindowClosesAsItsBufferFillsAndMovesOnOnlyAsItReads)
{
    ZibKx_UInt16 port = 0;
    int listener = QuietListener(1, &port);
    ASSERT_GE(listener, 0);
    Recorder& client = NewRecorder();
    client.readOnRead = false;
    ZibKx_Socket socket = Connect(NewManager(1), port, client);
    ASSERT_TRUE(client.WaitFor(ZIBKX_SOCKET_CONNECT_EVENT));
    const int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);

    ZibKx_UInt32 room = 0;
    ZibKx_UInt64 edge = 0;
    ZibKx_UInt32 inFlight = 0;
    ASSERT_EQ(P()->SocketGetPeerWindow(socket, &room, &edge, &inFlight), ZibKx_Good);
    EXPECT_GT(room, 0u) << "an empty buffer has room";
    const std::vector<ZibKx_Byte> bytes(65536, 0x5A);
    ZibKx_UInt64 closedEdge = 0;
    ASSERT_TRUE(WaitUntil([&] {
        (void)P()->SocketWrite(socket, bytes.data(), static_cast<ZibKx_UInt32>(bytes.size()), ZibKx_False);
        return P()->SocketGetPeerWindow(socket, &room, &closedEdge, &inFlight) == ZibKx_Good && room == 0;
    })) << "the window of a full buffer is closed";
    EXPECT_GE(closedEdge, edge);

    std::vector<char> sink(1u << 20);
    ASSERT_TRUE(WaitUntil([&] {
        (void)recv(peer, sink.data(), sink.size(), MSG_DONTWAIT);
        return P()->SocketGetPeerWindow(socket, &room, &edge, &inFlight) == ZibKx_Good && edge > closedEdge;
    })) << "reading moves its edge on";
    EXPECT_EQ(P()->SocketGetPeerWindow(nullptr, &room, &edge, &inFlight), ZibKx_BadInvalidArgument);
    EXPECT_EQ(P()->SocketGetPeerWindow(socket, nullptr, &edge, &inFlight), ZibKx_BadInvalidArgument);
    EXPECT_EQ(P()->SocketGetPeerWindow(socket, &room, nullptr, &inFlight), ZibKx_BadInvalidArgument);
    EXPECT_EQ(P()->SocketGetPeerWindow(socket, &room, &edge, nullptr), ZibKx_BadInvalidArgument);
    close(peer);
    close(listener);
}

// A server thread that must never wait for a peer asks for the write event
// to send what a socket did not take, and ends a connection by shutting its
// socket down, which its own loop then finds hung up (and reports to its
// callback, as a peer's close), leaving the socket to be closed there.
TEST_F(SocketManagerTest, AWatchedSocketGetsTheWriteEventAndAShutdownOneIsFoundHungUp)
{
    LoopbackPair pair;
    ConnectPair(&pair);
    EXPECT_EQ(pair.server->Count(ZIBKX_SOCKET_WRITE_EVENT), 0u) << "not asked for";
    EXPECT_EQ(P()->SocketWatchWritable(pair.peer, ZibKx_True), ZibKx_Good);
    EXPECT_TRUE(pair.server->WaitFor(ZIBKX_SOCKET_WRITE_EVENT)) << "it has room";

    EXPECT_EQ(P()->SocketShutdown(pair.peer), ZibKx_Good);
    EXPECT_TRUE(pair.server->WaitFor(kPeerClosed)) << "its own loop found it hung up";
    EXPECT_TRUE(pair.client->WaitFor(kPeerClosed)) << "the peer saw the end";
    EXPECT_EQ(P()->SocketShutdown(pair.peer), ZibKx_BadInvalidArgument) << "closed by the read that found the end";
    EXPECT_EQ(P()->SocketWatchWritable(pair.peer, ZibKx_False), ZibKx_BadInvalidArgument);
    EXPECT_EQ(P()->SocketShutdown(nullptr), ZibKx_BadInvalidArgument);
}

// A server that stops reading a client leaves the client's bytes in the
// socket: its loop goes on (the write event comes) but brings no read event,
// until reading is on again, which brings all that waited. A hang-up while
// reading is off comes as the except event, after which the loop closes the
// socket: never unreported, or the loop would wake for it at every wait.
TEST_F(SocketManagerTest, ASocketNotReadKeepsItsBytesUntilReadingResumesAndItsHangUpIsAnExcept)
{
    LoopbackPair pair;
    ConnectPair(&pair);
    ASSERT_EQ(P()->SocketWatchReadable(pair.peer, ZibKx_False), ZibKx_Good);
    ASSERT_EQ(P()->SocketWrite(pair.socket, reinterpret_cast<const ZibKx_Byte*>("abc"), 3, ZibKx_True), 3);
    // On loopback the bytes are there once the write returns: a pass that
    // reports room would report them as well.
    ASSERT_EQ(P()->SocketWatchWritable(pair.peer, ZibKx_True), ZibKx_Good);
    ASSERT_TRUE(pair.server->WaitFor(ZIBKX_SOCKET_WRITE_EVENT));
    EXPECT_EQ(pair.server->Count(ZIBKX_SOCKET_READ_EVENT), 0u) << "not read while reading is off";
    EXPECT_EQ(P()->SocketWatchReadable(pair.peer, ZibKx_True), ZibKx_Good);
    EXPECT_TRUE(pair.server->WaitForData("abc")) << "what waited is read once reading resumes";

    ASSERT_EQ(P()->SocketWatchReadable(pair.peer, ZibKx_False), ZibKx_Good);
    ASSERT_EQ(P()->SocketShutdown(pair.peer), ZibKx_Good);
    EXPECT_TRUE(pair.server->WaitFor(ZIBKX_SOCKET_EXCEPT_EVENT)) << "the hang-up is reported";
    EXPECT_EQ(pair.server->Count(kPeerClosed), 0u) << "and not by a read";
    EXPECT_TRUE(WaitUntil([&] { return P()->SocketWatchReadable(pair.peer, ZibKx_False) == ZibKx_BadInvalidArgument; }))
        << "the loop closed it after the except";
    EXPECT_EQ(P()->SocketWatchReadable(nullptr, ZibKx_True), ZibKx_BadInvalidArgument);
}

// A client that reads nothing for a while (its owner meters what it reads)
// still learns that its server is gone: a server's close without a reset is
// no hang-up to epoll, and brings no event at all while reading is off,
// unless the client's socket asks for the peer's close, which then comes as
// the except event.
TEST_F(SocketManagerTest, AClientSocketNotReadFindsItsServersCloseAsAnExcept)
{
    LoopbackPair pair;
    ConnectPair(&pair);
    ASSERT_EQ(P()->SocketWatchReadable(pair.socket, ZibKx_False), ZibKx_Good);
    ASSERT_EQ(P()->SocketClose(pair.peer), ZibKx_Good);
    EXPECT_TRUE(pair.client->WaitFor(ZIBKX_SOCKET_EXCEPT_EVENT)) << "the server's close is reported";
    EXPECT_EQ(pair.client->Count(kPeerClosed), 0u) << "and not by a read";
    EXPECT_TRUE(WaitUntil([&] {
        return P()->SocketWatchReadable(pair.socket, ZibKx_False) == ZibKx_BadInvalidArgument;
    })) << "the loop closed it after the except";
}

// A server that stops reading a client still learns that the client closed
// (no reset): the close event comes, once, while the socket stays open with
// what the client sent before still unread; once reading resumes, that is
// read, up to the end.
TEST_F(SocketManagerTest, AnAcceptedSocketNotReadIsToldOnceOfItsPeersCloseAndKeepsWhatItSent)
{
    LoopbackPair pair;
    ConnectPair(&pair);
    ASSERT_EQ(P()->SocketWatchReadable(pair.peer, ZibKx_False), ZibKx_Good);
    ASSERT_EQ(P()->SocketWrite(pair.socket, reinterpret_cast<const ZibKx_Byte*>("abc"), 3, ZibKx_True), 3);
    ASSERT_EQ(P()->SocketClose(pair.socket), ZibKx_Good);
    EXPECT_TRUE(pair.server->WaitFor(ZIBKX_SOCKET_CLOSE_EVENT)) << "the client's close is reported";
    // The loop goes on, pass after pass, until the socket's idle limit of a
    // second has passed, and reports the close no more.
    ASSERT_EQ(P()->SocketSetTimeout(pair.peer, 1), ZibKx_Good);
    EXPECT_TRUE(pair.server->WaitFor(ZIBKX_SOCKET_TIMEOUT_EVENT));
    EXPECT_EQ(pair.server->Count(ZIBKX_SOCKET_CLOSE_EVENT), 1u);
    EXPECT_EQ(pair.server->Count(ZIBKX_SOCKET_EXCEPT_EVENT), 0u) << "no loss";
    ZibKx_UInt32 unread = 0;
    EXPECT_EQ(P()->SocketUnreadBytes(pair.peer, &unread), ZibKx_Good);
    EXPECT_EQ(unread, 3u);

    EXPECT_EQ(P()->SocketWatchReadable(pair.peer, ZibKx_True), ZibKx_Good) << "still open";
    EXPECT_TRUE(pair.server->WaitForData("abc")) << "what waited is read once reading resumes";
    EXPECT_TRUE(pair.server->WaitFor(kPeerClosed)) << "then the end";
    EXPECT_EQ(P()->SocketUnreadBytes(pair.peer, &unread), ZibKx_BadInvalidArgument) << "closed by that read";
    EXPECT_EQ(P()->SocketUnreadBytes(nullptr, &unread), ZibKx_BadInvalidArgument);
}

// A server that reads until the end finds a peer that shut its sending side
// down (it sent all it will send) as BadEndOfStream, after all it sent, with
// the socket left open: the server still sends it what it owes, then closes
// the socket itself.
TEST_F(SocketManagerTest, AReadUntilTheEndLeavesTheSocketOpenForWhatThePeerIsOwed)
{
    Recorder& server = NewRecorder();
    server.readOnRead = false;
    ZibKx_UInt16 port = Listen(NewManager(2), server);
    int peer = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_TRUE(server.WaitFor(ZIBKX_SOCKET_ACCEPT_EVENT));
    const ZibKx_Socket accepted = server.First(ZIBKX_SOCKET_ACCEPT_EVENT).socket;
    ASSERT_EQ(P()->SocketWatchReadable(accepted, ZibKx_False), ZibKx_Good); // read on the test's thread
    ASSERT_EQ(send(peer, "abc", 3, 0), 3);
    ASSERT_EQ(shutdown(peer, SHUT_WR), 0);

    std::string received;
    ZibKx_StatusCode status = ZibKx_Good;
    ASSERT_TRUE(WaitUntil([&] {
        ZibKx_Byte buffer[16];
        ZibKx_UInt32 read = 0;
        status = P()->SocketReadUntilEnd(accepted, buffer, sizeof(buffer), &read);
        received.append(reinterpret_cast<char*>(buffer), status == ZibKx_Good ? read : 0u);
        return status == ZibKx_BadEndOfStream;
    }));
    EXPECT_EQ(received, "abc") << "all it sent came before its end";
    EXPECT_EQ(P()->SocketWrite(accepted, reinterpret_cast<const ZibKx_Byte*>("xyz"), 3, ZibKx_True), 3)
        << "the socket is open";
    char answer[8] = {};
    EXPECT_EQ(recv(peer, answer, sizeof(answer), 0), 3);
    EXPECT_EQ(std::string(answer, 3), "xyz");
    EXPECT_EQ(P()->SocketClose(accepted), ZibKx_Good);
    EXPECT_EQ(recv(peer, answer, sizeof(answer), 0), 0) << "the server's close";
    close(peer);
}

TEST_F(SocketManagerTest, ArgumentsAreChecked)
{
    ZibKx_Byte buffer[8];
    ZibKx_UInt32 read = 0;
    char text[64];
    ZibKx_Socket socket = nullptr;

    EXPECT_EQ(P()->SocketRead(nullptr, buffer, sizeof(buffer), &read), ZibKx_BadInvalidArgument);
    EXPECT_EQ(P()->SocketWrite(nullptr, buffer, 1, ZibKx_True), -1);
    EXPECT_EQ(P()->SocketClose(nullptr), ZibKx_BadInvalidArgument);
    EXPECT_EQ(P()->SocketGetPeerInfo(nullptr, text, sizeof(text)), ZibKx_BadInvalidArgument);
    EXPECT_EQ(P()->SocketGetLastError(nullptr), ZibKx_BadInvalidArgument);
    EXPECT_EQ(P()->SocketManagerSignalEvent(nullptr, 0, ZibKx_False), ZibKx_BadInternalError);

    ZibKx_SocketManager manager = NewManager(1);
    EXPECT_EQ(P()->SocketManagerCreateClient(manager, nullptr, 0, RecordingCallback, nullptr, &socket),
              ZibKx_BadInvalidArgument);
    EXPECT_EQ(P()->SocketManagerCreateClient(manager, "no-scheme-here", 0, RecordingCallback, nullptr, &socket),
              ZibKx_BadSyntaxError);
    EXPECT_EQ(P()->SocketManagerCreateServer(manager, Url(FreePort()).c_str(), RecordingCallback, nullptr, nullptr),
              ZibKx_BadInvalidArgument);
}

TEST_F(SocketManagerTest, FailedBindGivesTheSlotBack)
{
    // A listener of the test holds a port on every address: binding a
    // server or a client's local port to it fails.
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(holder, 4), 0);
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const ZibKx_UInt16 busy = ntohs(address.sin_port);

    Recorder& recorder = NewRecorder();
    ZibKx_SocketManager manager = NewManager(1);
    ZibKx_Socket socket = nullptr;
    EXPECT_EQ(P()->SocketManagerCreateServer(manager, Url(busy).c_str(), RecordingCallback, &recorder, &socket),
              ZibKx_BadCommunicationError);
    EXPECT_EQ(P()->SocketManagerCreateClient(manager, Url(busy).c_str(), busy, RecordingCallback, &recorder, &socket),
              ZibKx_BadCommunicationError);
    EXPECT_EQ(socket, nullptr);

    // The manager's only slot is free again: a listener on a free port gets it.
    Listen(manager, recorder);
    close(holder);
}

TEST_F(SocketManagerTest, AcceptBeyondTheSlotsClosesTheNewConnection)
{
    Recorder& server = NewRecorder();
    Recorder& first = NewRecorder();
    Recorder& second = NewRecorder();
    ZibKx_SocketManager serverManager = NewManager(2); // the listen socket and one client
    ZibKx_SocketManager clientManager = NewManager(2);
    ZibKx_UInt16 port = Listen(serverManager, server);

    Connect(clientManager, port, first);
    ASSERT_TRUE(server.WaitFor(ZIBKX_SOCKET_ACCEPT_EVENT));
    Connect(clientManager, port, second);
    ASSERT_TRUE(second.WaitFor(kPeerClosed));

    EXPECT_EQ(server.Count(ZIBKX_SOCKET_ACCEPT_EVENT), 1u);
    EXPECT_EQ(first.Count(kPeerClosed), 0u);
}

TEST_F(SocketManagerTest, ShutdownSignalEndsTheLoopByItsStopFlag)
{
    ZibKx_SocketManager manager = NewManager(1);
    ASSERT_TRUE(TraceCapture::WaitFor("ZibKx_P_SocketManager_ServerLoopThread: Serving...", 1));
    ASSERT_EQ(P()->SocketManagerSignalEvent(manager, ZIBKX_SOCKET_SHUTDOWN_EVENT, ZibKx_False), ZibKx_Good);
    EXPECT_TRUE(TraceCapture::WaitFor("ZibKx_P_SocketManager_ServerLoopThread: Stop Serving due stop flag.", 1));
    P()->SocketManagerDelete(&managers.back());
    EXPECT_EQ(TraceCapture::Count("Stop Serving due bad status"), 0u);
}

TEST_F(SocketManagerTest, DefaultManagerServesWhenDrivenByItsCaller)
{
    Recorder& server = NewRecorder();
    Recorder& client = NewRecorder();
    ZibKx_SocketManager serverManager = NewManager(2);
    ZibKx_UInt16 port = Listen(serverManager, server);

    ASSERT_EQ(P()->SocketManagerCreate(nullptr, 1, 0), ZibKx_Good);
    ZibKx_Socket socket = Connect(nullptr, port, client);
    ASSERT_NE(socket, nullptr);
    for (int i = 0; i < 50 && client.Count(ZIBKX_SOCKET_CONNECT_EVENT) == 0; i++) {
        EXPECT_EQ(P()->SocketManagerServeLoop(nullptr, 100, ZibKx_True), ZibKx_Good);
    }
    EXPECT_EQ(client.Count(ZIBKX_SOCKET_CONNECT_EVENT), 1u);

    // Shutdown stays pending: every later pass answers it at once.
    ASSERT_EQ(P()->SocketManagerSignalEvent(nullptr, ZIBKX_SOCKET_SHUTDOWN_EVENT, ZibKx_False), ZibKx_Good);
    EXPECT_EQ(P()->SocketManagerServeLoop(nullptr, 1000, ZibKx_True), ZibKx_GoodShutdownEvent);
    EXPECT_EQ(P()->SocketManagerServeLoop(nullptr, 1000, ZibKx_False), ZibKx_GoodShutdownEvent);
    P()->SocketManagerDelete(nullptr);
}

// Bytes on one server connection all carry the tag of the client that
// opened it; a write that reached a descriptor of another connection would
// bring a second tag. Runs on the server manager's thread only.
struct TaggedServer {
    std::map<ZibKx_Socket, ZibKx_Byte> tagOf;
    std::atomic<size_t> mixed{0};
    std::atomic<size_t> bytesOf[256] = {}; // by tag
    std::atomic<size_t> open{0};
};

ZibKx_StatusCode TaggedServerCallback(ZibKx_Socket socket, ZibKx_UInt32 event, void* data, ZibKx_UInt16, ZibKx_Boolean)
{
    auto* server = static_cast<TaggedServer*>(data);
    if (event == ZIBKX_SOCKET_ACCEPT_EVENT) {
        server->tagOf.erase(socket);
        server->open++;
        return ZibKx_Good;
    }
    if (event != ZIBKX_SOCKET_READ_EVENT) {
        return ZibKx_Good;
    }
    ZibKx_Byte buffer[16384];
    ZibKx_UInt32 read = 0;
    ZibKx_StatusCode status;
    while ((status = P()->SocketRead(socket, buffer, sizeof(buffer), &read)) == ZibKx_Good) {
        auto tag = server->tagOf.emplace(socket, buffer[0]).first->second;
        server->mixed +=
            static_cast<size_t>(std::count_if(buffer, buffer + read, [&](ZibKx_Byte b) { return b != tag; }));
        server->bytesOf[tag] += read;
        // A few bytes back, so that the client's manager dispatches reads
        // of sockets that other threads write to and close.
        (void)P()->SocketWrite(socket, buffer, std::min<ZibKx_UInt32>(read, 64u), ZibKx_True);
    }
    if (status != ZibKx_BadWouldBlock) {
        server->tagOf.erase(socket);
        server->open--;
    }
    return ZibKx_Good;
}

// Client side: reads and drops what arrives, counts the connects.
ZibKx_StatusCode DrainingClientCallback(ZibKx_Socket socket, ZibKx_UInt32 event, void* data, ZibKx_UInt16,
                                        ZibKx_Boolean)
{
    if (event == ZIBKX_SOCKET_CONNECT_EVENT) {
        ++*static_cast<std::atomic<int>*>(data);
    } else if (event == ZIBKX_SOCKET_READ_EVENT) {
        ZibKx_Byte buffer[1024];
        ZibKx_UInt32 read = 0;
        while (P()->SocketRead(socket, buffer, sizeof(buffer), &read) == ZibKx_Good) {
        }
    }
    return ZibKx_Good;
}

// Writes on threads of their own race closes from another thread, while
// both managers dispatch reads of the same sockets and a new connection is
// opened at once after each close: every write ends with all its bytes or a
// failure, none of it lands on the new connection, and a closed socket
// answers BadDisconnect. Bounded by rounds and by time, so that it stays
// short under ThreadSanitizer too.
TEST_F(SocketManagerTest, WritesClosesAndDispatchesOfManyThreadsStayApart)
{
    constexpr int kClients = 4;
    constexpr int kMinRounds = 4;
    constexpr int kMaxRounds = 40;
    // Many times the socket buffers: the write is still going when the
    // server has seen its first bytes, and the close comes then.
    constexpr size_t kPayload = 4 * 1024 * 1024;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // Set before any manager runs: the trace of every wait would serialise
    // the threads on the trace lock.
    ZibKx_ProxyStub_g_Configuration.TraceLevel = ZIBKX_TRACE_LEVEL_ERROR;

    TaggedServer server;
    std::atomic<int> connected{0};
    ZibKx_SocketManager serverManager = NewManager(51);
    ZibKx_SocketManager clientManager = NewManager(2 * kClients);
    ZibKx_Socket listenSocket = nullptr;
    const ZibKx_UInt16 port = FreePort();
    ASSERT_EQ(P()->SocketManagerCreateServer(serverManager, Url(port).c_str(), TaggedServerCallback, &server,
                                             &listenSocket),
              ZibKx_Good);
    auto connect = [&](ZibKx_Socket* socket) {
        EXPECT_EQ(P()->SocketManagerCreateClient(clientManager, Url(port).c_str(), 0, DrainingClientCallback,
                                                 &connected, socket),
                  ZibKx_Good);
    };

    int rounds = 0;
    for (; rounds < kMaxRounds && (rounds < kMinRounds || std::chrono::steady_clock::now() < deadline); ++rounds) {
        SCOPED_TRACE("round " + std::to_string(rounds));
        ZibKx_Socket sockets[kClients] = {};
        ZibKx_Socket successors[kClients] = {};
        ZibKx_Byte tags[kClients];
        const int before = connected.load();
        for (int k = 0; k < kClients; ++k) {
            connect(&sockets[k]);
            tags[k] = static_cast<ZibKx_Byte>(1 + (rounds * kClients + k) % 200);
            server.bytesOf[tags[k]] = 0;
        }
        ASSERT_TRUE(WaitUntil([&] { return connected.load() >= before + kClients; }));

        // One write per socket; writes that go on through the handle of a
        // closed socket are the next test's.
        std::vector<std::thread> threads;
        for (int k = 0; k < kClients; ++k) {
            threads.emplace_back([&, k] {
                std::vector<ZibKx_Byte> bytes(kPayload, tags[k]);
                ZibKx_Int32 written =
                    P()->SocketWrite(sockets[k], bytes.data(), static_cast<ZibKx_UInt32>(bytes.size()), ZibKx_True);
                EXPECT_TRUE(written == -1 || written == static_cast<ZibKx_Int32>(kPayload)) << written;
            });
        }
        threads.emplace_back([&] {
            for (int k = 0; k < kClients; ++k) {
                EXPECT_TRUE(kxtest::WaitUntil([&] { return server.bytesOf[tags[k]].load() > 0; }, kWait));
                EXPECT_EQ(P()->SocketClose(sockets[k]), ZibKx_Good);
                const ZibKx_Byte byte = 0;
                EXPECT_EQ(P()->SocketWrite(sockets[k], &byte, 1, ZibKx_True),
                          static_cast<ZibKx_Int32>(ZibKx_BadDisconnect));
                EXPECT_EQ(P()->SocketClose(sockets[k]), ZibKx_Bad);
                connect(&successors[k]);
            }
        });
        for (std::thread& thread : threads) {
            thread.join();
        }
        // The successors carry tags of their own: a write of the connection
        // before them that went on after its close would show on the server
        // as a second tag on one connection.
        ASSERT_TRUE(WaitUntil([&] { return connected.load() >= before + 2 * kClients; }));
        for (int k = 0; k < kClients; ++k) {
            std::vector<ZibKx_Byte> bytes(1024, static_cast<ZibKx_Byte>(201 + k));
            EXPECT_EQ(P()->SocketWrite(successors[k], bytes.data(), static_cast<ZibKx_UInt32>(bytes.size()),
                                       ZibKx_True),
                      static_cast<ZibKx_Int32>(bytes.size()));
            EXPECT_EQ(P()->SocketClose(successors[k]), ZibKx_Good);
        }
    }

    // Every server end sees its client's close.
    EXPECT_TRUE(WaitUntil([&] { return server.open.load() == 0; }));
    EXPECT_EQ(server.mixed.load(), 0u);
}

// A handle names one socket, not its slot. A manager with a single slot
// gives every new socket the slot of the one closed before it; threads that
// go on writing through the closed socket's handle meanwhile, and a late
// close, read and timeout through it, must all fail and leave the slot's
// next socket alone: the server would see a second tag on that connection,
// or the next socket's own write would fail. Bounded by rounds and time.
TEST_F(SocketManagerTest, AHandleOfAClosedSocketNeverReachesTheSlotsNextSocket)
{
    constexpr int kWriters = 2;
    constexpr int kMinRounds = 4;
    constexpr int kMaxRounds = 60;
    constexpr int kLateWrites = 20; // per writer, once the next socket is open
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    ZibKx_ProxyStub_g_Configuration.TraceLevel = ZIBKX_TRACE_LEVEL_ERROR;

    TaggedServer server;
    std::atomic<int> connected{0};
    ZibKx_SocketManager serverManager = NewManager(51);
    ZibKx_SocketManager clientManager = NewManager(1);
    ZibKx_Socket listenSocket = nullptr;
    const ZibKx_UInt16 port = FreePort();
    ASSERT_EQ(P()->SocketManagerCreateServer(serverManager, Url(port).c_str(), TaggedServerCallback, &server,
                                             &listenSocket),
              ZibKx_Good);
    // A connect may find the slot still held for a moment by a write that
    // used the closed socket when it was closed.
    auto connect = [&](ZibKx_Byte tag) {
        ZibKx_Socket socket = nullptr;
        const int before = connected.load();
        EXPECT_TRUE(WaitUntil([&] {
            ZibKx_StatusCode status = P()->SocketManagerCreateClient(clientManager, Url(port).c_str(), 0,
                                                                     DrainingClientCallback, &connected, &socket);
            EXPECT_TRUE(status == ZibKx_Good || status == ZibKx_BadMaxConnectionsReached) << status;
            return status == ZibKx_Good;
        }));
        EXPECT_TRUE(WaitUntil([&] { return connected.load() > before; }));
        server.bytesOf[tag] = 0;
        std::vector<ZibKx_Byte> bytes(1024, tag);
        EXPECT_EQ(P()->SocketWrite(socket, bytes.data(), static_cast<ZibKx_UInt32>(bytes.size()), ZibKx_True),
                  static_cast<ZibKx_Int32>(bytes.size()));
        EXPECT_TRUE(WaitUntil([&] { return server.bytesOf[tag].load() > 0; }));
        return socket;
    };
    auto tagOf = [](int round) { return static_cast<ZibKx_Byte>(1 + round % 250); };

    ZibKx_Socket current = connect(tagOf(0));
    int rounds = 0;
    for (; rounds < kMaxRounds && (rounds < kMinRounds || std::chrono::steady_clock::now() < deadline); ++rounds) {
        SCOPED_TRACE("round " + std::to_string(rounds));
        const ZibKx_Socket old = current;
        const ZibKx_Byte oldTag = tagOf(rounds);
        std::atomic<bool> nextOpen{false};
        std::atomic<int> wrongResults{0};
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w) {
            writers.emplace_back([&] {
                std::vector<ZibKx_Byte> bytes(16384, oldTag);
                int late = 0;
                while (late < kLateWrites) {
                    const bool afterNext = nextOpen.load();
                    ZibKx_Int32 written =
                        P()->SocketWrite(old, bytes.data(), static_cast<ZibKx_UInt32>(bytes.size()), ZibKx_True);
                    if (afterNext) {
                        // Only the closed socket's failure, never the next socket's bytes.
                        if (written != static_cast<ZibKx_Int32>(ZibKx_BadDisconnect)) {
                            wrongResults++;
                        }
                        late++;
                    } else if (written != -1 && written != static_cast<ZibKx_Int32>(ZibKx_BadDisconnect) &&
                               written != static_cast<ZibKx_Int32>(bytes.size())) {
                        wrongResults++;
                    }
                }
            });
        }
        EXPECT_TRUE(WaitUntil([&] { return server.bytesOf[oldTag].load() > 16384; }));
        ASSERT_EQ(P()->SocketClose(old), ZibKx_Good);
        current = connect(tagOf(rounds + 1));
        nextOpen = true;

        // The late calls of the closed socket's owner.
        ZibKx_Byte buffer[16];
        ZibKx_UInt32 read = 0;
        char peer[64];
        EXPECT_EQ(P()->SocketRead(old, buffer, sizeof(buffer), &read), ZibKx_BadDisconnect);
        EXPECT_EQ(P()->SocketGetPeerInfo(old, peer, sizeof(peer)), ZibKx_BadInvalidArgument);
        EXPECT_EQ(P()->SocketSetTimeout(old, 1), ZibKx_BadInvalidArgument);
        EXPECT_EQ(P()->SocketClose(old), ZibKx_Bad);
        for (std::thread& writer : writers) {
            writer.join();
        }
        EXPECT_EQ(wrongResults.load(), 0);
        // The next socket is still open and its own.
        EXPECT_EQ(P()->SocketGetPeerInfo(current, peer, sizeof(peer)), ZibKx_Good);
        std::vector<ZibKx_Byte> bytes(1024, tagOf(rounds + 1));
        EXPECT_EQ(P()->SocketWrite(current, bytes.data(), static_cast<ZibKx_UInt32>(bytes.size()), ZibKx_True),
                  static_cast<ZibKx_Int32>(bytes.size()));
    }
    EXPECT_GE(rounds, kMinRounds);
    EXPECT_EQ(P()->SocketClose(current), ZibKx_Good);
    EXPECT_TRUE(WaitUntil([&] { return server.open.load() == 0; }));
    EXPECT_EQ(server.mixed.load(), 0u);
}

// A handle names one socket for good: not the socket its slot holds after
// 2^16 more sockets passed through it (as a handle with 16 bits of the
// slot's generation would), nor, once its manager is deleted, a socket of
// the manager that gets its slot's place next.
TEST_F(SocketManagerTest, AHandleNamesItsSocketAlonePastTwoToTheSixteenReusesAndItsManagersEnd)
{
    ZibKx_ProxyStub_g_Configuration.TraceLevel = ZIBKX_TRACE_LEVEL_ERROR;
    // The default manager has no loop to wake for each new socket.
    ASSERT_EQ(P()->SocketManagerCreate(nullptr, 1, 0), ZibKx_Good);
    Recorder& recorder = NewRecorder();
    const std::string url = Url(0, "127.0.0.1");
    auto listen = [&] {
        ZibKx_Socket socket = nullptr;
        EXPECT_EQ(P()->SocketManagerCreateServer(nullptr, url.c_str(), RecordingCallback, &recorder, &socket),
                  ZibKx_Good);
        return socket;
    };
    const ZibKx_Socket first = listen();
    ASSERT_EQ(P()->SocketClose(first), ZibKx_Good);
    ZibKx_Socket current = nullptr;
    for (int reuse = 1; reuse <= 65536; ++reuse) {
        current = listen();
        if (reuse < 65536) {
            ASSERT_EQ(P()->SocketClose(current), ZibKx_Good) << "reuse " << reuse;
        }
    }
    EXPECT_EQ(P()->SocketSetTimeout(first, 1), ZibKx_BadInvalidArgument);
    EXPECT_EQ(P()->SocketClose(first), ZibKx_Bad);
    EXPECT_EQ(P()->SocketSetTimeout(current, 1), ZibKx_Good) << "the slot's socket of now stays open";
    EXPECT_EQ(P()->SocketClose(current), ZibKx_Good);
    P()->SocketManagerDelete(nullptr);

    ZibKx_SocketManager gone = NewManager(1);
    ZibKx_Socket ofGone = nullptr;
    ASSERT_EQ(P()->SocketManagerCreateServer(gone, url.c_str(), RecordingCallback, &recorder, &ofGone), ZibKx_Good);
    P()->SocketManagerDelete(&managers.back());
    managers.pop_back();
    ZibKx_SocketManager next = NewManager(1);
    ZibKx_Socket ofNext = nullptr;
    ASSERT_EQ(P()->SocketManagerCreateServer(next, url.c_str(), RecordingCallback, &recorder, &ofNext), ZibKx_Good);
    EXPECT_EQ(P()->SocketClose(ofGone), ZibKx_Bad);
    EXPECT_EQ(P()->SocketSetTimeout(ofGone, 1), ZibKx_BadInvalidArgument);
    ZibKx_Byte byte = 0;
    ZibKx_UInt32 read = 0;
    EXPECT_EQ(P()->SocketRead(ofGone, &byte, 1, &read), ZibKx_BadDisconnect);
    EXPECT_EQ(P()->SocketSetTimeout(ofNext, 1), ZibKx_Good);
}

// What a borrowing caller's thread meets on a lent client socket, and what
// the loop does once the socket is given back.
TEST_F(SocketManagerTest, ALentSocketIsReadByItsBorrowerAloneUntilItGoesBackToItsLoop)
{
    LoopbackPair pair;
    ASSERT_NO_FATAL_FAILURE(ConnectPair(&pair));
    Recorder& client = *pair.client;
    const ZibKx_Socket socket = pair.socket;
    const ZibKx_Socket peer = pair.peer;
    auto send = [&](const std::string& bytes) {
        EXPECT_EQ(P()->SocketWrite(peer, reinterpret_cast<const ZibKx_Byte*>(bytes.data()),
                                   static_cast<ZibKx_UInt32>(bytes.size()), ZibKx_True),
                  static_cast<ZibKx_Int32>(bytes.size()));
    };
    ZibKx_Byte buffer[64];
    ZibKx_UInt32 read = 0;
    auto readLent = [&](ZibKx_UInt32 wait) {
        read = 0;
        return P()->SocketReadBorrowed(socket, buffer, sizeof(buffer), wait, &read);
    };
    auto text = [&] { return std::string(reinterpret_cast<char*>(buffer), read); };

    // While the loop still handles an event of the socket (the connect
    // event that the recorder saw, until its callback returns), the socket
    // is not lent.
    auto borrow = [&] { return WaitUntil([&] { return P()->SocketBorrow(socket) == ZibKx_Good; }); };
    EXPECT_EQ(readLent(ZIBKX_SOCKET_READ_RECALLABLE), ZibKx_BadInvalidState) << "not lent";
    ASSERT_TRUE(borrow());
    EXPECT_EQ(P()->SocketBorrow(socket), ZibKx_Good) << "lent already";
    EXPECT_EQ(readLent(ZIBKX_SOCKET_READ_NO_WAIT), ZibKx_BadWouldBlock);
    send("abc");
    EXPECT_EQ(readLent(ZIBKX_SOCKET_READ_RECALLABLE), ZibKx_Good);
    EXPECT_EQ(text(), "abc");
    P()->SocketRecall(socket);
    EXPECT_EQ(readLent(ZIBKX_SOCKET_READ_RECALLABLE), ZibKx_BadOperationAbandoned);

    // Back with its loop: the loop reads what comes.
    P()->SocketGiveBack(socket, ZibKx_False);
    send("def");
    EXPECT_TRUE(client.WaitForData("def"));
    EXPECT_EQ(readLent(ZIBKX_SOCKET_READ_NO_WAIT), ZibKx_BadInvalidState);

    // Given back with readNow, the loop calls its read event though nothing
    // new came.
    ASSERT_TRUE(borrow());
    const size_t reads = client.Count(ZIBKX_SOCKET_READ_EVENT);
    P()->SocketGiveBack(socket, ZibKx_True);
    EXPECT_TRUE(client.WaitFor(ZIBKX_SOCKET_READ_EVENT, reads + 1));

    // A hang-up is the loop's to find: the borrower reads nothing and the
    // socket stays open until the loop has read the peer's close.
    ASSERT_TRUE(borrow());
    ASSERT_EQ(P()->SocketClose(peer), ZibKx_Good);
    EXPECT_EQ(readLent(ZIBKX_SOCKET_READ_RECALLABLE), ZibKx_BadDisconnect);
    EXPECT_EQ(P()->SocketSetTimeout(socket, 0), ZibKx_Good);
    EXPECT_EQ(client.Count(kPeerClosed), 0u);
    P()->SocketGiveBack(socket, ZibKx_False);
    EXPECT_TRUE(client.WaitFor(kPeerClosed));
    EXPECT_EQ(P()->SocketBorrow(socket), ZibKx_BadInvalidState) << "closed";
    EXPECT_EQ(P()->SocketBorrow(nullptr), ZibKx_BadInvalidArgument);
    EXPECT_EQ(P()->SocketReadBorrowed(socket, nullptr, 1, ZIBKX_SOCKET_READ_NO_WAIT, &read), ZibKx_BadInvalidArgument);
}

// A borrower that waits in its receive itself: bytes, the receive's limit
// or a close end the wait; a recall made before is seen by the next read.
TEST_F(SocketManagerTest, ALentSocketsReceiveWaitsForBytesItsLimitOrAClose)
{
    LoopbackPair pair;
    ASSERT_NO_FATAL_FAILURE(ConnectPair(&pair));
    const ZibKx_Socket socket = pair.socket;
    const ZibKx_Socket peer = pair.peer;
    // Lent once the loop has left the connect event's callback.
    auto borrow = [&] { return WaitUntil([&] { return P()->SocketBorrow(socket) == ZibKx_Good; }); };
    ASSERT_TRUE(borrow());
    ZibKx_Byte buffer[64];
    ZibKx_UInt32 read = 0;
    auto readLent = [&](ZibKx_UInt32 wait) {
        read = 0;
        return P()->SocketReadBorrowed(socket, buffer, sizeof(buffer), wait, &read);
    };

    EXPECT_EQ(readLent(20), ZibKx_BadWouldBlock) << "its limit passed with nothing there";
    EXPECT_EQ(read, 0u);
    auto waiting = std::async(std::launch::async, [&] { return readLent(ZIBKX_SOCKET_READ_UNBOUNDED); });
    ASSERT_EQ(P()->SocketWrite(peer, reinterpret_cast<const ZibKx_Byte*>("abc"), 3, ZibKx_True), 3);
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), ZibKx_Good);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), read), "abc");

    P()->SocketRecall(socket);
    EXPECT_EQ(readLent(ZIBKX_SOCKET_READ_UNBOUNDED), ZibKx_BadOperationAbandoned) << "recalled before it read";
    P()->SocketGiveBack(socket, ZibKx_False);
    ASSERT_TRUE(borrow());

    // A close on another thread ends the receive (or comes before it).
    waiting = std::async(std::launch::async, [&] { return readLent(ZIBKX_SOCKET_READ_UNBOUNDED); });
    ASSERT_EQ(P()->SocketClose(socket), ZibKx_Good);
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), ZibKx_BadDisconnect);
}

// A socket's callback runs on its manager's thread, where the manager's
// loop is below it on the stack: the socket cannot be lent there, and
// deleting the manager there leaves it alone instead of waiting for itself.
struct OwnThreadCalls {
    ZibKx_SocketManager manager = nullptr;
    std::atomic<ZibKx_StatusCode> borrowed{ZibKx_Good};
    std::atomic<bool> deleteReturned{false};
};

ZibKx_StatusCode OwnThreadCallback(ZibKx_Socket socket, ZibKx_UInt32 event, void* data, ZibKx_UInt16, ZibKx_Boolean)
{
    auto* calls = static_cast<OwnThreadCalls*>(data);
    if (event == ZIBKX_SOCKET_CONNECT_EVENT) {
        calls->borrowed = P()->SocketBorrow(socket);
        ZibKx_SocketManager manager = calls->manager;
        P()->SocketManagerDelete(&manager);
        calls->deleteReturned = manager == calls->manager;
    }
    return ZibKx_Good;
}

TEST_F(SocketManagerTest, ItsOwnThreadCanNeitherBorrowASocketNorDeleteTheManager)
{
    Recorder& server = NewRecorder();
    ZibKx_SocketManager serverManager = NewManager(2);
    ZibKx_UInt16 port = Listen(serverManager, server);
    OwnThreadCalls calls;
    calls.manager = NewManager(1);
    ZibKx_Socket socket = nullptr;
    ASSERT_EQ(P()->SocketManagerCreateClient(calls.manager, Url(port).c_str(), 0, OwnThreadCallback, &calls, &socket),
              ZibKx_Good);
    ASSERT_TRUE(WaitUntil([&] { return calls.deleteReturned.load(); }));
    EXPECT_EQ(calls.borrowed.load(), ZibKx_BadInvalidState);
    EXPECT_EQ(TraceCapture::Count("ZibKx_SocketManager_Delete: Called on its own thread!"), 1u);
    // Still serving: TearDown deletes it from this thread.
    EXPECT_EQ(P()->SocketSetTimeout(socket, 0), ZibKx_Good);
}

TEST_F(SocketManagerTest, ThreadPerClientServesEachConnectionOnItsOwnThread)
{
    Recorder& server = NewRecorder();
    server.echo = true;
    Recorder* clients[2] = {&NewRecorder(), &NewRecorder()};
    // Thread per accepted client, and refusal when none can be started.
    ZibKx_SocketManager serverManager = NewManager(51, 5);
    ZibKx_SocketManager clientManager = NewManager(2);
    ZibKx_UInt16 port = Listen(serverManager, server);

    ZibKx_Socket sockets[2];
    for (int i = 0; i < 2; i++) {
        sockets[i] = Connect(clientManager, port, *clients[i]);
        ASSERT_TRUE(clients[i]->WaitFor(ZIBKX_SOCKET_CONNECT_EVENT));
    }
    ASSERT_TRUE(server.WaitFor(ZIBKX_SOCKET_ACCEPT_EVENT, 2));
    EXPECT_EQ(TraceCapture::Count("Spawning Client Connection thread."), 2u);

    for (int i = 0; i < 2; i++) {
        std::string text = "client " + std::to_string(i);
        EXPECT_EQ(P()->SocketWrite(sockets[i], reinterpret_cast<const ZibKx_Byte*>(text.data()),
                                   static_cast<ZibKx_UInt32>(text.size()), ZibKx_True),
                  static_cast<ZibKx_Int32>(text.size()));
        EXPECT_TRUE(clients[i]->WaitForData(text));
    }
    // The server echoes before it records its read event, so the echo can
    // reach a client first: wait until both reads are on record.
    ASSERT_TRUE(WaitUntil([&] { return server.Received().size() >= std::string("client 0client 1").size(); }));
    {
        // Each connection's accept and reads ran on a thread of its own.
        std::lock_guard<std::mutex> lock(server.mutex);
        std::vector<Event> accepts;
        for (const Event& e : server.events) {
            if (e.event == ZIBKX_SOCKET_ACCEPT_EVENT) {
                accepts.push_back(e);
            }
        }
        ASSERT_EQ(accepts.size(), 2u);
        EXPECT_NE(accepts[0].thread, accepts[1].thread);
        size_t reads = 0;
        for (const Event& e : server.events) {
            if (e.event == ZIBKX_SOCKET_READ_EVENT && !e.data.empty()) {
                const Event& accept = e.socket == accepts[0].socket ? accepts[0] : accepts[1];
                EXPECT_EQ(e.socket, accept.socket);
                EXPECT_EQ(e.thread, accept.thread);
                reads++;
            }
        }
        EXPECT_GE(reads, 2u);
    }

    // Closing a client ends its handler thread; network cleanup (in
    // TearDown) then returns without waiting for a thread.
    for (ZibKx_Socket socket : sockets) {
        ASSERT_EQ(P()->SocketClose(socket), ZibKx_Good);
    }
    EXPECT_TRUE(TraceCapture::WaitFor("ZibKx_SocketManager_AcceptHandlerThread: Client Handler shutting down!", 2));
    EXPECT_TRUE(server.WaitFor(kPeerClosed, 2));
}

TEST_F(SocketManagerTest, NetworkCleanupEndsClientThreadsOfOpenConnections)
{
    Recorder& server = NewRecorder();
    Recorder& client = NewRecorder();
    ZibKx_SocketManager serverManager = NewManager(51, 5);
    ZibKx_SocketManager clientManager = NewManager(1);
    ZibKx_UInt16 port = Listen(serverManager, server);
    Connect(clientManager, port, client);
    ASSERT_TRUE(server.WaitFor(ZIBKX_SOCKET_ACCEPT_EVENT));

    // The connection stays open: cleanup's shutdown to all managers must
    // bring its thread down.
    EXPECT_EQ(P()->CleanupNetwork(), ZibKx_Good);
    EXPECT_EQ(TraceCapture::Count("Client Handler shutting down!"), 1u);
    ASSERT_EQ(P()->InitializeNetwork(), ZibKx_Good);
}

} // namespace
