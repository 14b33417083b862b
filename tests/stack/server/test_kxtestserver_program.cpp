// The kxtestserver program as script tests use it: its first line is its
// port, it serves the values and modes its options set, and it stops when
// its standard input closes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/raw_secure_client.h"
#include "support/stack_fixture.h"
#include "support/testserver_program.h"
#include "support/wait_until.h"

namespace {

static const bool registered = kxtest::UseStack();

TEST(KxTestServerProgram, PrintsItsPortServesItsOptionsAndStopsAtEndOfInput)
{
    kxtest::TestServerProgram program(KX_TESTSERVER_PROGRAM,
                                      {"--policy", "none", "--value", "3=4.25", "--service-mode", "426=fault:800B0000",
                                       "--mode", "FindServers=result:40000000"});
    ASSERT_GT(program.pid, 0);
    const unsigned port = program.ReadPort();
    ASSERT_GT(port, 0u);

    kxtest::RawSecureClient client(static_cast<uint16_t>(port));
    ASSERT_TRUE(client.Hello());
    ASSERT_TRUE(client.Open());
    client.SendMessage(client.ReadRequestBody(8, 3));
    ZibKx_EncodeableType* type = nullptr;
    void* message = client.ReadResponse(&type);
    ASSERT_TRUE(kxtest::IsType(type, &ZibKx_ReadResponse_EncodeableType));
    EXPECT_EQ(static_cast<ZibKx_ReadResponse*>(message)->Results[0].Value.Value.Double, 4.25);
    ZibKx_EncodeableObject_Delete(type, &message);

    ZibKx_GetEndpointsRequest request;
    ZibKx_GetEndpointsRequest_Initialize(&request);
    client.SendMessage(kxtest::EncodeMessage(&request, &ZibKx_GetEndpointsRequest_EncodeableType));
    message = client.ReadResponse(&type);
    ASSERT_TRUE(kxtest::IsType(type, &ZibKx_ServiceFault_EncodeableType));
    EXPECT_EQ(static_cast<ZibKx_ServiceFault*>(message)->ResponseHeader.ServiceResult, ZibKx_BadServiceUnsupported);
    ZibKx_EncodeableObject_Delete(type, &message);

    // The result mode: the normal answer with that ServiceResult.
    ZibKx_FindServersRequest find;
    ZibKx_FindServersRequest_Initialize(&find);
    client.SendMessage(kxtest::EncodeMessage(&find, &ZibKx_FindServersRequest_EncodeableType));
    message = client.ReadResponse(&type);
    ASSERT_TRUE(kxtest::IsType(type, &ZibKx_FindServersResponse_EncodeableType));
    EXPECT_EQ(static_cast<ZibKx_FindServersResponse*>(message)->ResponseHeader.ServiceResult, 0x40000000u);
    EXPECT_GT(static_cast<ZibKx_FindServersResponse*>(message)->NoOfServers, 0);
    ZibKx_EncodeableObject_Delete(type, &message);

    EXPECT_EQ(program.Stop(), 0);
}

TEST(KxTestServerProgram, ListensOnThePortItIsGiven)
{
    const uint16_t port = kxtest::FreePort();
    kxtest::TestServerProgram program(KX_TESTSERVER_PROGRAM, {"--policy", "none", "--port", std::to_string(port)});
    ASSERT_GT(program.pid, 0);
    ASSERT_EQ(program.ReadPort(), port);
    kxtest::RawSecureClient client(port);
    EXPECT_TRUE(client.Hello());
    EXPECT_EQ(program.Stop(), 0);
}

// Whether a TCP connect to address:port is accepted.
bool Accepts(const char* address, unsigned port)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    const bool accepted = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    close(s);
    return accepted;
}

std::string FileText(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Every address of 127.0.0.0/8 reaches this machine, but a socket bound to
// 127.0.0.1 answers on that address only: 127.0.0.2 tells a loopback-only
// server from one that listens on every interface.
TEST(KxTestServerProgram, ListensOnTheLoopbackAddressUnlessToldAnotherAndSaysWhere)
{
    const struct {
        std::vector<std::string> options;
        bool on1;
        bool on2;
        const char* host;
    } cases[] = {
        {{}, true, false, "127.0.0.1"},
        {{"--host", "127.0.0.2"}, false, true, "127.0.0.2"},
        {{"--host", "0.0.0.0"}, true, true, "0.0.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        std::vector<std::string> args{"--policy", "none"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const std::string errors = "kxtestserver_host_" + std::string(c.host) + ".err";
        kxtest::TestServerProgram program(KX_TESTSERVER_PROGRAM, args, errors);
        ASSERT_GT(program.pid, 0);
        const unsigned port = program.ReadPort();
        ASSERT_GT(port, 0u);
        const std::string line = "Listening on zib.tcp://" + std::string(c.host) + ":" + std::to_string(port) + "\n";
        EXPECT_TRUE(kxtest::WaitUntil([&] { return FileText(errors).find("Listening on") != std::string::npos; },
                                      std::chrono::seconds(30)));
        EXPECT_EQ(FileText(errors), line);
        EXPECT_EQ(Accepts("127.0.0.1", port), c.on1);
        EXPECT_EQ(Accepts("127.0.0.2", port), c.on2);
        EXPECT_EQ(program.Stop(), 0);
    }
}

TEST(KxTestServerProgram, ItsUsageNamesTheAddressOptionAndTheModes)
{
    kxtest::TestServerProgram program(KX_TESTSERVER_PROGRAM, {"--help"}, "kxtestserver_usage.err");
    ASSERT_GT(program.pid, 0);
    EXPECT_EQ(program.Stop(), 2);
    const std::string usage = FileText("kxtestserver_usage.err");
    EXPECT_NE(usage.find("[--host <address>]"), std::string::npos) << usage;
    EXPECT_NE(usage.find("127.0.0.1 (this machine only)"), std::string::npos) << usage;
    EXPECT_NE(usage.find("wrongcount, wronghandle, nocontinuation"), std::string::npos) << usage;
    EXPECT_NE(usage.find("repeatpage, acceptreadonly, keepaliveonly, keepalivefirst"), std::string::npos) << usage;
    EXPECT_NE(usage.find("manyreferences"), std::string::npos) << usage;
}

// A mode that breaks a field: the answer is the normal one but for that field.
TEST(KxTestServerProgram, TheWrongCountModeAnswersOneResultFewer)
{
    kxtest::TestServerProgram program(KX_TESTSERVER_PROGRAM, {"--policy", "none", "--mode", "Read=wrongcount"});
    ASSERT_GT(program.pid, 0);
    const unsigned port = program.ReadPort();
    ASSERT_GT(port, 0u);
    kxtest::RawSecureClient client(static_cast<uint16_t>(port));
    ASSERT_TRUE(client.Hello());
    ASSERT_TRUE(client.Open());
    ZibKx_ReadRequest request;
    ZibKx_ReadRequest_Initialize(&request);
    ZibKx_ReadValueId items[2];
    for (ZibKx_ReadValueId& item : items) {
        ZibKx_ReadValueId_Initialize(&item);
        item.NodeId.NamespaceIndex = 1;
        item.NodeId.Identifier.Numeric = 3;
        item.AttributeId = 13;
    }
    request.NoOfNodesToRead = 2;
    request.NodesToRead = items;
    client.SendMessage(kxtest::EncodeMessage(&request, &ZibKx_ReadRequest_EncodeableType));
    ZibKx_EncodeableType* type = nullptr;
    void* message = client.ReadResponse(&type);
    ASSERT_TRUE(kxtest::IsType(type, &ZibKx_ReadResponse_EncodeableType));
    EXPECT_EQ(static_cast<ZibKx_ReadResponse*>(message)->NoOfResults, 1);
    ZibKx_EncodeableObject_Delete(type, &message);
    EXPECT_EQ(program.Stop(), 0);
}

} // namespace
