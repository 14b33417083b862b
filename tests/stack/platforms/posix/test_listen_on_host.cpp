// A listen socket on the URL's host only: reachable there and nowhere else
// (another loopback address), while the plain form listens on every local
// address. A host without an address of this machine is refused.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "stack/support/platform_fixture.h"
#include "stack/support/raw_socket.h"

extern "C" {
#include "zibkx_platform.h"
}

namespace {

// Calls kxtest::UsePlatform during static initialisation; only the call matters, not the stored
// flag.
static const bool kUsesPlatform = kxtest::UsePlatform();

ZibKx_P_CallTable* P()
{
    return ZibKx_ProxyStub_g_PlatformLayerCalltable;
}

// Opens a plain IPv4 TCP socket to address:port and reports whether connect succeeds; the socket
// is closed immediately either way.
bool Accepts(const char* address, ZibKx_UInt16 port)
{
    int raw = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    inet_pton(AF_INET, address, &target.sin_addr);
    const bool ok = connect(raw, reinterpret_cast<sockaddr*>(&target), sizeof(target)) == 0;
    close(raw);
    return ok;
}

// A socket event callback that accepts everything, since these cases only check where the listener
// can be reached.
ZibKx_StatusCode Ignore(ZibKx_Socket, ZibKx_UInt32, void*, ZibKx_UInt16, ZibKx_Boolean)
{
    return ZibKx_Good;
}

struct Case {
    const char* host;
    bool onHost;
    ZibKx_StatusCode expected;
    bool atFirstLoopback;
    bool atSecondLoopback;
};

TEST(ListenOnHost, BindsTheUrlsHostOnlyWhenAsked)
{
    const Case cases[] = {
        {"127.0.0.1", true, ZibKx_Good, true, false},
        {"localhost", true, ZibKx_Good, true, false},
        {"127.0.0.1", false, ZibKx_Good, true, true},
        {"192.0.2.77", true, ZibKx_BadCommunicationError, false, false}, // no address of this machine
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + (c.onHost ? " on host" : " everywhere"));
        ZibKx_SocketManager manager = nullptr;
        ASSERT_EQ(P()->SocketManagerCreate(&manager, 2, 0), ZibKx_Good);
        const ZibKx_UInt16 port = kxtest::FreePort();
        const std::string url = std::string("zib.tcp://") + c.host + ":" + std::to_string(port);
        ZibKx_Socket socket = nullptr;
        // Both creators take the same arguments, so the case only chooses the function pointer.
        auto create = c.onHost ? P()->SocketManagerCreateServerOnHost : P()->SocketManagerCreateServer;
        EXPECT_EQ(create(manager, url.c_str(), Ignore, nullptr, &socket), c.expected);
        EXPECT_EQ(Accepts("127.0.0.1", port), c.atFirstLoopback);
        EXPECT_EQ(Accepts("127.0.0.2", port), c.atSecondLoopback);
        // Each case deletes its own manager before the next case creates one on a new port.
        P()->SocketManagerDelete(&manager);
    }
}

} // namespace
