// The application's own registry of the known encodeable types.
#include "stack/support/platform_fixture.h"

#include "kxapplicationtypes.h"

extern "C" {
#include "zibkx_knowntypes.h"
}

namespace {

// Evaluated during static initialization, so kxtest::UsePlatform runs before any test in this file
// does.
static const bool kUsesPlatform = kxtest::UsePlatform();

TEST(ApplicationTypes, RegistryFindsEveryKnownTypeByItsDataTypeId)
{
    // The first create must succeed and publish the registry in g_applicationEncodeableTypes; a
    // second create while it exists is refused with BadInvalidState instead of replacing it.
    ASSERT_EQ(kxCreateApplicationEncodeableTypes(), ZibKx_Good);
    ASSERT_NE(g_applicationEncodeableTypes, nullptr);
    EXPECT_EQ(kxCreateApplicationEncodeableTypes(), ZibKx_BadInvalidState);
    int count = 0;
    // ZibKx_KnownTypes ends with a null pointer; the loop stops there, so count must come out
    // equal to ZIBKX_KNOWNTYPES_COUNT.
    for (ZibKx_EncodeableType** t = ZibKx_KnownTypes; *t; ++t, ++count) {
        ZibKx_EncodeableType* found = nullptr;
        EXPECT_EQ(ZibKx_EncodeableTypeTable_Find(g_applicationEncodeableTypes, (*t)->TypeId, nullptr, &found),
                  ZibKx_Good)
            << (*t)->TypeName;
        ASSERT_NE(found, nullptr) << (*t)->TypeName;
        EXPECT_STREQ(found->TypeName, (*t)->TypeName);
    }
    EXPECT_EQ(count, ZIBKX_KNOWNTYPES_COUNT);
    // Deleting clears the global pointer, which makes the second delete below a no-op.
    kxDeleteApplicationEncodeableTypes();
    EXPECT_EQ(g_applicationEncodeableTypes, nullptr);
    kxDeleteApplicationEncodeableTypes(); // nothing left: no effect
}

} // namespace
