// One QApplication for the editor tests, with the application's resources;
// per-user settings go to a temporary XDG_CONFIG_HOME.
#include <gtest/gtest.h>

#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>

#include "app/support_lsan.h"

static void initResources()
{
    Q_INIT_RESOURCE(kxprobolex);
    Q_INIT_RESOURCE(kxicons);
}

int main(int argc, char** argv)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    initResources();
    // The main window starts as after its first run: no start-up wizard.
    QCoreApplication::setOrganizationName(QStringLiteral("Quillane"));
    QCoreApplication::setApplicationName(QStringLiteral("Zib Kestrix Probolex"));
    {
        QSettings s(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quillane"),
                    QStringLiteral("Zib Kestrix Probolex"));
        s.setValue(QStringLiteral("MainWindow/FirstStart"), false);
        s.setValue(QStringLiteral("MainWindow/ShowStartupDialog"), false);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
