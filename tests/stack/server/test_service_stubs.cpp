// The generated service stubs: the default list, the default typed
// handlers' argument checks, and what a stub makes of its handler's result.
#include <gtest/gtest.h>

#include "support/raw_secure_client.h"
#include "support/stack_fixture.h"

extern "C" {
#include "zibkx_endpoint.h"
#include "zibkx_serverstubs_generated.h"
}

namespace {

// Evaluated during static initialization, so kxtest::UseStack runs before any test in this file
// starts; the stored value is not read anywhere here.
static const bool registered = kxtest::UseStack();
// The failing handler below returns this code, and the fault test expects to find it again as the
// ServiceFault's ServiceResult.
constexpr ZibKx_StatusCode BadTooManyOperations = 0x80100000u;

TEST(ServiceStubs, TheDefaultListHasTheThirtySevenServicesInOrder)
{
    // These are the expected request type ids, in list order. Each response type id must be the
    // request id plus 3, so the first entry must have request 408 and response 411.
    const ZibKx_UInt32 requests[] = {408, 414, 420, 426, 435, 459, 465, 471, 477, 486, 492, 498, 504,
                                     525, 531, 552, 558, 564, 613, 619, 629, 662, 671, 698, 710, 749,
                                     761, 767, 773, 779, 785, 791, 797, 824, 830, 839, 845};
    size_t count = 0;
    // ZibKx_SupportedServiceTypes ends with a null pointer. The walk counts entries until it
    // reaches that null.
    for (ZibKx_ServiceType** entry = ZibKx_SupportedServiceTypes; *entry != nullptr; ++entry, ++count) {
        // This is a fatal check, so a list longer than 37 ends the test here before
        // requests[count] is read past its end.
        ASSERT_LT(count, sizeof(requests) / sizeof(requests[0]));
        EXPECT_EQ((*entry)->RequestTypeId, requests[count]);
        EXPECT_EQ((*entry)->ResponseType->TypeId, requests[count] + 3);
        EXPECT_NE((*entry)->BeginInvoke, nullptr);
        EXPECT_NE((*entry)->Invoke, nullptr);
    }
    // A list shorter than 37 passes every check inside the loop, so this count catches it.
    EXPECT_EQ(count, 37u);
}

TEST(ServiceStubs, DefaultHandlersCheckTheirArgumentsThenAnswerBadNotImplemented)
{
    // Address 1 gives a non-null pointer that the cases can set against nullptr. The expectations
    // assume the default handler answers without needing a real endpoint or context.
    auto* endpoint = reinterpret_cast<ZibKx_Endpoint*>(1);
    auto* context = reinterpret_cast<ZibKx_Endpoint_RequestContext*>(1);
    ZibKx_RequestHeader requestHeader{};
    ZibKx_ResponseHeader responseHeader{};
    ZibKx_ReadValueId node{};
    ZibKx_Int32 noOfResults = 0;
    ZibKx_DataValue* results = nullptr;
    ZibKx_Int32 noOfDiagnostics = 0;
    ZibKx_DiagnosticInfo* diagnostics = nullptr;
    // Each row changes one argument from the valid first row. A count of 0 with no nodes is
    // accepted, but a positive count with a null node array is rejected, and so is a null results
    // pointer.
    struct Case {
        const char* name;
        ZibKx_Endpoint* endpoint;
        ZibKx_RequestHeader* header;
        ZibKx_Int32 count;
        ZibKx_ReadValueId* nodes;
        ZibKx_DataValue** results;
        ZibKx_StatusCode expected;
    } cases[] = {
        {"all there", endpoint, &requestHeader, 1, &node, &results, ZibKx_BadNotImplemented},
        {"no nodes, none given", endpoint, &requestHeader, 0, nullptr, &results, ZibKx_BadNotImplemented},
        {"null endpoint", nullptr, &requestHeader, 1, &node, &results, ZibKx_BadInvalidArgument},
        {"null header", endpoint, nullptr, 1, &node, &results, ZibKx_BadInvalidArgument},
        {"count without nodes", endpoint, &requestHeader, 2, nullptr, &results, ZibKx_BadInvalidArgument},
        {"result count without results", endpoint, &requestHeader, 1, &node, nullptr, ZibKx_BadInvalidArgument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case shares the same response header and output counters, with maxAge 0.0 and
        // timestamps value 0. Only the endpoint, header, node count, node array and results
        // pointer vary.
        EXPECT_EQ(ZibKx_ServerApi_Read(c.endpoint, context, c.header, 0.0, 0, c.count, c.nodes, &responseHeader,
                                       &noOfResults, c.results, &noOfDiagnostics, &diagnostics),
                  c.expected);
    }
}

// Typed Read handlers the stub calls in place of the default one.
ZibKx_StatusCode FailWithDiagnostics(ZibKx_Endpoint*, ZibKx_Endpoint_RequestContext*, ZibKx_RequestHeader*,
                                     ZibKx_Double, ZibKx_TimestampsToReturn, ZibKx_Int32, ZibKx_ReadValueId*,
                                     ZibKx_ResponseHeader* header, ZibKx_Int32*, ZibKx_DataValue**, ZibKx_Int32*,
                                     ZibKx_DiagnosticInfo**)
{
    // The handler fills a symbolic id and a one-entry string table in the response header, then
    // returns a bad status. The fault test checks that all three reach the ServiceFault's header.
    header->ServiceDiagnostics.SymbolicId = 5;
    header->NoOfStringTable = 1;
    header->StringTable = static_cast<ZibKx_String*>(ZibKx_Memory_Alloc(sizeof(ZibKx_String)));
    // Flags is cleared before ZibKx_String_Initialize, in the same order Open uses for
    // none_.SecurityPolicyUri.
    header->StringTable[0].Flags = 0;
    ZibKx_String_Initialize(&header->StringTable[0]);
    ZibKx_String_CopyFromCString(&header->StringTable[0], "why it failed");
    return BadTooManyOperations;
}

// The handler returns one Double result computed as maxAge + count, so the value seen by the test
// depends on the request the raw client sends; the test expects 1.0. It also offsets the handle by
// 1000: request handle 12 becomes 1012.
ZibKx_StatusCode AnswerAsLeft(ZibKx_Endpoint*, ZibKx_Endpoint_RequestContext*, ZibKx_RequestHeader* request,
                              ZibKx_Double maxAge, ZibKx_TimestampsToReturn, ZibKx_Int32 count, ZibKx_ReadValueId*,
                              ZibKx_ResponseHeader* header, ZibKx_Int32* noOfResults, ZibKx_DataValue** results,
                              ZibKx_Int32*, ZibKx_DiagnosticInfo**)
{
    header->RequestHandle = request->RequestHandle + 1000; // the stub leaves the header as it is
    *results = static_cast<ZibKx_DataValue*>(ZibKx_Memory_Alloc(sizeof(ZibKx_DataValue)));
    ZibKx_DataValue_Initialize(*results);
    (*results)->Value.Datatype = ZibKx_BuiltInType_Double;
    (*results)->Value.Value.Double = maxAge + count;
    *noOfResults = 1;
    // On Good, the stub is expected to send a ReadResponse built from the header and results as
    // this handler left them.
    return ZibKx_Good;
}

// Open builds a one-entry service list, creates a binary endpoint and opens it on loopback with
// the None policy. Read then drives a raw secure client through it. entry_ and list_ are members,
// so the list passed to ZibKx_Endpoint_Create stays valid until TearDown.
class StubEndpointTest : public ::testing::Test {
protected:
    void Open(ZibKx_PfnInvokeService handler)
    {
        // This copies the generated Read service type and swaps only Invoke. The request and
        // response types stay those of Read.
        entry_ = ZibKx_Read_ServiceType;
        entry_.Invoke = handler;
        list_[0] = &entry_;
        // The list is terminated by a null pointer, the same way ZibKx_SupportedServiceTypes is.
        list_[1] = nullptr;
        ASSERT_EQ(ZibKx_Endpoint_Create(&endpoint_, ZibKx_EndpointEncoding_Binary, list_), ZibKx_Good);
        none_.SecurityPolicyUri.Flags = 0;
        ZibKx_String_Initialize(&none_.SecurityPolicyUri);
        ZibKx_String_AttachReadOnly(&none_.SecurityPolicyUri, ZibKx_SecurityPolicy_None);
        none_.MessageSecurityModes = ZIBKX_SECURITY_MODE_MASK_NONE;
        ZibKx_StatusCode status = ZibKx_Bad;
        // Up to 20 ports are tried. After a failed open the endpoint is deleted and created again,
        // so each attempt starts from a fresh endpoint.
        for (int attempt = 0; attempt < 20 && status != ZibKx_Good; ++attempt) {
            port_ = kxtest::FreePort();
            std::string url = "zib.tcp://127.0.0.1:" + std::to_string(port_);
            status =
                ZibKx_Endpoint_Open(endpoint_, url.c_str(), nullptr, nullptr, &certificate_, &key_, &pki_, 1, &none_);
            if (status != ZibKx_Good) {
                ZibKx_Endpoint_Delete(&endpoint_);
                ASSERT_EQ(ZibKx_Endpoint_Create(&endpoint_, ZibKx_EndpointEncoding_Binary, list_), ZibKx_Good);
            }
        }
        ASSERT_EQ(status, ZibKx_Good);
    }
    void TearDown() override { ZibKx_Endpoint_Delete(&endpoint_); }

    // The client sends HEL, opens a channel and sends a Read with request handle 12. It returns
    // the decoded message and sets *type, and the caller frees the message with
    // ZibKx_EncodeableObject_Delete.
    void* Read(ZibKx_EncodeableType** type)
    {
        kxtest::RawSecureClient client(port_);
        EXPECT_TRUE(client.Hello());
        EXPECT_TRUE(client.Open());
        client.SendMessage(client.ReadRequestBody(12));
        return client.ReadResponse(type);
    }

    ZibKx_ServiceType entry_{};
    ZibKx_ServiceType* list_[2]{};
    ZibKx_Endpoint* endpoint_ = nullptr;
    ZibKx_SecureListener_SecurityPolicyConfiguration none_{};
    // Length -1 with no data.
    ZibKx_ByteString certificate_{-1, nullptr};
    ZibKx_Key key_{};
    ZibKx_PKIConfig pki_{ZibKx_PKI_Type_None, nullptr, nullptr};
    uint16_t port_ = 0;
};

TEST_F(StubEndpointTest, AFailingHandlerBecomesAServiceFaultWithItsDiagnostics)
{
    // The handler is cast to the generic invoke pointer; the stub calls it with Read's argument
    // list.
    Open(reinterpret_cast<ZibKx_PfnInvokeService>(&FailWithDiagnostics));
    ZibKx_EncodeableType* type = nullptr;
    void* message = Read(&type);
    // A bad return from the handler must produce a ServiceFault, not a ReadResponse.
    ASSERT_TRUE(kxtest::IsType(type, &ZibKx_ServiceFault_EncodeableType));
    auto* fault = static_cast<ZibKx_ServiceFault*>(message);
    EXPECT_EQ(fault->ResponseHeader.ServiceResult, BadTooManyOperations);
    // The handler never set RequestHandle, yet the fault carries the request's handle 12.
    EXPECT_EQ(fault->ResponseHeader.RequestHandle, 12u);
    EXPECT_EQ(fault->ResponseHeader.ServiceDiagnostics.SymbolicId, 5);
    ASSERT_EQ(fault->ResponseHeader.NoOfStringTable, 1);
    EXPECT_STREQ(ZibKx_String_GetRawString(&fault->ResponseHeader.StringTable[0]), "why it failed");
    ZibKx_EncodeableObject_Delete(type, &message);
}

TEST_F(StubEndpointTest, AGoodHandlerSendsTheResponseAsItLeftIt)
{
    Open(reinterpret_cast<ZibKx_PfnInvokeService>(&AnswerAsLeft));
    ZibKx_EncodeableType* type = nullptr;
    void* message = Read(&type);
    ASSERT_TRUE(kxtest::IsType(type, &ZibKx_ReadResponse_EncodeableType));
    auto* response = static_cast<ZibKx_ReadResponse*>(message);
    // 1012 shows the stub kept the handle the handler wrote rather than putting back the request's
    // 12.
    EXPECT_EQ(response->ResponseHeader.RequestHandle, 1012u);
    ASSERT_EQ(response->NoOfResults, 1);
    EXPECT_EQ(response->Results[0].Value.Value.Double, 1.0);
    ZibKx_EncodeableObject_Delete(type, &message);
}

} // namespace
