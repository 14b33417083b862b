// The proxy stub starts and clears the stack once per counted initialisation
// and fills every configuration field left at -1 with its default.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

extern "C" {
#include "zibkx_encoder.h"
#include "zibkx_knowntypes.h"
#include "zibkx_proxystub.h"
#include "zibkx_uris.h"
}

namespace {

// The platform layer is started once for the program; the proxy stub is
// initialised and cleared by each test (its clear forgets the call table).
class PlatformOnly : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(ZibKx_P_Initialize(&table), ZibKx_Good); }
    void TearDown() override { ZibKx_P_Clean(&table); }
    static ZibKx_P_CallTable* table;
};
ZibKx_P_CallTable* PlatformOnly::table = nullptr;
static ::testing::Environment* const kPlatform = ::testing::AddGlobalTestEnvironment(new PlatformOnly);

ZibKx_ProxyStubConfiguration AllMinusOne()
{
    ZibKx_ProxyStubConfiguration c;
    memset(&c, 0xFF, sizeof(c));
    return c;
}

class ProxyStub : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Leave the stub uninitialised for the next test.
        while (ZibKx_ProxyStub_g_PlatformLayerCalltable != nullptr) {
            ZibKx_ProxyStub_Clear();
        }
    }
};

TEST_F(ProxyStub, AllMinusOneGetsTheDocumentedDefaults)
{
    ZibKx_ProxyStubConfiguration in = AllMinusOne();
    ASSERT_EQ(ZibKx_ProxyStub_Initialize(PlatformOnly::table, &in), ZibKx_Good);
    const ZibKx_ProxyStubConfiguration& c = ZibKx_ProxyStub_g_Configuration;
    EXPECT_EQ(c.TraceEnabled, 0xFFFFFFFFu); // -1 counts as on
    EXPECT_EQ(c.TraceLevel, 0xFFFFFFFFu);   // every level
    EXPECT_EQ(c.MaxAllocSize, 16777216);
    EXPECT_EQ(c.MaxStringLength, 16777216);
    EXPECT_EQ(c.MaxByteStringLength, 16777216);
    EXPECT_EQ(c.MaxArrayLength, 65536);
    EXPECT_EQ(c.MaxMessageSize, 16777216);
    EXPECT_EQ(c.SecureListenerThreadPoolEnabled, 0xFFFFFFFFu);
    EXPECT_EQ(c.SecureListenerThreadPoolMinThreads, 5);
    EXPECT_EQ(c.SecureListenerThreadPoolMaxThreads, 5);
    EXPECT_EQ(c.SecureListenerThreadPoolMaxJobs, 20);
    EXPECT_EQ(c.SecureListenerThreadPoolTimeout, -1);
    EXPECT_EQ(c.TcpListenerDefaultChunkSize, 65536);
    EXPECT_EQ(c.TcpConnectionDefaultChunkSize, 65536);
    EXPECT_EQ(c.TcpTransportMaxMessageLength, 16777216);
    EXPECT_EQ(c.TcpTransportMaxChunkCount, 0);
    EXPECT_EQ(c.TcpListenerHandshakeTimeout, 10000);
    EXPECT_EQ(c.TcpListenerMessageTimeout, 60000);
    EXPECT_EQ(c.SecureListenerMaxPendingInputSize, 67108864);
    EXPECT_EQ(c.TcpListenerMinRate, 500);
    EXPECT_EQ(c.TcpListenerSendTimeout, 30000);
    EXPECT_EQ(c.TcpListenerOutputBudget, 67108864);
    EXPECT_EQ(c.TcpListenerDeadlineCeiling, 360000);

    // The stack's tables are up: every known type, the standard namespace first.
    EXPECT_EQ(ZibKx_ProxyStub_g_EncodeableTypes.Count, ZIBKX_KNOWNTYPES_COUNT);
    ASSERT_GE(ZibKx_ProxyStub_g_NamespaceUris.Count, 1u);
    EXPECT_STREQ(ZibKx_String_GetRawString(&ZibKx_ProxyStub_g_NamespaceUris.Strings[0]), ZibKx_NamespaceUri_Standard);

    // The message context takes its limits from the configuration.
    ZibKx_MessageContext context;
    ZibKx_MessageContext_Initialize(&context);
    EXPECT_EQ(context.MaxArrayLength, 65536);
    EXPECT_EQ(context.MaxStringLength, 16777216);
    EXPECT_EQ(context.NamespaceUris, nullptr);

    ZibKx_ProxyStub_Clear();
    EXPECT_EQ(ZibKx_ProxyStub_g_PlatformLayerCalltable, nullptr);
    EXPECT_EQ(ZibKx_ProxyStub_g_EncodeableTypes.Count, 0);
}

// The default record asks for every default and turns every switch off:
// configured, it is the all -1 record with the switches at 0.
TEST_F(ProxyStub, DefaultConfigurationAsksForEveryDefaultWithTheSwitchesOff)
{
    ZibKx_ProxyStubConfiguration in = AllMinusOne();
    ASSERT_EQ(ZibKx_ProxyStub_Configure(&in), ZibKx_Good);
    ZibKx_ProxyStubConfiguration expected = ZibKx_ProxyStub_g_Configuration;
    expected.TraceEnabled = 0;
    expected.SecureListenerThreadPoolEnabled = 0;
    expected.SecureListenerThreadPoolBlockOnAdd = 0;
    expected.TcpListenerClientThreadsEnabled = 0;
    expected.Spare = 0;

    in = ZibKx_ProxyStub_DefaultConfiguration();
    ASSERT_EQ(ZibKx_ProxyStub_Configure(&in), ZibKx_Good);
    EXPECT_EQ(memcmp(&ZibKx_ProxyStub_g_Configuration, &expected, sizeof(expected)), 0);
    EXPECT_EQ(ZibKx_ProxyStub_g_Configuration.TraceLevel, 0xFFFFFFFFu);
}

TEST_F(ProxyStub, SecondInitialisationOnlyCounts)
{
    ZibKx_ProxyStubConfiguration first = AllMinusOne();
    first.TraceEnabled = 0;
    first.MaxArrayLength = 10;
    ZibKx_ProxyStubConfiguration second = AllMinusOne();
    second.MaxArrayLength = 20;
    ASSERT_EQ(ZibKx_ProxyStub_Initialize(PlatformOnly::table, &first), ZibKx_Good);
    ASSERT_EQ(ZibKx_ProxyStub_Initialize(PlatformOnly::table, &second), ZibKx_Good);
    EXPECT_EQ(ZibKx_ProxyStub_g_Configuration.MaxArrayLength, 10);

    // One clear after two initialisations tears nothing down.
    ZibKx_ProxyStub_Clear();
    EXPECT_NE(ZibKx_ProxyStub_g_PlatformLayerCalltable, nullptr);
    EXPECT_EQ(ZibKx_ProxyStub_g_EncodeableTypes.Count, ZIBKX_KNOWNTYPES_COUNT);
    ZibKx_ProxyStub_Clear();
    EXPECT_EQ(ZibKx_ProxyStub_g_PlatformLayerCalltable, nullptr);

    // Clearing again, without an initialisation, does nothing.
    ZibKx_ProxyStub_Clear();
    EXPECT_EQ(ZibKx_ProxyStub_g_PlatformLayerCalltable, nullptr);
}

TEST_F(ProxyStub, ConfigureIsRefusedWhileChannelsOrEndpointsExist)
{
    ZibKx_ProxyStubConfiguration in = AllMinusOne();
    in.TraceEnabled = 0;
    ASSERT_EQ(ZibKx_ProxyStub_Initialize(PlatformOnly::table, &in), ZibKx_Good);
    ZibKx_ProxyStubConfiguration other = AllMinusOne();
    other.MaxArrayLength = 3;

    ZibKx_ProxyStub_RegisterChannel();
    EXPECT_EQ(ZibKx_ProxyStub_Configure(&other), ZibKx_BadInvalidState);
    EXPECT_EQ(ZibKx_ProxyStub_g_Configuration.MaxArrayLength, 65536);
    ZibKx_ProxyStub_DeRegisterChannel();

    ZibKx_ProxyStub_RegisterEndpoint();
    EXPECT_EQ(ZibKx_ProxyStub_Configure(&other), ZibKx_BadInvalidState);
    ZibKx_ProxyStub_DeRegisterEndpoint();

    EXPECT_EQ(ZibKx_ProxyStub_Configure(&other), ZibKx_Good);
    EXPECT_EQ(ZibKx_ProxyStub_g_Configuration.MaxArrayLength, 3);
    EXPECT_EQ(ZibKx_ProxyStub_Configure(nullptr), ZibKx_BadInvalidArgument);
}

TEST_F(ProxyStub, NullArgumentsChangeNothing)
{
    ZibKx_ProxyStubConfiguration in = AllMinusOne();
    EXPECT_EQ(ZibKx_ProxyStub_Initialize(nullptr, &in), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_ProxyStub_Initialize(PlatformOnly::table, nullptr), ZibKx_BadInvalidArgument);
    EXPECT_EQ(ZibKx_ProxyStub_g_PlatformLayerCalltable, nullptr);
}

int g_cleanups = 0;
ZibKx_StatusCode FailingMutexCreate(ZibKx_Mutex*)
{
    return ZibKx_BadResourceUnavailable;
}
ZibKx_StatusCode CountingCleanup()
{
    ++g_cleanups;
    return ZibKx_Good;
}

TEST_F(ProxyStub, FailedMutexCreationIsReturnedAndTearsNothingDown)
{
    // Static: the stub keeps the table's address until it is cleared.
    static ZibKx_P_CallTable failing;
    failing = *PlatformOnly::table;
    failing.MutexCreate = FailingMutexCreate;
    failing.CleanupNetwork = CountingCleanup;
    failing.CleanupTimers = CountingCleanup;
    ZibKx_ProxyStubConfiguration in = AllMinusOne();
    EXPECT_EQ(ZibKx_ProxyStub_Initialize(&failing, &in), ZibKx_BadResourceUnavailable);
    // Nothing was started, so the platform's network and timer thread are
    // left alone, and the count stays at 0: one later initialisation and
    // one clear still start and stop the stack.
    EXPECT_EQ(g_cleanups, 0);
    ZibKx_ProxyStub_Clear();
    EXPECT_EQ(g_cleanups, 0);

    in.TraceEnabled = 0;
    ASSERT_EQ(ZibKx_ProxyStub_Initialize(PlatformOnly::table, &in), ZibKx_Good);
    EXPECT_EQ(ZibKx_ProxyStub_g_EncodeableTypes.Count, ZIBKX_KNOWNTYPES_COUNT);
    ZibKx_ProxyStub_Clear();
    EXPECT_EQ(ZibKx_ProxyStub_g_PlatformLayerCalltable, nullptr);
}

TEST(StackVersion, HasSixBackslashSeparatedFields)
{
    std::string version = ZibKx_ProxyStub_GetVersion();
    EXPECT_EQ(version.rfind("1.01.310 (", 0), 0u) << version;
    size_t fields = 1;
    for (char ch : version) {
        fields += ch == '\\';
    }
    EXPECT_EQ(fields, 6u) << version;
    EXPECT_NE(version.find("\\ZIBKX_BUILDINFO_SOURCE_TIMESTAMP not set\\"), std::string::npos);
    EXPECT_NE(version.find("\\ZIBKX_BUILDINFO_VENDOR_NAME not set\\ZIBKX_BUILDINFO_VENDOR_INFO not set\\"),
              std::string::npos);
}

} // namespace
