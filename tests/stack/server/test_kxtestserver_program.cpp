// The kxtestserver program as script tests use it: its first line is its
// port, it serves the values and modes its options set, and it stops when
// its standard input closes.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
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

// The program run with `args` to its end (it must end by itself): its exit
// status and what it wrote.
struct Ended {
    int status;
    std::string output;
    std::string errors;
};

Ended RunToEnd(const std::vector<std::string>& args)
{
    const std::string errors = "kxtestserver_ended.err";
    kxtest::TestServerProgram program(KX_TESTSERVER_PROGRAM, args, errors);
    std::string output;
    char buffer[512];
    size_t n = 0;
    while (program.output != nullptr && (n = fread(buffer, 1, sizeof(buffer), program.output)) > 0) {
        output.append(buffer, n);
    }
    const int status = program.Stop();
    return {status, output, FileText(errors)};
}

// --help: the usage on standard output, and a line for each mode that says
// what it does; each mode it lists is one that --mode takes (the program
// then stops at the option after it), the modes the README names among
// them. A command line the program cannot take gets the help on standard
// error after what it could not take, and the exit status 2.
TEST(KxTestServerProgram, HelpListsEachModeWithWhatItDoesAndAWrongModeIsRefused)
{
    const Ended help = RunToEnd({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.errors, "");
    EXPECT_NE(help.output.find("[--host <address>]"), std::string::npos) << help.output;
    EXPECT_NE(help.output.find("127.0.0.1 (this machine only)"), std::string::npos) << help.output;
    // A mode's line: its name (and argument), then what it does.
    std::set<std::string> listed;
    std::istringstream lines(help.output.substr(help.output.find("\n--mode:") + 1));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line) && line.rfind("  ", 0) == 0) {
        if (line.find_first_not_of(' ') > 2) {
            continue; // what the mode above does, wrapped
        }
        std::istringstream words(line);
        std::string mode, does;
        words >> mode;
        std::getline(words, does);
        EXPECT_GT(does.size(), 10u) << line;
        listed.insert(mode);
        std::string example = mode.substr(0, mode.find(':'));
        if (mode.find("<ms>") != std::string::npos) {
            example += ":100";
        } else if (mode.find("<status>") != std::string::npos) {
            example += ":80020000";
        }
        const Ended taken = RunToEnd({"--mode", example, "--no-such-option"});
        EXPECT_EQ(taken.status, 2);
        EXPECT_EQ(taken.errors.rfind("kxtestserver: cannot take \"--no-such-option\"\n", 0), 0u) << taken.errors;
    }
    for (const char* mode : {"silent", "drop", "delay:<ms>", "fault:<status>", "result:<status>", "wronghandle",
                             "wrongvalue", "nocontinuation", "repeatpage", "acceptreadonly", "keepaliveonly",
                             "keepalivefirst", "rotatereferences", "manyreferences"}) {
        EXPECT_EQ(listed.count(mode), 1u) << mode << " is not listed in\n" << help.output;
    }

    const struct {
        std::vector<std::string> args;
        const char* refused;
    } wrong[] = {
        {{"--mode", "nosuchmode"}, "--mode nosuchmode"},
        {{"--mode", "fault:eighty"}, "--mode fault:eighty"},
        {{"--mode", "Browse=manyreferences"}, "--mode Browse=manyreferences"},
        {{"--policy", "none", "--mode", "NoSuchService=silent"}, "--mode NoSuchService=silent"},
    };
    for (const auto& w : wrong) {
        SCOPED_TRACE(w.refused);
        const Ended refused = RunToEnd(w.args);
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.output, "");
        EXPECT_EQ(refused.errors, "kxtestserver: cannot take \"" + std::string(w.refused) + "\"\n" + help.output);
    }
}

// The numeric node ids of the Root folder's references as one Browse of at
// most `maximum` a page (0: no limit) and the BrowseNext calls that follow
// its continuation points list them.
std::vector<uint32_t> BrowseRoot(kxtest::RawSecureClient& client, uint32_t maximum)
{
    std::vector<uint32_t> ids;
    ZibKx_BrowseDescription root;
    ZibKx_BrowseDescription_Initialize(&root);
    root.NodeId.Identifier.Numeric = 84;
    ZibKx_BrowseRequest browse;
    ZibKx_BrowseRequest_Initialize(&browse);
    browse.RequestedMaxReferencesPerNode = maximum;
    browse.NoOfNodesToBrowse = 1;
    browse.NodesToBrowse = &root;
    client.SendMessage(kxtest::EncodeMessage(&browse, &ZibKx_BrowseRequest_EncodeableType));
    for (int page = 0; page < 10; ++page) {
        ZibKx_EncodeableType* type = nullptr;
        void* message = client.ReadResponse(&type);
        const bool first = page == 0;
        if (!kxtest::IsType(type,
                            first ? &ZibKx_BrowseResponse_EncodeableType : &ZibKx_BrowseNextResponse_EncodeableType)) {
            ADD_FAILURE() << "page " << page << " is no Browse or BrowseNext answer";
            if (message != nullptr) {
                ZibKx_EncodeableObject_Delete(type, &message);
            }
            return ids;
        }
        ZibKx_BrowseResult* result = first ? static_cast<ZibKx_BrowseResponse*>(message)->Results
                                           : static_cast<ZibKx_BrowseNextResponse*>(message)->Results;
        for (ZibKx_Int32 i = 0; i < result->NoOfReferences; ++i) {
            ids.push_back(result->References[i].NodeId.NodeId.Identifier.Numeric);
        }
        const bool more = result->ContinuationPoint.Length > 0;
        if (more) {
            ZibKx_BrowseNextRequest next;
            ZibKx_BrowseNextRequest_Initialize(&next);
            next.NoOfContinuationPoints = 1;
            next.ContinuationPoints = &result->ContinuationPoint;
            client.SendMessage(kxtest::EncodeMessage(&next, &ZibKx_BrowseNextRequest_EncodeableType));
        }
        ZibKx_EncodeableObject_Delete(type, &message);
        if (!more) {
            return ids;
        }
    }
    ADD_FAILURE() << "still a continuation point after 10 pages";
    return ids;
}

// Each Browse lists the references one place further round than the one
// before; BrowseNext goes on in the order of its Browse.
TEST(KxTestServerProgram, TheRotateReferencesModeListsTheReferencesOfEachBrowseInAnotherOrder)
{
    kxtest::TestServerProgram program(KX_TESTSERVER_PROGRAM, {"--policy", "none", "--mode", "Browse=rotatereferences"});
    ASSERT_GT(program.pid, 0);
    const unsigned port = program.ReadPort();
    ASSERT_GT(port, 0u);
    kxtest::RawSecureClient client(static_cast<uint16_t>(port));
    ASSERT_TRUE(client.Hello());
    ASSERT_TRUE(client.Open());
    const std::vector<uint32_t> orders[] = {BrowseRoot(client, 0), BrowseRoot(client, 1), BrowseRoot(client, 2),
                                            BrowseRoot(client, 0)};
    EXPECT_EQ(orders[0], (std::vector<uint32_t>{86, 87, 85}));
    EXPECT_EQ(orders[1], (std::vector<uint32_t>{87, 85, 86}));
    EXPECT_EQ(orders[2], (std::vector<uint32_t>{85, 86, 87}));
    EXPECT_EQ(orders[3], orders[0]);
    EXPECT_EQ(program.Stop(), 0);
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

// The delay mode holds each answer that long, whether it is the whole
// server's mode or one service's; the secure channel opens at once.
TEST(KxTestServerProgram, TheDelayModeAnswersThatLateForTheWholeServerAndForOneService)
{
    constexpr int kDelayMs = 600;
    const std::string delay = "delay:" + std::to_string(kDelayMs);
    for (const std::string& mode : {delay, "Read=" + delay}) {
        SCOPED_TRACE(mode);
        kxtest::TestServerProgram program(KX_TESTSERVER_PROGRAM, {"--policy", "none", "--mode", mode});
        ASSERT_GT(program.pid, 0);
        const unsigned port = program.ReadPort();
        ASSERT_GT(port, 0u);
        kxtest::RawSecureClient client(static_cast<uint16_t>(port));
        ASSERT_TRUE(client.Hello());
        ASSERT_TRUE(client.Open());
        const auto sent = std::chrono::steady_clock::now();
        client.SendMessage(client.ReadRequestBody(8, 3));
        ZibKx_EncodeableType* type = nullptr;
        void* message = client.ReadResponse(&type, 10000);
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count();
        EXPECT_TRUE(kxtest::IsType(type, &ZibKx_ReadResponse_EncodeableType));
        if (message != nullptr) {
            ZibKx_EncodeableObject_Delete(type, &message);
        }
        EXPECT_GE(waited, kDelayMs) << "ms until the answer";
        EXPECT_EQ(program.Stop(), 0);
    }
}

} // namespace
