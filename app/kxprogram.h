// The program's start-up and shutdown: brings the Qt application, the
// English translation, the resources, the protocol stack, the application's
// type registry and the main window up in that order, runs the event loop
// and tears everything down in reverse.
#pragma once

#include <QtCore/QTranslator>

#include <functional>

extern "C" {
#include "zibkx_platform.h"
#include "zibkx_proxystub.h"
}

class QzibMainWindow;

// The one translator of the application, loaded with "kxprobolex_en".
extern QTranslator g_applicationTranslator;

// Seams for tests; the program uses the defaults.
struct KxProgramSeams {
    ZibKx_StatusCode (*platformInitialize)(ZibKx_P_CallTable** table) = ZibKx_P_Initialize;
    ZibKx_StatusCode (*proxyStubInitialize)(
        ZibKx_P_CallTable* table, const ZibKx_ProxyStubConfiguration* configuration) = ZibKx_ProxyStub_Initialize;
    // Called once the window is shown, before the event loop runs.
    std::function<void(QzibMainWindow*)> windowShown;
};

// The stack configuration the program runs with: trace off, no thread pool
// in the secure listener, no per-client threads in the TCP listener, every
// limit and buffer size the stack's default.
ZibKx_ProxyStubConfiguration kxProgramConfiguration();

// Empty when a display can be reached; otherwise the one line that says
// which is missing. Checked before any QApplication exists, so that Qt never
// aborts for want of a display.
QString kxMissingDisplayMessage(int argc, char** argv);

// The whole program: the event loop's result, or -1 when the stack or the
// application's type registry cannot be brought up (no window is made then).
int kxRunProgram(int argc, char** argv, const KxProgramSeams& seams = KxProgramSeams());
