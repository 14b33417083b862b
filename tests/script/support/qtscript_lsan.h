// The script engine library keeps a few allocations of its own until the
// process ends; they are not the program's and would fail every leak check.
#pragma once

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt5Script.so\n";
}

extern "C" const char* __lsan_default_options()
{
    return "print_suppressions=0";
}
