// Out-of-memory paths of the server road's constructors: each failing
// allocation gives BadOutOfMemory and leaves nothing allocated (the leak
// checker of the sanitised build looks).
#include <gtest/gtest.h>

#include "support/failing_allocator.h"
#include "support/stack_fixture.h"

extern "C" {
#include "zibkx_encoder.h"
#include "zibkx_endpoint.h"
#include "zibkx_securelistener.h"
#include "zibkx_serverstubs_generated.h"
#include "zibkx_tcplistener.h"
}

namespace {

// Evaluated during static initialization so kxtest::UseStack() runs before the test; the value
// itself is not read.
static const bool registered = kxtest::UseStack();

TEST(ServerOutOfMemory, ConstructorsFailCleanlyAtEveryAllocation)
{
    // Each lambda returns the status of the construction it tried, and it deletes what it built
    // whatever that status was, so nothing of its own stays allocated.
    kxtest::ExpectEachAllocationFailure([] {
        ZibKx_Listener* listener = nullptr;
        ZibKx_StatusCode status = ZibKx_TcpListener_Create(&listener);
        ZibKx_Listener_Delete(&listener);
        return status;
    });
    kxtest::ExpectEachAllocationFailure([] {
        ZibKx_Endpoint* endpoint = nullptr;
        ZibKx_StatusCode status = ZibKx_Endpoint_Create(&endpoint, ZibKx_EndpointEncoding_Binary, nullptr);
        ZibKx_Endpoint_Delete(&endpoint);
        return status;
    });
    kxtest::ExpectEachAllocationFailure([] {
        ZibKx_SecureListener_PolicyManager* manager = nullptr;
        ZibKx_StatusCode status = ZibKx_SecureListener_PolicyManager_Create(&manager);
        // The policy is built even if Create failed, while AddSecurityPolicyConfiguration runs
        // only after a successful Create; this way the manager's own allocations and those of
        // adding a policy are both covered.
        ZibKx_SecureListener_SecurityPolicyConfiguration policy;
        policy.SecurityPolicyUri.Flags = 0;
        ZibKx_String_Initialize(&policy.SecurityPolicyUri);
        ZibKx_String_AttachReadOnly(&policy.SecurityPolicyUri, ZibKx_SecurityPolicy_Basic256);
        policy.MessageSecurityModes = ZIBKX_SECURITY_MODE_MASK_SIGN;
        if (status == ZibKx_Good) {
            status = ZibKx_SecureListener_PolicyManager_AddSecurityPolicyConfiguration(manager, &policy);
        }
        ZibKx_SecureListener_PolicyManager_Delete(&manager);
        return status;
    });
    // Each step runs only if every earlier one succeeded; the secure listener is built over the
    // TCP listener with a None policy only.
    kxtest::ExpectEachAllocationFailure([] {
        ZibKx_Listener* transport = nullptr;
        ZibKx_Listener* secure = nullptr;
        ZibKx_Encoder* encoder = nullptr;
        ZibKx_Decoder* decoder = nullptr;
        ZibKx_StatusCode status = ZibKx_TcpListener_Create(&transport);
        if (status == ZibKx_Good) {
            status = ZibKx_BinaryEncoder_Create(&encoder);
        }
        if (status == ZibKx_Good) {
            status = ZibKx_BinaryDecoder_Create(&decoder);
        }
        if (status == ZibKx_Good) {
            ZibKx_SecureListener_SecurityPolicyConfiguration none;
            none.SecurityPolicyUri.Flags = 0;
            ZibKx_String_Initialize(&none.SecurityPolicyUri);
            ZibKx_String_AttachReadOnly(&none.SecurityPolicyUri, ZibKx_SecurityPolicy_None);
            none.MessageSecurityModes = ZIBKX_SECURITY_MODE_MASK_NONE;
            ZibKx_ByteString certificate{-1, nullptr};
            ZibKx_Key key{};
            ZibKx_PKIConfig pki{ZibKx_PKI_Type_None, nullptr, nullptr};
            status = ZibKx_SecureListener_Create(transport, decoder, encoder, &ZibKx_ProxyStub_g_NamespaceUris,
                                                 &ZibKx_ProxyStub_g_EncodeableTypes, &certificate, &key, &pki, 1, &none,
                                                 nullptr, nullptr, &secure);
        }
        // The secure listener is deleted before the transport it was created on.
        ZibKx_Listener_Delete(&secure);
        ZibKx_Listener_Delete(&transport);
        ZibKx_Encoder_Delete(&encoder);
        ZibKx_Encoder_Delete(&decoder);
        return status;
    });
}

} // namespace
