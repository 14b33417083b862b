// Libraries below the test engine that keep allocations of their own until
// the process ends (the script engine, the font configuration the widgets
// load); they are not the program's and would fail every leak check.
// Weak, so that every file of a test program may include it.
#pragma once

extern "C" __attribute__((weak, used)) const char* __lsan_default_suppressions()
{
    return "leak:libQt5Script.so\nleak:libfontconfig.so\n";
}

extern "C" __attribute__((weak, used)) const char* __lsan_default_options()
{
    return "print_suppressions=0";
}
