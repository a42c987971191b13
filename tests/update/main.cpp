// Runs the update tests inside one application object, offscreen, with a profile of this process's
// own (tests run in parallel processes and each empties its profile) and the proxy variables cleared
// so that every request reaches the loopback service directly.
#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        unsetenv(name);
    std::string configHome = (std::filesystem::temp_directory_path() / "brushwick-profile.XXXXXX").string();
    if (mkdtemp(configHome.data()) == nullptr)
        return 1;
    setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    int nResult = 0;
    {
        QApplication application(argc, argv);
        nResult = RUN_ALL_TESTS();
    }
    std::error_code error;
    std::filesystem::remove_all(configHome, error);
    return nResult;
}
