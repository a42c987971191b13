// Runs the window tests inside one application object, on the platform the test environment names,
// with a profile of this process's own: tests run in parallel processes, and the update question's
// tests read and write the profile's times, so a shared one lets one test's answer silence another's
// question.
#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include "platform/app.h"

int main(int argc, char** argv)
{
    // Offscreen unless the environment asks for a real display, so that listing and running the
    // tests never need one.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::string configHome = (std::filesystem::temp_directory_path() / "brushwick-profile.XXXXXX").string();
    if (mkdtemp(configHome.data()) == nullptr)
        return 1;
    setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    int nResult = 0;
    {
        QApplication application(argc, argv);
        // The dialogs under test keep to this machine: their update check is off.
        CWinApp app;
        app.SetRegistryKey("Orvelle");
        app.WriteProfileString("Default", "UpdateUrl", "");
        nResult = RUN_ALL_TESTS();
    }
    std::error_code error;
    std::filesystem::remove_all(configHome, error);
    return nResult;
}
