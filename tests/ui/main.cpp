// Runs the window tests inside one application object, on the platform the test environment names,
// with a profile of this process's own: tests run in parallel processes, and the update question's
// tests read and write the profile's times, so a shared one lets one test's answer silence another's
// question.
#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

#include "platform/app.h"
#include "temp_tree.h"

int main(int argc, char** argv)
{
    // Offscreen unless the environment asks for a real display, so that listing and running the
    // tests never need one.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests, as the build does to register them, needs no window system at all.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    const SessionFolders session;
    int nResult = 0;
    {
        QApplication application(argc, argv);
        // The dialogs under test keep to this machine: their update check is off.
        CWinApp app;
        app.SetRegistryKey("Orvelle");
        app.WriteProfileString("Default", "UpdateUrl", "");
        nResult = RUN_ALL_TESTS();
    }
    return nResult;
}
