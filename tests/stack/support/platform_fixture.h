// Shared set-up for tests of the stack: the platform layer is started once per
// test program and its call table handed to the core, as the proxy stub does.
#pragma once

#include <gtest/gtest.h>

extern "C" {
#include "zibkx_platform.h"
}

namespace kxtest {

class PlatformEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ZibKx_P_CallTable* table = nullptr;
        ASSERT_EQ(ZibKx_P_Initialize(&table), ZibKx_Good);
        ZibKx_ProxyStub_g_PlatformLayerCalltable = table;
    }
    void TearDown() override
    {
        ZibKx_P_CallTable* table = ZibKx_ProxyStub_g_PlatformLayerCalltable;
        table->CleanupTimers();
        ZibKx_P_Clean(&table);
        ZibKx_ProxyStub_g_PlatformLayerCalltable = nullptr;
    }
};

// Registers the environment once; use as
//   static const bool registered = kxtest::UsePlatform();
inline bool UsePlatform()
{
    static bool done = false;
    if (!done) {
        ::testing::AddGlobalTestEnvironment(new PlatformEnvironment);
        done = true;
    }
    return true;
}

} // namespace kxtest
