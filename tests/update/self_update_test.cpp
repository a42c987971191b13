// The real program against the loopback service: a signed copy of it replaces a scratch installation
// once it has closed and the new one starts; unattended, it asks nothing and writes no answer; under
// a versioned name it reads its own profile, whose address may hold a comma.
#include <csignal>
#include <dirent.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "program_start.h"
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

/// The profile file at path, read as the program's QSettings reads it.
QVariant ProfileFileValue(const std::string& path, const char* pszEntry)
{
    return QSettings(QString::fromStdString(path), QSettings::IniFormat).value(QString("Default/") + pszEntry);
}

/// A scratch installation of the real program under the name given, with an empty configuration
/// beside it and a folder for its profile.
struct Installation {
    explicit Installation(const std::string& name) : executable(folder / name)
    {
        fs::create_directories(folder);
        fs::copy_file(BRUSHWICK_BINARY, executable);
        chmod(executable.c_str(), 0750);
        WriteFile(folder / "BrushwickCfg.txt", "CREATELOG=FALSE\r\n");
    }
    TempDir dir;
    const fs::path folder = dir.path() / "install";
    const fs::path executable;
    const std::string configHome = dir / "config";
};

TEST(SelfUpdateTest, SignedCopyReplacesTheProgramWhichStartsAgain)
{
    // Processes that the updater leaves behind are adopted by this test, which ends them.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const Installation installation("brushwick");
    const fs::path& install = installation.folder;
    const KeyPair key;
    const std::string offered = "9.9.9.9";
    const std::string signedCopy = key.Sign(ReadFile(BRUSHWICK_BINARY), offered);

    RequestLog checks;
    LoopbackService service;
    service.Get("/ver/checkver.php", [&](const httplib::Request& request, httplib::Response& response) {
        // The first start is offered the copy; the new version is told it is current.
        const bool bFirst = checks.Targets().empty();
        checks.Add(Target(request));
        response.set_content(bFirst ? "LastVer;" + offered + ";0;" + service.Url("/brushwick") + ";"
                                    : "LastVer;" + std::string(GetVersionText()) + ";0;;",
                             "text/plain");
    });
    service.Get("/brushwick", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(signedCopy, "application/octet-stream");
    });
    WriteFile(installation.configHome + "/Orvelle/brushwick.conf",
              "[Default]\nUpdateUrl=" + service.Url("/ver/checkver.php?app=brushwick") +
                  "\nPublisherKey=" + key.PublicHex() + "\n");

    const pid_t program = StartProgram(installation.executable, installation.configHome);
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

// A release that reports another version than it was offered as (here the running one) is installed
// once: the version just installed is never offered to the new program, which would otherwise
// install itself again at every start.
TEST(SelfUpdateTest, TheVersionJustInstalledIsNeverOfferedAgain)
{
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const Installation installation("brushwick");
    const fs::path executable = installation.executable;
    const KeyPair key;
    const std::string signedCopy = key.Sign(ReadFile(BRUSHWICK_BINARY), "9.9.9.9");
    RequestLog checks;
    RequestLog downloads;
    std::atomic<bool> bOffering{true};
    LoopbackService service;
    service.Get("/ver/checkver.php", [&](const httplib::Request& request, httplib::Response& response) {
        checks.Add(Target(request));
        response.set_content(bOffering ? "LastVer;9.9.9.9;0;" + service.Url("/brushwick") + ";" : "LastVer;0;0;;",
                             "text/plain");
    });
    service.Get("/brushwick", [&](const httplib::Request& request, httplib::Response& response) {
        downloads.Add(request.path);
        response.set_content(signedCopy, "application/octet-stream");
    });
    WriteFile(installation.configHome + "/Orvelle/brushwick.conf",
              "[Default]\nUpdateUrl=" + service.Url("/ver/checkver.php?app=brushwick") +
                  "\nPublisherKey=" + key.PublicHex() + "\n");

    EXPECT_EQ(WaitForChild(StartProgram(executable, installation.configHome)), 0);
    EXPECT_TRUE(checks.WaitFor(2));
    // The new program ends by itself once its check is done; one that installed again would have
    // downloaded before it ended.
    for (int i = 0; i < 3000 && !ProcessesRunning(executable).empty(); ++i) {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        usleep(10000);
    }
    EXPECT_EQ(downloads.Targets().size(), 1u);
    EXPECT_EQ(ReadFile(executable), signedCopy);

    // A loop ends once nothing is offered any more: every updater still waiting then starts a
    // program that installs nothing.
    bOffering = false;
    for (pid_t pid : ProcessesRunning(executable))
        kill(pid, SIGKILL);
    while (waitpid(-1, nullptr, 0) > 0) {
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(SelfUpdateTest, UnattendedRunAsksNothingAndWritesNoAnswer)
{
    const Installation installation("brushwick");
    RequestLog checks;
    RequestLog downloads;
    LoopbackService service;
    service.Get("/ver/checkver.php", [&](const httplib::Request& request, httplib::Response& response) {
        checks.Add(Target(request));
        response.set_content("LastVer;9.9.9.9;1;" + service.Url("/brushwick") + ";", "text/plain");
    });
    service.Get("/brushwick", [&](const httplib::Request& request, httplib::Response& response) {
        downloads.Add(request.path);
        response.status = 404;
    });
    const std::string profile = installation.configHome + "/Orvelle/brushwick.conf";
    WriteFile(profile, "[Default]\nUpdateUrl=" + service.Url("/ver/checkver.php?app=brushwick") +
                           "\nPublisherKey=" + KeyPair().PublicHex() + "\n");

    EXPECT_EQ(WaitForChild(StartProgram(installation.executable, installation.configHome)), 0);
    EXPECT_EQ(checks.Targets().size(), 1u);
    EXPECT_TRUE(downloads.Targets().empty());
    // The profile was in use (the id is kept), yet no answer was recorded.
    EXPECT_TRUE(ProfileFileValue(profile, "UID").isValid());
    EXPECT_FALSE(ProfileFileValue(profile, "UpdateRequest").isValid());
    EXPECT_FALSE(fs::exists(installation.folder / "Updbrushwick"));
}

TEST(SelfUpdateTest, VersionedNameReadsItsWholeProfileWithACommaInTheAddress)
{
    const std::string name = "brushwick-" + std::string(GetVersionText());
    const Installation installation(name);
    RequestLog checks;
    RequestLog decoys;
    LoopbackService service;
    service.Get("/ver/checkver.php", [&](const httplib::Request& request, httplib::Response& response) {
        checks.Add(Target(request));
        response.set_content("LastVer;" + std::string(GetVersionText()) + ";0;;", "text/plain");
    });
    service.Get("/decoy", [&](const httplib::Request& request, httplib::Response& response) {
        decoys.Add(request.path);
        response.status = 404;
    });
    // The name cut at its last dot would read another program's profile.
    const std::string profile = installation.configHome + "/Orvelle/" + name + ".conf";
    const std::string cut = installation.configHome + "/Orvelle/" + name.substr(0, name.rfind('.')) + ".conf";
    WriteFile(profile, "[Default]\nUpdateUrl=" + service.Url("/ver/checkver.php?app=brushwick,linux") + "\n");
    WriteFile(cut, "[Default]\nUpdateUrl=" + service.Url("/decoy?app=brushwick") + "\n");
    const std::string cutBefore = ReadFile(cut);

    EXPECT_EQ(WaitForChild(StartProgram(installation.executable, installation.configHome)), 0);
    const auto targets = checks.Targets();
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_TRUE(targets[0].starts_with("/ver/checkver.php?app=brushwick,linux&uid=")) << targets[0];
    EXPECT_TRUE(decoys.Targets().empty());
    EXPECT_TRUE(ProfileFileValue(profile, "UID").isValid());
    EXPECT_EQ(ReadFile(cut), cutBefore);
}

/// What the program prints for --check with the profile under configHome, both streams.
std::string CheckOutput(const Installation& installation)
{
    const std::string command = "cd '" + installation.folder.string() + "' && XDG_CONFIG_HOME='" +
                                installation.configHome + "' QT_QPA_PLATFORM=offscreen './" +
                                installation.executable.filename().string() + "' --check BrushwickCfg.txt 2>&1";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

/// A service that offers a signed copy of the program at once (no question), counting what it is asked.
struct OfferingService {
    OfferingService()
    {
        service.Get("/ver/checkver.php", [this](const httplib::Request& request, httplib::Response& response) {
            checks.Add(Target(request));
            response.set_content("LastVer;9.9.9.9;0;" + service.Url("/brushwick") + ";", "text/plain");
        });
        service.Get("/brushwick", [this](const httplib::Request& request, httplib::Response& response) {
            downloads.Add(request.path);
            response.set_content(signedCopy, "application/octet-stream");
        });
    }
    std::string Profile() const
    {
        return "[Default]\nUpdateUrl=" + service.Url("/ver/checkver.php?app=brushwick") +
               "\nPublisherKey=" + key.PublicHex() + "\n";
    }
    const KeyPair key;
    const std::string signedCopy = key.Sign(ReadFile(BRUSHWICK_BINARY), "9.9.9.9");
    RequestLog checks;
    RequestLog downloads;
    LoopbackService service;
};

TEST(SelfUpdateTest, RootRunTrustsNoProfileAnotherUserCanChange)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the attack is a run as root";
    // sudo -E: root with a user's configuration folder. Made another's at each level in turn.
    for (const char* pszOwned : {"Orvelle/brushwick.conf", "Orvelle", ""}) {
        SCOPED_TRACE(pszOwned);
        const Installation installation("brushwick");
        OfferingService offer;
        const std::string profile = installation.configHome + "/Orvelle/brushwick.conf";
        WriteFile(profile, offer.Profile());
        ASSERT_EQ(chown((installation.configHome + "/" + pszOwned).c_str(), 65534, 65534), 0);
        const std::string before = ReadFile(profile);

        EXPECT_EQ(WaitForChild(StartProgram(installation.executable, installation.configHome)), 0);
        EXPECT_TRUE(offer.checks.Targets().empty());
        EXPECT_TRUE(offer.downloads.Targets().empty());
        // Not even the installation id was written.
        EXPECT_EQ(ReadFile(profile), before);
        EXPECT_EQ(ReadFile(installation.executable), ReadFile(BRUSHWICK_BINARY));
        const std::string output = CheckOutput(installation);
        EXPECT_NE(output.find("update:     off for this start, the profile is not trusted: "), std::string::npos)
            << output;
        EXPECT_NE(output.find("is owned by another user (uid 65534)"), std::string::npos) << output;
    }
}

// What stands in the profile's place but is no file is no matter of who could change it: the check
// says what it is.
TEST(SelfUpdateTest, ProfileThatIsNoFileIsSaidForWhatItIs)
{
    const struct {
        const char* pszName;
        mode_t kind;
    } cases[] = {{"a FIFO", S_IFIFO}, {"a socket", S_IFSOCK}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        const Installation installation("brushwick");
        const std::string profile = installation.configHome + "/Orvelle/brushwick.conf";
        fs::create_directories(installation.configHome + "/Orvelle");
        ASSERT_EQ(::mknod(profile.c_str(), c.kind | 0600, 0), 0);
        const std::string output = CheckOutput(installation);
        EXPECT_NE(output.find("update:     off for this start, the profile " + profile + " is not a regular file\n"),
                  std::string::npos)
            << output;
        EXPECT_EQ(output.find("trusted"), std::string::npos) << output;
    }
}

TEST(SelfUpdateTest, ProgramNamedAsItsUpdaterIsNeverReplaced)
{
    // The updater is renamed over the program and then removes itself: under the updater's name the
    // new version would be gone too. (SignedCopyReplacesTheProgramWhichStartsAgain is the same
    // offer taken under the usual name.)
    const Installation installation("updater.sh");
    OfferingService offer;
    WriteFile(installation.configHome + "/Orvelle/updater.sh.conf", offer.Profile());

    EXPECT_EQ(WaitForChild(StartProgram(installation.executable, installation.configHome)), 0);
    EXPECT_EQ(offer.checks.Targets().size(), 1u);
    EXPECT_TRUE(offer.downloads.Targets().empty());
    EXPECT_EQ(ReadFile(installation.executable), ReadFile(BRUSHWICK_BINARY));
    EXPECT_FALSE(fs::exists(installation.folder / "Updupdater.sh"));
    const std::string output = CheckOutput(installation);
    EXPECT_NE(output.find("but never installs"), std::string::npos) << output;
}

}  // namespace
