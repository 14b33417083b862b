// The secure listener's policy manager and the endpoint's service table.
#include <gtest/gtest.h>

#include "support/platform_fixture.h"

extern "C" {
#include "zibkx_securelistener.h"
#include "zibkx_servicetable.h"
}

namespace {

// Evaluated once during static initialization, so kxtest::UsePlatform runs before any test in this
// file.
static const bool registered = kxtest::UsePlatform();

// Builds a configuration by value: the URI string is initialized and then attached read-only to
// `uri`, and `modes` is the mask of message security modes the policy allows.
ZibKx_SecureListener_SecurityPolicyConfiguration Policy(const char* uri, ZibKx_UInt16 modes)
{
    ZibKx_SecureListener_SecurityPolicyConfiguration p;
    p.SecurityPolicyUri.Flags = 0;
    ZibKx_String_Initialize(&p.SecurityPolicyUri);
    ZibKx_String_AttachReadOnly(&p.SecurityPolicyUri, uri);
    p.MessageSecurityModes = modes;
    return p;
}

TEST(PolicyManager, MatchesWholeUrisWithoutRegardToCaseAndChecksModeMasks)
{
    ZibKx_SecureListener_PolicyManager* manager = nullptr;
    ASSERT_EQ(ZibKx_SecureListener_PolicyManager_Create(&manager), ZibKx_Good);
    // Two policies are registered: None allows only the None mode mask, and Basic256 allows the
    // Sign and SignAndEncrypt masks.
    auto none = Policy(ZibKx_SecurityPolicy_None, ZIBKX_SECURITY_MODE_MASK_NONE);
    auto basic256 =
        Policy(ZibKx_SecurityPolicy_Basic256, ZIBKX_SECURITY_MODE_MASK_SIGN | ZIBKX_SECURITY_MODE_MASK_SIGNANDENCRYPT);
    ASSERT_EQ(ZibKx_SecureListener_PolicyManager_AddSecurityPolicyConfiguration(manager, &none), ZibKx_Good);
    ASSERT_EQ(ZibKx_SecureListener_PolicyManager_AddSecurityPolicyConfiguration(manager, &basic256), ZibKx_Good);

    struct Case {
        std::string uri;
        ZibKx_UInt16 modes;
        ZibKx_StatusCode policy;
        ZibKx_StatusCode mode;
    };
    // Despite its name, none256 holds the Basic256 URI. The cases derive an upper-cased copy, one
    // with a character appended and one with its last character cut, to show that matching ignores
    // case but needs the whole URI.
    std::string none256 = ZibKx_SecurityPolicy_Basic256;
    std::string upper = none256;
    for (char& c : upper) {
        c = static_cast<char>(toupper(c));
    }
    // Each case gives a raw mode number and the expected results of the policy check and of the
    // mode check. None with 1 passes both checks, and None with 2 finds the policy but rejects the
    // mode. The upper-cased Basic256 with 4 passes. The longer URI, the shorter URI and the
    // unregistered Basic128Rsa15 URI fail both checks with BadSecurityPolicyRejected.
    const Case cases[] = {
        {ZibKx_SecurityPolicy_None, 1, ZibKx_Good, ZibKx_Good},
        {ZibKx_SecurityPolicy_None, 2, ZibKx_Good, ZibKx_BadSecurityModeRejected},
        {upper, 4, ZibKx_Good, ZibKx_Good},
        {none256 + "x", 4, ZibKx_BadSecurityPolicyRejected, ZibKx_BadSecurityPolicyRejected},
        {none256.substr(0, none256.size() - 1), 4, ZibKx_BadSecurityPolicyRejected, ZibKx_BadSecurityPolicyRejected},
        {ZibKx_SecurityPolicy_Basic128Rsa15, 1, ZibKx_BadSecurityPolicyRejected, ZibKx_BadSecurityPolicyRejected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(PolicyManager_IsValidSecurityPolicy(manager, ZibKx_String_FromCString(c.uri.c_str())), c.policy);
        EXPECT_EQ(ZibKx_SecureListener_PolicyManager_IsValidSecurityMode(
                      manager, ZibKx_String_FromCString(c.uri.c_str()), c.modes),
                  c.mode);
    }
    // A null URI is an argument error rather than a rejected policy.
    EXPECT_EQ(PolicyManager_IsValidSecurityPolicy(manager, nullptr), ZibKx_BadInvalidArgument);
    // Delete takes the handle's address and sets the caller's pointer to null.
    ZibKx_SecureListener_PolicyManager_Delete(&manager);
    EXPECT_EQ(manager, nullptr);
}

// A do-nothing service handler; the test only compares its address after a lookup.
ZibKx_StatusCode Service(struct _ZibKx_Endpoint*, struct _ZibKx_Endpoint_RequestContext*, void**, ZibKx_EncodeableType*)
{
    return ZibKx_Good;
}

TEST(ServiceTable, AddsCopiesKeepsThemSortedAndFindsByRequestTypeId)
{
    // Value-initialized, so the table starts with zero entries.
    ZibKx_ServiceTable table{};
    ZibKx_ServiceType a{629, nullptr, Service, nullptr};
    ZibKx_ServiceType b{0x80000000u, nullptr, Service, nullptr}; // sorts as unsigned
    ZibKx_ServiceType c{408, nullptr, Service, nullptr};
    // Each list passed to AddServices ends at a null pointer; `empty` holds only that terminator.
    ZibKx_ServiceType* first[] = {&a, &b, nullptr};
    ZibKx_ServiceType* second[] = {&c, nullptr};
    ZibKx_ServiceType* empty[] = {nullptr};
    ZibKx_ServiceType found;

    EXPECT_EQ(ZibKx_ServiceTable_FindService(&table, 629, &found), ZibKx_BadServiceUnsupported);
    ASSERT_EQ(ZibKx_ServiceTable_AddServices(&table, first), ZibKx_Good);
    ASSERT_EQ(ZibKx_ServiceTable_AddServices(&table, second), ZibKx_Good);
    ASSERT_EQ(ZibKx_ServiceTable_AddServices(&table, empty), ZibKx_Good);
    // Entries come out ordered by RequestTypeId across separate calls: 408, from the second list,
    // lands before 629 and 0x80000000 from the first list.
    ASSERT_EQ(table.Count, 3u);
    EXPECT_EQ(table.Entries[0].RequestTypeId, 408u);
    EXPECT_EQ(table.Entries[1].RequestTypeId, 629u);
    EXPECT_EQ(table.Entries[2].RequestTypeId, 0x80000000u);
    a.RequestTypeId = 1; // the table holds copies
    // Changing `a` after adding it leaves the table's entry at 629, so this lookup still succeeds.
    EXPECT_EQ(ZibKx_ServiceTable_FindService(&table, 629, &found), ZibKx_Good);
    EXPECT_EQ(found.BeginInvoke, &Service);
    EXPECT_EQ(ZibKx_ServiceTable_FindService(&table, 630, &found), ZibKx_BadServiceUnsupported);
    EXPECT_EQ(found.BeginInvoke, nullptr) << "the out entry is zeroed first";
    // Only the table pointer is null here; the list is one that was already added successfully, so
    // the error comes from the table argument.
    EXPECT_EQ(ZibKx_ServiceTable_AddServices(nullptr, first), ZibKx_BadInvalidArgument);
    ZibKx_ServiceTable_Clear(&table);
    EXPECT_EQ(table.Count, 0u);
}

} // namespace
