// kxtestserver: the loopback test server as a program for script tests.
//
//   kxtestserver [--policy none|basic128rsa15|basic256]... [--mode <mode>]
//                [--mode <Service>=<mode>]... [--service-mode <request type id>=<mode>]...
//                [--value <id>=<double>]... [--notify <message>]... [--no-record]
//                [--host <address>] [--port <port>] [--print-requests]
//                [--handshake-timeout <ms>] [--message-timeout <ms>] [--min-rate <bytes/s>]
//                [--send-timeout <ms>] [--output-budget <bytes>] [--deadline-ceiling <ms>]
//                [--help]
//
// --help: the usage and a line for each mode on standard output, exit
// status 0; a command line it cannot take gets them on standard error, and
// the exit status 2.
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
// Modes: a --mode for the whole server, or one for one service that names
// it (CreateSession, GetEndpoints, ...) or its request type id; the table
// kModes below holds them, a row each with what it does, and --help lists
// them from it.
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

// What follows a mode's name: nothing, ":<ms>" or ":<status>" (hexadecimal).
enum class Argument { None, Milliseconds, Status };

// The words of --mode, a row each, in the order --help lists them.
struct ModeRow {
    const char* name;
    Argument argument;
    kxtest::ServerMode mode;
    // Not a way of answering but more of the address space (AddRootFolders),
    // for the whole server only: another --mode still sets how it answers.
    bool addsRootFolders;
    const char* help;
};

const ModeRow kModes[] = {
    {"normal", Argument::None, kxtest::ServerMode::Normal, false, "answer (the default)"},
    {"silent", Argument::None, kxtest::ServerMode::Silent, false,
     "keep each request and never answer it (released when the server stops)"},
    {"drop", Argument::None, kxtest::ServerMode::Drop, false, "drop each request at once, never answering it"},
    {"stopreading", Argument::None, kxtest::ServerMode::StopReading, false,
     "answer, then read no more requests from any client until the server stops, so that a large request fills "
     "the socket (ActivateSession=stopreading: once the session is made)"},
    {"delay", Argument::Milliseconds, kxtest::ServerMode::Delay, false, "answer <ms> milliseconds late"},
    {"fault", Argument::Status, kxtest::ServerMode::Fault, false,
     "answer with a ServiceFault of <status>, hexadecimal (80020000)"},
    {"result", Argument::Status, kxtest::ServerMode::Result, false,
     "the normal answer with <status> (hexadecimal) as its ServiceResult"},
    {"wrongtype", Argument::None, kxtest::ServerMode::WrongType, false,
     "answer with a response of another service's type"},
    {"wrongcount", Argument::None, kxtest::ServerMode::WrongCount, false,
     "the normal answer with one result fewer than asked for"},
    {"wronghandle", Argument::None, kxtest::ServerMode::WrongHandle, false,
     "Publish and Republish: each notification's ClientHandle one more than its item's"},
    {"wrongvalue", Argument::None, kxtest::ServerMode::WrongValue, false,
     "Publish and Republish: each data change's value (a number) one more than its node holds"},
    {"nocontinuation", Argument::None, kxtest::ServerMode::NoContinuation, false,
     "Browse, BrowseNext and HistoryRead results without their ContinuationPoint"},
    {"repeatpage", Argument::None, kxtest::ServerMode::RepeatPage, false,
     "BrowseNext and HistoryRead: a continuation point leads to the first page again"},
    {"acceptreadonly", Argument::None, kxtest::ServerMode::AcceptReadOnly, false,
     "Write takes a value for the server's read-only state i=2259 as for any other node"},
    {"keepaliveonly", Argument::None, kxtest::ServerMode::KeepAliveOnly, false,
     "Publish answers keep-alives only, never a notification"},
    {"keepalivefirst", Argument::None, kxtest::ServerMode::KeepAliveFirst, false,
     "Publish: a keep-alive before each subscription's first notification, as a correct server may send"},
    {"rotatereferences", Argument::None, kxtest::ServerMode::RotateReferences, false,
     "Browse: each lists a node's references in another order than the one before, as a correct server may; "
     "BrowseNext keeps the order of its Browse"},
    {"manyreferences", Argument::None, kxtest::ServerMode::Normal, true,
     "the Root folder organizes 12 more folders, 15 in all, more than a page of 10 holds, as a correct server "
     "may (for the whole server only)"},
};

// A mode's text: its row and, for a mode with an argument, the argument
// parsed into *status or *delayMs; null for a text of no mode or with an
// argument that is no number. A row that adds root folders counts only for
// the `wholeServer`.
const ModeRow* ParseMode(const std::string& text, bool wholeServer, ZibKx_StatusCode* status, uint32_t* delayMs)
{
    for (const ModeRow& row : kModes) {
        if (row.addsRootFolders && !wholeServer) {
            continue;
        }
        const size_t length = std::strlen(row.name);
        if (row.argument == Argument::None) {
            if (text == row.name) {
                return &row;
            }
            continue;
        }
        if (text.compare(0, length, row.name) != 0 || text.size() <= length + 1 || text[length] != ':') {
            continue;
        }
        char* end = nullptr;
        const unsigned long value =
            std::strtoul(text.c_str() + length + 1, &end, row.argument == Argument::Status ? 16 : 10);
        if (*end != '\0' || value > 0xFFFFFFFFul) {
            return nullptr;
        }
        if (row.argument == Argument::Status) {
            *status = static_cast<ZibKx_StatusCode>(value);
        } else {
            *delayMs = static_cast<uint32_t>(value);
        }
        return &row;
    }
    return nullptr;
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

// Appends `text` to `out` in lines of at most 79 columns, each after
// `indent` spaces, the first after `first` columns already taken.
void Wrap(std::string* out, const std::string& text, size_t indent, size_t first)
{
    size_t column = first;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string word = text.substr(at, end - at);
        if (column > indent && column + 1 + word.size() > 79) {
            *out += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (column > indent) {
            *out += ' ';
            ++column;
        }
        *out += word;
        column += word.size();
        at = end + 1;
    }
    *out += '\n';
}

// The usage and a line for each mode of kModes.
std::string Help()
{
    std::string text = "usage: kxtestserver [--policy none|basic128rsa15|basic256]... [--mode <mode>]\n"
                       "                    [--mode <Service>=<mode>]... [--service-mode <type id>=<mode>]...\n"
                       "                    [--value <id>=<double>]... [--notify <message>]... [--no-record]\n"
                       "                    [--host <address>] [--port <port>] [--print-requests]\n"
                       "                    [--handshake-timeout <ms>] [--message-timeout <ms>]\n"
                       "                    [--min-rate <bytes/s>] [--send-timeout <ms>]\n"
                       "                    [--output-budget <bytes>] [--deadline-ceiling <ms>] [--help]\n"
                       "--host: the address to listen on; 127.0.0.1 (this machine only) unless given,\n"
                       "        0.0.0.0 for every interface\n"
                       "--port: the port to listen on; a free one unless given\n"
                       "--print-requests: each request on standard error as it arrives\n"
                       "--handshake-timeout: the time a client has for its Hello after it connects,\n"
                       "        and for each chunk from its first byte (ms; 10000 unless given)\n"
                       "--message-timeout: the time a client has for each message from its first\n"
                       "        byte (ms; 60000 unless given)\n"
                       "--min-rate: each of these bytes a Hello, chunk or message brings gives it\n"
                       "        a second more (bytes/s; 500 unless given)\n"
                       "--send-timeout: how long answers a client does not read may wait before\n"
                       "        it is closed (ms; 30000 unless given)\n"
                       "--output-budget: what the answers all clients do not read may hold together;\n"
                       "        past it the clients whose taking no longer pays for the time are\n"
                       "        closed; past twice it (the line), those whose answers stand still\n"
                       "        at once, and clients keeping answers are read no more until they\n"
                       "        have gone; past the line and one largest message (16 MiB), the\n"
                       "        others too; always those that showed no taking first, the one that\n"
                       "        stood still longest first. Kept answers stay within the line and\n"
                       "        one largest message, plus those being written (bytes; 67108864\n"
                       "        unless given)\n"
                       "--deadline-ceiling: the most a Hello's, chunk's or message's deadline grows\n"
                       "        for what it brings at the minimum rate (ms; 360000 unless given)\n"
                       "--mode: how the whole server answers, or one service (CreateSession,\n"
                       "        GetEndpoints, ...; --service-mode: by its request type id):\n";
    constexpr size_t kIndent = 24;
    for (const ModeRow& row : kModes) {
        std::string name = std::string("  ") + row.name;
        if (row.argument == Argument::Milliseconds) {
            name += ":<ms>";
        } else if (row.argument == Argument::Status) {
            name += ":<status>";
        }
        if (name.size() + 1 < kIndent) {
            name.resize(kIndent, ' ');
        } else {
            name += "\n" + std::string(kIndent, ' ');
        }
        text += name;
        Wrap(&text, row.help, kIndent, kIndent);
    }
    text += "messages: datachange:<handle>=<double>[,...], event:<handle>=<text>, status:<hex status>\n";
    return text;
}

// A command line the program does not take: what is wrong, then the help,
// on standard error; the exit status 2.
int Usage(const std::string& argument)
{
    std::fprintf(stderr, "kxtestserver: cannot take \"%s\"\n%s", argument.c_str(), Help().c_str());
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
    // A deadline in ms (or a rate): a whole number from 1 to 2^31 - 1.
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
                return Usage(arg + (next.empty() ? std::string() : " " + next));
            }
            ++i;
        } else if (arg == "--help") {
            std::fputs(Help().c_str(), stdout);
            return 0;
        } else if ((arg == "--mode" || arg == "--service-mode") && next.find('=') != std::string::npos) {
            const std::string service = next.substr(0, next.find('='));
            uint32_t id = static_cast<uint32_t>(std::strtoul(service.c_str(), nullptr, 10));
            if (id == 0) {
                id = kxtest::TestServer::RequestTypeIdOf(service);
            }
            ServiceMode m{id, kxtest::ServerMode::Normal, ZibKx_BadNotImplemented, 0};
            const ModeRow* row = ParseMode(next.substr(next.find('=') + 1), false, &m.status, &m.delayMs);
            if (id == 0 || row == nullptr) {
                return Usage(arg + " " + next);
            }
            m.mode = row->mode;
            serviceModes.push_back(m);
            ++i;
        } else if (arg == "--mode" && !next.empty()) {
            const ModeRow* row = ParseMode(next, true, &faultStatus, &delayMs);
            if (row == nullptr) {
                return Usage(arg + " " + next);
            }
            if (row->addsRootFolders) {
                manyReferences = true;
            } else {
                mode = row->mode;
            }
            ++i;
        } else if (arg == "--port" && !next.empty()) {
            char* end = nullptr;
            port = std::strtoul(next.c_str(), &end, 10);
            if (*end != '\0' || port == 0 || port > 65535) {
                return Usage(arg + (next.empty() ? std::string() : " " + next));
            }
            ++i;
        } else if (arg == "--handshake-timeout" || arg == "--message-timeout" || arg == "--min-rate" ||
                   arg == "--send-timeout" || arg == "--output-budget" || arg == "--deadline-ceiling") {
            ZibKx_Int32* field = arg == "--handshake-timeout" ? &configuration.TcpListenerHandshakeTimeout
                                 : arg == "--message-timeout" ? &configuration.TcpListenerMessageTimeout
                                 : arg == "--min-rate"        ? &configuration.TcpListenerMinRate
                                 : arg == "--send-timeout"    ? &configuration.TcpListenerSendTimeout
                                 : arg == "--output-budget"   ? &configuration.TcpListenerOutputBudget
                                                              : &configuration.TcpListenerDeadlineCeiling;
            if (!deadline(next, field)) {
                return Usage(arg + (next.empty() ? std::string() : " " + next));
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
            return Usage(arg);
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
        server.SetMode(mode, faultStatus, delayMs);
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
