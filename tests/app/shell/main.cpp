// One QApplication for the shell tests; per-user settings go to a temporary
// XDG_CONFIG_HOME so that no test touches the user's own.
#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>

#include <cstdlib>

#include "app/support_lsan.h"
#include "kxprogram.h"

int main(int argc, char** argv)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::installTranslator(&g_applicationTranslator);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
