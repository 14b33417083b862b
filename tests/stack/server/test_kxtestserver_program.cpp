// The kxtestserver program as script tests use it: its first line is its
// port, it serves the values and modes its options set, and it stops when
// its standard input closes.
#include <gtest/gtest.h>

#include "support/raw_secure_client.h"
#include "support/stack_fixture.h"
#include "support/testserver_program.h"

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

} // namespace
