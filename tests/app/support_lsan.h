// Libraries below the shell that keep allocations of their own until the
// process ends (the script engine, the headless platform's screens, the font
// configuration); they are not the program's and would fail every leak check.
#pragma once

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt5Script.so\nleak:libfontconfig.so\nleak:libqoffscreen.so\nleak:QOffscreenIntegration\n"
           "leak:QScreen::QScreen\n";
}

extern "C" const char* __lsan_default_options()
{
    return "print_suppressions=0";
}
