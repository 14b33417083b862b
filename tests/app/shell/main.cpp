// One QApplication for the shell tests; per-user settings go to a temporary
// XDG_CONFIG_HOME so that no test touches the user's own. The protocol stack
// runs as in the program: the client-test mode opens the forwarding server.
#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>

#include <cstdlib>

#include "app/support_lsan.h"
#include "kxprogram.h"

extern "C" {
#include "zibkx_platform.h"
#include "zibkx_proxystub.h"
}

int main(int argc, char** argv)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::installTranslator(&g_applicationTranslator);
    ::testing::InitGoogleTest(&argc, argv);
    ZibKx_P_CallTable* platform = nullptr;
    const ZibKx_ProxyStubConfiguration configuration = kxProgramConfiguration();
    if (ZibKx_IsBad(ZibKx_P_Initialize(&platform)) || ZibKx_IsBad(ZibKx_ProxyStub_Initialize(platform, &configuration)))
        return 1;
    const int result = RUN_ALL_TESTS();
    ZibKx_ProxyStub_Clear();
    ZibKx_P_Clean(&platform);
    return result;
}
