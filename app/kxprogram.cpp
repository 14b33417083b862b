/*
 * Provides the program's start-up and shutdown, and the display check that runs before both.
 * kxRunProgram brings the pieces up in order inside a do/while(false) block, recording each stack
 * step as done in a flag. A failing step breaks out of the block, and the shared teardown after it
 * undoes only the steps whose flags are set. The seams let tests replace the two stack
 * initialisers and observe the shown window.
 */
#include "kxprogram.h"

#include <QtCore/QDir>
#include <QtWidgets/QApplication>

#include <cstdlib>
#include <cstring>

#include "kxapplicationtypes.h"
#include "kxstacktrace.h"
#include "qzibmainwindow.h"

extern "C" {
#include "zibkx_utilities.h"
}

// Lives for the whole run, so the language menu can reload this same translator later.
QTranslator g_applicationTranslator;

namespace {

// A timer tick that does nothing.
ZibKx_StatusCode stackTimerCallback(void*, ZibKx_Timer, ZibKx_UInt32)
{
    return 0;
}

bool hasEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as absent.
    return value && *value;
}

} // namespace

ZibKx_ProxyStubConfiguration kxProgramConfiguration()
{
    // The stack's defaults already keep the trace off with every level
    // selected, the secure listener without a pool and the TCP listener
    // without per-client threads. The program differs in two switches.
    ZibKx_ProxyStubConfiguration c = ZibKx_ProxyStub_DefaultConfiguration();
    c.SecureListenerThreadPoolBlockOnAdd = 1;
    c.Spare = 1;
    return c;
}

QString kxMissingDisplayMessage(int argc, char** argv)
{
    if (hasEnvironment("QT_QPA_PLATFORM") || hasEnvironment("DISPLAY") || hasEnvironment("WAYLAND_DISPLAY"))
        return QString();
    // Only an explicit -platform or --platform option is accepted here; its value is not checked.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return QString();
    return QStringLiteral("kxprobolex: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                          "to run without one, set QT_QPA_PLATFORM=offscreen");
}

int kxRunProgram(int argc, char** argv, const KxProgramSeams& seams)
{
    int result = -1;
    // Made on the heap so that it can be deleted last, after the stack's teardown.
    QApplication* application = new QApplication(argc, argv);
    g_applicationTranslator.load(QStringLiteral("kxprobolex_en"));
    QCoreApplication::installTranslator(&g_applicationTranslator);
    Q_INIT_RESOURCE(kxprobolex);
    Q_INIT_RESOURCE(kxicons);

    ZibKx_ProxyStubConfiguration configuration = kxProgramConfiguration();
    ZibKx_P_TraceHook = stackTraceCallback;
    ZibKx_P_CallTable* platform = nullptr;
    bool platformUp = false;
    bool stubUp = false;
    ZibKx_Timer timer = nullptr;
    do {
        // If this first step fails, result stays -1 and only the trace hook and the translator are
        // undone below.
        if (ZibKx_IsBad(seams.platformInitialize(&platform)))
            break;
        platformUp = true;
        if (ZibKx_IsBad(seams.proxyStubInitialize(platform, &configuration)))
            break;
        stubUp = true;
        ZibKx_Timer_Create(&timer, 1000, stackTimerCallback, stackTimerCallback, nullptr);
        if (ZibKx_IsBad(kxCreateApplicationEncodeableTypes()))
            break;

        // The window is made only once the stack and the type registry are up.
        auto* window = new QzibMainWindow;
        window->show();
        if (seams.windowShown)
            seams.windowShown(window);
        result = QApplication::exec();

        ZibKx_Timer_Delete(&timer);
        // Set to null so that the shared teardown does not delete the timer a second time.
        timer = nullptr;
        delete window;
        kxDeleteApplicationEncodeableTypes();
    } while (false);

    // The timer is still set here only when the type registry could not be created.
    if (timer)
        ZibKx_Timer_Delete(&timer);
    if (stubUp)
        ZibKx_ProxyStub_Clear();
    if (platformUp)
        ZibKx_P_Clean(&platform);
    // The hook is cleared only after the stack has been cleared, so the stack's shutdown can still
    // trace.
    ZibKx_P_TraceHook = nullptr;
    QCoreApplication::removeTranslator(&g_applicationTranslator);
    delete application;
    return result;
}
