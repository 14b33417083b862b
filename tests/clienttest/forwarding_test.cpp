// The forwarding server end to end: the stack's client talks to KxServer on
// 127.0.0.1, which forwards to the loopback test server. The URLs sit in the
// real settings model of an open project, the calls land in its client
// trace, and hooks come from a real script engine.
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QThread>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QTest>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/support/engine_fixture.h"
#include "kxapplicationtypes.h"
#include "kxchannel.h"
#include "kxforwarding_generated.h"
#include "clienttest/support/forwarding_environment.h"
#include "stack/support/tcp_table.h"
#include "stack/support/raw_secure_client.h"
#include "stack/support/test_points.h"
#include "zibkx_securelistener.h"
#include "zibkx_tcplistener.h"
#include "kxserializekxobject.h"
#include "kxserver.h"
#include "kxservicesupport.h"
#include "kxstructures_generated.h"
#include "qzibclienttracemodel.h"
#include "qzibdetailsbuilders.h"
#include "qzibdetailsnode.h"
#include "qzibplproject.h"
#include "qzibsettingsmodel.h"
#include "support/silent_peer.h"
#include "support/wait_for.h"

extern "C" {
#include "zibkx_channel.h"
#include "zibkx_proxystub.h"
#include "zibkx_typeregistry.h"
#include "zibkx_uris.h"
}
#include "test_server.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

namespace {

// The application, the whole stack with the application's types.
const bool registered = kxtest::UseEngine();

using namespace kxtest;

const ZibKx_StatusCode kBadNodeIdUnknown = 0x80340000u;

// A port nobody listens on right now.
// Whether a TCP connect to address:port is accepted.
bool accepts(const char* address, int port)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    close(s);
    return ok;
}

using ProjectEnvironment = kxtest::ForwardingProjectEnvironment;

// Defined with the tests of an underlying server that takes no requests.
void HoldUnderlyingConnections(TestServer& server, bool hold);

class Window : public FakeWindow {
public:
    QzibPLProject* project() override { return plProject; }
    QzibHookServerInterface* forwardingServer() override { return server; }
    QzibPLProject* plProject = nullptr;
    KxServer* server = nullptr;
};

// The client under test: the stack's channel with policy None.
class Client {
public:
    ~Client() { close(); }
    ZibKx_StatusCode connect(const QString& url, ZibKx_UInt32 timeout = 10000)
    {
        ZibKx_String policy;
        ZibKx_String_Initialize(&policy);
        ZibKx_String_AttachReadOnly(&policy, ZibKx_SecurityPolicy_None);
        ZibKx_PKIConfig pki{ZibKx_PKI_Type_None, nullptr, nullptr};
        ZibKx_ByteString none{-1, nullptr};
        ZibKx_StatusCode status = ZibKx_Channel_Create(&channel, ZIBKX_CHANNEL_SERIALIZER_BINARY);
        if (status == ZibKx_Good)
            status = ZibKx_Channel_Connect(channel, url.toUtf8().constData(), nullptr, nullptr, &none, &none, &none,
                                           &pki, &policy, 600000, 1, nullptr, timeout);
        return status;
    }
    void close()
    {
        if (channel) {
            ZibKx_Channel_Disconnect(channel);
            ZibKx_Channel_Delete(&channel);
        }
    }
    // Sends the request and waits for the answer; the answer is the caller's.
    ZibKx_StatusCode call(void* request, ZibKx_EncodeableType* type, void** response,
                          ZibKx_EncodeableType** responseType)
    {
        *response = nullptr;
        *responseType = nullptr;
        return ZibKx_Channel_InvokeService(channel, "call", request, type, response, responseType);
    }
    ZibKx_Channel* channel = nullptr;
};

// An answer, deleted with its type.
struct Answer {
    ~Answer() { ZibKx_EncodeableObject_Delete(type, &object); }
    uint32_t typeId() const { return type ? type->TypeId : 0; }
    template <class T>
    T* as() const
    {
        return static_cast<T*>(object);
    }
    ZibKx_StatusCode status = ZibKx_Bad;
    void* object = nullptr;
    ZibKx_EncodeableType* type = nullptr;
};

// A Read of ns=1;s=Number (Int32 42) with the request handle.
struct ReadOfNumber {
    explicit ReadOfNumber(uint32_t handle = 7, uint32_t timeoutHint = 10000)
    {
        ZibKx_ReadRequest_Initialize(&request);
        ZibKx_ReadValueId_Initialize(&item);
        item.NodeId.IdentifierType = ZibKx_IdentifierType_String;
        item.NodeId.NamespaceIndex = 1;
        ZibKx_String_CopyFromCString(&item.NodeId.Identifier.String, "Number");
        item.AttributeId = 13;
        request.RequestHeader.RequestHandle = handle;
        request.RequestHeader.TimeoutHint = timeoutHint;
        request.NoOfNodesToRead = 1;
        request.NodesToRead = &item;
    }
    ~ReadOfNumber() { ZibKx_ReadValueId_Clear(&item); }
    ZibKx_ReadRequest request;
    ZibKx_ReadValueId item;
};

// A Write of one value: `levels` nested arrays of one Variant each around
// a Double, levels + 1 Variant levels as the stack counts them. The
// variants live here; nothing is cleared by the stack.
struct WriteOfNestedArrays {
    explicit WriteOfNestedArrays(int levels) : variants(std::size_t(levels) + 1)
    {
        ZibKx_WriteRequest_Initialize(&request);
        ZibKx_WriteValue_Initialize(&value);
        // A writable node of the test server (its own state is read-only).
        value.NodeId.IdentifierType = ZibKx_IdentifierType_String;
        value.NodeId.NamespaceIndex = 1;
        ZibKx_String_AttachReadOnly(&value.NodeId.Identifier.String, "Number");
        value.AttributeId = 13;
        for (ZibKx_Variant& v : variants)
            ZibKx_Variant_Initialize(&v);
        variants.back().Datatype = 11;
        variants.back().Value.Double = 1.5;
        for (int i = 0; i < levels; ++i) {
            variants[std::size_t(i)].Datatype = 24;
            variants[std::size_t(i)].ArrayType = ZibKx_VariantArrayType_Array;
            variants[std::size_t(i)].Value.Array.Length = 1;
            variants[std::size_t(i)].Value.Array.Value.VariantArray = &variants[std::size_t(i) + 1];
        }
        value.Value.Value = variants.front();
        request.RequestHeader.TimeoutHint = 10000;
        request.NoOfNodesToWrite = 1;
        request.NodesToWrite = &value;
    }
    ZibKx_WriteRequest request;
    ZibKx_WriteValue value;
    std::vector<ZibKx_Variant> variants;
};

// What a wrapper writes to a data stream; empty when it cannot be written.
QByteArray streamed(QObject* wrapper)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    kxPrepareDataStream(out);
    auto* serializable = qobject_cast<QzibSerializeKxObject*>(wrapper);
    return serializable && serializable->write(out) ? bytes : QByteArray();
}

// The response header a trace record's wrapper holds (a fault is recorded
// as its header).
ZibKx_ResponseHeader recordedHeader(const QObject* wrapper)
{
    ZibKx_ResponseHeader c;
    ZibKx_ResponseHeader_Initialize(&c);
    if (auto* header = qobject_cast<const KxResponseHeaderClass*>(wrapper))
        header->privatePart()->copyTo(&c);
    return c;
}

// The value of the row `name` of a wrapper's details, as the details pane
// shows it.
QVariant detailsValue(QObject* wrapper, const QString& name)
{
    registerDetailsBuilders();
    QzibDetailsNode node(wrapper);
    for (int i = 0; i < node.childCount(); ++i) {
        if (node.child(i)->name() == name)
            return node.child(i)->value();
    }
    return QVariant();
}

ZibKx_StatusCode serviceResult(const QObject* wrapper)
{
    auto* header = qobject_cast<const KxResponseHeaderClass*>(wrapper);
    if (!header)
        return 1;
    ZibKx_ResponseHeader c;
    ZibKx_ResponseHeader_Initialize(&c);
    header->privatePart()->copyTo(&c);
    const ZibKx_StatusCode result = c.ServiceResult;
    ZibKx_ResponseHeader_Clear(&c);
    return result;
}

int readValue(const Answer& a)
{
    auto* read = a.as<ZibKx_ReadResponse>();
    return read && a.typeId() == 632 && read->NoOfResults == 1 ? read->Results[0].Value.Value.Int32 : -1;
}

class HeldServicePoint;
class SlowRead;

class Forwarding : public ::testing::Test {
protected:
    Forwarding()
    {
        underlying.reset(new TestServer({{ZibKx_SecurityPolicy_None, ZIBKX_SECURITY_MODE_MASK_NONE}}));
        project.reset(new QzibPLProject(&environment));
        project->setProjectDir(QDir(dir.path()));
        project->setProjectType(QzibPLProject::ClientProject);
        window.plProject = project.get();
        tester.reset(new QAbstractItemModelTester(environment.trace));
    }
    ~Forwarding() override
    {
        client.close();
        stopServer();
        host.deleteScriptEngine();
        underlying->Stop();
    }

    void SetUp() override
    {
        ASSERT_EQ(underlying->Start(), ZibKx_Good);
        // Taken once the underlying server holds its own port, which the
        // system then hands out to no one.
        endpointUrl = QStringLiteral("zib.tcp://127.0.0.1:%1").arg(kxtest::FreePort());
        setSetting("/Client Test/Endpoint URL", endpointUrl);
        setSetting("/Client Test/Underlying Server URL", QString::fromStdString(underlying->url()));
    }

    void setSetting(const char* key, const QString& value)
    {
        environment.settings->setPendingValue(QLatin1String(key), value);
        environment.settings->commit();
    }

    void startServer()
    {
        const ZibKx_StatusCode started = kxtest::OpenOnAFreePort(environment.settings, endpointUrl, [&] {
            stopServer();
            server.reset(new KxServer(&window));
            window.server = server.get();
            return server->startup();
        });
        ASSERT_EQ(started, ZibKx_Good);
    }
    void stopServer()
    {
        if (!server)
            return;
        server->shutdown();
        window.server = nullptr;
        server.reset();
    }
    // Starts the server and connects the client; the server has reported
    // the client's channel (with `event`) once this returns.
    void connectClient(const QString& event = QStringLiteral("30 KxServer_EndpointCallback: Secure Channel Opened"))
    {
        startServer();
        ASSERT_EQ(client.connect(endpointUrl), ZibKx_Good);
        ASSERT_TRUE(waitFor([&] { return logged(event); })) << event.toStdString();
    }

    // Evaluates on this thread with the engine built on first use.
    QScriptValue evaluate(const QString& script)
    {
        if (!host.engine())
            host.initScriptEngine(QzibScriptHost::WithoutDebugger);
        QScriptValue value;
        host.runUnderGuard([&] { value = host.engine()->evaluate(script); });
        return value;
    }

    void read(Answer& a, uint32_t handle = 7, uint32_t timeoutHint = 10000)
    {
        ReadOfNumber r(handle, timeoutHint);
        a.status = client.call(&r.request, &ZibKx_ReadRequest_EncodeableType, &a.object, &a.type);
    }

    // The trace's rows once the timer's transfers made them `expected`, or
    // after ten seconds.
    int traceRows(int expected)
    {
        waitFor([&] { return environment.trace->rowCount() == expected; });
        return environment.trace->rowCount();
    }
    // The trace's rows after a transfer now. A call's records are queued
    // before its answer goes out, so once the client has its answer this
    // shows whatever the call recorded, without waiting for the timer.
    int traceRowsNow()
    {
        EXPECT_TRUE(QMetaObject::invokeMethod(environment.trace, "internalAddData", Qt::DirectConnection));
        return environment.trace->rowCount();
    }
    QzibClientTraceRecord* record(int row) { return environment.trace->shownRow(row)->record; }

    bool logged(const QString& part)
    {
        QMutexLocker lock(&window.mutex);
        for (const QString& line : qAsConst(window.log)) {
            if (line.contains(part))
                return true;
        }
        return false;
    }
    int loggedCount(const QString& part)
    {
        QMutexLocker lock(&window.mutex);
        int n = 0;
        for (const QString& line : qAsConst(window.log))
            n += line.contains(part) ? 1 : 0;
        return n;
    }

    // The forwarding server's port.
    uint16_t forwardingPort() const { return static_cast<uint16_t>(QUrl(endpointUrl).port()); }
    // Opens a raw client's channel, and waits until its forwarding channel is
    // connected to the underlying server.
    ::testing::AssertionResult openForwarded(RawSecureClient& client)
    {
        if (!client.Hello() || !client.Open())
            return ::testing::AssertionFailure() << "no channel opened";
        if (!waitFor([&] { return logged(QStringLiteral("Secure Channel Opened")); }))
            return ::testing::AssertionFailure() << "its forwarding channel was not connected";
        return ::testing::AssertionSuccess();
    }
    // Opens the client's channel as openForwarded does, or, with the
    // forwarding channel's connect held at `connecting`, opens it and waits
    // until the connect is under way, so that its requests queue meanwhile.
    ::testing::AssertionResult openForwardedOrConnecting(RawSecureClient& client, HeldServicePoint* connecting);
    // Holds the client's forwarding channel behind a slow underlying server
    // (defined with its tests); the channel, or null.
    KxForwardingChannel* holdBehindASlowServer(RawSecureClient& client, HeldServicePoint* connecting, SlowRead& slow,
                                               uint32_t writes);
    // Has the underlying server stop reading the connections of the
    // forwarding channels connected so far (HoldUnderlyingConnections), once
    // it has reported each of them open: it answers an OpenSecureChannel
    // before it reports the channel, so that on a busy machine a hold made
    // as soon as the forwarding channel is connected may find none to hold.
    ::testing::AssertionResult holdUnderlying()
    {
        const int opened = loggedCount(QStringLiteral("Secure Channel Opened"));
        if (!underlying->WaitForEvent(ZibKx_Endpoint_Event_SecureChannelOpened, std::size_t(opened)))
            return ::testing::AssertionFailure() << "the underlying server did not report its channels open";
        HoldUnderlyingConnections(*underlying, true);
        return ::testing::AssertionSuccess();
    }
    // Opens the client's channel as openForwarded does, then holds the
    // underlying server's connections (holdUnderlying); the client's
    // forwarding channel, or null.
    KxForwardingChannel* openWithUnderlyingHeld(RawSecureClient& client)
    {
        if (!openForwarded(client))
            return nullptr;
        KxForwardingChannel* channel = server->channels().value(client.channelId());
        return holdUnderlying() ? channel : nullptr;
    }

    QTemporaryDir dir;
    ProjectEnvironment environment;
    Window window;
    QzibScriptHost host{&window};
    std::unique_ptr<QzibPLProject> project;
    std::unique_ptr<QAbstractItemModelTester> tester;
    std::unique_ptr<TestServer> underlying;
    std::unique_ptr<KxServer> server;
    Client client;
    QString endpointUrl;
};

// ---- the services ----

struct ServiceCase {
    const char* name;
    uint32_t requestTypeId;
    // Sends the service's request; checks the answer; returns what the
    // client got.
    std::function<void(Client&, Answer&)> call;
    std::function<void(const Answer&, TestServer&)> check;
};

void PrintTo(const ServiceCase& c, std::ostream* os)
{
    *os << c.name;
}

const ServiceCase kServices[] = {
    {"Read", 629,
     [](Client& client, Answer& a) {
         ReadOfNumber r;
         a.status = client.call(&r.request, &ZibKx_ReadRequest_EncodeableType, &a.object, &a.type);
     },
     [](const Answer& a, TestServer& server) {
         EXPECT_EQ(readValue(a), 42);
         EXPECT_EQ(a.as<ZibKx_ReadResponse>()->ResponseHeader.RequestHandle, 7u);
         ASSERT_EQ(server.requests().size(), 1u);
         EXPECT_EQ(server.requests()[0].nodeIds, std::vector<std::string>{"ns=1;s=Number"});
     }},
    {"Browse", 525,
     [](Client& client, Answer& a) {
         ZibKx_BrowseRequest request;
         ZibKx_BrowseRequest_Initialize(&request);
         ZibKx_BrowseDescription description;
         ZibKx_BrowseDescription_Initialize(&description);
         description.NodeId.IdentifierType = ZibKx_IdentifierType_String;
         description.NodeId.NamespaceIndex = 1;
         ZibKx_String_CopyFromCString(&description.NodeId.Identifier.String, "Folder");
         description.BrowseDirection = ZibKx_BrowseDirection_Forward;
         description.IncludeSubtypes = true;
         description.ResultMask = 63;
         request.RequestHeader.TimeoutHint = 10000;
         request.NoOfNodesToBrowse = 1;
         request.NodesToBrowse = &description;
         a.status = client.call(&request, &ZibKx_BrowseRequest_EncodeableType, &a.object, &a.type);
         ZibKx_BrowseDescription_Clear(&description);
     },
     [](const Answer& a, TestServer&) {
         ASSERT_EQ(a.typeId(), 528u);
         auto* browse = a.as<ZibKx_BrowseResponse>();
         ASSERT_EQ(browse->NoOfResults, 1);
         std::vector<std::string> names;
         for (int i = 0; i < browse->Results[0].NoOfReferences; ++i)
             names.push_back(reinterpret_cast<const char*>(browse->Results[0].References[i].BrowseName.Name.Data));
         EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C"}));
     }},
    {"GetEndpoints", 426,
     [](Client& client, Answer& a) {
         ZibKx_GetEndpointsRequest request;
         ZibKx_GetEndpointsRequest_Initialize(&request);
         request.RequestHeader.TimeoutHint = 10000;
         a.status = client.call(&request, &ZibKx_GetEndpointsRequest_EncodeableType, &a.object, &a.type);
     },
     [](const Answer& a, TestServer&) {
         ASSERT_EQ(a.typeId(), 429u);
         EXPECT_GE(a.as<ZibKx_GetEndpointsResponse>()->NoOfEndpoints, 1);
     }},
    {"DeleteMonitoredItems", 779,
     [](Client& client, Answer& a) {
         ZibKx_DeleteMonitoredItemsRequest request;
         ZibKx_DeleteMonitoredItemsRequest_Initialize(&request);
         request.RequestHeader.TimeoutHint = 10000;
         request.SubscriptionId = 99;
         a.status = client.call(&request, &ZibKx_DeleteMonitoredItemsRequest_EncodeableType, &a.object, &a.type);
     },
     [](const Answer& a, TestServer& server) {
         // The underlying server's own answer comes through, whatever it is.
         EXPECT_TRUE(a.typeId() == 782u || a.typeId() == 395u) << a.typeId();
         EXPECT_EQ(server.requests().size(), 1u);
     }},
    {"ActivateSession with a user name", 465,
     [](Client& client, Answer& a) {
         ZibKx_ActivateSessionRequest request;
         ZibKx_ActivateSessionRequest_Initialize(&request);
         request.RequestHeader.TimeoutHint = 10000;
         ZibKx_UserNameIdentityToken* token = nullptr;
         ZibKx_EncodeableObject_CreateExtension(&ZibKx_UserNameIdentityToken_EncodeableType, &request.UserIdentityToken,
                                                reinterpret_cast<void**>(&token));
         ZibKx_String_CopyFromCString(&token->UserName, "tester");
         static const unsigned char secret[] = {'s', 0, 'e', 0xff, 'c'};
         token->Password.Length = sizeof(secret);
         token->Password.Data = static_cast<ZibKx_Byte*>(ZibKx_Memory_Alloc(sizeof(secret)));
         memcpy(token->Password.Data, secret, sizeof(secret));
         a.status = client.call(&request, &ZibKx_ActivateSessionRequest_EncodeableType, &a.object, &a.type);
         ZibKx_ActivateSessionRequest_Clear(&request);
     },
     [](const Answer& a, TestServer& server) {
         EXPECT_TRUE(a.typeId() == 468u || a.typeId() == 395u) << a.typeId();
         ASSERT_EQ(server.requests().size(), 1u);
         const RecordedRequest r = server.requests()[0];
         EXPECT_TRUE(r.hasUserNameToken);
         EXPECT_EQ(r.userName, "tester");
         EXPECT_EQ(r.password, (std::vector<unsigned char>{'s', 0, 'e', 0xff, 'c'}));
     }},
};

class ForwardedService : public Forwarding, public ::testing::WithParamInterface<ServiceCase> {};

TEST_P(ForwardedService, ReachesTheUnderlyingServerAndIsTracedAsAPair)
{
    const ServiceCase& c = GetParam();
    connectClient();
    Answer a;
    c.call(client, a);
    ASSERT_EQ(a.status, ZibKx_Good);
    c.check(a, *underlying);
    ASSERT_EQ(traceRows(2), 2);
    QzibClientTraceRecord* r = record(0);
    EXPECT_EQ(r, record(1));
    EXPECT_EQ(r->serviceId, static_cast<int>(c.requestTypeId));
    EXPECT_NE(r->secureChannelId, 0u);
    ASSERT_NE(r->request.object, nullptr);
    ASSERT_NE(r->response.object, nullptr);
    EXPECT_FALSE(r->isHooked());
    const KxForwardedService* service = kxForwardedServiceOfRequest(c.requestTypeId);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(QString::fromLatin1(r->request.object->metaObject()->className()),
              QStringLiteral("Kx%1RequestClass").arg(QLatin1String(service->name)));
}

INSTANTIATE_TEST_SUITE_P(Services, ForwardedService, ::testing::ValuesIn(kServices));

TEST(ForwardingTable, HoldsTheThirtyThreeServicesWithTheStacksTypeRecords)
{
    EXPECT_EQ(KxForwardedServiceCount, 33);
    QSet<quint32> requests;
    int faultOnStart = 0;
    for (int i = 0; i < KxForwardedServiceCount; ++i) {
        const KxForwardedService& s = kxForwardedServices()[i];
        EXPECT_EQ(s.requestType->TypeId, s.requestTypeId) << s.name;
        EXPECT_EQ(s.responseType->TypeId, s.responseTypeId) << s.name;
        EXPECT_EQ(kxForwardedServiceOfResponse(s.responseTypeId), &s);
        requests.insert(s.requestTypeId);
        faultOnStart += s.faultOnFailedStart ? 1 : 0;
        EXPECT_EQ(kxForwardingServiceTable()[i]->RequestTypeId, s.requestTypeId);
        EXPECT_EQ(kxForwardingServiceTable()[i]->BeginInvoke, s.serviceFunction);
    }
    EXPECT_EQ(kxForwardingServiceTable()[KxForwardedServiceCount], nullptr);
    EXPECT_EQ(requests.size(), 33);
    EXPECT_FALSE(requests.contains(613)); // no query services
    EXPECT_EQ(faultOnStart, 2);
    EXPECT_TRUE(kxForwardedServiceOfRequest(426)->faultOnFailedStart);
    EXPECT_TRUE(kxForwardedServiceOfRequest(779)->faultOnFailedStart);
    // A request of another type at an entry is refused.
    ZibKx_ReadRequest read;
    ZibKx_ReadRequest_Initialize(&read);
    void* object = &read;
    EXPECT_EQ(kxForwardedServiceOfRequest(525)->serviceFunction(nullptr, nullptr, &object,
                                                                &ZibKx_ReadRequest_EncodeableType),
              ZibKx_BadInvalidArgument);
    EXPECT_EQ(kxForwardedServiceOfRequest(629)->serviceFunction(nullptr, nullptr, nullptr,
                                                                &ZibKx_ReadRequest_EncodeableType),
              ZibKx_BadInvalidArgument);
}

// ---- recording and hooks ----

// Arrays of Variants nest up to the stack's limit in what a client sends;
// the trace keeps such calls through a save of the project and a load.
TEST_F(Forwarding, WritesOfNestedVariantArraysAreSavedWithTheProjectAndLoadBack)
{
    connectClient();
    for (const int levels : {1, 33, ZIBKX_DECODER_MAX_NESTING_DEPTH - 1}) {
        WriteOfNestedArrays write(levels);
        Answer a;
        a.status = client.call(&write.request, &ZibKx_WriteRequest_EncodeableType, &a.object, &a.type);
        ASSERT_EQ(a.status, ZibKx_Good) << levels;
        ASSERT_EQ(a.typeId(), 674u) << levels;
        ASSERT_EQ(a.as<ZibKx_WriteResponse>()->NoOfResults, 1);
        EXPECT_EQ(a.as<ZibKx_WriteResponse>()->Results[0], ZibKx_Good) << levels;
    }
    ASSERT_EQ(traceRowsNow(), 6);
    ASSERT_TRUE(project->saveToCurrentDir());
    EXPECT_FALSE(logged(QStringLiteral("saveToCurrentDir"))) << "no failure, no record left out";

    ProjectEnvironment again;
    QzibPLProject reloaded(&again);
    reloaded.setProjectDir(QDir(dir.path()));
    ASSERT_TRUE(reloaded.loadFromCurrentDir());
    EXPECT_FALSE(logged(QStringLiteral("Can't load trace")));
    QAbstractItemModelTester loadedTester(again.trace);
    ASSERT_EQ(again.trace->rowCount(), 6);
    for (int row = 0; row < 6; ++row) {
        SCOPED_TRACE(row);
        const bool request = row % 2 == 0;
        EXPECT_EQ(again.trace->index(row, 1).data().toString(), QLatin1String(request ? "---> Write" : "<--- Write"));
        QzibClientTraceRecord* original = record(row);
        QzibClientTraceRecord* loaded = again.trace->shownRow(row)->record;
        QObject* before = request ? original->request.object : original->response.object;
        QObject* after = request ? loaded->request.object : loaded->response.object;
        ASSERT_NE(after, nullptr);
        EXPECT_STREQ(after->metaObject()->className(), request ? "KxWriteRequestClass" : "KxWriteResponseClass");
        const QByteArray bytes = streamed(after);
        EXPECT_FALSE(bytes.isEmpty());
        EXPECT_EQ(bytes, streamed(before));
    }
}

TEST_F(Forwarding, RecordingOffPassesResponsesThroughWithoutRecordOrHook)
{
    connectClient();
    evaluate(
        QStringLiteral("var calls = 0; addHook(632, function(q, r) { ++calls; r.Results[0].Value.setInt32(7); });"));
    server->setTraceEnabled(false);
    Answer a;
    read(a);
    EXPECT_EQ(readValue(a), 42);
    EXPECT_EQ(evaluate(QStringLiteral("calls")).toInt32(), 0);
    EXPECT_EQ(traceRowsNow(), 0);
}

struct HookCase {
    const char* name;
    const char* script;
    int expectedValue;
    bool hooked;
    const char* log;
};

void PrintTo(const HookCase& c, std::ostream* os)
{
    *os << c.name;
}

const HookCase kHooks[] = {
    {"replace",
     "addHook(632, function(q, r) { r.Results[0].Value.setInt32(1); });"
     "addHook(632, function(q, r) { seen = q.NodesToRead[0].NodeId.toString();"
     " r.Results[0].Value.setInt32(7); });",
     7, true, nullptr},
    {"remove", "addHook(632, function(q, r) { r.Results[0].Value.setInt32(7); }); removeHook(632);", 42, false,
     nullptr},
    {"throw", "addHook(632, function(q, r) { r.Results[0].Value.setInt32(8);\n throw new Error('boom'); });", 8, true,
     "100 KxServer::callHook: Uncaught exception in a hook: "},
    {"on another type", "addHook(528, function(q, r) { r.Results[0].Value.setInt32(7); });", 42, false, nullptr},
};

class Hooks : public Forwarding, public ::testing::WithParamInterface<HookCase> {};

TEST_P(Hooks, ChangeWhatTheClientReceivesAndMarkTheRecord)
{
    const HookCase& c = GetParam();
    connectClient();
    evaluate(QStringLiteral("var seen = '';") + QLatin1String(c.script));
    Answer a;
    read(a);
    ASSERT_EQ(a.status, ZibKx_Good);
    EXPECT_EQ(readValue(a), c.expectedValue);
    ASSERT_EQ(traceRows(2), 2);
    EXPECT_EQ(record(1)->isHooked(), c.hooked);
    auto* response = qobject_cast<KxReadResponseClass*>(record(1)->response.object);
    ASSERT_NE(response, nullptr);
    if (c.log) {
        EXPECT_TRUE(logged(QLatin1String(c.log) + QStringLiteral("Error: boom (line 2)")));
    }
    if (c.expectedValue == 7 && c.hooked) {
        EXPECT_EQ(evaluate(QStringLiteral("seen")).toString(), QStringLiteral("ns=1;s=Number"));
    }
}

INSTANTIATE_TEST_SUITE_P(Forwarding, Hooks, ::testing::ValuesIn(kHooks));

TEST_F(Forwarding, AHookValueThatIsNoFunctionStillRebuildsTheResponse)
{
    connectClient();
    QScriptValue notAFunction = evaluate(QStringLiteral("5"));
    server->addHook(632, notAFunction);
    Answer a;
    read(a);
    EXPECT_EQ(readValue(a), 42);
    ASSERT_EQ(traceRows(2), 2);
    EXPECT_TRUE(record(1)->isHooked());
}

TEST_F(Forwarding, AServiceFaultIsRecordedAsItsHeaderWithoutHook)
{
    connectClient();
    evaluate(QStringLiteral("var calls = 0; addHook(395, function() { ++calls; });"));
    underlying->SetServiceMode(629, ServerMode::Fault, kBadNodeIdUnknown);
    Answer a;
    read(a);
    ASSERT_EQ(a.status, ZibKx_Good);
    ASSERT_EQ(a.typeId(), 395u);
    EXPECT_EQ(a.as<ZibKx_ServiceFault>()->ResponseHeader.ServiceResult, kBadNodeIdUnknown);
    ASSERT_EQ(traceRows(2), 2);
    EXPECT_EQ(serviceResult(record(1)->response.object), kBadNodeIdUnknown);
    EXPECT_FALSE(record(1)->isHooked());
    EXPECT_EQ(evaluate(QStringLiteral("calls")).toInt32(), 0);
}

// ---- calls that end without answer ----

TEST_F(Forwarding, ACallTheUnderlyingServerNeverAnswersEndsWithoutAnswerOrLeftovers)
{
    connectClient();
    underlying->SetServiceMode(629, ServerMode::Silent);
    Answer a;
    read(a, 7, 500);
    EXPECT_EQ(a.status, ZibKx_BadTimeout);
    EXPECT_TRUE(waitFor([&] { return logged(QStringLiteral("100 KxServer_RequestComplete: uStatus == ")); }));
    EXPECT_TRUE(waitFor([&] { return server->callsInFlight() == 0; }));
    ASSERT_EQ(traceRows(1), 1);
    EXPECT_EQ(record(0)->response.object, nullptr);
}

TEST_F(Forwarding, FailedStartsAnswerWithAFaultOnlyWhereTheTableSaysSo)
{
    connectClient();
    // The forwarding channel loses its connection: calls cannot start.
    for (KxForwardingChannel* channel : server->channels())
        channel->channel->data()->disconnect();

    Answer endpoints;
    ZibKx_GetEndpointsRequest request;
    ZibKx_GetEndpointsRequest_Initialize(&request);
    request.RequestHeader.RequestHandle = 3;
    request.RequestHeader.TimeoutHint = 10000;
    endpoints.status =
        client.call(&request, &ZibKx_GetEndpointsRequest_EncodeableType, &endpoints.object, &endpoints.type);
    ASSERT_EQ(endpoints.status, ZibKx_Good);
    ASSERT_EQ(endpoints.typeId(), 395u);
    const ZibKx_StatusCode result = endpoints.as<ZibKx_ServiceFault>()->ResponseHeader.ServiceResult;
    EXPECT_TRUE(ZibKx_IsBad(result));
    EXPECT_EQ(endpoints.as<ZibKx_ServiceFault>()->ResponseHeader.RequestHandle, 3u);

    Answer a;
    read(a, 7, 1000);
    EXPECT_EQ(a.status, ZibKx_BadTimeout) << "the Read ends without an answer";
    ASSERT_EQ(traceRows(3), 3);
    EXPECT_EQ(serviceResult(record(1)->response.object), result);
    EXPECT_EQ(record(2)->serviceId, 629);
    EXPECT_EQ(record(2)->response.object, nullptr);
    EXPECT_EQ(server->callsInFlight(), 0);
}

// A client's channel without a forwarding channel stays open; each of its
// calls is answered with a ServiceFault carrying why (the failed open's
// status), recorded as request and fault, and named in the trace log.
struct NoChannelCase {
    const char* name;
    bool withUrl;        // an underlying server URL where nobody listens, or none
    const char* opening; // what the log says when the client's channel opens
};

void PrintTo(const NoChannelCase& c, std::ostream* os)
{
    *os << c.name;
}

class WithoutForwardingChannel : public Forwarding, public ::testing::WithParamInterface<NoChannelCase> {};

TEST_P(WithoutForwardingChannel, CallsAreAnsweredWithAFaultThatSaysWhy)
{
    const NoChannelCase& c = GetParam();
    setSetting("/Client Test/Underlying Server URL",
               c.withUrl ? QStringLiteral("zib.tcp://127.0.0.1:%1").arg(kxtest::FreePort()) : QString());
    connectClient(QString::fromUtf8(c.opening));
    EXPECT_TRUE(server->channels().isEmpty());

    Answer a;
    read(a, 9, 5000);
    ASSERT_EQ(a.status, ZibKx_Good);
    ASSERT_EQ(a.typeId(), 395u);
    const ZibKx_StatusCode why = a.as<ZibKx_ServiceFault>()->ResponseHeader.ServiceResult;
    EXPECT_EQ(a.as<ZibKx_ServiceFault>()->ResponseHeader.RequestHandle, 9u);
    if (c.withUrl)
        EXPECT_TRUE(logged(QString::fromUtf8(c.opening) + kxStatusCodeText(why)));
    else
        EXPECT_EQ(why, ZibKx_BadInternalError);
    // The fault's record is queued as the fault goes out: its header, as
    // the client received it, and as the details show it.
    ASSERT_EQ(traceRows(2), 2);
    EXPECT_EQ(record(0)->serviceId, 629);
    const ZibKx_ResponseHeader& sent = a.as<ZibKx_ServiceFault>()->ResponseHeader;
    ZibKx_ResponseHeader recorded = recordedHeader(record(1)->response.object);
    EXPECT_EQ(recorded.ServiceResult, why);
    EXPECT_EQ(recorded.RequestHandle, 9u);
    EXPECT_NE(sent.Timestamp.High, 0u);
    EXPECT_EQ(recorded.Timestamp.Low, sent.Timestamp.Low);
    EXPECT_EQ(recorded.Timestamp.High, sent.Timestamp.High);
    ZibKx_ResponseHeader_Clear(&recorded);
    KxResponseHeaderClass wentOut(&sent);
    for (const char* row : {"RequestHandle", "Timestamp", "ServiceResult"}) {
        const QVariant shown = detailsValue(record(1)->response.object, QLatin1String(row));
        EXPECT_TRUE(shown.isValid()) << row;
        EXPECT_EQ(shown, detailsValue(&wentOut, QLatin1String(row))) << row;
    }
    EXPECT_TRUE(logged(QStringLiteral("50 KxServer::handleRequest: No channel to the underlying server for "
                                      "Secure Channel %1 (%2)")
                           .arg(record(0)->secureChannelId)
                           .arg(kxStatusCodeText(why))));
    EXPECT_TRUE(underlying->requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Forwarding, WithoutForwardingChannel,
    ::testing::Values(
        NoChannelCase{"NoUnderlyingUrl", false,
                      "100 KxServer_EndpoiontCallback: Can't get underlying server URL from settings: \"/Client "
                      "Test/Underlying Server URL"},
        NoChannelCase{"NobodyListensAtTheUnderlyingUrl", true,
                      "50 KxServer_EndpointCallback: Could not open Secure Channel: "}),
    [](const ::testing::TestParamInfo<NoChannelCase>& info) { return std::string(info.param.name); });

TEST_F(Forwarding, AnEmptyEndpointUrlLeavesTheServerClosedAndTracingOff)
{
    setSetting("/Client Test/Endpoint URL", QString());
    server.reset(new KxServer(&window));
    EXPECT_FALSE(server->traceEnabled());
    EXPECT_TRUE(logged(QStringLiteral(
        "100 KxServer::initialize(): Can't get endpoint URL from settings: \"/Client Test/Endpoint URL\"")));
    EXPECT_NE(server->startup(), ZibKx_Good);
    EXPECT_TRUE(logged(QStringLiteral("100 KxServer::startup(): ZibKx_Endpoint_Open failed: ")));
    EXPECT_EQ(loggedCount(QStringLiteral("30 KxServer::startup()")), 0);
    EXPECT_FALSE(server->isRunning());
    EXPECT_EQ(g_pKxServer, nullptr);
}

TEST_F(Forwarding, ClosingTheClientsChannelEndsItsCallsAndDeletesItsForwardingChannel)
{
    connectClient();
    EXPECT_EQ(server->channels().size(), 1);
    underlying->SetServiceMode(629, ServerMode::Silent);
    std::thread caller([this] {
        Answer a;
        read(a, 1, 20000);
    });
    ASSERT_TRUE(underlying->WaitForRequests(1, 629));
    EXPECT_EQ(server->callsInFlight(), 1);
    ZibKx_Channel_Disconnect(client.channel);
    caller.join();
    client.close();
    EXPECT_TRUE(waitFor([&] { return logged(QStringLiteral("30 KxServer_EndpointCallback: Secure Channel Closed")); }));
    EXPECT_TRUE(waitFor([&] { return server->callsInFlight() == 0; }));
    server->shutdown();
    EXPECT_TRUE(server->channels().isEmpty());
}

// The server side of the underlying server's TCP connections (listed in
// /proc/net/tcp with its port as local port): open, or waiting for the
// server to close them.
int connectionsTo(uint16_t port)
{
    int n = 0;
    kxtest::ForEachTcpSocket([&](const kxtest::TcpSocket& s) {
        n += s.localPort == port && (s.state == kxtest::kTcpEstablished || s.state == kxtest::kTcpCloseWait) ? 1 : 0;
        return false;
    });
    return n;
}

// Clients that hang up without CloseSecureChannel give their forwarding
// channels and the underlying server's connections back at once, so the
// underlying server's table of clients never fills with the dead.
TEST_F(Forwarding, ClientsThatHangUpGiveBackTheirForwardingChannelsAtOnce)
{
    startServer();
    const uint16_t port = forwardingPort();
    for (int i = 0; i < 60; ++i) {
        RawSecureClient dropped(port);
        ASSERT_TRUE(dropped.Hello());
        ASSERT_TRUE(dropped.Open()) << i;
    } // each one's socket closes here
    // A client of the underlying server itself connects and reads at the
    // same moment: the baseline of the forwarded client's time.
    qint64 directMs = -1;
    std::thread direct([&] {
        QElapsedTimer timer;
        timer.start();
        Client own;
        Answer b;
        ReadOfNumber r;
        if (own.connect(QString::fromStdString(underlying->url())) == ZibKx_Good)
            b.status = own.call(&r.request, &ZibKx_ReadRequest_EncodeableType, &b.object, &b.type);
        if (b.status == ZibKx_Good && readValue(b) == 42)
            directMs = timer.elapsed();
    });
    QElapsedTimer timer;
    timer.start();
    const ZibKx_StatusCode connected = client.connect(endpointUrl);
    Answer a;
    if (connected == ZibKx_Good)
        read(a);
    const qint64 forwardedMs = timer.elapsed();
    direct.join();
    ASSERT_EQ(connected, ZibKx_Good);
    ASSERT_EQ(a.status, ZibKx_Good);
    EXPECT_EQ(readValue(a), 42);
    ASSERT_GE(directMs, 0) << "the underlying server did not serve its own client";
    EXPECT_LT(forwardedMs, directMs + 5000) << "straight: " << directMs << " ms";
    EXPECT_TRUE(waitFor([&] { return loggedCount(QStringLiteral("Secure Channel Connection Lost")) == 60; }));
    int open = -1;
    EXPECT_TRUE(waitFor([&] { return (open = connectionsTo(underlying->port())) == 1; }))
        << open << " connections to the underlying server for one live client";
    EXPECT_TRUE(waitFor([&] { return server->channels().size() == 1 && server->retiredChannels() == 0; }));
    EXPECT_EQ(loggedCount(QStringLiteral("Could not open Secure Channel")), 0);
}

// A call under way does not keep the forwarding channel of a client that
// hung up: taking the channel down ends the call, and the channel goes. (A
// client that only ends its sending is still owed the answer, and keeps its
// connection until it goes out.)
TEST_F(Forwarding, AClientThatHangsUpDuringACallLeavesNothingBehind)
{
    startServer();
    underlying->SetServiceMode(629, ServerMode::Silent);
    {
        RawSecureClient dropped(forwardingPort());
        ASSERT_TRUE(dropped.Hello());
        ASSERT_TRUE(dropped.Open());
        dropped.SendMessage(dropped.ReadRequestBody(5));
        ASSERT_TRUE(underlying->WaitForRequests(1, 629));
        EXPECT_EQ(server->callsInFlight(), 1);
        dropped.socket().Abort();
    }
    // Well within the network timeout, which would end the call otherwise.
    EXPECT_TRUE(waitFor([&] { return server->callsInFlight() == 0 && server->retiredChannels() == 0; }, 20000));
    EXPECT_TRUE(server->channels().isEmpty());
    EXPECT_TRUE(waitFor([&] { return connectionsTo(underlying->port()) == 0; }));
}

// ---- time bounds ----

// Each bound of time is taken from a baseline measured at the same moment:
// what the underlying server itself takes to serve a fresh client, or to do
// the same, so that a loaded machine slows both alike.

// What a fresh client of the server at `port` waited for its HEL,
// OpenSecureChannel and (with `call`) GetEndpoints answers; `served` false
// when one did not come (each within 30 s).
struct FreshClientWaits {
    bool served = false;
    std::chrono::milliseconds hello{0}, open{0}, call{0};
    std::chrono::milliseconds total() const { return hello + open + call; }
};

// The HEL and OpenSecureChannel of `fresh`, timed into `waits`; false when
// an answer did not come.
bool Handshake(RawSecureClient& fresh, FreshClientWaits& waits)
{
    using Clock = std::chrono::steady_clock;
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    Clock::time_point start = Clock::now();
    fresh.socket().Send(kxtest::Hello(0, 65536, 65536, 0, 0, "zib.tcp://127.0.0.1"));
    if (fresh.socket().ReadChunk(30000).size() != 28)
        return false;
    waits.hello = duration_cast<milliseconds>(Clock::now() - start);
    start = Clock::now();
    fresh.socket().Send(fresh.NextOpenChunk(false));
    if (!fresh.TakeOpenResponse(fresh.socket().ReadChunk(30000)))
        return false;
    waits.open = duration_cast<milliseconds>(Clock::now() - start);
    return true;
}

// A GetEndpoints of `fresh`, its channel open, timed into `waits`; false
// when the answer did not come.
bool GetEndpoints(RawSecureClient& fresh, FreshClientWaits& waits)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    fresh.SendMessage(RawSecureClient::GetEndpointsBody(7));
    ZibKx_EncodeableType* type = nullptr;
    void* response = fresh.ReadResponse(&type, 30000);
    const bool answered = IsType(type, &ZibKx_GetEndpointsResponse_EncodeableType);
    ZibKx_EncodeableObject_Delete(type, &response);
    waits.call = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return answered;
}

FreshClientWaits ServeFreshClient(uint16_t port, bool call)
{
    FreshClientWaits waits;
    RawSecureClient fresh(port);
    waits.served = Handshake(fresh, waits) && (!call || GetEndpoints(fresh, waits));
    return waits;
}

// A fresh client of the forwarding server has its HEL and
// OpenSecureChannel answered each within a second of a fresh client of the
// underlying server itself that asks at the same moment, and (with `call`)
// its first call, a GetEndpoints, within a second of another fresh client
// of the underlying server that is served whole (HEL, OpenSecureChannel,
// GetEndpoints) meanwhile: the forwarded call costs the underlying server
// as much, its channel being connected on the way.
void ExpectServedAsTheUnderlyingServerServes(uint16_t port, uint16_t underlyingPort, const std::string& what,
                                             bool call = true)
{
    SCOPED_TRACE(what);
    const std::chrono::seconds slack(1);
    RawSecureClient fresh(port);
    FreshClientWaits forwarded;
    FreshClientWaits direct;
    std::thread asking([&] { direct = ServeFreshClient(underlyingPort, false); });
    forwarded.served = Handshake(fresh, forwarded);
    asking.join();
    ASSERT_TRUE(direct.served) << "the underlying server did not serve its own fresh client";
    ASSERT_TRUE(forwarded.served) << "a fresh client's handshake was not answered";
    EXPECT_LT(forwarded.hello, direct.hello + slack)
        << "ACK: " << forwarded.hello.count() << " ms, straight: " << direct.hello.count() << " ms";
    EXPECT_LT(forwarded.open, direct.open + slack)
        << "OpenSecureChannel: " << forwarded.open.count() << " ms, straight: " << direct.open.count() << " ms";
    if (!call)
        return;
    std::thread servingWhole([&] { direct = ServeFreshClient(underlyingPort, true); });
    forwarded.served = GetEndpoints(fresh, forwarded);
    servingWhole.join();
    ASSERT_TRUE(direct.served) << "the underlying server did not serve its own fresh client";
    EXPECT_TRUE(forwarded.served) << "the forwarded GetEndpoints was not answered";
    EXPECT_LT(forwarded.call, direct.total() + slack)
        << "GetEndpoints forwarded: " << forwarded.call.count()
        << " ms, a fresh client straight: " << direct.total().count() << " ms";
}

// Waits until `done` holds, while a fresh client of the server at
// `baselinePort` is served on a thread of its own; true when `done` held
// within `limitMs` of the time that client took. Waits a minute at most.
bool HoldsWithinBaseline(const std::function<bool()>& done, uint16_t baselinePort, int limitMs)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    std::atomic<bool> measured{false};
    std::chrono::milliseconds baseline{0};
    std::thread serving([&] {
        const FreshClientWaits waits = ServeFreshClient(baselinePort, true);
        baseline = waits.served ? waits.total() : std::chrono::milliseconds(60000);
        measured = true;
    });
    Clock::time_point ended{};
    const auto limit = [&] { return baseline + std::chrono::milliseconds(limitMs); };
    waitFor(
        [&] {
            if (done()) {
                ended = Clock::now();
                return true;
            }
            return measured.load() && Clock::now() - start > limit();
        },
        60000);
    serving.join();
    const bool held = ended != Clock::time_point{} && ended - start < limit();
    EXPECT_TRUE(held) << "took " << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()
                      << " ms or more, a fresh client of the underlying server " << baseline.count() << " ms";
    return held;
}

// Shuts `server` down on a thread of its own; true when that ended within
// `limitMs` of the baseline (HoldsWithinBaseline). Otherwise `release` frees
// what the server waits for, so that a failing run still ends.
bool ShutsDownWithin(KxServer& server, uint16_t baselinePort, int limitMs, const std::function<void()>& release)
{
    std::atomic<bool> done{false};
    std::thread stopping([&] {
        server.shutdown();
        done = true;
    });
    const bool prompt = HoldsWithinBaseline([&] { return done.load(); }, baselinePort, limitMs);
    if (!prompt)
        release();
    stopping.join();
    return prompt;
}

// Shuts `server` down on a thread of its own and, once `reached` says the
// shutdown got to what holds it, runs `release`; true when the shutdown
// then ended within 5 s of the baseline (HoldsWithinBaseline).
bool ShutsDownOnceReleased(KxServer& server, uint16_t baselinePort, const std::function<bool()>& reached,
                           const std::function<void()>& release)
{
    std::atomic<bool> done{false};
    std::thread stopping([&] {
        server.shutdown();
        done = true;
    });
    EXPECT_TRUE(reached()) << "the shutdown did not get to what holds it";
    release();
    const bool ended = HoldsWithinBaseline([&] { return done.load(); }, baselinePort, 5000);
    stopping.join();
    return ended;
}

// A client that sends requests and reads none of the answers holds up no
// other client: the forwarding server keeps what the client's socket does
// not take, so fresh clients have their HEL, OpenSecureChannel and
// GetEndpoints answered within a second each, also while the client leaves
// a chunk unfinished behind its requests; and it closes the client once the
// client's deadline has passed (here the kept answers' 3 s once what filled
// its 4 KB window no longer pays for the time, about 8 s, or the chunk's
// 2 s).
TEST_F(Forwarding, AClientThatReadsNoAnswersHoldsUpNoOtherClient)
{
    for (bool unfinishedChunk : {false, true}) {
        SCOPED_TRACE(unfinishedChunk ? "an unfinished chunk behind the requests" : "whole requests");
        // The server's listener takes these limits when it starts.
        ZibKx_ProxyStubConfiguration& configuration = ZibKx_ProxyStub_g_Configuration;
        const ZibKx_Int32 sendTimeout = configuration.TcpListenerSendTimeout;
        const ZibKx_Int32 chunkTimeout = configuration.TcpListenerHandshakeTimeout;
        configuration.TcpListenerSendTimeout = 3000;
        configuration.TcpListenerHandshakeTimeout = 2000;
        startServer();
        configuration.TcpListenerSendTimeout = sendTimeout;
        configuration.TcpListenerHandshakeTimeout = chunkTimeout;
        const uint16_t port = forwardingPort();

        RawSecureClient deaf(port, 4096);
        ASSERT_TRUE(deaf.Hello());
        ASSERT_TRUE(deaf.Open());
        for (uint32_t i = 1; i <= 500; ++i) {
            deaf.SendMessage(RawSecureClient::GetEndpointsBody(i));
        }
        if (unfinishedChunk) {
            const ByteVector chunk = deaf.SymmetricChunk("MSG", 'F', deaf.channelId(), deaf.tokenId(),
                                                         deaf.nextSequence(), 999,
                                                         RawSecureClient::GetEndpointsBody(999));
            deaf.socket().Send(ByteVector(chunk.begin(), chunk.begin() + 20));
        }
        // Read in full, or closed: what filled its window pays for 8 s.
        ASSERT_TRUE(deaf.socket().WaitPeerRead(20000));
        for (int round = 0; round < 4; ++round) {
            ExpectServedAsTheUnderlyingServerServes(port, underlying->port(), "fresh client " + std::to_string(round));
        }
        EXPECT_TRUE(deaf.socket().WaitPeerClosed(20000)) << "closed once its deadline passed";
        stopServer();
    }
}

// ---- an underlying server that hangs ----

using kxtest::SilentPeer;

// A forwarding connect that the underlying server never answers holds up
// only its own channel: the client's OpenSecureChannel is answered, its
// request waits in the channel's queue, other clients are served at once,
// and shutdown gives the connect up without waiting for it (nor calling it
// a failure).
TEST_F(Forwarding, AConnectTheUnderlyingServerNeverAnswersHoldsUpNoOtherClient)
{
    SilentPeer silent;
    setSetting("/Client Test/Underlying Server URL", silent.url());
    startServer();
    const uint16_t port = forwardingPort();

    RawSecureClient waiting(port);
    ASSERT_TRUE(waiting.Hello());
    ASSERT_TRUE(waiting.Open());
    waiting.SendMessage(RawSecureClient::GetEndpointsBody(5));
    EXPECT_TRUE(waitFor([&] { return server->callsInFlight() == 1; }, 5000)) << "queued while the connect hangs";
    for (int round = 0; round < 3; ++round)
        ExpectServedAsTheUnderlyingServerServes(port, underlying->port(), "fresh client " + std::to_string(round),
                                                false);
    // The fresh clients left: their hanging connects are given up at once.
    EXPECT_TRUE(waitFor([&] { return server->channels().size() == 1 && server->retiredChannels() == 0; }, 5000));

    EXPECT_TRUE(ShutsDownWithin(*server, underlying->port(), 5000, [&] { silent.Close(); }));
    EXPECT_EQ(server->callsInFlight(), 0);
    EXPECT_EQ(loggedCount(QStringLiteral("Could not open Secure Channel")), 0);
    EXPECT_EQ(loggedCount(QStringLiteral("Secure Channel Opened")), 0);
}

// A GetEndpoints whose EndpointUrl holds `urlBytes` bytes, to be sent in
// chunks; with none, GetEndpointsBody's.
ByteVector GetEndpointsBody(uint32_t handle, std::size_t urlBytes)
{
    ZibKx_GetEndpointsRequest request;
    ZibKx_GetEndpointsRequest_Initialize(&request);
    request.RequestHeader.RequestHandle = handle;
    request.RequestHeader.TimeoutHint = 20000;
    const std::string url(urlBytes, 'u');
    if (urlBytes > 0)
        ZibKx_String_AttachReadOnly(&request.EndpointUrl, url.c_str());
    return kxtest::EncodeMessage(&request, &ZibKx_GetEndpointsRequest_EncodeableType);
}

// A Write of one Variant holding `count` Variants, each Boolean: 2 bytes
// each on the wire, 32 decoded.
ByteVector WriteOfBooleansBody(uint32_t handle, int count)
{
    std::vector<ZibKx_Variant> booleans(static_cast<std::size_t>(count));
    for (ZibKx_Variant& v : booleans) {
        ZibKx_Variant_Initialize(&v);
        v.Datatype = ZibKx_BuiltInType_Boolean;
        v.Value.Boolean = ZibKx_True;
    }
    ZibKx_WriteRequest request;
    ZibKx_WriteRequest_Initialize(&request);
    ZibKx_WriteValue item;
    ZibKx_WriteValue_Initialize(&item);
    item.NodeId.NamespaceIndex = 1;
    item.NodeId.Identifier.Numeric = 5;
    item.AttributeId = 13;
    item.Value.Value.Datatype = ZibKx_BuiltInType_Variant;
    item.Value.Value.ArrayType = ZibKx_VariantArrayType_Array;
    item.Value.Value.Value.Array.Length = count;
    item.Value.Value.Value.Array.Value.VariantArray = booleans.data();
    request.RequestHeader.RequestHandle = handle;
    request.RequestHeader.TimeoutHint = 20000;
    request.NoOfNodesToWrite = 1;
    request.NodesToWrite = &item;
    return kxtest::EncodeMessage(&request, &ZibKx_WriteRequest_EncodeableType);
}

// Requests of 2 MiB and a little more as decoded, and 128 KB on the wire:
// seven stay below a channel's queue's memory bound, and 16 times as many
// would as sent.
const int kBooleans = 65536;

// What all channels together hold of queued requests and calls is bounded:
// while the forwarding connects hang, four channels queue seven such
// requests each, below their own bounds, and the fifth client's requests
// past the server's bound are answered at once with a ServiceFault
// (BadTooManyOperations), which the trace log tells once; every request is
// either held or answered.
TEST_F(Forwarding, RequestsPastTheServersBoundAreAnsweredAtOnceWithAServiceFault)
{
    const int before = 4;
    const int eachBefore = 7;
    const int sent = 6;
    SilentPeer silent;
    setSetting("/Client Test/Underlying Server URL", silent.url());
    startServer();
    server->setTraceEnabled(false);
    const uint16_t port = forwardingPort();
    std::vector<std::unique_ptr<RawSecureClient>> clients;
    int heldBefore = 0;
    for (int i = 0; i <= before; ++i) {
        clients.emplace_back(new RawSecureClient(port));
        RawSecureClient& client = *clients.back();
        ASSERT_TRUE(client.Hello());
        ASSERT_TRUE(client.Open());
        const int sending = i < before ? eachBefore : sent;
        for (int k = 0; k < sending; ++k) {
            for (const ByteVector& chunk : client.MessageChunks(WriteOfBooleansBody(1000 + k, kBooleans)))
                client.socket().Send(chunk);
        }
        if (i < before) {
            // Held whole before the next client comes.
            heldBefore += eachBefore;
            ASSERT_TRUE(waitFor([&] { return server->callsInFlight() == heldBefore; }))
                << server->callsInFlight() << " of " << heldBefore;
        }
    }
    RawSecureClient& last = *clients.back();
    int faults = 0;
    uint32_t firstFault = 0;
    bool lastAnswered = false;
    // The requests are alike, so that those past the bound are the last
    // ones. A request past it counts as in flight until its fault is sent:
    // every request is counted either way once the last one is answered and
    // as many are answered as are no longer in flight.
    const auto accounted = [&] { return lastAnswered && faults + server->callsInFlight() - heldBefore == sent; };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!accounted() && std::chrono::steady_clock::now() < deadline) {
        ZibKx_EncodeableType* type = nullptr;
        void* fault = last.ReadResponse(&type, 500);
        if (!fault)
            continue;
        EXPECT_TRUE(IsType(type, &ZibKx_ServiceFault_EncodeableType)) << (type ? type->TypeId : 0);
        if (IsType(type, &ZibKx_ServiceFault_EncodeableType)) {
            const ZibKx_ResponseHeader& header = static_cast<ZibKx_ServiceFault*>(fault)->ResponseHeader;
            EXPECT_EQ(header.ServiceResult, 0x80100000u); // BadTooManyOperations
            firstFault = faults == 0 ? header.RequestHandle : std::min(firstFault, header.RequestHandle);
            lastAnswered = lastAnswered || header.RequestHandle == 1000u + uint32_t(sent) - 1;
            ++faults;
        }
        ZibKx_EncodeableObject_Delete(type, &fault);
    }
    const int held = server->callsInFlight() - heldBefore;
    EXPECT_TRUE(accounted()) << faults << " answered, " << held << " held";
    // Held up to the bound, of the same requests each: one more would have
    // passed it.
    const ZibKx_UInt64 memory = server->heldMemory();
    EXPECT_LE(memory, KxServer::MaxHeldMemory);
    EXPECT_GT(memory + memory / ZibKx_UInt64(heldBefore + held), KxServer::MaxHeldMemory) << held << " held";
    EXPECT_GT(faults, 0);
    // Only the requests after the last one held are answered.
    EXPECT_EQ(firstFault, 1000u + held);
    EXPECT_EQ(loggedCount(QStringLiteral("The calls of all clients hold 64 MB")), 1);
    EXPECT_EQ(loggedCount(QStringLiteral("further requests are answered with a ServiceFault")), 1)
        << "one bound was passed, and it was reported once";
    EXPECT_EQ(loggedCount(QStringLiteral("its further requests are read once")), 0) << "a channel's bound was reached";
    EXPECT_TRUE(ShutsDownWithin(*server, underlying->port(), 5000, [&] { silent.Close(); }));
    EXPECT_EQ(server->callsInFlight(), 0);
    EXPECT_EQ(server->heldMemory(), 0u);
}

// The pause points of the forwarding channels' hand-offs: the first thread
// that reaches `where` waits there until the test releases it (20 s at
// most, so that a failing test still ends); reaching `signalAt` only
// raises a signal. Each instance lives until the program ends, since a
// thread may still be inside it after its test.
struct ServicePause {
    std::string where;
    std::string signalAt;
    std::atomic<bool> armed{true};
    Signal reached;
    Signal released;
    Signal signalled;
};
// The pauses held now, a test holding up to two at once.
std::atomic<ServicePause*> g_servicePauses[2] = {};

void ServicePausePoint(const char* where)
{
    for (std::atomic<ServicePause*>& held : g_servicePauses) {
        ServicePause* pause = held.load();
        if (!pause)
            continue;
        if (pause->signalAt == where)
            pause->signalled.Raise();
        if (pause->where == where && pause->armed.exchange(false)) {
            pause->reached.Raise();
            pause->released.Wait(std::chrono::seconds(20));
        }
    }
}

class HeldServicePoint {
public:
    explicit HeldServicePoint(const char* where, const char* signalAt = "")
    {
        static std::vector<std::unique_ptr<ServicePause>> all;
        all.emplace_back(new ServicePause);
        pause_ = all.back().get();
        pause_->where = where;
        pause_->signalAt = signalAt;
        for (std::atomic<ServicePause*>& held : g_servicePauses) {
            ServicePause* none = nullptr;
            if (held.compare_exchange_strong(none, pause_)) {
                slot_ = &held;
                break;
            }
        }
        KxService_setPausePoint(&ServicePausePoint);
    }
    ~HeldServicePoint()
    {
        if (slot_)
            *slot_ = nullptr;
        if (!g_servicePauses[0].load() && !g_servicePauses[1].load())
            KxService_setPausePoint(nullptr);
        pause_->released.Raise();
    }
    ServicePause& operator*() { return *pause_; }
    ServicePause* operator->() { return pause_; }

private:
    ServicePause* pause_;
    std::atomic<ServicePause*>* slot_ = nullptr;
};

::testing::AssertionResult Forwarding::openForwardedOrConnecting(RawSecureClient& client, HeldServicePoint* connecting)
{
    if (connecting == nullptr)
        return openForwarded(client);
    if (!client.Hello() || !client.Open())
        return ::testing::AssertionFailure() << "no channel opened";
    if (!(*connecting)->reached.Wait())
        return ::testing::AssertionFailure() << "the connect did not begin";
    return ::testing::AssertionSuccess();
}

// The calls waiting in `channel`'s queue. A call counts as in flight a
// moment before it is queued, so a test that needs it queued waits for this.
std::size_t Queued(KxForwardingChannel* channel)
{
    QMutexLocker lock(&channel->mutex);
    return channel->queue.size();
}

// A request that comes while its forwarding channel still connects waits
// in the channel's queue (the listener does not wait for the connect), and
// is then forwarded, or refused with the connect's status when it failed.
class QueuedWhileConnecting : public Forwarding, public ::testing::WithParamInterface<bool> {};

TEST_P(QueuedWhileConnecting, IsStartedOnceTheChannelIsOpenOrRefusedWithWhyItFailed)
{
    const bool reachable = GetParam();
    if (!reachable)
        setSetting("/Client Test/Underlying Server URL", QStringLiteral("zib.tcp://127.0.0.1:%1").arg(FreePort()));
    HeldServicePoint hold("KxServer::serveChannel");
    startServer();
    // Well before the pause lets the connect go (20 s).
    ASSERT_EQ(client.connect(endpointUrl, 15000), ZibKx_Good) << "answered before the forwarding connect";
    ASSERT_TRUE(hold->reached.Wait());
    KxForwardingChannel* channel = server->channels().first();
    Answer a;
    std::thread caller([&] { read(a, 9, 10000); });
    EXPECT_TRUE(waitFor([&] { return Queued(channel) == 1; }));
    EXPECT_TRUE(underlying->requests().empty());
    hold->released.Raise();
    caller.join();
    ASSERT_EQ(a.status, ZibKx_Good);
    ASSERT_EQ(traceRows(2), 2);
    if (reachable) {
        EXPECT_EQ(readValue(a), 42);
        EXPECT_TRUE(logged(QStringLiteral("30 KxServer_EndpointCallback: Secure Channel Opened")));
    } else {
        ASSERT_EQ(a.typeId(), 395u);
        const ZibKx_StatusCode why = a.as<ZibKx_ServiceFault>()->ResponseHeader.ServiceResult;
        EXPECT_EQ(a.as<ZibKx_ServiceFault>()->ResponseHeader.RequestHandle, 9u);
        EXPECT_TRUE(logged(QStringLiteral("50 KxServer_EndpointCallback: Could not open Secure Channel: ") +
                           kxStatusCodeText(why)));
        EXPECT_TRUE(logged(QStringLiteral("50 KxServer::handleRequest: No channel to the underlying server for "
                                          "Secure Channel %1 (%2)")
                               .arg(record(0)->secureChannelId)
                               .arg(kxStatusCodeText(why))));
        EXPECT_EQ(serviceResult(record(1)->response.object), why);
        EXPECT_TRUE(server->channels().isEmpty());
    }
    EXPECT_TRUE(waitFor([&] { return server->callsInFlight() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Forwarding, QueuedWhileConnecting, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Reachable" : "NobodyListens");
                         });

// The Reads the underlying server got (the baselines of the time bounds
// are other requests).
int ReadsForwarded(TestServer& server)
{
    int reads = 0;
    for (const RecordedRequest& r : server.requests())
        reads += r.requestTypeId == ZibKx_ReadRequest_EncodeableType.TypeId ? 1 : 0;
    return reads;
}

// Shutdown takes a channel down before its worker even began to connect:
// the connect then ends at once, and the call queued meanwhile ends
// without being started.
TEST_F(Forwarding, ShutdownBeforeTheForwardingConnectBeginsEndsItAndItsQueuedCall)
{
    HeldServicePoint hold("KxServer::serveChannel", "KxChannel_disconnectFromOutside");
    startServer();
    ASSERT_EQ(client.connect(endpointUrl, 15000), ZibKx_Good);
    ASSERT_TRUE(hold->reached.Wait());
    KxForwardingChannel* channel = server->channels().first();
    Answer a;
    std::thread caller([&] { read(a, 9, 20000); });
    EXPECT_TRUE(waitFor([&] { return Queued(channel) == 1; }));
    // The channel is taken down while the connect is held.
    EXPECT_TRUE(ShutsDownOnceReleased(
        *server, underlying->port(), [&] { return hold->signalled.Wait(); }, [&] { hold->released.Raise(); }));
    caller.join();
    EXPECT_EQ(a.status, ZibKx_BadDisconnect) << "ended with the closed endpoint, not at its timeout";
    EXPECT_EQ(server->callsInFlight(), 0);
    EXPECT_EQ(ReadsForwarded(*underlying), 0) << "the Read reached the underlying server";
    EXPECT_EQ(loggedCount(QStringLiteral("Could not open Secure Channel")), 0);
    EXPECT_EQ(loggedCount(QStringLiteral("Secure Channel Opened")), 0);
}

// A call that its channel's thread took from the queue just before the
// channel is taken down starts on the disconnected channel: the start fails
// at once, the call ends, and the stack channel is deleted only after that
// thread let go of it.
TEST_F(Forwarding, ACallStartedAsItsChannelIsTakenDownEndsAtOnce)
{
    // The call comes while the channel connects, so that the channel's
    // thread starts it.
    HeldServicePoint connecting("KxServer::serveChannel");
    HeldServicePoint hold("KxServer::startQueuedCall");
    startServer();
    ASSERT_EQ(client.connect(endpointUrl, 15000), ZibKx_Good);
    ASSERT_TRUE(connecting->reached.Wait());
    KxForwardingChannel* channel = server->channels().first();
    Answer a;
    std::thread caller([&] { read(a, 9, 20000); });
    EXPECT_TRUE(waitFor([&] { return Queued(channel) == 1; }));
    connecting->released.Raise();
    const bool reached = hold->reached.Wait();
    EXPECT_TRUE(reached);
    if (!reached) {
        caller.join();
        return;
    }
    // Shutdown disconnects the channel and waits for its thread.
    EXPECT_TRUE(ShutsDownOnceReleased(
        *server, underlying->port(), [&] { return waitFor([&] { return !channel->channel->getIsConnected(); }); },
        [&] { hold->released.Raise(); }));
    caller.join();
    EXPECT_EQ(a.status, ZibKx_BadDisconnect) << "ended with the closed endpoint, not at its timeout";
    EXPECT_EQ(server->callsInFlight(), 0);
    EXPECT_EQ(ReadsForwarded(*underlying), 0) << "the Read reached the underlying server";
}

// ---- a client whose answers pile up ----

// The bytes of the value at ns=1;i=5 that the piling tests read.
const std::size_t kLargeValue = std::size_t(1) << 20;

void SetLargeValue(TestServer& server)
{
    NodeValue value;
    value.kind = NodeValue::String;
    value.s.assign(kLargeValue, 'v');
    server.SetValue(5, value);
}

// The next response, its chunks put together; null when a chunk did not
// come within `timeoutMs`.
void* ReadWholeResponse(RawSecureClient& client, ZibKx_EncodeableType** type, int timeoutMs = 10000)
{
    *type = nullptr;
    ByteVector message;
    for (;;) {
        const ByteVector chunk = client.socket().ReadChunk(timeoutMs);
        if (chunk.size() < 24 || std::string(chunk.begin(), chunk.begin() + 3) != "MSG")
            return nullptr;
        if (message.empty())
            message.assign(chunk.begin(), chunk.begin() + 24);
        message.insert(message.end(), chunk.begin() + 24, chunk.end());
        if (chunk[3] == 'F')
            return kxtest::DecodeMessage(message, 24, type);
    }
}

// The client reads its answers: each Read of ns=1;i=5 (`bytes` long) whole,
// in order.
void ExpectLargeReads(RawSecureClient& client, uint32_t first, uint32_t last, std::size_t bytes = kLargeValue)
{
    for (uint32_t handle = first; handle <= last; ++handle) {
        ZibKx_EncodeableType* type = nullptr;
        void* message = ReadWholeResponse(client, &type);
        if (!IsType(type, &ZibKx_ReadResponse_EncodeableType)) {
            ADD_FAILURE() << "answer " << handle << " is of type " << (type ? type->TypeId : 0) << ", handle "
                          << (message ? static_cast<ZibKx_ResponseHeader*>(message)->RequestHandle : 0);
            ZibKx_EncodeableObject_Delete(type, &message);
            return;
        }
        auto* read = static_cast<ZibKx_ReadResponse*>(message);
        EXPECT_EQ(read->ResponseHeader.RequestHandle, handle);
        ASSERT_EQ(read->NoOfResults, 1);
        EXPECT_EQ(read->Results[0].Value.Value.String.Length, ZibKx_Int32(bytes));
        ZibKx_EncodeableObject_Delete(type, &message);
    }
}

// The one client of `server` has no room for another answer: what is kept
// for it is past its connection's bound (so its socket is not read).
bool NoRoom(KxServer& server)
{
    const QList<quint32> ids = server.channels().keys();
    if (ids.size() != 1) {
        return false;
    }
    const ZibKx_Handle connection =
        ZibKx_SecureListener_GetChannelConnection(ZibKx_Endpoint_GetSecureListener(server.endpoint()), ids.first());
    if (connection == nullptr) {
        return false;
    }
    ZibKx_TcpListener_ConnectionInfo info{};
    const bool none = ZibKx_TcpListener_GetConnectionInfo(connection, &info) == ZibKx_Good &&
                      info.KeptOutput > info.SendBufferSize;
    ZibKx_TcpListener_Connection_Release(connection);
    return none;
}

// A client that stops reading keeps the forwarding server from taking more
// of its answers from the underlying server: past the first answer, which
// the server keeps for the client, and the next, which waits to go, the
// answers stay there (the trace, which records an answer as it goes out,
// shows no more); no further request of the client reaches the underlying
// server meanwhile; once the client reads it gets every answer whole, in
// order, and its last request is served too.
TEST_F(Forwarding, AnswersTheClientDoesNotTakeWaitInTheUnderlyingServerUntilItReads)
{
    SetLargeValue(*underlying);
    startServer();
    RawSecureClient deaf(forwardingPort(), 4096);
    ASSERT_TRUE(openForwarded(deaf));
    const uint32_t piled = 4;
    // In one piece, so that the server reads them all before any answer.
    ByteVector requests;
    for (uint32_t handle = 1; handle <= piled; ++handle) {
        for (const ByteVector& chunk : deaf.MessageChunks(deaf.ReadRequestBody(handle, 5)))
            requests.insert(requests.end(), chunk.begin(), chunk.end());
    }
    deaf.socket().Send(requests);
    // The four requests and the first answer, kept for the client.
    EXPECT_TRUE(waitFor([&] { return traceRowsNow() == int(piled) + 1 && NoRoom(*server); }));
    deaf.SendMessage(deaf.ReadRequestBody(piled + 1, 5));
    const auto lastForwarded = [&] {
        for (const RecordedRequest& r : underlying->requests()) {
            if (r.requestHandle == piled + 1)
                return true;
        }
        return false;
    };
    EXPECT_FALSE(waitFor([&] { return traceRowsNow() > int(piled) + 1 || lastForwarded(); }, 1000))
        << traceRowsNow() << " rows: answers taken, or a request forwarded, while the client's answers pile up";
    ExpectLargeReads(deaf, 1, piled + 1);
    EXPECT_EQ(underlying->requests().size(), piled + 1);
    EXPECT_EQ(traceRows(2 * (int(piled) + 1)), 2 * (int(piled) + 1));
}

// While the client has no room for its answers (and its forwarding
// channel reads the underlying server only as the client takes them), its
// other calls still time out, each once, without an answer.
TEST_F(Forwarding, ACallThatTimesOutWhileItsClientHasNoRoomEndsOnce)
{
    SetLargeValue(*underlying);
    underlying->SetServiceMode(426, ServerMode::Silent);
    startServer();
    RawSecureClient deaf(forwardingPort(), 4096);
    ASSERT_TRUE(openForwarded(deaf));
    ZibKx_GetEndpointsRequest endpoints;
    ZibKx_GetEndpointsRequest_Initialize(&endpoints);
    endpoints.RequestHeader.RequestHandle = 3;
    endpoints.RequestHeader.TimeoutHint = 500;
    ByteVector requests;
    for (const ByteVector& body : {deaf.ReadRequestBody(1, 5), deaf.ReadRequestBody(2, 5),
                                   kxtest::EncodeMessage(&endpoints, &ZibKx_GetEndpointsRequest_EncodeableType)}) {
        for (const ByteVector& chunk : deaf.MessageChunks(body))
            requests.insert(requests.end(), chunk.begin(), chunk.end());
    }
    deaf.socket().Send(requests);
    ASSERT_TRUE(waitFor([&] { return NoRoom(*server); })) << "the first answer did not pile up";
    const QString timedOut = QStringLiteral("100 KxServer_RequestComplete: uStatus == ");
    EXPECT_TRUE(waitFor([&] { return loggedCount(timedOut) == 1; })) << "the call did not time out";
    ExpectLargeReads(deaf, 1, 2);
    EXPECT_TRUE(waitFor([&] { return server->callsInFlight() == 0; }));
    EXPECT_EQ(loggedCount(timedOut), 1);
    ZibKx_EncodeableType* type = nullptr;
    void* more = deaf.ReadResponse(&type, 500);
    EXPECT_EQ(more, nullptr) << "an answer to the call that timed out";
    ZibKx_EncodeableObject_Delete(type, &more);
}

// ---- an underlying server that takes no requests ----

// The messages of `count` Writes of kLargeValue bytes (handles 1..count,
// each to ns=1;i=<handle>), in one piece.
ByteVector LargeWrites(RawSecureClient& client, uint32_t count, uint32_t timeoutHint)
{
    ByteVector all;
    for (uint32_t handle = 1; handle <= count; ++handle) {
        for (const ByteVector& chunk :
             client.MessageChunks(RawSecureClient::WriteTextBody(handle, kLargeValue, handle, timeoutHint)))
            all.insert(all.end(), chunk.begin(), chunk.end());
    }
    return all;
}

// The underlying server reads no more (hold true), or again, of the
// connections of the channels opened to it so far: as any server may when
// its answers are not taken.
void HoldUnderlyingConnections(TestServer& server, bool hold)
{
    for (const RecordedEvent& e : server.events()) {
        if (e.event == ZibKx_Endpoint_Event_SecureChannelOpened)
            ZibKx_Endpoint_HoldChannel(server.endpoint(), e.secureChannelId, hold ? ZibKx_True : ZibKx_False);
    }
}

// The request handles of the Writes the underlying server got, in order.
std::vector<uint32_t> WriteHandles(TestServer& server)
{
    std::vector<uint32_t> handles;
    for (const RecordedRequest& r : server.requests()) {
        if (r.requestTypeId == ZibKx_WriteRequest_EncodeableType.TypeId)
            handles.push_back(r.requestHandle);
    }
    return handles;
}

// Sends on a thread of its own, since the server may read none of it for a
// while; the destructor ends a send the server never takes (a shutdown of
// the socket) and joins.
class BackgroundSend {
public:
    BackgroundSend(RawClient& socket, ByteVector bytes)
        : socket_(socket), bytes_(std::move(bytes)), thread_([this] {
              sent_ = socket_.Send(bytes_);
              done_ = true;
          })
    {
    }
    ~BackgroundSend()
    {
        if (!waitFor([&] { return done_.load(); }, 100))
            ::shutdown(socket_.descriptor(), SHUT_RDWR);
        thread_.join();
    }
    bool done() const { return done_.load(); }
    bool sent() const { return sent_.load(); }

private:
    RawClient& socket_;
    ByteVector bytes_;
    std::atomic<bool> sent_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The client reads the answers of its Writes: handles 1..count, in order.
void ExpectWriteAnswers(RawSecureClient& client, uint32_t count)
{
    for (uint32_t handle = 1; handle <= count; ++handle) {
        ZibKx_EncodeableType* type = nullptr;
        void* answer = ReadWholeResponse(client, &type, 20000);
        ASSERT_TRUE(IsType(type, &ZibKx_WriteResponse_EncodeableType)) << handle;
        EXPECT_EQ(static_cast<ZibKx_WriteResponse*>(answer)->ResponseHeader.RequestHandle, handle);
        ZibKx_EncodeableObject_Delete(type, &answer);
    }
}

bool Held(KxForwardingChannel* channel)
{
    return channel && channel->held.loadAcquire() != 0;
}

// What the forwarding channel keeps of requests its underlying server did
// not take yet.
ZibKx_UInt32 Unsent(KxForwardingChannel* channel)
{
    ZibKx_Channel* handle = channel ? channel->channel->channelHandle() : nullptr;
    return handle ? ZibKx_Channel_GetUnsentBytes(handle) : 0;
}

// An underlying server that stops reading one forwarding connection holds
// up that connection's client only: the forwarding server keeps a few of
// its requests and then reads no more of them (they wait in the client's
// socket), while fresh clients have their HEL, OpenSecureChannel and a
// call on their own channels answered within a second each; once the
// underlying server reads again, every request is forwarded, in order, and
// answered.
TEST_F(Forwarding, AnUnderlyingServerThatStopsReadingHoldsOnlyItsClientUntilItReadsAgain)
{
    startServer();
    const uint16_t port = forwardingPort();
    RawSecureClient writer(port);
    KxForwardingChannel* channel = openWithUnderlyingHeld(writer);
    ASSERT_NE(channel, nullptr);
    const uint32_t writes = 20;
    {
        BackgroundSend sending(writer.socket(), LargeWrites(writer, writes, 0));
        EXPECT_TRUE(waitFor([&] { return Held(channel); })) << "the client is not held";
        for (int round = 0; round < 5; ++round) {
            ExpectServedAsTheUnderlyingServerServes(port, underlying->port(), "fresh client " + std::to_string(round));
            EXPECT_LE(Unsent(channel), KxServer::MaxUnsentBytes + 2 * kLargeValue)
                << "what the forwarding server keeps for the underlying server";
        }
        EXPECT_TRUE(Held(channel));
        EXPECT_FALSE(sending.done()) << "the client's requests wait in its socket";
        HoldUnderlyingConnections(*underlying, false);
        EXPECT_TRUE(waitFor([&] { return sending.done(); }, 30000));
        EXPECT_TRUE(sending.sent());
    }
    ExpectWriteAnswers(writer, writes);
    std::vector<uint32_t> expected(writes);
    for (uint32_t i = 0; i < writes; ++i)
        expected[i] = i + 1;
    EXPECT_EQ(WriteHandles(*underlying), expected) << "forwarded once each, in order";
    EXPECT_FALSE(Held(channel));
}

// The drain of the kept requests may be reported while the thread that
// starts calls is making the hold for them: the hold is still let go, and
// the client's requests all go on.
TEST_F(Forwarding, ADrainReportedAsTheHoldIsMadeLetsTheClientGo)
{
    HeldServicePoint making("KxServer::holdMade", "KxServer::unsentDrained");
    startServer();
    RawSecureClient writer(forwardingPort());
    KxForwardingChannel* channel = openWithUnderlyingHeld(writer);
    ASSERT_NE(channel, nullptr);
    const uint32_t writes = 6;
    {
        BackgroundSend sending(writer.socket(), LargeWrites(writer, writes, 0));
        // The endpoint holds the client; the starter is about to note it.
        ASSERT_TRUE(making->reached.Wait());
        HoldUnderlyingConnections(*underlying, false);
        EXPECT_TRUE(making->signalled.Wait()) << "the drain was not reported";
        making->released.Raise();
        EXPECT_TRUE(waitFor([&] { return sending.done(); }, 30000)) << "the client is still held";
        EXPECT_TRUE(sending.sent());
    }
    ExpectWriteAnswers(writer, writes);
    EXPECT_FALSE(Held(channel));
}

// The calls of a client held for an underlying server that does not read
// end by their own timeout hints (without answer, as any call that timed
// out), and all of them end when the client leaves; the forwarding channel
// goes with it.
TEST_F(Forwarding, AHeldClientsCallsEndByTheirTimeoutHintsOrWhenItLeaves)
{
    startServer();
    RawSecureClient writer(forwardingPort());
    KxForwardingChannel* channel = openWithUnderlyingHeld(writer);
    ASSERT_NE(channel, nullptr);
    {
        BackgroundSend sending(writer.socket(), LargeWrites(writer, 20, 1000));
        EXPECT_TRUE(waitFor([&] { return Held(channel); })) << "the client is not held";
        EXPECT_TRUE(waitFor([&] { return loggedCount(QStringLiteral("uStatus == ")) >= 1; }))
            << "no kept call ended by its timeout hint";
    } // the writer's socket is shut down
    writer.socket().Abort();
    EXPECT_TRUE(waitFor([&] { return server->callsInFlight() == 0 && server->channels().isEmpty(); }))
        << server->callsInFlight() << " calls left";
    EXPECT_TRUE(waitFor([&] { return server->retiredChannels() == 0; }));
    HoldUnderlyingConnections(*underlying, false);
}

// A held client that leaves with a plain close (as a client that is done
// does, not a reset) is let go at once, while the underlying server still
// reads nothing: its call ends, its forwarding channel goes, the memory held
// for its calls is free again and its connection is closed, within 3 s of
// a fresh client of the underlying server served at the same moment (the
// send deadline, 30 s, would have kept it otherwise). Its one request was
// read whole before the hold, so that its close is not stuck behind bytes
// in its socket.
TEST_F(Forwarding, AHeldClientThatClosesIsLetGoAtOnceAndWhatItHeldIsFreed)
{
    startServer();
    RawSecureClient writer(forwardingPort());
    KxForwardingChannel* channel = openWithUnderlyingHeld(writer);
    ASSERT_NE(channel, nullptr);
    {
        BackgroundSend sending(writer.socket(), LargeWrites(writer, 1, 0));
        EXPECT_TRUE(waitFor([&] { return Held(channel); })) << "the client is not held";
        EXPECT_TRUE(waitFor([&] { return sending.done(); })) << "its request was not taken";
        ASSERT_TRUE(writer.socket().WaitPeerRead()) << "bytes of its request still wait in its socket";
    }
    EXPECT_GT(server->callsInFlight(), 0);
    EXPECT_GT(server->heldMemory(), 0u);
    writer.socket().Close();
    EXPECT_TRUE(HoldsWithinBaseline(
        [&] {
            return server->callsInFlight() == 0 && server->channels().isEmpty() && server->retiredChannels() == 0 &&
                   server->heldMemory() == 0 && connectionsTo(forwardingPort()) == 0;
        },
        underlying->port(), 3000))
        << server->callsInFlight() << " calls left, " << server->heldMemory() << " bytes held";
    EXPECT_TRUE(WriteHandles(*underlying).empty()) << "the underlying server read meanwhile";
    HoldUnderlyingConnections(*underlying, false);
}

// As measured: the underlying server stops reading all its clients after a
// Read, and two clients whose forwarding channels still connect to it (the
// underlying server takes up no connection any more) each send a Read and
// close their connections. Each is let go at once: its connection, its
// forwarding channel, its queued call and what was held for it are gone
// within 3 s of a fresh client of another server served at the same
// moment, and so are its forwarding channel's connections to the underlying
// server, whose system would otherwise keep them half closed until the
// underlying server took them up. The client that made it stop stays.
TEST_F(Forwarding, ClientsThatCloseWhileTheirChannelsConnectToAServerThatStoppedReadingAreLetGoAtOnce)
{
    // The baseline: the underlying server serves no fresh client any more.
    TestServer other({{ZibKx_SecurityPolicy_None, ZIBKX_SECURITY_MODE_MASK_NONE}});
    ASSERT_EQ(other.Start(), ZibKx_Good);
    startServer();
    const uint16_t port = forwardingPort();
    underlying->SetServiceMode(ZibKx_ReadRequest_EncodeableType.TypeId, ServerMode::StopReading);
    RawSecureClient reader(port);
    ASSERT_TRUE(openForwarded(reader));
    reader.SendMessage(reader.ReadRequestBody(5));
    ASSERT_TRUE(underlying->WaitForRequests(1, ZibKx_ReadRequest_EncodeableType.TypeId));
    std::vector<std::unique_ptr<RawSecureClient>> leaving;
    for (int i = 0; i < 2; ++i) {
        leaving.emplace_back(new RawSecureClient(port));
        ASSERT_TRUE(leaving.back()->Hello());
        ASSERT_TRUE(leaving.back()->Open());
        leaving.back()->SendMessage(leaving.back()->ReadRequestBody(6));
    }
    // Each call queued while its channel connects, and the connect waits at
    // the underlying server.
    ASSERT_TRUE(waitFor([&] { return server->callsInFlight() == 2 && connectionsTo(underlying->port()) == 3; }));
    for (std::unique_ptr<RawSecureClient>& client : leaving)
        client->socket().Close();
    EXPECT_TRUE(HoldsWithinBaseline(
        [&] {
            return connectionsTo(port) == 1 && server->channels().size() == 1 && server->retiredChannels() == 0 &&
                   server->callsInFlight() == 0 && server->heldMemory() == 0 && connectionsTo(underlying->port()) == 1;
        },
        other.port(), 3000))
        << connectionsTo(port) << " connections of clients, " << server->channels().size() << " channels, "
        << server->callsInFlight() << " calls, " << connectionsTo(underlying->port())
        << " connections to the underlying server";
    EXPECT_EQ(ReadsForwarded(*underlying), 1) << "a Read of the clients that left reached the underlying server";
    EXPECT_EQ(loggedCount(QStringLiteral("Could not open Secure Channel")), 0);
}

// The underlying server turned slow: its service of the Read with the
// handle holds its listener thread, which reads every client, until the
// test lets it go (20 s at most), so that the requests behind the Read wait
// in the sockets and the forwarding channel keeps them. The Read itself is
// with the underlying server: forwarded, its answer owed. Its state is
// shared with the server's thread, which may still be in it after the
// test.
class SlowRead {
public:
    SlowRead(TestServer& server, uint32_t handle) : state_(std::make_shared<State>())
    {
        std::shared_ptr<State> state = state_;
        server.SetObserver([state, handle](uint32_t typeId, const void* request) {
            if (typeId != ZibKx_ReadRequest_EncodeableType.TypeId ||
                static_cast<const ZibKx_RequestHeader*>(request)->RequestHandle != handle || state->held.exchange(true))
                return;
            state->taken.Raise();
            state->released.Wait(std::chrono::seconds(20));
        });
    }
    ~SlowRead() { release(); }
    bool taken() { return state_->taken.Wait(); }
    // Whether the Read reached the underlying server, now.
    bool reached() const { return state_->held.load(); }
    void release() { state_->released.Raise(); }

private:
    struct State {
        std::atomic<bool> held{false};
        Signal taken;
        Signal released;
    };
    std::shared_ptr<State> state_;
};

// What a client read of its answers, by request handle.
struct OwedAnswer {
    uint32_t typeId = 0;
    ZibKx_StatusCode fault = ZibKx_Good; // a ServiceFault's status
};

// The next `count` answers the client reads; fewer when one does not come
// within 20 s.
std::map<uint32_t, OwedAnswer> ReadAnswers(RawSecureClient& client, std::size_t count)
{
    std::map<uint32_t, OwedAnswer> answers;
    for (std::size_t i = 0; i < count; ++i) {
        ZibKx_EncodeableType* type = nullptr;
        void* message = ReadWholeResponse(client, &type, 20000);
        if (!message)
            break;
        const auto* header = static_cast<const ZibKx_ResponseHeader*>(message);
        OwedAnswer& answer = answers[header->RequestHandle];
        answer.typeId = type->TypeId;
        answer.fault = type->TypeId == 395u ? header->ServiceResult : ZibKx_Good;
        ZibKx_EncodeableObject_Delete(type, &message);
    }
    return answers;
}

const uint32_t kSlowReadHandle = 100;

// The worker has left the channel.
bool WorkerLeft(KxForwardingChannel* channel)
{
    QMutexLocker lock(&channel->mutex);
    return channel->workerDone;
}

// A client whose forwarding channel is held behind a slow underlying
// server: the underlying server has its Read and takes nothing more, and
// the channel keeps more than 64 KB of the large Write after it. With
// `queued`, the Read and eight Writes came while the channel connected and
// the worker waits to send the second Write on; else the Read and one
// Write came on the open channel and were sent on at once. Returns the
// client's forwarding channel, or null.
KxForwardingChannel* Forwarding::holdBehindASlowServer(RawSecureClient& client, HeldServicePoint* connecting,
                                                       SlowRead& slow, uint32_t writes)
{
    if (connecting ? !openForwardedOrConnecting(client, connecting) : !openForwarded(client)) {
        ADD_FAILURE() << "no channel opened";
        return nullptr;
    }
    // The client's channel outlives this while the client does not leave.
    KxForwardingChannel* channel = server->channels().value(client.channelId());
    ByteVector requests;
    for (const ByteVector& chunk : client.MessageChunks(client.ReadRequestBody(kSlowReadHandle)))
        requests.insert(requests.end(), chunk.begin(), chunk.end());
    const ByteVector large = LargeWrites(client, writes, 0);
    if (connecting) {
        requests.insert(requests.end(), large.begin(), large.end());
        // Read whole while the channel connects: queued, the client not held.
        if (!channel || !client.socket().Send(requests) ||
            !waitFor([&] { return Queued(channel) == std::size_t(1 + writes); })) {
            ADD_FAILURE() << "the requests were not queued";
            return nullptr;
        }
        (*connecting)->released.Raise();
        if (!slow.taken()) {
            ADD_FAILURE() << "the Read did not reach the underlying server";
            return nullptr;
        }
    } else {
        if (!channel || !client.socket().Send(requests) || !slow.taken()) {
            ADD_FAILURE() << "the Read did not reach the underlying server";
            return nullptr;
        }
        BackgroundSend sending(client.socket(), large);
        EXPECT_TRUE(waitFor([&] { return sending.done(); })) << "the Write was not taken";
    }
    if (!waitFor([&] { return Held(channel); }) || !client.socket().WaitPeerRead()) {
        ADD_FAILURE() << "the client is not held, or bytes it sent wait unread";
        return nullptr;
    }
    return channel;
}

struct SlowServerCase {
    const char* name;
    bool queued;
};

void PrintTo(const SlowServerCase& c, std::ostream* os)
{
    *os << c.name;
}

class HalfClosedBehindASlowServer : public Forwarding, public ::testing::WithParamInterface<SlowServerCase> {};

// A client that shuts its sending side down while its channel is held
// behind a slow underlying server gets the answers of its forwarded calls
// once the underlying server answers, those of the Read it has and of the
// Write begun on the connection to it; the Writes still queued for the
// worker, which the underlying server never had, are answered at once with
// a ServiceFault (BadOperationAbandoned). Its connection is closed once
// every answer went out.
TEST_P(HalfClosedBehindASlowServer, GetsTheAnswersOfItsForwardedCallsAndAFaultForEachRequestNotSentOn)
{
    const bool queued = GetParam().queued;
    const uint32_t writes = queued ? 8 : 1;
    SlowRead slow(*underlying, kSlowReadHandle);
    std::unique_ptr<HeldServicePoint> connecting(queued ? new HeldServicePoint("KxServer::serveChannel") : nullptr);
    HeldServicePoint looked("KxServer::clientEndedLooked");
    startServer();
    RawSecureClient client(forwardingPort());
    KxForwardingChannel* channel = holdBehindASlowServer(client, connecting.get(), slow, writes);
    ASSERT_NE(channel, nullptr);
    const std::size_t waiting = Queued(channel);
    EXPECT_EQ(waiting, queued ? std::size_t(writes - 1) : 0u) << "the worker sent on more than the first Write";
    ASSERT_EQ(::shutdown(client.socket().descriptor(), SHUT_WR), 0);
    ASSERT_TRUE(looked->reached.Wait()) << "its end was not looked at";
    looked->released.Raise();
    if (queued) {
        EXPECT_TRUE(waitFor([&] { return logged(QStringLiteral("they are answered with a ServiceFault")); }));
    }
    slow.release();
    const std::map<uint32_t, OwedAnswer> answers = ReadAnswers(client, 1 + writes);
    ASSERT_EQ(answers.size(), std::size_t(1 + writes)) << "answers lost";
    EXPECT_EQ(answers.at(kSlowReadHandle).typeId, ZibKx_ReadResponse_EncodeableType.TypeId);
    EXPECT_EQ(answers.at(1).typeId, ZibKx_WriteResponse_EncodeableType.TypeId) << "the Write begun";
    for (uint32_t handle = 2; handle <= writes; ++handle) {
        EXPECT_EQ(answers.at(handle).typeId, 395u) << handle;
        EXPECT_EQ(answers.at(handle).fault, ZibKx_BadOperationAbandoned) << handle;
    }
    EXPECT_EQ(WriteHandles(*underlying), std::vector<uint32_t>{1}) << "a request answered with a fault went on";
    EXPECT_TRUE(client.socket().WaitClosed(10000)) << "not closed once its answers went out";
    EXPECT_TRUE(waitFor([&] { return server->callsInFlight() == 0 && server->heldMemory() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Forwarding, HalfClosedBehindASlowServer,
                         ::testing::Values(SlowServerCase{"SentOnAtOnce", false},
                                           SlowServerCase{"QueuedWhileConnecting", true}),
                         [](const ::testing::TestParamInfo<SlowServerCase>& info) {
                             return std::string(info.param.name);
                         });

// A client that closes its socket in the same place, its Writes queued
// behind the Read the slow underlying server has, is let go at once all the
// same: the faults written to it fail, its connection is closed, and its
// calls, its forwarding channel and what was held for it go within 3 s of
// a fresh client of another server served at the same moment, while the
// underlying server still takes nothing.
TEST_F(Forwarding, AClientThatClosesBehindASlowServerWithCallsForwardedIsLetGoAtOnce)
{
    TestServer other({{ZibKx_SecurityPolicy_None, ZIBKX_SECURITY_MODE_MASK_NONE}});
    ASSERT_EQ(other.Start(), ZibKx_Good);
    SlowRead slow(*underlying, kSlowReadHandle);
    HeldServicePoint connecting("KxServer::serveChannel");
    startServer();
    RawSecureClient client(forwardingPort());
    ASSERT_NE(holdBehindASlowServer(client, &connecting, slow, 8), nullptr);
    EXPECT_GT(server->heldMemory(), 0u);
    client.socket().Close();
    EXPECT_TRUE(HoldsWithinBaseline(
        [&] {
            return server->callsInFlight() == 0 && server->channels().isEmpty() && server->retiredChannels() == 0 &&
                   server->heldMemory() == 0 && connectionsTo(forwardingPort()) == 0;
        },
        other.port(), 3000))
        << server->callsInFlight() << " calls left, " << server->heldMemory() << " bytes held";
    EXPECT_TRUE(WriteHandles(*underlying).empty()) << "the underlying server read meanwhile";
}

// The client's end is looked at while its channel connects, and the connect
// ends before the channel is let go (the look held at its pause point), the
// underlying server slow to answer: the channel goes on what was seen, so
// its queued Read never reaches the underlying server, whose answer would
// be lost with the channel; it is answered with a ServiceFault instead.
TEST_F(Forwarding, AConnectThatEndsAsItsClientsEndIsLookedAtStartsNothingOnTheChannelLetGo)
{
    const uint32_t handle = 9;
    SlowRead slow(*underlying, handle);
    HeldServicePoint connecting("KxServer::serveChannel");
    HeldServicePoint looked("KxServer::clientEndedLooked", "KxServer::queuedCallStarted");
    startServer();
    RawSecureClient client(forwardingPort());
    ASSERT_TRUE(openForwardedOrConnecting(client, &connecting));
    KxForwardingChannel* channel = server->channels().value(client.channelId());
    ASSERT_NE(channel, nullptr);
    client.SendMessage(client.ReadRequestBody(handle));
    ASSERT_TRUE(waitFor([&] { return Queued(channel) == 1; }));
    ASSERT_EQ(::shutdown(client.socket().descriptor(), SHUT_WR), 0);
    ASSERT_TRUE(looked->reached.Wait()) << "its end was not looked at";
    connecting->released.Raise();
    // The worker connected and took the queued call on (or found none).
    EXPECT_TRUE(waitFor([&] { return looked->signalled.Wait(std::chrono::milliseconds(0)) || WorkerLeft(channel); }));
    looked->released.Raise();
    EXPECT_TRUE(waitFor([&] {
        return server->channels().isEmpty() && server->retiredChannels() == 0 && server->callsInFlight() == 0;
    })) << "the client was not let go";
    slow.release();
    const std::map<uint32_t, OwedAnswer> answers = ReadAnswers(client, 1);
    EXPECT_FALSE(slow.reached()) << "the Read reached the underlying server after its client was let go";
    ASSERT_EQ(answers.count(handle), 1u) << "the Read was not answered";
    EXPECT_EQ(answers.at(handle).fault, ZibKx_BadOperationAbandoned);
    EXPECT_TRUE(client.socket().WaitClosed(10000));
}

// Requests that waited for the forwarding connect are started in order, each
// once the underlying server took the requests before it: while it takes
// none, the worker keeps a few and waits, and the client is held meanwhile;
// once it reads again all of them are forwarded and answered.
TEST_F(Forwarding, QueuedCallsStartOnlyAsTheUnderlyingServerTakesTheRequestsBeforeThem)
{
    HeldServicePoint connecting("KxServer::serveChannel");
    HeldServicePoint starting("KxServer::startQueuedCall", "KxServer::waitForDrain");
    startServer();
    RawSecureClient writer(forwardingPort());
    ASSERT_TRUE(writer.Hello());
    ASSERT_TRUE(writer.Open());
    ASSERT_TRUE(connecting->reached.Wait());
    KxForwardingChannel* channel = server->channels().first();
    const uint32_t queued = 8;
    writer.socket().Send(LargeWrites(writer, queued, 0));
    EXPECT_TRUE(waitFor([&] { return Queued(channel) == queued; }));
    connecting->released.Raise();
    // Connected; the first queued call is about to start.
    ASSERT_TRUE(starting->reached.Wait());
    ASSERT_TRUE(holdUnderlying());
    starting->released.Raise();
    EXPECT_TRUE(starting->signalled.Wait()) << "the worker did not wait for the requests to drain";
    EXPECT_TRUE(waitFor([&] { return Held(channel); }));
    EXPECT_GT(Queued(channel), 0u) << "every queued call started while the underlying server takes none";
    EXPECT_LE(Unsent(channel), KxServer::MaxUnsentBytes + 2 * kLargeValue);
    HoldUnderlyingConnections(*underlying, false);
    ExpectWriteAnswers(writer, queued);
    EXPECT_EQ(WriteHandles(*underlying).size(), queued);
    EXPECT_TRUE(waitFor([&] { return !Held(channel); }));
}

// A Browse of `nodes` nodes, each the Root folder, with the handle.
ByteVector BrowseOfRootBody(uint32_t handle, int nodes)
{
    std::vector<ZibKx_BrowseDescription> descriptions(static_cast<std::size_t>(nodes));
    for (ZibKx_BrowseDescription& d : descriptions) {
        ZibKx_BrowseDescription_Initialize(&d);
        d.NodeId.Identifier.Numeric = 84;
        d.BrowseDirection = 0;
        d.IncludeSubtypes = ZibKx_True;
        d.ResultMask = 63;
    }
    ZibKx_BrowseRequest request;
    ZibKx_BrowseRequest_Initialize(&request);
    request.RequestHeader.RequestHandle = handle;
    request.RequestHeader.TimeoutHint = 120000;
    request.NoOfNodesToBrowse = nodes;
    request.NodesToBrowse = descriptions.data();
    return kxtest::EncodeMessage(&request, &ZibKx_BrowseRequest_EncodeableType);
}

// A client that reads every answer and pipelines large ones (14 Browses of
// 3,000 nodes, about 2 MB an answer) gets all of them, while fresh clients
// are served throughout as the underlying server serves its own: neither
// the forwarding server's listener nor its channel's thread waits on the
// other's peer.
TEST_F(Forwarding, AClientPipeliningLargeAnswersGetsThemAllWhileOthersAreServedAtOnce)
{
    // The Root folder organizes twelve folders more, 15 references each.
    for (int i = 1; i <= 12; ++i) {
        const std::string name = "More" + std::to_string(i);
        underlying->AddressSpace().AddNode({1, name, name, name, 1, 61, {}});
        underlying->AddressSpace().AddReference("ns=0;i=84", 35, "ns=1;s=" + name);
    }
    startServer();
    const uint16_t port = forwardingPort();
    RawSecureClient reader(port);
    ASSERT_TRUE(openForwarded(reader));
    const uint32_t browses = 14;
    const int nodes = 3000;
    ByteVector requests;
    for (uint32_t handle = 1; handle <= browses; ++handle) {
        for (const ByteVector& chunk : reader.MessageChunks(BrowseOfRootBody(handle, nodes)))
            requests.insert(requests.end(), chunk.begin(), chunk.end());
    }
    std::atomic<uint32_t> answered{0};
    std::atomic<bool> readingDone{false};
    std::thread reading([&] {
        for (uint32_t handle = 1; handle <= browses; ++handle) {
            ZibKx_EncodeableType* type = nullptr;
            void* answer = ReadWholeResponse(reader, &type, 30000);
            const bool whole = IsType(type, &ZibKx_BrowseResponse_EncodeableType) &&
                               static_cast<ZibKx_BrowseResponse*>(answer)->ResponseHeader.RequestHandle == handle &&
                               static_cast<ZibKx_BrowseResponse*>(answer)->NoOfResults == nodes;
            ZibKx_EncodeableObject_Delete(type, &answer);
            if (!whole)
                break;
            ++answered;
        }
        readingDone = true;
    });
    {
        BackgroundSend sending(reader.socket(), requests);
        int round = 0;
        do {
            ExpectServedAsTheUnderlyingServerServes(port, underlying->port(),
                                                    "fresh client " + std::to_string(round++));
        } while (!waitFor([&] { return readingDone.load(); }, 500) && round < 100);
        EXPECT_GE(round, 2) << "the answers came before a fresh client could try";
    }
    reading.join();
    EXPECT_EQ(answered.load(), browses);
}

// ---- a channel's own bounds ----

bool BoundHeld(KxForwardingChannel* channel)
{
    return channel && channel->boundHeld.loadAcquire() != 0;
}

// The underlying server keeps the requests of one service unanswered until
// the test lets them go, then answers each with an empty response of its
// type, and every later one at once (also once this object is gone).
class KeptAnswers {
public:
    KeptAnswers(TestServer& server, uint32_t requestTypeId) : server_(server), requestTypeId_(requestTypeId)
    {
        // The handler may still run as this goes: it holds what it uses.
        const std::shared_ptr<State> state = state_;
        server.SetHandler(requestTypeId, [state](ZibKx_Endpoint* endpoint, ZibKx_Endpoint_RequestContext* context,
                                                 void** request, ZibKx_EncodeableType*) {
            const uint32_t handle = static_cast<ZibKx_RequestHeader*>(*request)->RequestHandle;
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                if (!state->answering) {
                    state->kept.push_back({context, handle});
                    return ZibKx_Good;
                }
            }
            Answer(endpoint, context, handle);
            return ZibKx_Good;
        });
    }
    ~KeptAnswers()
    {
        LetGo();
        server_.SetHandler(requestTypeId_, nullptr);
    }
    // The kept requests are answered in the order they came, before any
    // later one.
    void LetGo()
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->answering = true;
        for (const Kept& k : state_->kept)
            Answer(server_.endpoint(), k.context, k.handle);
        state_->kept.clear();
    }

private:
    struct Kept {
        ZibKx_Endpoint_RequestContext* context;
        uint32_t handle;
    };
    struct State {
        std::mutex mutex;
        bool answering = false;
        std::vector<Kept> kept;
    };
    static void Answer(ZibKx_Endpoint* endpoint, ZibKx_Endpoint_RequestContext* context, uint32_t handle)
    {
        void* response = nullptr;
        ZibKx_EncodeableType* type = nullptr;
        if (ZibKx_Endpoint_CreateResponse(endpoint, context, &response, &type) != ZibKx_Good) {
            ZibKx_Endpoint_CancelSendResponse(endpoint, ZibKx_BadOutOfMemory, nullptr, &context);
            return;
        }
        static_cast<ZibKx_ResponseHeader*>(response)->RequestHandle = handle;
        ZibKx_Endpoint_EndSendResponse(endpoint, &context, ZibKx_Good, response, type);
        ZibKx_EncodeableObject_Delete(type, &response);
    }

    TestServer& server_;
    const uint32_t requestTypeId_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The client reads `count` answers of `type`, with the request handles from
// `first` on, in order.
void ExpectAnswersInOrder(RawSecureClient& client, uint32_t first, int count, const ZibKx_EncodeableType* type)
{
    for (int k = 0; k < count; ++k) {
        ZibKx_EncodeableType* got = nullptr;
        void* answer = ReadWholeResponse(client, &got, 20000);
        const uint32_t handle = answer ? static_cast<ZibKx_ResponseHeader*>(answer)->RequestHandle : 0;
        const bool expected = IsType(got, type) && handle == first + uint32_t(k);
        EXPECT_TRUE(expected) << "answer " << k << ": type " << (got ? got->TypeId : 0) << ", handle " << handle;
        ZibKx_EncodeableObject_Delete(got, &answer);
        if (!expected)
            return;
    }
}

// A channel's own bounds hold its client: while its forwarding connect is
// made, its queue takes so many requests, or so much memory of them as
// decoded, and once connected so many calls are queued or under way. The
// client that reaches one is read no further (what it sends waits in its
// socket, and at most what was read before the hold took effect is taken),
// the trace log tells it once, none of its requests is refused, and once
// there is room (the connect made, the calls answered) every request is
// forwarded and answered, in order.
struct ChannelBoundCase {
    const char* name;
    bool whileConnecting; // or connected, the underlying server keeping the answers
    int taken;            // requests taken as the client is held
    int sent;             // requests the client sends
    std::function<ByteVector(uint32_t handle)> body;
    const ZibKx_EncodeableType* answer;
    const char* log;
};

void PrintTo(const ChannelBoundCase& c, std::ostream* os)
{
    *os << c.name;
}

class RequestsPastAChannelsBound : public Forwarding, public ::testing::WithParamInterface<ChannelBoundCase> {};

TEST_P(RequestsPastAChannelsBound, HoldItsClientUntilThereIsRoomAndAreAllAnswered)
{
    const ChannelBoundCase& c = GetParam();
    std::unique_ptr<HeldServicePoint> connecting;
    std::unique_ptr<KeptAnswers> kept;
    if (c.whileConnecting)
        connecting.reset(new HeldServicePoint("KxServer::serveChannel"));
    else
        kept.reset(new KeptAnswers(*underlying, ZibKx_GetEndpointsRequest_EncodeableType.TypeId));
    startServer();
    server->setTraceEnabled(false);
    RawSecureClient client(forwardingPort());
    ASSERT_TRUE(openForwardedOrConnecting(client, connecting.get()));
    KxForwardingChannel* channel = server->channels().first();
    ByteVector requests;
    for (int k = 0; k < c.sent; ++k) {
        for (const ByteVector& chunk : client.MessageChunks(c.body(1000 + uint32_t(k))))
            requests.insert(requests.end(), chunk.begin(), chunk.end());
    }
    {
        BackgroundSend sending(client.socket(), requests);
        EXPECT_TRUE(waitFor([&] { return BoundHeld(channel); })) << server->callsInFlight() << " taken";
        EXPECT_TRUE(client.socket().WaitPeerStopsReading(10000)) << "the client is read on";
        const int taken = server->callsInFlight();
        EXPECT_GE(taken, c.taken);
        EXPECT_LE(taken, c.taken + 1) << "taken past what was read as the hold came";
        EXPECT_TRUE(BoundHeld(channel));
        EXPECT_EQ(loggedCount(QLatin1String(c.log)), 1);
        if (connecting)
            (*connecting)->released.Raise();
        else
            kept->LetGo();
        ExpectAnswersInOrder(client, 1000, c.sent, c.answer);
        EXPECT_TRUE(sending.sent());
    }
    EXPECT_TRUE(waitFor([&] { return !BoundHeld(channel) && server->callsInFlight() == 0; }));
    EXPECT_EQ(loggedCount(QStringLiteral("ServiceFault")), 0);
}

const char kQueueFull[] = "wait for the channel to the underlying server: its further requests are read once";

INSTANTIATE_TEST_SUITE_P(
    Forwarding, RequestsPastAChannelsBound,
    ::testing::Values(ChannelBoundCase{"QueuedCalls", true, KxServer::MaxQueuedCalls, KxServer::MaxQueuedCalls + 8,
                                       [](uint32_t handle) { return GetEndpointsBody(handle, 0); },
                                       &ZibKx_GetEndpointsResponse_EncodeableType, kQueueFull},
                      // A request of 1,000,000 bytes: sixteen stay below the queue's
                      // memory bound, and the seventeenth reaches it.
                      ChannelBoundCase{"QueuedBytes", true, 17, 20,
                                       [](uint32_t handle) { return GetEndpointsBody(handle, 1000000); },
                                       &ZibKx_GetEndpointsResponse_EncodeableType, kQueueFull},
                      // The queue counts its requests as decoded: the eighth reaches its
                      // bound, where 16 times as many would as they came.
                      ChannelBoundCase{"QueuedDecodedMemory", true, 8, 10,
                                       [](uint32_t handle) { return WriteOfBooleansBody(handle, kBooleans); },
                                       &ZibKx_WriteResponse_EncodeableType, kQueueFull},
                      ChannelBoundCase{"CallsUnderWay", false, KxServer::MaxCallsPerChannel,
                                       KxServer::MaxCallsPerChannel + 8,
                                       [](uint32_t handle) { return GetEndpointsBody(handle, 0); },
                                       &ZibKx_GetEndpointsResponse_EncodeableType,
                                       "calls under way: its further requests are read once some of them have ended"}),
    [](const ::testing::TestParamInfo<ChannelBoundCase>& info) { return std::string(info.param.name); });

// The hold for a channel's bound may be made while the room it waits for is
// being made already (the worker starts a queued call, or a call ends): the
// release waits for the hold, and lets the client go, whose requests are
// then all answered.
class ABoundHoldMadeAsRoomIsMade : public Forwarding, public ::testing::WithParamInterface<bool> {};

TEST_P(ABoundHoldMadeAsRoomIsMade, LetsTheClientGo)
{
    const bool whileConnecting = GetParam();
    std::unique_ptr<HeldServicePoint> connecting;
    std::unique_ptr<KeptAnswers> kept;
    if (whileConnecting)
        connecting.reset(new HeldServicePoint("KxServer::serveChannel"));
    else
        kept.reset(new KeptAnswers(*underlying, ZibKx_GetEndpointsRequest_EncodeableType.TypeId));
    HeldServicePoint making("KxServer::boundHoldMade", "KxServer::boundRoomMade");
    startServer();
    server->setTraceEnabled(false);
    RawSecureClient client(forwardingPort());
    ASSERT_TRUE(openForwardedOrConnecting(client, connecting.get()));
    KxForwardingChannel* channel = server->channels().first();
    const int sent = (whileConnecting ? int(KxServer::MaxQueuedCalls) : int(KxServer::MaxCallsPerChannel)) + 8;
    ByteVector requests;
    for (int k = 0; k < sent; ++k) {
        for (const ByteVector& chunk : client.MessageChunks(GetEndpointsBody(1000 + uint32_t(k), 0)))
            requests.insert(requests.end(), chunk.begin(), chunk.end());
    }
    BackgroundSend sending(client.socket(), requests);
    // The endpoint holds the client; the listener is about to note it.
    ASSERT_TRUE(making->reached.Wait());
    if (connecting)
        (*connecting)->released.Raise();
    else
        kept->LetGo();
    EXPECT_TRUE(making->signalled.Wait()) << "no room was made";
    making->released.Raise();
    ExpectAnswersInOrder(client, 1000, sent, &ZibKx_GetEndpointsResponse_EncodeableType);
    EXPECT_TRUE(waitFor([&] { return !BoundHeld(channel) && server->callsInFlight() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Forwarding, ABoundHoldMadeAsRoomIsMade, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "AQueuedCallStarts" : "ACallEnds");
                         });

// A client that pipelines Reads right after its OpenSecureChannel, while its
// forwarding channel still connects, far past what the channel queues
// meanwhile, with a small receive buffer, reading only once its answers
// piled up; and one that ends its sending after its requests. The
// forwarding server stops reading the client once the queue is full (its
// requests wait in its socket) and reads on once the queued calls start:
// every Read is answered, in order, none refused, and the client that ended
// its sending is closed once its answers went out.
struct PipelineCase {
    const char* name;
    uint32_t reads;
    bool endsSending;
};

void PrintTo(const PipelineCase& c, std::ostream* os)
{
    *os << c.name;
}

class PipeliningWhileConnecting : public Forwarding, public ::testing::WithParamInterface<PipelineCase> {};

TEST_P(PipeliningWhileConnecting, GetsEveryAnswerInOrder)
{
    const PipelineCase& c = GetParam();
    const std::size_t answerBytes = 20000;
    NodeValue value;
    value.kind = NodeValue::String;
    value.s.assign(answerBytes, 'v');
    underlying->SetValue(5, value);
    HeldServicePoint connecting("KxServer::serveChannel");
    startServer();
    RawSecureClient pipelining(forwardingPort(), 4096);
    ASSERT_TRUE(pipelining.Hello());
    ASSERT_TRUE(pipelining.Open());
    ASSERT_TRUE(connecting->reached.Wait());
    KxForwardingChannel* channel = server->channels().first();
    ByteVector requests;
    for (uint32_t handle = 1; handle <= c.reads; ++handle) {
        for (const ByteVector& chunk : pipelining.MessageChunks(pipelining.ReadRequestBody(handle, 5)))
            requests.insert(requests.end(), chunk.begin(), chunk.end());
    }
    {
        BackgroundSend sending(pipelining.socket(), requests);
        EXPECT_TRUE(waitFor([&] { return sending.done(); })) << "the requests did not fit the sockets";
        EXPECT_TRUE(waitFor([&] { return Queued(channel) >= std::size_t(KxServer::MaxQueuedCalls); }));
        EXPECT_TRUE(pipelining.socket().WaitPeerStopsReading(10000)) << "the client is read on past the queue";
        EXPECT_LE(Queued(channel), std::size_t(KxServer::MaxQueuedCalls) + 1);
        if (c.endsSending)
            ::shutdown(pipelining.socket().descriptor(), SHUT_WR);
        connecting->released.Raise();
        EXPECT_TRUE(waitFor([&] { return NoRoom(*server); })) << "the answers did not pile up";
    }
    ExpectLargeReads(pipelining, 1, c.reads, answerBytes);
    if (c.endsSending) {
        EXPECT_TRUE(pipelining.socket().WaitClosed(10000)) << "not closed once its answers went out";
    }
    EXPECT_TRUE(logged(QLatin1String(kQueueFull))) << "the trace log does not say that the client was held";
    EXPECT_EQ(loggedCount(QStringLiteral("ServiceFault")), 0);
}

INSTANTIATE_TEST_SUITE_P(Forwarding, PipeliningWhileConnecting,
                         ::testing::Values(PipelineCase{"ThreeHundredReads", 300, false},
                                           PipelineCase{"TwoHundredReadsThenTheEndOfItsSending", 200, true}),
                         [](const ::testing::TestParamInfo<PipelineCase>& info) {
                             return std::string(info.param.name);
                         });

// Shutdown is prompt while a client reads nothing, with queued calls
// started behind an answer that piles up: no thread of the server waits
// for the client.
TEST_F(Forwarding, ShutdownEndsTheWaitsForAClientThatReadsNothing)
{
    SetLargeValue(*underlying);
    HeldServicePoint connecting("KxServer::serveChannel");
    startServer();
    const uint16_t port = forwardingPort();
    auto deaf = std::make_unique<RawSecureClient>(port, 4096);
    ASSERT_TRUE(deaf->Hello());
    ASSERT_TRUE(deaf->Open());
    ASSERT_TRUE(connecting->reached.Wait());
    KxForwardingChannel* channel = server->channels().first();
    for (uint32_t handle = 1; handle <= 3; ++handle)
        deaf->SendMessage(deaf->ReadRequestBody(handle, 5));
    EXPECT_TRUE(waitFor([&] { return Queued(channel) == 3; }));
    connecting->released.Raise();
    ASSERT_TRUE(waitFor([&] { return NoRoom(*server); })) << "the first answer did not pile up";
    EXPECT_TRUE(ShutsDownWithin(*server, underlying->port(), 5000, [&] { deaf.reset(); }));
    EXPECT_EQ(server->callsInFlight(), 0);
}

// This process's threads.
int ThreadCount()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 8, "Threads:") == 0)
            return std::stoi(line.substr(8));
    }
    return -1;
}

// This process's threads of the forwarding server's pool, by their name.
int PoolThreadCount()
{
    QDir tasks(QStringLiteral("/proc/self/task"));
    int n = 0;
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == KxServer::PoolThreadName)
            ++n;
    }
    return n;
}

// The threads that served forwarding channels are kept for the next ones
// while clients come, and end once idle for a while (with what they hold);
// the next channel is served as before.
TEST_F(Forwarding, IdleWorkersEndAndTheNextChannelIsServed)
{
    startServer();
    const int before = ThreadCount();
    EXPECT_EQ(PoolThreadCount(), 0);
    const uint16_t port = forwardingPort();
    {
        std::vector<std::unique_ptr<RawSecureClient>> clients;
        for (int i = 0; i < 3; ++i) {
            clients.emplace_back(new RawSecureClient(port));
            ASSERT_TRUE(clients.back()->Hello());
            ASSERT_TRUE(clients.back()->Open());
        }
        EXPECT_TRUE(waitFor([&] { return loggedCount(QStringLiteral("Secure Channel Opened")) == 3; }));
        // The channels connected on the pool's threads, which stay for the
        // next channels a while.
        EXPECT_GE(PoolThreadCount(), 1);
    }
    EXPECT_TRUE(waitFor([&] { return server->channels().isEmpty() && server->retiredChannels() == 0; }));
    int now = -1;
    EXPECT_TRUE(waitFor([&] { return PoolThreadCount() == 0 && (now = ThreadCount()) <= before; }, 20000))
        << now << " threads, " << before << " before, " << PoolThreadCount() << " of the pool";
    ASSERT_EQ(client.connect(endpointUrl), ZibKx_Good);
    Answer a;
    read(a);
    EXPECT_EQ(readValue(a), 42);
}

// ---- the endpoint ----

TEST_F(Forwarding, ListensOnlyOnTheEndpointsHost)
{
    startServer();
    const int port = QUrl(endpointUrl).port();
    EXPECT_TRUE(accepts("127.0.0.1", port));
    EXPECT_FALSE(accepts("127.0.0.2", port));
    EXPECT_EQ(loggedCount(QStringLiteral("50 KxServer::startup()")), 0);
    // The trace log tells where the client under test must connect.
    EXPECT_EQ(loggedCount(
                  QStringLiteral("30 KxServer::startup(): The forwarding server listens on \"%1\"").arg(endpointUrl)),
              1);
    EXPECT_EQ(g_pKxServer, server.get());
    stopServer();
    EXPECT_EQ(g_pKxServer, nullptr);
}

TEST_F(Forwarding, AnEndpointOnEveryAddressIsReportedOnce)
{
    endpointUrl = QStringLiteral("zib.tcp://0.0.0.0:%1").arg(kxtest::FreePort());
    setSetting("/Client Test/Endpoint URL", endpointUrl);
    startServer();
    EXPECT_EQ(loggedCount(QStringLiteral("50 KxServer::startup(): The endpoint listens on \"0.0.0.0\"")), 1);
}

TEST_F(Forwarding, RelativePkiLocationsMeanTheProjectDirectory)
{
    setSetting("/Security/Certificates/CertificateTrustListLocation", QStringLiteral("pki/trusted"));
    setSetting("/Security/Certificates/CertificateRevocationListLocation", QStringLiteral("/abs/crl.pem"));
    server.reset(new KxServer(&window));
    EXPECT_EQ(QString::fromUtf8(server->pkiConfig().TrustListLocation), QDir(dir.path()).filePath("pki/trusted"));
    EXPECT_EQ(QString::fromUtf8(server->pkiConfig().RevocationListLocation), QStringLiteral("/abs/crl.pem"));
    EXPECT_EQ(server->pkiConfig().PkiType, static_cast<ZibKx_UInt32>(ZibKx_PKI_Type_OpenSSL));
}

TEST_F(Forwarding, ShutdownWithCallsUnderWayEndsThemAll)
{
    connectClient();
    underlying->SetServiceMode(629, ServerMode::Silent);
    std::vector<std::thread> callers;
    for (int i = 0; i < 3; ++i) {
        callers.emplace_back([this, i] {
            Answer a;
            read(a, static_cast<uint32_t>(i + 1), 20000);
        });
    }
    ASSERT_TRUE(underlying->WaitForRequests(3, 629));
    EXPECT_EQ(server->callsInFlight(), 3);
    // Not waiting for the calls, which end only at the network timeout.
    EXPECT_TRUE(ShutsDownWithin(*server, underlying->port(), 10000, [] {}));
    EXPECT_EQ(server->callsInFlight(), 0);
    // The client's calls end with the closed endpoint.
    for (std::thread& t : callers)
        t.join();
    client.close();
}

// ---- hooks while a script waits ----

struct WaitCase {
    const char* name;
    const char* script; // sets `seen` once its wait is over
};

void PrintTo(const WaitCase& c, std::ostream* os)
{
    *os << c.name;
}

const WaitCase kWaits[] = {
    {"wait", "wait(3000); var seen = hooked;"},
    {"session call",
     "var channel = new KxChannel(); channel.connect(underlying); var session = new KxSession(channel);\n"
     "var r = new KxReadRequest(); session.buildRequestHeader(r.RequestHeader); r.RequestHeader.TimeoutHint = 20000;\n"
     "r.NodesToRead[0].NodeId = KxNodeId.fromString('ns=1;s=Number'); r.NodesToRead[0].AttributeId = 13;\n"
     "var response = new KxReadResponse(); session.read(r, response);\n"
     "var seen = hooked; channel.disconnect();"},
};

class HookDuringWait : public Forwarding, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(HookDuringWait, AForwardedCallIsHookedWellWithinTheWait)
{
    connectClient();
    // The script's own Read goes to a server of its own that answers late.
    TestServer late({{ZibKx_SecurityPolicy_None, ZIBKX_SECURITY_MODE_MASK_NONE}});
    ASSERT_EQ(late.Start(), ZibKx_Good);
    late.SetServiceMode(629, ServerMode::Delay, 0, 3000);
    evaluate(QStringLiteral("var underlying = '%1';").arg(QString::fromStdString(late.url())));
    evaluate(QStringLiteral(
        "var hooked = 0; addHook(632, function(q, r) { if (q.NodesToRead[0].NodeId.toString() == 'ns=1;s=Number') {"
        " hooked = 1; r.Results[0].Value.setInt32(9); } });"));

    const bool session = QLatin1String(GetParam().name) == QLatin1String("session call");
    // A client of the underlying server itself reads at the same moment as
    // the forwarded Read: the baseline of its time.
    Client own;
    ASSERT_EQ(own.connect(QString::fromStdString(underlying->url())), ZibKx_Good);
    std::atomic<bool> done{false};
    QScriptValue seen;
    std::thread script([&] {
        host.runUnderGuard([&] {
            seen = host.engine()
                           ->evaluate(QStringLiteral("var started = true;") + QLatin1String(GetParam().script))
                           .isError()
                       ? QScriptValue(-1)
                       : host.engine()->globalObject().property("seen");
        });
        done = true;
    });
    // The client calls once the script waits: its own Read reached the
    // server, or its "wait" runs (then the engine is reached from here).
    if (session) {
        ASSERT_TRUE(late.WaitForRequests(1, 629));
    } else {
        EXPECT_TRUE(waitFor([&] { return evaluate(QStringLiteral("this.started === true")).toBool(); }));
    }
    qint64 directMs = 60000;
    std::thread direct([&] {
        QElapsedTimer timer;
        timer.start();
        Answer b;
        ReadOfNumber r;
        b.status = own.call(&r.request, &ZibKx_ReadRequest_EncodeableType, &b.object, &b.type);
        if (b.status == ZibKx_Good)
            directMs = timer.elapsed();
    });
    QElapsedTimer timer;
    timer.start();
    Answer a;
    read(a);
    const qint64 forwardedMs = timer.elapsed();
    direct.join();
    EXPECT_LT(forwardedMs, directMs + 2000) << "straight: " << directMs << " ms";
    EXPECT_FALSE(done.load());
    EXPECT_EQ(readValue(a), 9);
    script.join();
    host.runUnderGuard([&] {
        EXPECT_EQ(seen.toInt32(), 1);
        seen = QScriptValue();
    });
}

INSTANTIATE_TEST_SUITE_P(Forwarding, HookDuringWait, ::testing::ValuesIn(kWaits));

} // namespace
