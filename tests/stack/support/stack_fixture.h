// The whole stack started once per test program, as the program starts it:
// platform layer, then the proxy stub with a configuration record (trace
// off, no thread pool, no per-client threads unless the test program asks).
#pragma once

#include <gtest/gtest.h>

extern "C" {
#include "zibkx_platform.h"
#include "zibkx_proxystub.h"
}

#include "stack_configuration.h"

namespace kxtest {

class StackEnvironment : public ::testing::Environment {
public:
    explicit StackEnvironment(ZibKx_ProxyStubConfiguration configuration) : configuration_(configuration) {}
    void SetUp() override
    {
        ZibKx_P_CallTable* table = nullptr;
        ASSERT_EQ(ZibKx_P_Initialize(&table), ZibKx_Good);
        ASSERT_EQ(ZibKx_ProxyStub_Initialize(table, &configuration_), ZibKx_Good);
    }
    void TearDown() override
    {
        ZibKx_P_CallTable* table = ZibKx_ProxyStub_g_PlatformLayerCalltable;
        ZibKx_ProxyStub_Clear();
        ZibKx_P_Clean(&table);
    }

private:
    ZibKx_ProxyStubConfiguration configuration_;
};

// Registers the environment once; use as
//   static const bool registered = kxtest::UseStack();
inline bool UseStack(ZibKx_ProxyStubConfiguration configuration = DefaultConfiguration())
{
    static bool done = false;
    if (!done) {
        ::testing::AddGlobalTestEnvironment(new StackEnvironment(configuration));
        done = true;
    }
    return true;
}

} // namespace kxtest
