// One QApplication for the settings tests (models, editors and dialogs).
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>

#include "app/support_lsan.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
