// The real program updating itself from the loopback service: a signed copy of it replaces a
// scratch installation once it has closed, and the new one starts.
#include <csignal>
#include <dirent.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "update_fixture.h"

namespace {

/// Every process whose executable is path.
std::vector<pid_t> ProcessesRunning(const fs::path& path)
{
    std::vector<pid_t> pids;
    DIR* pProc = opendir("/proc");
    while (dirent* pEntry = pProc ? readdir(pProc) : nullptr) {
        const pid_t pid = static_cast<pid_t>(std::atoi(pEntry->d_name));
        std::error_code error;
        if (pid > 0 && fs::read_symlink(fs::path("/proc") / pEntry->d_name / "exe", error) == path)
            pids.push_back(pid);
    }
    if (pProc)
        closedir(pProc);
    return pids;
}

/// Waits for a child to end, a minute at most; its exit status, or -1 when it had to be killed.
int WaitForChild(pid_t pid)
{
    int status = 0;
    for (int i = 0; i < 6000; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

TEST(SelfUpdateTest, SignedCopyReplacesTheProgramWhichStartsAgain)
{
    // Processes that the updater leaves behind are adopted by this test, which ends them.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    TempDir dir;
    const fs::path install = dir.path() / "install";
    fs::create_directories(install);
    fs::copy_file(BRUSHWICK_BINARY, install / "brushwick");
    chmod((install / "brushwick").c_str(), 0750);
    const KeyPair key;
    const std::string signedCopy = key.Sign(ReadFile(BRUSHWICK_BINARY));

    RequestLog checks;
    LoopbackService service;
    service.Get("/ver/checkver.php", [&](const httplib::Request& request, httplib::Response& response) {
        // The first start is offered the copy; the new version is told it is current.
        const bool bFirst = checks.Targets().empty();
        checks.Add(Target(request));
        response.set_content(bFirst ? "LastVer;9.9.9.9;0;" + service.Url("/brushwick") + ";"
                                    : "LastVer;" + std::string(GetVersionText()) + ";0;;",
                             "text/plain");
    });
    service.Get("/brushwick", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(signedCopy, "application/octet-stream");
    });
    const std::string configHome = dir / "config";
    WriteFile(configHome + "/Orvelle/brushwick.conf",
              "[Default]\nUpdateUrl=" + service.Url("/ver/checkver.php?app=brushwick") +
                  "\nPublisherKey=" + key.PublicHex() + "\n");
    WriteFile(install / "BrushwickCfg.txt", "CREATELOG=FALSE\r\n");

    const pid_t program = fork();
    if (program == 0) {
        setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (chdir(install.c_str()) == 0)
            execl("./brushwick", "brushwick", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The first start installs and closes by itself; the updater then starts the new version,
    // whose own check is the second request.
    EXPECT_EQ(WaitForChild(program), 0);
    const bool bRestarted = checks.WaitFor(2);
    EXPECT_TRUE(bRestarted);
    for (int i = 0; i < 6000 && fs::exists(install / "updater.sh"); ++i)
        usleep(10000);

    EXPECT_EQ(ReadFile(install / "brushwick"), signedCopy);
    struct stat status {};
    EXPECT_EQ(stat((install / "brushwick").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0750u);
    EXPECT_FALSE(fs::exists(install / "Updbrushwick"));
    EXPECT_FALSE(fs::exists(install / "updater.sh"));
    const auto targets = checks.Targets();
    ASSERT_GE(targets.size(), 2u);
    EXPECT_EQ(targets[1], targets[0]);  // the same installation id

    for (pid_t pid : ProcessesRunning(install / "brushwick"))
        kill(pid, SIGKILL);
    // Reap whatever this test started, directly or through the updater.
    while (waitpid(-1, nullptr, 0) > 0) {
    }
    EXPECT_TRUE(ProcessesRunning(install / "brushwick").empty());
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
