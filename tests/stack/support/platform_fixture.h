// Shared set-up for tests of the stack: one environment per test program
// starts the platform layer and hands its call table to the core, as the
// proxy stub does. When a file of the program asks for the whole stack
// (stack_fixture.h), the same environment starts the proxy stub on top. The
// files of a folder share one program and so one start-up: starting the
// platform twice in a process is refused.
#pragma once

#include <cstring>

#include <gtest/gtest.h>

extern "C" {
#include "zibkx_platform.h"
#include "zibkx_proxystub.h"
}

namespace kxtest {

class StackStartup : public ::testing::Environment {
public:
    // The program's one start-up, registered with the test framework on
    // first use.
    static StackStartup& Instance()
    {
        static StackStartup* const startup = [] {
            auto* s = new StackStartup;
            ::testing::AddGlobalTestEnvironment(s);
            return s;
        }();
        return *startup;
    }

    // Starts the proxy stub as well, with this configuration. The files of a
    // program must agree on it; a file that needs a configuration of its own
    // needs a program of its own.
    void WantStack(const ZibKx_ProxyStubConfiguration& configuration)
    {
        if (m_stack && memcmp(&m_configuration, &configuration, sizeof(configuration)) != 0) {
            m_conflict = true;
        }
        m_stack = true;
        m_configuration = configuration;
    }

    void SetUp() override
    {
        ASSERT_FALSE(m_conflict) << "files of this test program start the stack with different configurations";
        ZibKx_P_CallTable* table = nullptr;
        ASSERT_EQ(ZibKx_P_Initialize(&table), ZibKx_Good);
        if (m_stack) {
            ASSERT_EQ(ZibKx_ProxyStub_Initialize(table, &m_configuration), ZibKx_Good);
        } else {
            ZibKx_ProxyStub_g_PlatformLayerCalltable = table;
        }
    }
    void TearDown() override
    {
        ZibKx_P_CallTable* table = ZibKx_ProxyStub_g_PlatformLayerCalltable;
        if (table == nullptr) {
            return;
        }
        if (m_stack) {
            ZibKx_ProxyStub_Clear(); // forgets the call table
        } else {
            table->CleanupTimers();
            ZibKx_ProxyStub_g_PlatformLayerCalltable = nullptr;
        }
        ZibKx_P_Clean(&table);
    }

private:
    StackStartup() = default;

    bool m_stack = false;
    bool m_conflict = false;
    ZibKx_ProxyStubConfiguration m_configuration{};
};

// The platform layer for the whole program; use as
//   static const bool registered = kxtest::UsePlatform();
inline bool UsePlatform()
{
    StackStartup::Instance();
    return true;
}

} // namespace kxtest
