// The whole stack started once per test program, as the program starts it:
// platform layer, then the proxy stub with a configuration record (trace
// off, no thread pool, no per-client threads unless the test program asks).
// It is the platform fixture's start-up, asked for more: files of one
// program that want the platform only get the whole stack too.
#pragma once

#include "platform_fixture.h"

namespace kxtest {

// Use as
//   static const bool registered = kxtest::UseStack();
inline bool UseStack(ZibKx_ProxyStubConfiguration configuration = ZibKx_ProxyStub_DefaultConfiguration())
{
    StackStartup::Instance().WantStack(configuration);
    return true;
}

} // namespace kxtest
