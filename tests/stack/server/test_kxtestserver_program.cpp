// The kxtestserver program as script tests use it: its first line is its
// port, it serves the values and modes its options set, and it stops when
// its standard input closes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/raw_secure_client.h"
#include "support/stack_fixture.h"

namespace {

static const bool registered = kxtest::UseStack();

struct Program {
    pid_t pid = -1;
    int input = -1;  // the program's standard input
    FILE* output = nullptr;

    explicit Program(const std::vector<std::string>& args)
    {
        int in[2];
        int out[2];
        if (pipe(in) != 0 || pipe(out) != 0) {
            return;
        }
        pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(KX_TESTSERVER_PROGRAM));
            for (const std::string& a : args) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            execv(KX_TESTSERVER_PROGRAM, argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        input = in[1];
        output = fdopen(out[0], "r");
    }

    // Closes its standard input and returns its exit status.
    int Stop()
    {
        close(input);
        int status = 0;
        waitpid(pid, &status, 0);
        fclose(output);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST(KxTestServerProgram, PrintsItsPortServesItsOptionsAndStopsAtEndOfInput)
{
    Program program({"--policy", "none", "--value", "3=4.25", "--service-mode", "426=fault:800B0000", "--mode",
                     "FindServers=result:40000000"});
    ASSERT_GT(program.pid, 0);
    unsigned port = 0;
    ASSERT_EQ(fscanf(program.output, "%u", &port), 1);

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

} // namespace
