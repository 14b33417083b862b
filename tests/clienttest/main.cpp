// One application object for the client-test mode's tests: the model's
// colours need a GUI application, headless.
#include <gtest/gtest.h>

#include <QtGui/QGuiApplication>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Kept to the end of the process: the headless platform does not free its
    // screen when the application goes, which the leak check would report.
    static QGuiApplication* const app = new QGuiApplication(argc, argv);
    (void)app;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
