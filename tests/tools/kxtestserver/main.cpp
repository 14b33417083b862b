// kxtestserver: the loopback test server as a program for script tests.
//
//   kxtestserver [--policy none|basic128rsa15|basic256]... [--mode <mode>]
//                [--mode <Service>=<mode>]... [--service-mode <request type id>=<mode>]...
//                [--value <id>=<double>]... [--notify <message>]... [--no-record]
//                [--host <address>] [--port <port>] [--print-requests]
//                [--handshake-timeout <ms>] [--message-timeout <ms>]
//
// --host: the address to listen on, 127.0.0.1 (this machine only) unless
// given; 0.0.0.0 listens on every interface.
// --port: listen on that port (a default project's URL names 48400);
// without it a free port is picked.
// --no-record: requests and events are not recorded (long runs).
// --print-requests: writes "request <type name>" to standard error for each
// request as it arrives, before it is answered (or kept, or dropped), and
// below it, indented, its TimeoutHint ("  TimeoutHint 10000") and for a
// Write each item it writes ("  write ns=1;s=Number Int32 43").
//
// Modes: normal, silent, delay:<ms>, drop, fault:<status>, wrongtype,
// result:<status> (the normal answer with that ServiceResult); modes that
// break one field of the normal answer: wrongcount (one result fewer than
// asked for), wronghandle (Publish and Republish notifications with their
// item's ClientHandle plus one), nocontinuation (Browse, BrowseNext and
// HistoryRead results without their ContinuationPoint); modes of a faulty
// service: repeatpage (BrowseNext and HistoryRead: a continuation point
// leads to the first page again), acceptreadonly (Write takes the server's
// read-only state), keepaliveonly (Publish answers keep-alives only); and
// keepalivefirst (Publish: a keep-alive before each subscription's first
// notification, as a correct server may send). A mode for one service names
// it (CreateSession, GetEndpoints, ...) or its request type id. The mode
// manyreferences, for the whole server only, gives the Root folder 12 more
// folders, 15 hierarchical references in all, as a correct server may have.
//
// Each --notify queues one notification message, in order, for the first
// subscription that a client creates (see subscription_services.h):
//   datachange:<ClientHandle>=<double>[,<ClientHandle>=<double>]...
//   event:<ClientHandle>=<text>
//   status:<hexadecimal status code>
//
// Read, Write, HistoryRead and HistoryUpdate work on a node table: i=2259
// (Int32 0, not writable), ns=1;s=Number (Int32 42, history 1, 2, 3) and the
// --value nodes ns=1;i=<id>; written values stay for the server's life. A
// request with the token of a closed session gets BadSessionIdInvalid.
//
// Prints the port it listens on as its first line of standard output,
// flushed at once, and "Listening on <URL>" to standard error; it stops when
// its standard input closes. Statuses are hexadecimal
// ("fault:80400000"). Without --policy every policy is offered.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "support/stack_fixture.h"
#include "test_server.h"

extern "C" {
#include "zibkx_knowntypes.h"
}

namespace {

// The modes without an argument, a row each.
const struct {
    const char* name;
    kxtest::ServerMode mode;
} kModes[] = {
    {"normal", kxtest::ServerMode::Normal},
    {"silent", kxtest::ServerMode::Silent},
    {"drop", kxtest::ServerMode::Drop},
    {"wrongtype", kxtest::ServerMode::WrongType},
    {"wrongcount", kxtest::ServerMode::WrongCount},
    {"wronghandle", kxtest::ServerMode::WrongHandle},
    {"nocontinuation", kxtest::ServerMode::NoContinuation},
    {"repeatpage", kxtest::ServerMode::RepeatPage},
    {"acceptreadonly", kxtest::ServerMode::AcceptReadOnly},
    {"keepaliveonly", kxtest::ServerMode::KeepAliveOnly},
    {"keepalivefirst", kxtest::ServerMode::KeepAliveFirst},
};

bool ParseMode(const std::string& text, kxtest::ServerMode* mode, ZibKx_StatusCode* status, uint32_t* delayMs)
{
    for (const auto& row : kModes) {
        if (text == row.name) {
            *mode = row.mode;
            return true;
        }
    }
    const auto argument = [&text](const char* prefix) {
        return text.rfind(prefix, 0) == 0 ? text.c_str() + std::strlen(prefix) : nullptr;
    };
    if (const char* ms = argument("delay:")) {
        *mode = kxtest::ServerMode::Delay;
        *delayMs = static_cast<uint32_t>(std::strtoul(ms, nullptr, 10));
        return true;
    }
    if (const char* code = argument("result:")) {
        *mode = kxtest::ServerMode::Result;
        *status = static_cast<ZibKx_StatusCode>(std::strtoul(code, nullptr, 16));
        return true;
    }
    if (const char* code = argument("fault:")) {
        *mode = kxtest::ServerMode::Fault;
        *status = static_cast<ZibKx_StatusCode>(std::strtoul(code, nullptr, 16));
        return true;
    }
    return false;
}

// The manyreferences mode: the Root folder organizes this many folders more
// (ns=1;s=More1, ...), more than one page of 10 references holds.
constexpr int kMoreRootFolders = 12;

void AddRootFolders(kxtest::ViewServices& space)
{
    for (int i = 1; i <= kMoreRootFolders; ++i) {
        const std::string name = "More" + std::to_string(i);
        space.AddNode({1, name, name, name, 1, 61, {}});
        space.AddReference("ns=0;i=84", 35, "ns=1;s=" + name);
    }
}

// The value of a Variant as --print-requests writes it: "Int32 43".
std::string ValueText(const ZibKx_Variant& value)
{
    if (value.ArrayType != 0) {
        return "array of type " + std::to_string(value.Datatype);
    }
    switch (value.Datatype) {
    case ZibKx_BuiltInType_Int32: return "Int32 " + std::to_string(value.Value.Int32);
    case ZibKx_BuiltInType_UInt32: return "UInt32 " + std::to_string(value.Value.UInt32);
    case ZibKx_BuiltInType_Double: return "Double " + std::to_string(value.Value.Double);
    default: return "type " + std::to_string(value.Datatype);
    }
}

// What --print-requests writes for a request that arrives.
std::string RequestText(uint32_t requestTypeId, const void* request)
{
    const char* name = "unknown";
    for (ZibKx_EncodeableType** type = ZibKx_KnownTypes; type != nullptr && *type != nullptr; ++type) {
        if ((*type)->TypeId == requestTypeId) {
            name = (*type)->TypeName;
        }
    }
    std::string text = std::string("request ") + name + "\n";
    text += "  TimeoutHint " + std::to_string(static_cast<const ZibKx_RequestHeader*>(request)->TimeoutHint) + "\n";
    if (requestTypeId == ZibKx_WriteRequest_EncodeableType.TypeId) {
        const auto* write = static_cast<const ZibKx_WriteRequest*>(request);
        for (ZibKx_Int32 i = 0; i < write->NoOfNodesToWrite && write->NodesToWrite != nullptr; ++i) {
            const ZibKx_WriteValue& item = write->NodesToWrite[i];
            text += "  write " + kxtest::ViewServices::KeyOf(item.NodeId) + " " + ValueText(item.Value.Value) + "\n";
        }
    }
    return text;
}

int Usage()
{
    std::fprintf(stderr, "usage: kxtestserver [--policy none|basic128rsa15|basic256]... [--mode <mode>]\n"
                         "                    [--mode <Service>=<mode>]... [--service-mode <type id>=<mode>]...\n"
                         "                    [--value <id>=<double>]... [--notify <message>]... [--no-record]\n"
                         "                    [--host <address>] [--port <port>] [--print-requests]\n"
                         "                    [--handshake-timeout <ms>] [--message-timeout <ms>]\n"
                         "--host: the address to listen on; 127.0.0.1 (this machine only) unless given,\n"
                         "        0.0.0.0 for every interface\n"
                         "modes: normal, silent, delay:<ms>, drop, fault:<hex status>, wrongtype,\n"
                         "       result:<hex status>, wrongcount, wronghandle, nocontinuation,\n"
                         "       repeatpage, acceptreadonly, keepaliveonly, keepalivefirst; for the whole\n"
                         "       server also\n"
                         "       manyreferences\n"
                         "messages: datachange:<handle>=<double>[,...], event:<handle>=<text>, status:<hex status>\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<kxtest::SecurityPolicy> policies;
    const uint16_t signModes = ZIBKX_SECURITY_MODE_MASK_SIGN | ZIBKX_SECURITY_MODE_MASK_SIGNANDENCRYPT;
    kxtest::ServerMode mode = kxtest::ServerMode::Normal;
    ZibKx_StatusCode faultStatus = ZibKx_BadNotImplemented;
    struct ServiceMode {
        uint32_t requestTypeId;
        kxtest::ServerMode mode;
        ZibKx_StatusCode status;
        uint32_t delayMs;
    };
    std::vector<ServiceMode> serviceModes;
    uint32_t delayMs = 0;
    std::vector<std::pair<uint32_t, double>> values;
    std::vector<std::string> notifications;
    bool record = true;
    bool printRequests = false;
    bool manyReferences = false;
    unsigned long port = 0;
    std::string host = "127.0.0.1";
    ZibKx_ProxyStubConfiguration configuration = ZibKx_ProxyStub_DefaultConfiguration();
    // A deadline in ms: a whole number from 1 to 2^31 - 1.
    auto deadline = [](const std::string& text, ZibKx_Int32* out) {
        char* end = nullptr;
        const unsigned long ms = std::strtoul(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || ms == 0 || ms > 0x7FFFFFFFul) {
            return false;
        }
        *out = static_cast<ZibKx_Int32>(ms);
        return true;
    };

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string next = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--policy" && !next.empty()) {
            if (next == "none") {
                policies.push_back({ZibKx_SecurityPolicy_None, ZIBKX_SECURITY_MODE_MASK_NONE});
            } else if (next == "basic128rsa15") {
                policies.push_back({ZibKx_SecurityPolicy_Basic128Rsa15, signModes});
            } else if (next == "basic256") {
                policies.push_back({ZibKx_SecurityPolicy_Basic256, signModes});
            } else {
                return Usage();
            }
            ++i;
        } else if ((arg == "--mode" || arg == "--service-mode") && next.find('=') != std::string::npos) {
            const std::string service = next.substr(0, next.find('='));
            uint32_t id = static_cast<uint32_t>(std::strtoul(service.c_str(), nullptr, 10));
            if (id == 0) {
                id = kxtest::TestServer::RequestTypeIdOf(service);
            }
            ServiceMode m{id, kxtest::ServerMode::Normal, ZibKx_BadNotImplemented, 0};
            if (id == 0 || !ParseMode(next.substr(next.find('=') + 1), &m.mode, &m.status, &m.delayMs)) {
                return Usage();
            }
            serviceModes.push_back(m);
            ++i;
        } else if (arg == "--mode" && next == "manyreferences") {
            manyReferences = true;
            ++i;
        } else if (arg == "--mode" && !next.empty()) {
            if (!ParseMode(next, &mode, &faultStatus, &delayMs)) {
                return Usage();
            }
            ++i;
        } else if (arg == "--port" && !next.empty()) {
            char* end = nullptr;
            port = std::strtoul(next.c_str(), &end, 10);
            if (*end != '\0' || port == 0 || port > 65535) {
                return Usage();
            }
            ++i;
        } else if (arg == "--handshake-timeout" || arg == "--message-timeout") {
            if (!deadline(next, arg == "--handshake-timeout" ? &configuration.TcpListenerHandshakeTimeout
                                                             : &configuration.TcpListenerMessageTimeout)) {
                return Usage();
            }
            ++i;
        } else if (arg == "--host" && !next.empty()) {
            host = next;
            ++i;
        } else if (arg == "--print-requests") {
            printRequests = true;
        } else if (arg == "--no-record") {
            record = false;
        } else if (arg == "--value" && next.find('=') != std::string::npos) {
            values.push_back({static_cast<uint32_t>(std::strtoul(next.c_str(), nullptr, 10)),
                              std::strtod(next.c_str() + next.find('=') + 1, nullptr)});
            ++i;
        } else if (arg == "--notify" && !next.empty()) {
            notifications.push_back(next);
            ++i;
        } else {
            return Usage();
        }
    }
    if (policies.empty()) {
        policies = kxtest::TestServer::AllPolicies();
    }

    ZibKx_P_CallTable* table = nullptr;
    if (ZibKx_P_Initialize(&table) != ZibKx_Good || ZibKx_ProxyStub_Initialize(table, &configuration) != ZibKx_Good) {
        std::fprintf(stderr, "kxtestserver: the protocol stack did not start\n");
        return 1;
    }
    int result = 0;
    {
        kxtest::TestServer server(policies);
        server.SetMode(mode, faultStatus);
        server.SetRecording(record);
        server.SetPort(static_cast<uint16_t>(port));
        server.SetHost(host);
        if (printRequests) {
            server.SetObserver([](uint32_t requestTypeId, const void* request) {
                std::fputs(RequestText(requestTypeId, request).c_str(), stderr);
                std::fflush(stderr);
            });
        }
        if (manyReferences) {
            AddRootFolders(server.AddressSpace());
        }
        for (const ServiceMode& s : serviceModes) {
            server.SetServiceMode(s.requestTypeId, s.mode, s.status, s.delayMs);
        }
        for (auto& v : values) {
            server.SetDouble(v.first, v.second);
        }
        for (const std::string& text : notifications) {
            ZibKx_NotificationMessage message;
            ZibKx_NotificationMessage_Initialize(&message);
            if (!kxtest::SubscriptionEngine::ParseNotification(text, &message)) {
                std::fprintf(stderr, "kxtestserver: not a notification: %s\n", text.c_str());
                result = 2;
            }
            server.QueueNotification(&message);
        }
        const ZibKx_StatusCode status = result == 0 ? server.Start() : ZibKx_Good;
        if (result != 0) {
            // A refused notification: nothing was opened.
        } else if (status != ZibKx_Good) {
            std::fprintf(stderr, "kxtestserver: could not open (0x%08X)\n", status);
            result = 1;
        } else {
            std::printf("%u\n", static_cast<unsigned>(server.port()));
            std::fflush(stdout);
            std::fprintf(stderr, "Listening on %s\n", server.url().c_str());
            // Serve until standard input closes.
            char buffer[256];
            while (std::fread(buffer, 1, sizeof(buffer), stdin) > 0) {
            }
            server.Stop();
        }
    }
    ZibKx_ProxyStub_Clear();
    ZibKx_P_Clean(&table);
    return result;
}
