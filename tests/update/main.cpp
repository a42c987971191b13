// Runs the update tests inside one application object, offscreen, with a profile of this process's
// own (tests run in parallel processes and each empties its profile) and the proxy variables cleared
// so that every request reaches the loopback service directly.
#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

#include "temp_tree.h"

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        unsetenv(name);
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests, as the build does to register them, needs no window system at all.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    const SessionFolders session;
    int nResult = 0;
    {
        QApplication application(argc, argv);
        nResult = RUN_ALL_TESTS();
    }
    return nResult;
}
