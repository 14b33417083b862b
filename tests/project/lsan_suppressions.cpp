// The headless platform plug-in keeps its screen until the process ends;
// those allocations are not the program's and would fail every leak check.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\nleak:QOffscreenIntegration\nleak:QScreen::QScreen\n";
}
