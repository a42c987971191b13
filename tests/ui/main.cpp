// Runs the window tests inside one application object, on the platform the test environment names.
#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

#include "platform/app.h"

int main(int argc, char** argv)
{
    // Offscreen unless the environment asks for a real display, so that listing and running the
    // tests never need one.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    // The dialogs under test keep to this machine: their update check is off.
    CWinApp app;
    app.SetRegistryKey("Orvelle");
    app.WriteProfileString("Default", "UpdateUrl", "");
    return RUN_ALL_TESTS();
}
