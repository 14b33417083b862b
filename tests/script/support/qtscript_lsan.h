// The script engine library keeps a few allocations of its own until the
// process ends; they are not the program's and would fail every leak check.
// Weak, so that a test program made of several files may include it in each.
#pragma once

extern "C" __attribute__((weak, used)) const char* __lsan_default_suppressions()
{
    return "leak:libQt5Script.so\n";
}

extern "C" __attribute__((weak, used)) const char* __lsan_default_options()
{
    return "print_suppressions=0";
}
