// The real program, started as a user or a scheduler would: unattended runs and the command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <set>
#include <memory>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/version.h"
#include "child_state.h"
#include "platform/filefind.h"
#include "temp_tree.h"
#include "tmpfs_mount.h"
#include "held_log.h"
#include "xvfb_server.h"

namespace {

/// How the program finds the desktop: no display at all (the console core, as cron and services
/// start it), Qt's offscreen platform asked for by name, or the X server named by a display.
struct Way {
    const char* pszName;
    std::string environment;  // the command's prefix that sets it
};

const Way kWithoutDisplay{"without a display", "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "};
const Way kOffscreen{"offscreen", "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "};

Way OnDisplay(const std::string& display)
{
    return {"on a display", "env -u WAYLAND_DISPLAY DISPLAY=" + display + " QT_QPA_PLATFORM=xcb " +
                                Quoted(ThreadSanitizerOnDisplay()) + " "};
}

/// Runs the program in folder with the given arguments, after prefix (variables, a user), the way
/// given; its exit status.
int RunProgram(const fs::path& folder, const std::string& arguments, const std::string& prefix = "",
               const Way& way = kWithoutDisplay, const std::string& program = BRUSHWICK_BINARY)
{
    const std::string command = "cd " + Quoted(folder.string()) + " && " + way.environment + prefix +
                                Quoted(program) + " " + arguments + " >stdout.txt 2>stderr.txt";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// The command prefix that runs what follows as the unprivileged user, with a runtime folder of that
/// user's own: the test process's belongs to root, and Qt would refuse it and make one in /tmp.
std::string AsUnprivilegedUser()
{
    static const std::string prefix = [] {
        const std::string runtime = FolderForUnprivilegedUser() / "runtime";
        fs::create_directory(runtime);
        if (::chown(runtime.c_str(), 65534, 65534) != 0 || ::chmod(runtime.c_str(), 0700) != 0)
            ADD_FAILURE() << "cannot hand " << runtime << " to user 65534";
        return std::string(kAsUnprivilegedUser) + "XDG_RUNTIME_DIR=" + Quoted(runtime) + " ";
    }();
    return prefix;
}

/// The program, with its window module beside it, where the unprivileged user can reach it.
std::string ProgramForUnprivilegedUser()
{
    CopyForUnprivilegedUser(WINDOW_MODULE, "brushwick-qt.so");
    return CopyForUnprivilegedUser(BRUSHWICK_BINARY, "brushwick");
}

TEST(ProgramTest, UnattendedRunSweepsLogsAndEndsByItself)
{
    TempDir dir;
    WriteFile(dir / "t/a.tmp");
    WriteFile(dir / "t/b.txt");
    WriteFile(dir / "t/sub/c.tmp");
    // A path with blanks is given unquoted: everything after the program name is the path.
    WriteFile(dir / "my config.txt", "AUTORUN=TRUE\r\nAUTOEXIT=TRUE\r\nCREATELOG=TRUE\r\nFILTER=*.tmp\r\nPATH=t\r\n");
    EXPECT_EQ(RunProgram(dir.path(), "my config.txt"), 0);
    EXPECT_FALSE(fs::exists(dir / "t/a.tmp"));
    EXPECT_FALSE(fs::exists(dir / "t/sub/c.tmp"));
    EXPECT_TRUE(fs::exists(dir / "t/b.txt"));
    const std::string log = ReadFile(dir / "BrushwickLog.txt");
    EXPECT_NE(log.find((dir / "t/a.tmp") + "\r\n"), std::string::npos);
    EXPECT_TRUE(log.ends_with("2 files  0 errors\r\n")) << log;
}

/// The lines of the program's own messages (caption "brushwick") in a standard error text; the
/// window system may add lines of its own.
std::string ProgramMessages(const std::string& text)
{
    std::string messages;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        if (text.compare(at, 11, "brushwick: ") == 0)
            messages += text.substr(at, end - at) + "\n";
        at = end + 1;
    }
    return messages;
}

struct ExitCase {
    const char* pszName;
    std::string config;     // the configuration, or empty for none at all
    bool bUnprivileged;     // run as an unprivileged user over a tree it may not change
    int nExitCode;
    std::string stderrText;  // the program's messages on standard error; {dir} is the test's folder
    bool bSwept;            // t/a.tmp is gone afterwards
};

const ExitCase kExitCases[] = {
    {"whole run, closes by itself", "AUTORUN=TRUE\r\nFILTER=*.tmp\r\nPATH=t\r\n", false, 0, "", true},
    {"no run asked for", "FILTER=*.tmp\r\nPATH=t\r\n", false, 0,
     "brushwick: nothing to do: BrushwickCfg.txt has no AUTORUN=TRUE, and without a display nobody can press "
     "RUN\n",
     false},
    {"no configuration file", "", false, 2,
     "brushwick: Can not open config file\nbrushwick: BrushwickCfg.txt: No such file or directory\n", false},
    {"line ends the reader rejects", "AUTORUN=TRUE\nPATH=t\n", false, 2,
     "brushwick: Config file error line 1\n"
     "brushwick: BrushwickCfg.txt: line 1: lines end with CR LF, and this file uses LF alone\n",
     false},
    {"log cannot be created", "AUTORUN=TRUE\r\nCREATELOG=TRUE\r\nLOGFILE=no/such/folder/log.txt\r\nFILTER=*.tmp\r\nPATH=t\r\n",
     false, 4, "brushwick: Can not create Log file continue ?\nbrushwick: no/such/folder/log.txt: No such file or directory\n",
     false},
    {"deletions fail, no log", "AUTORUN=TRUE\r\nAUTOEXIT=TRUE\r\nFILTER=*.tmp\r\nPATH=t\r\n", true, 3,
     "brushwick: {dir}/t/a.tmp: Permission denied\n", false},
    {"a configured folder is not there", "AUTORUN=TRUE\r\nFILTER=*.tmp\r\nPATH=t\r\nPATH=missing\r\n", false, 5,
     "brushwick: missing: No such file or directory\n", true},
    {"a failed deletion outranks a missing folder", "AUTORUN=TRUE\r\nFILTER=*.tmp\r\nPATH=missing\r\nPATH=t\r\n",
     true, 3, "brushwick: missing: No such file or directory\nbrushwick: {dir}/t/a.tmp: Permission denied\n", false},
};

/// What one unattended run left: its exit status, the program's messages with the test's folder
/// written {dir}, its log, and whether the selected file went.
struct RunOutcome {
    int nExitCode;
    std::string messages;
    std::string log;
    bool bSwept;
    friend bool operator==(const RunOutcome&, const RunOutcome&) = default;
};

std::ostream& operator<<(std::ostream& out, const RunOutcome& outcome)
{
    return out << "exit " << outcome.nExitCode << ", swept " << outcome.bSwept << ", messages [" << outcome.messages
               << "], log [" << outcome.log << "]";
}

std::string WithFolderMarked(std::string text, const std::string& folder, const std::string& marker = "{dir}")
{
    for (size_t at; (at = text.find(folder)) != std::string::npos;)
        text.replace(at, folder.size(), marker);
    return text;
}

RunOutcome RunCase(const std::string& config, bool bUnprivileged, const Way& way)
{
    TempDir dir;
    WriteFile(dir / "t/a.tmp");
    WriteFile(dir / "t/b.txt");
    if (!config.empty())
        WriteFile(dir / "BrushwickCfg.txt", config);
    // A profile of the test's own, with the update check off, readable by anybody.
    WriteFile(dir / "config/Orvelle/brushwick.conf", "[Default]\nUpdateUrl=\n");
    std::string prefix = "XDG_CONFIG_HOME=" + Quoted(dir / "config") + " ";
    if (bUnprivileged) {
        // Sticky, as /tmp is: the user may write there, and no other user may change what is the
        // user's own (the profile's folder, which the window's environment names too).
        fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
        prefix = AsUnprivilegedUser() + prefix;
    }
    RunOutcome outcome;
    outcome.nExitCode =
        RunProgram(dir.path(), "", prefix, way, bUnprivileged ? ProgramForUnprivilegedUser() : BRUSHWICK_BINARY);
    outcome.messages = WithFolderMarked(ProgramMessages(ReadFile(dir / "stderr.txt")), dir.path().string());
    outcome.log = fs::exists(dir / "log.txt") ? WithFolderMarked(ReadFile(dir / "log.txt"), dir.path().string()) : "";
    outcome.bSwept = !fs::exists(dir / "t/a.tmp");
    EXPECT_TRUE(fs::exists(dir / "t/b.txt"));
    return outcome;
}

// Each failure shows the program's own message, then the file it concerns and the reason; the
// console core and Qt's offscreen platform end alike.
TEST(ProgramTest, UnattendedExitStatusTellsHowTheRunEnded)
{
    for (const Way& way : {kWithoutDisplay, kOffscreen})
        for (const ExitCase& c : kExitCases) {
            SCOPED_TRACE(std::string(c.pszName) + ", " + way.pszName);
            const RunOutcome outcome = RunCase(c.config, c.bUnprivileged, way);
            EXPECT_EQ(outcome.nExitCode, c.nExitCode);
            EXPECT_EQ(outcome.messages, c.stderrText);
            EXPECT_EQ(outcome.bSwept, c.bSwept);
        }
}

// Where a display can show the window, a run that ends by itself ends as it does where none can:
// the same status, messages and log, whichever window system ran it.
TEST(ProgramTest, RunsThatCloseByThemselvesAgreeOnADisplayAndWithoutOne)
{
    TempDir serverDir;
    XvfbServer server(serverDir / "xvfb.txt");
    if (server.Display().empty())
        GTEST_SKIP() << "no X server for this test: " << server.Error();
    const std::string unattended = "AUTORUN=TRUE\r\nAUTOEXIT=TRUE\r\nCREATELOG=TRUE\r\nLOGFILE=log.txt\r\n";
    const struct {
        const char* pszName;
        std::string entries;
        bool bUnprivileged;
    } cases[] = {
        {"whole run", "FILTER=*.tmp\r\nPATH=t\r\n", false},
        {"a folder is not there", "FILTER=*.tmp\r\nPATH=missing\r\nPATH=t\r\n", false},
        {"deletions fail", "FILTER=*.tmp\r\nPATH=t\r\n", true},
        {"inverse mask", "FILTER=*.txt\r\nINVERSEFILTER=TRUE\r\nPATH=t\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        const RunOutcome withoutDisplay = RunCase(unattended + c.entries, c.bUnprivileged, kWithoutDisplay);
        EXPECT_FALSE(withoutDisplay.log.empty());
        EXPECT_EQ(RunCase(unattended + c.entries, c.bUnprivileged, OnDisplay(server.Display())), withoutDisplay);
        EXPECT_EQ(RunCase(unattended + c.entries, c.bUnprivileged, kOffscreen), withoutDisplay);
    }
}

/// Writes a profile of the test's own under folder, with the update check off; the variable that
/// points the program at it.
std::string QuietProfile(const fs::path& folder)
{
    WriteFile((folder / "config/Orvelle/brushwick.conf").string(), "[Default]\nUpdateUrl=\n");
    return "XDG_CONFIG_HOME=" + (folder / "config").string();
}

// A scheduled start changes nothing it was not asked to: no runtime folder, nothing in the temporary
// folder or the home folder, no profile entry while the update check is off; only its log appears.
TEST(ProgramTest, UnattendedStartCreatesNothingButItsLog)
{
    TempDir dir;
    for (const char* folder : {"home", "tmp", "work/t"})
        fs::create_directories(dir / folder);
    WriteFile(dir / "work/t/a.tmp");
    WriteFile(dir / "work/cfg.txt", "AUTORUN=TRUE\r\nCREATELOG=TRUE\r\nLOGFILE=log.txt\r\nFILTER=*.tmp\r\nPATH=t\r\n");
    const std::string profile = "[Default]\nUpdateUrl=\n";
    WriteFile(dir / "config/Orvelle/brushwick.conf", profile);
    const std::string command = "cd " + Quoted(dir / "work") +
                                " && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_RUNTIME_DIR HOME=" +
                                Quoted(dir / "home") + " TMPDIR=" + Quoted(dir / "tmp") + " XDG_CONFIG_HOME=" +
                                Quoted(dir / "config") + " " + Quoted(BRUSHWICK_BINARY) + " cfg.txt 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::is_empty(dir / "home"));
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    EXPECT_EQ(ReadFile(dir / "config/Orvelle/brushwick.conf"), profile);
    std::set<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        entries.insert(fs::relative(entry.path(), dir.path()).string());
    const std::set<std::string> expected{"config",   "config/Orvelle", "config/Orvelle/brushwick.conf", "home", "tmp",
                                         "work",     "work/cfg.txt",   "work/log.txt",  "work/t"};
    EXPECT_EQ(entries, expected);
}

// Where the window cannot be had, the program says so once and runs as it does without a display:
// a copy of the program with no module beside it, with one another user could have changed, with one
// of another build, and on a display whose server is long gone (which Qt would abort on).
TEST(ProgramTest, WithoutItsWindowModuleTheProgramSaysSoOnceAndRunsWithoutIt)
{
    const struct {
        const char* pszName;
        const char* pszModule;  // copied beside the program, or null
        bool bOtherOwner;
        const char* pszReason;
        const char* pszDesktop = "env -u DISPLAY QT_QPA_PLATFORM=offscreen ";
    } cases[] = {
        {"no module", nullptr, false, "brushwick-qt.so: No such file or directory"},
        {"a FIFO for a module", "fifo", false, "brushwick-qt.so: not a regular file"},
        {"another user's module", WINDOW_MODULE, true, "is owned by another user (uid 65534)"},
        {"another build's module", FOREIGN_WINDOW_MODULE, false, "brushwick-qt.so: built for another build of the program"},
        {"a display long gone", WINDOW_MODULE, false,
         "the display :9999.0 is not there (/tmp/.X11-unix/X9999: No such file or directory)",
         "env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY=:9999.0 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        TempDir dir;
        fs::create_directories(dir / "bin");
        fs::copy_file(BRUSHWICK_BINARY, dir / "bin/brushwick");
        if (c.pszModule != nullptr && std::string(c.pszModule) == "fifo") {
            ASSERT_EQ(::mkfifo((dir / "bin/brushwick-qt.so").c_str(), 0600), 0);
        } else if (c.pszModule != nullptr) {
            fs::copy_file(c.pszModule, dir / "bin/brushwick-qt.so");
            if (c.bOtherOwner) {
                ASSERT_EQ(::chown((dir / "bin/brushwick-qt.so").c_str(), 65534, 65534), 0);
            }
        }
        WriteFile(dir / "t/a.tmp");
        WriteFile(dir / "cfg.txt", "AUTORUN=TRUE\r\nFILTER=*.tmp\r\nPATH=t\r\n");
        const std::string command = "cd " + Quoted(dir.path()) + " && " + c.pszDesktop + QuietProfile(dir.path()) +
                                    " bin/brushwick cfg.txt 2>stderr.txt";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_FALSE(fs::exists(dir / "t/a.tmp"));
        const std::string messages = ProgramMessages(ReadFile(dir / "stderr.txt"));
        EXPECT_TRUE(messages.starts_with("brushwick: no window, running without one: ")) << messages;
        EXPECT_NE(messages.find(c.pszReason), std::string::npos) << messages;
        EXPECT_EQ(std::count(messages.begin(), messages.end(), '\n'), 1) << messages;
    }
}

/// A copy of each hostile Qt plugin under folder, laid out as Qt searches for them: folder/style/styles,
/// folder/theme/platformthemes, folder/platform; all of it given to uid when that is not root.
void PutHostilePlugins(const fs::path& folder, uid_t uid)
{
    const struct {
        const char* pszBuilt;
        const char* pszFolder;
    } plugins[] = {{HOSTILE_STYLE_PLUGIN, "style/styles"},
                   {HOSTILE_THEME_PLUGIN, "theme/platformthemes"},
                   {HOSTILE_PLATFORM_PLUGIN, "platform"}};
    for (const auto& plugin : plugins) {
        fs::create_directories(folder / plugin.pszFolder);
        fs::copy_file(plugin.pszBuilt, folder / plugin.pszFolder / fs::path(plugin.pszBuilt).filename());
    }
    fs::create_directories(folder / "runtime");
    fs::permissions(folder / "runtime", fs::perms::owner_all);
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        ASSERT_EQ(::lchown(entry.path().c_str(), uid, uid), 0) << entry.path();
    ASSERT_EQ(::lchown(folder.c_str(), uid, uid), 0);
}

// Root on a real display, given Qt's plugin and theme variables or a whole environment (sudo -E) of
// uid 65534's, whose plugins would each leave a marker: none of that user's code runs. Where the
// environment is another user's the program runs without a window and says so in its one line;
// where only a plugin folder is, the window opens without it. Each row's twin with root's own
// folders shows the plugin would have been loaded.
TEST(ProgramTest, QtLoadsNoPluginOfAnotherUser)
{
    TempDir dir;
    XvfbServer server(dir / "xvfb.txt");
    if (server.Display().empty())
        GTEST_SKIP() << "no X server for this test: " << server.Error();
    PutHostilePlugins(dir / "other", 65534);
    PutHostilePlugins(dir / "own", 0);
    fs::create_directories(dir / "home");
    const struct {
        const char* pszName;
        std::string variables;  // {owner}: "other" or "own"
        bool bWindow;           // with root's own folders; another user's never gets a marker
        const char* pszMarker;  // what root's own folders lead to
    } cases[] = {
        {"QT_PLUGIN_PATH with QT_STYLE_OVERRIDE", "QT_PLUGIN_PATH={owner}/style QT_STYLE_OVERRIDE=hostilemarker", true,
         "style\n"},
        {"QT_PLUGIN_PATH with QT_QPA_PLATFORMTHEME",
         "QT_PLUGIN_PATH={owner}/theme QT_QPA_PLATFORMTHEME=hostilemarker", true, "theme\n"},
        {"QT_QPA_PLATFORM_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH={owner}/platform 'QT_QPA_PLATFORM=hostilemarker;xcb'",
         true, "platform\n"},
        {"HOME (sudo -E)", "HOME={owner} QT_PLUGIN_PATH={own}/style QT_STYLE_OVERRIDE=hostilemarker", true, "style\n"},
        {"XDG_RUNTIME_DIR", "XDG_RUNTIME_DIR={owner}/runtime QT_PLUGIN_PATH={own}/style QT_STYLE_OVERRIDE=hostilemarker",
         true, "style\n"},
        {"XDG_DATA_DIRS", "XDG_DATA_DIRS=/usr/share:{owner} QT_PLUGIN_PATH={own}/style QT_STYLE_OVERRIDE=hostilemarker",
         true, "style\n"},
    };
    WriteFile(dir / "cfg.txt", "AUTORUN=TRUE\r\nAUTOEXIT=TRUE\r\nFILTER=*.tmp\r\nPATH=t\r\n");
    // A runtime folder of root's own unless a case names another: without one Qt makes /tmp/runtime-root.
    const std::string prefix = "env -u WAYLAND_DISPLAY -u XDG_DATA_HOME -u XDG_CACHE_HOME "
                               "-u XDG_STATE_HOME -u XDG_CONFIG_DIRS -u XDG_DATA_DIRS -u QT_PLUGIN_PATH "
                               "-u QT_QPA_PLATFORM_PLUGIN_PATH -u QT_STYLE_OVERRIDE -u QT_QPA_PLATFORMTHEME DISPLAY=" +
                               server.Display() + " QT_QPA_PLATFORM=xcb " + Quoted(ThreadSanitizerOnDisplay()) +
                               " HOME=" + Quoted(dir / "home") + " XDG_RUNTIME_DIR=" + Quoted(dir / "own/runtime") +
                               " " + QuietProfile(dir.path()) +
                               " HOSTILE_PLUGIN_MARKER=" + Quoted(dir / "marker") + " ";
    for (const auto& c : cases)
        for (const char* pszOwner : {"own", "other"}) {
            SCOPED_TRACE(std::string(c.pszName) + ", " + pszOwner);
            const bool bOwn = std::string(pszOwner) == "own";
            std::string variables = c.variables;
            for (const std::string& placeholder : {std::string("{owner}"), std::string("{own}")})
                for (size_t at; (at = variables.find(placeholder)) != std::string::npos;)
                    variables.replace(at, placeholder.size(),
                                      dir / (placeholder == "{own}" || bOwn ? "own" : "other"));
            WriteFile(dir / "t/a.tmp");
            fs::remove(dir / "marker");
            EXPECT_EQ(RunProgram(dir.path(), "cfg.txt", prefix + variables + " "), 0) << ReadFile(dir / "stderr.txt");
            EXPECT_FALSE(fs::exists(dir / "t/a.tmp"));
            EXPECT_EQ(ReadFile(dir / "marker"), bOwn ? c.pszMarker : "");
            const std::string messages = ProgramMessages(ReadFile(dir / "stderr.txt"));
            const bool bNoWindow = bOwn ? !c.bWindow : c.variables.find("{own}") != std::string::npos;
            if (bNoWindow) {
                EXPECT_TRUE(messages.starts_with("brushwick: no window, running without one: the environment is "
                                                 "another user's (")) << messages;
                EXPECT_NE(messages.find("is owned by another user (uid 65534)"), std::string::npos) << messages;
                EXPECT_EQ(std::count(messages.begin(), messages.end(), '\n'), 1) << messages;
            } else {
                EXPECT_EQ(messages, "");
            }
        }
}

/// TRUE while nSignal, sent to the process pid, has not been taken by any of its threads yet.
bool IsSignalPending(pid_t pid, int nSignal)
{
    const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("ShdPnd:");
    return at != std::string::npos && (std::stoull(status.substr(at + 7), nullptr, 16) >> (nSignal - 1) & 1) != 0;
}

/// The state letter /proc gives process pid ('Z' once its main thread has ended), or 0 when it is gone.
char ProcessState(pid_t pid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t at = stat.rfind(") ");
    return at != std::string::npos && at + 2 < stat.size() ? stat[at + 2] : '\0';
}

struct SignalCase {
    const char* pszName;
    int nSignal;
    bool bWithoutDisplay;
};

// Each signal reaches the console core's loop and Qt's alike.
const SignalCase kSignalCases[] = {{"Term", SIGTERM, true},      {"Interrupt", SIGINT, true},
                                   {"HangUp", SIGHUP, true},     {"TermOffscreen", SIGTERM, false},
                                   {"InterruptOffscreen", SIGINT, false}, {"HangUpOffscreen", SIGHUP, false}};

/// This process's environment for the program: without any display, or on Qt's offscreen platform.
class ProgramEnvironment {
public:
    /// extra: entries set beside this process's own, over those of the same name.
    explicit ProgramEnvironment(bool bWithoutDisplay, const std::vector<std::string>& extra = {})
    {
        const auto isReplaced = [&](const std::string& entry) {
            return std::any_of(extra.begin(), extra.end(), [&](const std::string& set) {
                return entry.compare(0, set.find('=') + 1, set, 0, set.find('=') + 1) == 0;
            });
        };
        for (char** p = environ; *p != nullptr; ++p) {
            const std::string entry = *p;
            if (!entry.starts_with("DISPLAY=") && !entry.starts_with("WAYLAND_DISPLAY=") &&
                !entry.starts_with("QT_QPA_PLATFORM=") && !isReplaced(entry))
                m_entries.push_back(entry);
        }
        if (!bWithoutDisplay)
            m_entries.push_back("QT_QPA_PLATFORM=offscreen");
        m_entries.insert(m_entries.end(), extra.begin(), extra.end());
        for (std::string& entry : m_entries)
            m_pointers.push_back(entry.data());
        m_pointers.push_back(nullptr);
    }
    char** Get() { return m_pointers.data(); }

private:
    std::vector<std::string> m_entries;
    std::vector<char*> m_pointers;
};

class SignalTest : public ::testing::TestWithParam<SignalCase> {};

// A service manager's stop, Ctrl+C or a closed terminal stops the run as a confirmed stop would,
// whatever mask the program was started with, however many threads delete: nothing deleted goes
// unlogged and the count line ends the log.
TEST_P(SignalTest, SignalMidRunStopsLogsEveryDeletedFileAndExitsWithFour)
{
    TempDir dir;
    HeldLog log;
    constexpr int kFiles = 1500;
    std::vector<std::string> paths;
    for (int i = 0; i < kFiles; ++i) {
        paths.push_back(dir / ("first/sub" + std::to_string(i % 5) + "/" + std::string(100, 'x') + std::to_string(i) + ".tmp"));
        WriteFile(paths.back());
    }
    WriteFile(dir / "second/g.tmp");
    WriteFile(dir / "cfg.txt", "AUTORUN=TRUE\r\nCREATELOG=TRUE\r\nLOGFILE=" + log.path() + "\r\nFILTER=*.tmp\r\nPATH=" +
                                   (dir / "first") + "\r\nPATH=" + (dir / "second") + "\r\n");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT, 0644);
    const std::string config = dir / "cfg.txt";
    char* argv[] = {const_cast<char*>(BRUSHWICK_BINARY), const_cast<char*>(config.c_str()), nullptr};
    pid_t pid = -1;
    ProgramEnvironment environment(GetParam().bWithoutDisplay);
    // Started by a parent that blocks the signal for itself, as the mask is handed down: the program
    // must still take it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, GetParam().nSignal);
    posix_spawnattr_setsigmask(&attributes, &blocked);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    ASSERT_EQ(::posix_spawn(&pid, BRUSHWICK_BINARY, &actions, &attributes, argv, environment.Get()), 0);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    log.Resume();
    std::vector<std::string> lines{log.NextLine()};
    // The run has its log open and is in the first entry, blocked on the held log.
    ASSERT_NE(lines[0], "");
    ASSERT_EQ(::kill(pid, GetParam().nSignal), 0);
    // The rest of the entry is let through only once a thread has taken the signal: a loaded machine
    // may otherwise run the whole entry before the kernel hands it over.
    while (IsSignalPending(pid, GetParam().nSignal) && ProcessState(pid) != 'Z')
        std::this_thread::yield();
    for (std::string line; !(line = log.NextLine()).empty();)
        lines.push_back(line);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 4) << ReadFile(dir / "stderr.txt");
    EXPECT_EQ(lines.back(), std::to_string(kFiles) + " files  0 errors");
    lines.pop_back();
    std::set<std::string> gone;
    for (const std::string& path : paths)
        if (!fs::exists(path))
            gone.insert(path);
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), gone);
    EXPECT_EQ(lines.size(), gone.size());
    EXPECT_TRUE(fs::exists(dir / "second/g.tmp"));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, ::testing::ValuesIn(kSignalCases),
                         [](const auto& info) { return std::string(info.param.pszName); });

/// TRUE when process pid ignores nSignal, as /proc gives its dispositions.
bool IsSignalIgnored(pid_t pid, int nSignal)
{
    const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("SigIgn:");
    return at != std::string::npos && (std::stoull(status.substr(at + 7), nullptr, 16) >> (nSignal - 1) & 1) != 0;
}

// A stop signal ignored when the program started (nohup, a script's background job) stays ignored, as
// shells keep it: the signal sent mid-run changes nothing, and the run does all its work and exits 0.
TEST(ProgramTest, StopSignalIgnoredAtStartStaysIgnored)
{
    for (const auto& [nSignal, pszTrap] : {std::pair{SIGHUP, "HUP"}, {SIGINT, "INT"}, {SIGTERM, "TERM"}}) {
        SCOPED_TRACE(pszTrap);
        TempDir dir;
        HeldLog log;
        constexpr int kFiles = 3;
        for (int i = 0; i < kFiles; ++i)
            WriteFile(dir / ("t/" + std::to_string(i) + ".tmp"));
        WriteFile(dir / "cfg.txt", "AUTORUN=TRUE\r\nAUTOEXIT=TRUE\r\nCREATELOG=TRUE\r\nLOGFILE=" + log.path() +
                                       "\r\nFILTER=*.tmp\r\nPATH=" + (dir / "t") + "\r\n");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT,
                                         0644);
        // The shell ignores the signal and hands that on to the program it becomes.
        const std::string script = std::string("trap '' ") + pszTrap + "; exec \"$0\" \"$@\"";
        const std::string config = dir / "cfg.txt";
        char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(script.c_str()),
                        const_cast<char*>(BRUSHWICK_BINARY), const_cast<char*>(config.c_str()), nullptr};
        ProgramEnvironment environment(true);
        pid_t pid = -1;
        ASSERT_EQ(::posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, environment.Get()), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The run waits at its first log line, long after the program set its signals up.
        log.WaitForHeldWrite();
        EXPECT_TRUE(IsSignalIgnored(pid, nSignal));
        ASSERT_EQ(::kill(pid, nSignal), 0);
        log.Resume();
        std::vector<std::string> lines;
        for (std::string line; !(line = log.NextLine()).empty();)
            lines.push_back(line);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(dir / "stderr.txt");
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), std::to_string(kFiles) + " files  0 errors");
        EXPECT_TRUE(fs::is_empty(dir / "t"));
    }
}

TEST(ProgramTest, ConfigurationPathThatIsNotUtf8RunsByItself)
{
    TempDir dir;
    WriteFile(dir / "t/a.tmp");
    const std::string name = "cfg\xff\xfe \xe9.txt";
    WriteFile(dir / name, "AUTORUN=TRUE\r\nAUTOEXIT=TRUE\r\nFILTER=*.tmp\r\nPATH=t\r\n");
    EXPECT_EQ(RunProgram(dir.path(), Quoted(name), QuietProfile(dir.path()) + " "), 0);
    EXPECT_EQ(ProgramMessages(ReadFile(dir / "stderr.txt")), "");
    EXPECT_FALSE(fs::exists(dir / "t/a.tmp"));
}

TEST(ProgramTest, BlanksAfterTheProgramNameAreSkippedAndBlanksAtTheEndKept)
{
    // Every one of these files is a configuration that sweeps a file of its own, so what was swept
    // tells which one the command line named.
    const std::string names[] = {"cfg.txt", "cfg.txt ", " cfg.txt", "\xa0" "cfg.txt", "BrushwickCfg.txt"};
    const struct {
        std::string arguments;  // as the shell gets them
        std::string named;
    } cases[] = {
        {"cfg.txt", "cfg.txt"},
        {Quoted(" cfg.txt"), "cfg.txt"},
        {"'' cfg.txt", "cfg.txt"},
        {"'' '' cfg.txt", "cfg.txt"},
        {Quoted("\t\x01\x1f cfg.txt"), "cfg.txt"},
        {Quoted("cfg.txt "), "cfg.txt "},
        {"cfg.txt ''", "cfg.txt "},
        {Quoted("\xa0" "cfg.txt"), "\xa0" "cfg.txt"},
        // Nothing but blanks is no path at all: the default one is taken.
        {Quoted(" \t"), "BrushwickCfg.txt"},
        {"'' ''", "BrushwickCfg.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        TempDir dir;
        for (size_t i = 0; i < std::size(names); ++i) {
            const std::string marker = std::to_string(i) + ".tmp";
            WriteFile(dir / ("t/" + marker));
            WriteFile(dir / names[i], "AUTORUN=TRUE\r\nFILTER=" + marker + "\r\nPATH=t\r\n");
        }
        EXPECT_EQ(RunProgram(dir.path(), c.arguments, QuietProfile(dir.path()) + " "), 0);
        EXPECT_EQ(ProgramMessages(ReadFile(dir / "stderr.txt")), "");
        for (size_t i = 0; i < std::size(names); ++i)
            EXPECT_EQ(fs::exists(dir / ("t/" + std::to_string(i) + ".tmp")), names[i] != c.named) << names[i];
    }
}

/// Runs the program in folder as cron would start it: no display, no window system chosen, no runtime
/// folder; prefix sets variables. Its exit status; what it printed is in stdout.txt and stderr.txt.
int RunWithoutDisplay(const fs::path& folder, const std::string& arguments, const std::string& prefix = "",
                      const std::string& program = BRUSHWICK_BINARY)
{
    return RunProgram(folder, arguments,
                      "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_RUNTIME_DIR " + prefix + " ",
                      kWithoutDisplay, program);
}

/// Starts the program unattended on the configuration file at config, its standard error going to
/// errors, without a display or offscreen; its process id, or -1.
pid_t StartProgram(const std::string& config, const std::string& errors, bool bWithoutDisplay = true)
{
    ProgramEnvironment environment(bWithoutDisplay);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT, 0644);
    char* argv[] = {const_cast<char*>(BRUSHWICK_BINARY), const_cast<char*>(config.c_str()), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, BRUSHWICK_BINARY, &actions, nullptr, argv, environment.Get()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Two runs on one log: the second, started while the first writes the log, is refused at once and
// deletes nothing; the first goes on to a whole log of its own.
TEST(ProgramTest, SecondRunOnALogInUseIsRefusedAndTheFirstLogsOnWhole)
{
    TempDir dir;
    HeldLog log;
    // More log than the held log takes unread: the first run is still in its entry, log open.
    constexpr int kFiles = 1500;
    for (int i = 0; i < kFiles; ++i)
        WriteFile(dir / ("first/" + std::string(100, 'x') + std::to_string(i) + ".tmp"));
    WriteFile(dir / "second/b.tmp");
    const std::string options = "AUTORUN=TRUE\r\nCREATELOG=TRUE\r\nLOGFILE=" + log.path() + "\r\nFILTER=*.tmp\r\n";
    WriteFile(dir / "first.txt", options + "PATH=" + (dir / "first") + "\r\n");
    WriteFile(dir / "second.txt", options + "PATH=" + (dir / "second") + "\r\n");
    const pid_t first = StartProgram(dir / "first.txt", dir / "first-stderr.txt");
    ASSERT_GT(first, 0);
    log.Resume();
    std::vector<std::string> lines{log.NextLine()};
    ASSERT_NE(lines[0], "");

    // In a time limit: a second run let in would wait on the held log for as long as the first.
    EXPECT_EQ(RunWithoutDisplay(dir.path(), "second.txt", QuietProfile(dir.path()) + " timeout -k 10 60"), 4);
    EXPECT_EQ(ProgramMessages(ReadFile(dir / "stderr.txt")),
              "brushwick: Can not create Log file continue ?\nbrushwick: " + log.path() +
                  ": another process holds it locked, such as another run writing to this log\n");
    EXPECT_TRUE(fs::exists(dir / "second/b.tmp"));

    for (std::string line; !(line = log.NextLine()).empty();)
        lines.push_back(line);
    int status = 0;
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ReadFile(dir / "first-stderr.txt");
    ASSERT_EQ(lines.size(), static_cast<size_t>(kFiles + 1));
    EXPECT_EQ(lines.back(), std::to_string(kFiles) + " files  0 errors");
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end() - 1).size(), static_cast<size_t>(kFiles));
}

// Another process's lock keeps a run out before it has emptied or written a byte of the log; once
// the lock is gone, the same run goes through.
TEST(ProgramTest, LogLockedByAnotherProcessIsNeitherEmptiedNorWritten)
{
    TempDir dir;
    WriteFile(dir / "t/a.tmp");
    WriteFile(dir / "log.txt", "an earlier run's log\r\n");
    WriteFile(dir / "cfg.txt", "AUTORUN=TRUE\r\nCREATELOG=TRUE\r\nLOGFILE=log.txt\r\nFILTER=*.tmp\r\nPATH=t\r\n");
    const int holder = HoldLogLock(dir / "log.txt");
    ASSERT_GE(holder, 0);
    EXPECT_EQ(RunWithoutDisplay(dir.path(), "cfg.txt", QuietProfile(dir.path())), 4);
    EXPECT_EQ(ProgramMessages(ReadFile(dir / "stderr.txt")),
              "brushwick: Can not create Log file continue ?\n"
              "brushwick: log.txt: another process holds it locked, such as another run writing to this log\n");
    EXPECT_EQ(ReadFile(dir / "log.txt"), "an earlier run's log\r\n");
    EXPECT_TRUE(fs::exists(dir / "t/a.tmp"));
    ::close(holder);
    EXPECT_EQ(RunWithoutDisplay(dir.path(), "cfg.txt", QuietProfile(dir.path())), 0);
    EXPECT_EQ(ReadFile(dir / "log.txt"), (dir / "t/a.tmp") + "\r\n1 files  0 errors\r\n");
}

// A second signal during the stop is the user who will not wait for the entry in progress: the
// program ends at once with status 4, though its run is held in the middle of that entry for good.
TEST_P(SignalTest, SecondSignalDuringTheStopEndsTheProgramAtOnce)
{
    TempDir dir;
    HeldLog log;
    // More files than two deleting threads may delete ahead of their lines (2,048) and more lines than
    // the held log takes unread: the run cannot reach the end of its entry.
    constexpr int kFiles = 5000;
    for (int i = 0; i < kFiles; ++i)
        WriteFile(dir / ("first/" + std::string(100, 'x') + std::to_string(i) + ".tmp"));
    WriteFile(dir / "cfg.txt", "AUTORUN=TRUE\r\nCREATELOG=TRUE\r\nLOGFILE=" + log.path() + "\r\nFILTER=*.tmp\r\nPATH=" +
                                   (dir / "first") + "\r\n");
    const pid_t pid = StartProgram(dir / "cfg.txt", dir / "stderr.txt", GetParam().bWithoutDisplay);
    ASSERT_GT(pid, 0);
    log.Resume();
    ASSERT_NE(log.NextLine(), "");
    ASSERT_EQ(::kill(pid, GetParam().nSignal), 0);
    // Two signals of one kind still pending are one, in the kernel and in a sanitizer's runtime that
    // defers handlers: each later signal is sent once the one before it is taken, until the
    // program's main thread has ended.
    while (ProcessState(pid) != 'Z') {
        while (IsSignalPending(pid, GetParam().nSignal) && ProcessState(pid) != 'Z')
            std::this_thread::yield();
        ASSERT_EQ(::kill(pid, GetParam().nSignal), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A thread still inside the held write can only go once the write is let through; the program
    // runs no more code of its own meanwhile, so no count line may follow.
    log.Resume();
    for (std::string line; !(line = log.NextLine()).empty();)
        EXPECT_FALSE(line.ends_with(" errors")) << line;
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 4) << ReadFile(dir / "stderr.txt");
    EXPECT_FALSE(fs::is_empty(dir / "first"));
}

struct OptionCase {
    const char* arguments;
    int nExitCode;
    std::string stdoutStart;  // what standard output begins with
    std::string stderrStart;  // what standard error begins with; empty: nothing at all
};

// None of these needs a display, a window system or a configuration file.
TEST(CommandLineTest, HelpVersionAndUnknownOptionsAnswerAtOnce)
{
    const std::string usage = "Usage: brushwick [OPTION]... [--] [CONFIGURATION-FILE]\n";
    const OptionCase cases[] = {
        {"--help", 0, usage, ""},
        {"--help --bogus", 0, usage, ""},
        {"--version", 0, "brushwick " BRUSHWICK_VERSION_TEXT "\n", ""},
        {"--bogus", 64, "", "brushwick: unknown option '--bogus'\n" + usage},
        {"-x cfg.txt", 64, "", "brushwick: unknown option '-x'\n" + usage},
        {"--test --verbose", 64, "", "brushwick: unknown option '--verbose'\n" + usage},
        {"'--a\nb'", 64, "", "brushwick: unknown option '--a\\nb'\n" + usage},
        {"--threads", 64, "", "brushwick: --threads needs a number of threads\n" + usage},
        {"--threads 0 cfg.txt", 64, "", "brushwick: --threads takes a whole number from 1 to 1024, not '0'\n" + usage},
        {"--threads -2 cfg.txt", 64, "", "brushwick: --threads takes a whole number from 1 to 1024, not '-2'\n" + usage},
        {"--threads +2 cfg.txt", 64, "", "brushwick: --threads takes a whole number from 1 to 1024, not '+2'\n" + usage},
        {"--threads two cfg.txt", 64, "", "brushwick: --threads takes a whole number from 1 to 1024, not 'two'\n" + usage},
        {"--threads '4 ' cfg.txt", 64, "", "brushwick: --threads takes a whole number from 1 to 1024, not '4 '\n" + usage},
        {"--threads '' cfg.txt", 64, "", "brushwick: --threads takes a whole number from 1 to 1024, not ''\n" + usage},
        {"--threads 1025 cfg.txt", 64, "", "brushwick: --threads takes a whole number from 1 to 1024, not '1025'\n" + usage},
        {"--threads 18446744073709551617 cfg.txt", 64, "",
         "brushwick: --threads takes a whole number from 1 to 1024, not '18446744073709551617'\n" + usage},
        {"--threads 4 --help", 0, usage, ""},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.arguments);
        TempDir dir;
        EXPECT_EQ(RunWithoutDisplay(dir.path(), c.arguments), c.nExitCode);
        const std::string out = ReadFile(dir / "stdout.txt");
        const std::string err = ReadFile(dir / "stderr.txt");
        EXPECT_TRUE(out.starts_with(c.stdoutStart)) << out;
        EXPECT_EQ(out.empty(), c.stdoutStart.empty()) << out;
        EXPECT_TRUE(err.starts_with(c.stderrStart)) << err;
        EXPECT_EQ(err.empty(), c.stderrStart.empty()) << err;
        if (std::string(c.arguments) == "--version") {
            EXPECT_EQ(out, c.stdoutStart);
        }
    }
}

// A dry run from cron: offscreen by itself, nothing deleted, the log's count line in its Test Mode
// form, and not a word on standard error.
TEST(CommandLineTest, TestOptionIsAnUnattendedDryRunThatPrintsNothing)
{
    TempDir dir;
    WriteFile(dir / "t/a.tmp");
    WriteFile(dir / "t/sub/b.tmp");
    WriteFile(dir / "t/c.txt");
    WriteFile(dir / "cfg.txt", "AUTORUN=TRUE\r\nAUTOEXIT=TRUE\r\nCREATELOG=TRUE\r\nFILTER=*.tmp\r\nPATH=t\r\n");
    EXPECT_EQ(RunWithoutDisplay(dir.path(), "--test cfg.txt", QuietProfile(dir.path())), 0);
    EXPECT_EQ(ReadFile(dir / "stderr.txt"), "");
    EXPECT_EQ(ReadFile(dir / "stdout.txt"), "");
    EXPECT_TRUE(fs::exists(dir / "t/a.tmp"));
    EXPECT_TRUE(fs::exists(dir / "t/sub/b.tmp"));
    EXPECT_TRUE(ReadFile(dir / "BrushwickLog.txt").ends_with("\r\n2 files \r\n")) << ReadFile(dir / "BrushwickLog.txt");

    // The same without --test deletes, as quietly; "--" lets a path begin with a dash.
    fs::rename(dir / "cfg.txt", dir / "--test cfg.txt");
    EXPECT_EQ(RunWithoutDisplay(dir.path(), "-- --test cfg.txt", QuietProfile(dir.path())), 0);
    EXPECT_EQ(ReadFile(dir / "stderr.txt"), "");
    EXPECT_FALSE(fs::exists(dir / "t/a.tmp"));
    EXPECT_FALSE(fs::exists(dir / "t/sub/b.tmp"));
    EXPECT_TRUE(fs::exists(dir / "t/c.txt"));
    EXPECT_TRUE(ReadFile(dir / "BrushwickLog.txt").ends_with("\r\n2 files  0 errors\r\n"));
}

/// What a run of the program with options, over the tree its configuration file cfg names, showed
/// of itself: the threads it had while it ran, its --list output and its log.
struct ThreadedRun {
    size_t nThreads = 0;
    std::string list;
    std::string log;
};

ThreadedRun RunWithThreads(const fs::path& folder, const std::vector<std::string>& options, const std::string& cfg)
{
    ThreadedRun run;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe";
        return run;
    }
    // A small pipe keeps the program inside its run as long as the test does not read on.
    ::fcntl(fds[0], F_SETPIPE_SZ, 4096);
    const long nPipeSize = ::fcntl(fds[0], F_GETPIPE_SZ);
    std::vector<std::string> arguments{BRUSHWICK_BINARY, "--list"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(cfg);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    ProgramEnvironment environment(true, {"XDG_CONFIG_HOME=" + (folder / "config").string()});
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    const std::string errors = folder / "stderr.txt";
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int nSpawned = ::posix_spawn(&pid, BRUSHWICK_BINARY, &actions, nullptr, argv.data(), environment.Get());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (nSpawned != 0) {
        ::close(fds[0]);
        ADD_FAILURE() << "the program did not start";
        return run;
    }
    // Its first path comes once the run is walking, every thread it starts already started; those
    // threads end only after the last path, which cannot be written before the test reads on.
    char chFirst = 0;
    if (::read(fds[0], &chFirst, 1) == 1) {
        run.nThreads = static_cast<size_t>(
            std::distance(fs::directory_iterator("/proc/" + std::to_string(pid) + "/task"), fs::directory_iterator()));
        run.list = chFirst;
    }
    char buffer[65536];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        run.list.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ReadFile(errors);
    EXPECT_GT(run.list.size(), static_cast<size_t>(2 * (nPipeSize + 1))) << "the run may have ended before the count";
    return run;
}

// --threads caps the threads of the walk and the deletions, the walking thread among them, as the
// kernel counts the running program's threads; the CPUs it may use still bound it from above, and
// the log and the list stay byte for byte the same.
TEST(CommandLineTest, ThreadsOptionCapsTheThreadsOfTheRunAndChangesNothingElse)
{
    TempDir dir;
    QuietProfile(dir.path());
    const std::string log = dir / "log.txt";
    WriteFile(dir / "cfg.txt", "AUTORUN=TRUE\r\nAUTOEXIT=TRUE\r\nCREATELOG=TRUE\r\nLOGFILE=" + log +
                                   "\r\nREMOVEEMPTYFOLDERS=TRUE\r\nFILTER=*.tmp\r\nPATH=" + (dir / "t") + "\r\n");
    const auto runWith = [&](const std::vector<std::string>& options) {
        std::error_code ec;
        fs::remove_all(dir / "t", ec);
        for (int i = 0; i < 1600; ++i) {
            const std::string folder = "t/a" + std::to_string(i % 4) + "/b" + std::to_string(i % 7) + "/";
            WriteFile(dir / (folder + std::string(120, 'x') + std::to_string(i) + (i % 5 == 0 ? ".txt" : ".tmp")));
        }
        ThreadedRun run = RunWithThreads(dir.path(), options, dir / "cfg.txt");
        run.log = ReadFile(log);
        EXPECT_EQ(fs::exists(dir / "t/a0/b0/" + std::string(120, 'x') + "0.txt"), true);
        EXPECT_EQ(fs::exists(dir / "t/a1/b1/" + std::string(120, 'x') + "1.tmp"), false);
        return run;
    };
    const ThreadedRun alone = runWith({"--threads", "1"});
    ASSERT_TRUE(alone.log.ends_with("\r\n1280 files  0 errors\r\n")) << alone.log.substr(alone.log.size() - 100);
    // Beside the walking thread, as many as the CPUs this test was given allow.
    const size_t nBeside = AfxGetDeleterCount();
    const ThreadedRun byCpus = runWith({});
    EXPECT_EQ(byCpus.nThreads - alone.nThreads, nBeside);
    EXPECT_EQ(byCpus.log, alone.log);
    EXPECT_EQ(byCpus.list, alone.list);
    for (const size_t nCap : {2u, 3u, 1024u}) {
        SCOPED_TRACE(nCap);
        const ThreadedRun capped = runWith({"--threads", std::to_string(nCap)});
        EXPECT_EQ(capped.nThreads - alone.nThreads, std::min(nCap - 1, nBeside));
        EXPECT_EQ(capped.log, alone.log);
        EXPECT_EQ(capped.list, alone.list);
    }

    // --check says how many the run would have.
    for (const size_t nCap : {1u, 2u}) {
        EXPECT_EQ(RunWithoutDisplay(dir.path(), "--check --threads " + std::to_string(nCap) + " cfg.txt",
                                    QuietProfile(dir.path())),
                  0);
        const size_t nHad = std::min(nCap - 1, nBeside);
        const std::string line = nHad == 0 ? "threads:    1: the walking thread alone"
                                           : "threads:    " + std::to_string(nHad + 1) + ": the walking thread and " +
                                                 std::to_string(nHad) + " beside it";
        EXPECT_NE(ReadFile(dir / "stdout.txt").find(line + " (at most " + std::to_string(nCap) + " by --threads)\n"),
                  std::string::npos)
            << ReadFile(dir / "stdout.txt");
    }
}

TEST(CommandLineTest, CheckPrintsWhatTheConfigurationSaysAndRunsNothing)
{
    TempDir dir;
    WriteFile(dir / "t/a.tmp");
    WriteFile(dir / "cfg.txt", "AUTORUN=TRUE\r\nCREATELOG=yes\r\nFILTER=*.tmp; *.bak\r\nOLDERTHAN=36h\r\nMAXSIZE=512M\r\n"
                               "PATH=t\r\nFILTER=\r\nINVERSEFILTER=TRUE\r\nPROCESSSUBFOLDERS=FALSE\r\nOLDERTHAN=\r\n"
                               "AGEBY=changed\r\nSKIPFOLDERS=.git;keep-*\r\nREMOVEEMPTYFOLDERS=TRUE\r\nDELETEREADONLY=TRUE\r\n"
                               "MAXSIZE=\r\nWHOLEFOLDERS=TRUE\r\nPATH=gone\r\n");
    // A run would end with status 5 for the folder that is not there, and say so; the count of
    // threads, which the CPUs decide, is pinned by --threads.
    EXPECT_EQ(RunWithoutDisplay(dir.path(), "--check --threads 1 cfg.txt", QuietProfile(dir.path())), 5);
    EXPECT_EQ(ReadFile(dir / "stderr.txt"), "brushwick: gone: No such file or directory\n");
    EXPECT_EQ(ReadFile(dir / "stdout.txt"), "Configuration file cfg.txt: 2 folder entries\n"
                                            "PATH=t\n"
                                            "  folder:     exists and can be opened\n"
                                            "  masks:      \"*.tmp\" \" *.bak\"\n"
                                            "  selects:    the files that fit a mask\n"
                                            "  subfolders: walked\n"
                                            "  older than: 36h\n"
                                            "  age by:     the newest of last write, change and access (AGEBY not "
                                            "set)\n"
                                            "  skips:      no subfolder (SKIPFOLDERS not set)\n"
                                            "  emptied:    subfolders left empty stay (REMOVEEMPTYFOLDERS not set)\n"
                                            "  read-only:  files without write permission stay, as failed deletions "
                                            "(DELETEREADONLY not set)\n"
                                            "  whole:      files are judged one by one (WHOLEFOLDERS not set)\n"
                                            "  size cap:   512M: the oldest selected files go until the rest fit in it\n"
                                            "PATH=gone\n"
                                            "  folder:     cannot be opened: No such file or directory\n"
                                            "  masks:      \"\"\n"
                                            "  selects:    every file that fits no mask (INVERSEFILTER=TRUE)\n"
                                            "  subfolders: not walked (PROCESSSUBFOLDERS=FALSE)\n"
                                            "  older than: any age (OLDERTHAN not set)\n"
                                            "  age by:     the last change, such as its arrival by a copy "
                                            "(AGEBY=changed)\n"
                                            "  skips:      subfolders named \".git\" \"keep-*\", and all in them\n"
                                            "  emptied:    subfolders left empty are removed (REMOVEEMPTYFOLDERS=TRUE)\n"
                                            "  read-only:  files without write permission are deleted too "
                                            "(DELETEREADONLY=TRUE)\n"
                                            "  whole:      each subfolder goes with all in it, only when every file in "
                                            "it is selected and nothing in it is kept (WHOLEFOLDERS=TRUE)\n"
                                            "  size cap:   none: every selected file goes (MAXSIZE not set)\n"
                                            "CREATELOG=FALSE\n"
                                            "LOGFILE=BrushwickLog.txt\n"
                                            "SHOWLOG=FALSE\n"
                                            "AUTORUN=TRUE\n"
                                            "AUTOEXIT=FALSE\n"
                                            "METRICSFILE=\n"
                                            "update:     off (no update address)\n"
                                            "threads:    1: the walking thread alone (at most 1 by --threads)\n"
                                            "note: line 2: CREATELOG=yes is off: switches are on only for exactly TRUE\n"
                                            "note: line 17: WHOLEFOLDERS=TRUE judges the subfolders, which "
                                            "PROCESSSUBFOLDERS=FALSE leaves as they are: this entry removes no folder\n");
    EXPECT_TRUE(fs::exists(dir / "t/a.tmp"));
    EXPECT_FALSE(fs::exists(dir / "BrushwickLog.txt"));
}

// A name holding a line feed (here the LF that `echo >>` leaves at the end of a CR LF file) still
// makes one line of standard error, shown escaped; the log keeps the name's bytes. --check says what
// to put right.
TEST(CommandLineTest, EveryFailureIsOneLineWhateverTheNamesHold)
{
    TempDir dir;
    WriteFile(dir / "t/x\ty.tmp");
    WriteFile(dir / "cfg.txt", "AUTORUN=TRUE\r\nCREATELOG=TRUE\r\nLOGFILE=log.txt\r\nFILTER=*.tmp\r\nPATH=t\r\n"
                               "PATH=gone\n");
    EXPECT_EQ(RunWithoutDisplay(dir.path(), "cfg.txt", QuietProfile(dir.path())), 5);
    EXPECT_EQ(ReadFile(dir / "stderr.txt"), "brushwick: gone\\n: No such file or directory\n");
    EXPECT_NE(ReadFile(dir / "log.txt").find("x\ty.tmp"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "t/x\ty.tmp"));

    WriteFile(dir / "one.txt", "AUTORUN=TRUE\r\nPATH=~/cache\r\n");
    EXPECT_EQ(RunWithoutDisplay(dir.path(), "--check one.txt", QuietProfile(dir.path())), 5);
    const std::string out = ReadFile(dir / "stdout.txt");
    EXPECT_TRUE(out.starts_with("Configuration file one.txt: 1 folder entry\n")) << out;
    EXPECT_NE(out.find("note: line 2: PATH=~/cache begins with '~', which is never expanded: it names a folder \"~\" "
                       "in the working folder; write the home folder's path in full\n"),
              std::string::npos)
        << out;

    EXPECT_EQ(RunWithoutDisplay(dir.path(), "--check cfg.txt", QuietProfile(dir.path())), 5);
    EXPECT_EQ(ReadFile(dir / "stderr.txt"), "brushwick: gone\\n: No such file or directory\n");
    EXPECT_NE(ReadFile(dir / "stdout.txt")
                  .find("note: line 6: the value of PATH ends in a line feed, which is part of the value: end the "
                        "line with CR LF as the other lines end (printf '...\\r\\n' >> FILE, not echo)\n"),
              std::string::npos)
        << ReadFile(dir / "stdout.txt");
}

struct RejectedCase {
    const char* name;
    std::string bytes;  // empty: no file at all
    std::string stderrText;
};

TEST(CommandLineTest, CheckOfARejectedFileGivesTheMessageAndTheReason)
{
    const RejectedCase cases[] = {
        {"no file", "", "brushwick: Can not open config file\nbrushwick: cfg.txt: No such file or directory\n"},
        {"LF line ends", "AUTORUN=TRUE\nPATH=t\n",
         "brushwick: Config file error line 1\nbrushwick: cfg.txt: line 1: lines end with CR LF, and this file uses LF "
         "alone\n"},
        {"lower-case key", "PATH=t\r\nautorun=TRUE\r\n",
         "brushwick: Config file error line 2\nbrushwick: cfg.txt: line 2: keys are upper case: AUTORUN\n"},
        {"blank line", "PATH=t\r\n\r\n",
         "brushwick: Config file error line 2\nbrushwick: cfg.txt: line 2: an empty line; every line is KEY=VALUE, "
         "with no blank lines or comments\n"},
        {"bad age", "OLDERTHAN=2 weeks\r\n",
         "brushwick: Config file error line 1\nbrushwick: cfg.txt: line 1: OLDERTHAN takes a whole number and one "
         "unit, s, m, h or d, such as OLDERTHAN=7d\n"},
    };
    for (const RejectedCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (!c.bytes.empty())
            WriteFile(dir / "cfg.txt", c.bytes);
        EXPECT_EQ(RunWithoutDisplay(dir.path(), "--check cfg.txt", QuietProfile(dir.path())), 2);
        EXPECT_EQ(ReadFile(dir / "stderr.txt"), c.stderrText);
        EXPECT_EQ(ReadFile(dir / "stdout.txt"), "");
    }
}

// What stands at the log's name, or where it would be made, for a check of the log.
enum class LogSetup {
    Absent,
    Earlier,
    FolderMissing,
    Link,
    SecondName,
    Locked,
    Terminal,
    Fifo,
    ReadOnlyMount,
    FolderNotWritable,
};

struct CheckCase {
    const char* name;
    LogSetup log;
    bool bFolderMissing;  // the configuration names a folder that is not there, too
    int nExitCode;
    std::string stderrText;  // {log} is the LOGFILE value
};

/// The entry at path as lstat sees it, with a regular file's bytes and a link's target; never opens
/// anything else.
std::string EntryState(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return "absent";
    std::string state = std::to_string(st.st_mode) + " " + std::to_string(st.st_nlink);
    if (S_ISREG(st.st_mode))
        state += " " + ReadFile(path);
    else if (S_ISLNK(st.st_mode))
        state += " " + fs::read_symlink(path).string();
    return state;
}

// --check gives the status the run would end with where that can be known without running it, with
// the run's own reasons, and neither creates, empties nor locks the log.
TEST(CommandLineTest, CheckExitsWithTheStatusTheRunWouldGive)
{
    const std::string unusable = "brushwick: {log}: ";
    const CheckCase cases[] = {
        {"a log that can be created", LogSetup::Absent, false, 0, ""},
        {"an earlier log", LogSetup::Earlier, false, 0, ""},
        {"a configured folder is not there", LogSetup::Earlier, true, 5,
         "brushwick: gone: No such file or directory\n"},
        {"the log's folder is not there", LogSetup::FolderMissing, false, 4,
         unusable + "No such file or directory\n"},
        {"a link at the log's name", LogSetup::Link, false, 4,
         unusable + "a symbolic link, which is never written through\n"},
        {"a second name of a file", LogSetup::SecondName, false, 4,
         unusable + "the file has 2 names (hard links), and only a file with one name is written\n"},
        {"a log another process holds", LogSetup::Locked, false, 4,
         unusable + "another process holds it locked, such as another run writing to this log\n"},
        {"a terminal", LogSetup::Terminal, false, 4,
         unusable + "a device other than /dev/null, /dev/zero or /dev/full: writing to it could make the program "
                    "wait for ever\n"},
        {"a FIFO", LogSetup::Fifo, false, 4, unusable + "a FIFO, which could make the program wait for ever\n"},
        {"a read-only file system", LogSetup::ReadOnlyMount, false, 4, unusable + "Read-only file system\n"},
        {"a folder the user may not write", LogSetup::FolderNotWritable, false, 4, unusable + "Permission denied\n"},
        {"an unusable log outranks a missing folder", LogSetup::Link, true, 4,
         unusable + "a symbolic link, which is never written through\nbrushwick: gone: No such file or directory\n"},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFile(dir / "t/a.tmp");
        fs::create_directories(dir / "logs");
        std::string logFile = "logs/log.txt";
        std::string prefix = QuietProfile(dir.path());
        std::string program = BRUSHWICK_BINARY;
        int master = -1;
        std::unique_ptr<TmpfsMount> pMount;
        switch (c.log) {
        case LogSetup::Absent:
            break;
        case LogSetup::Earlier:
        case LogSetup::Locked:
            WriteFile(dir / logFile, "an earlier run's log\r\n");
            break;
        case LogSetup::FolderMissing:
            logFile = "nowhere/log.txt";
            break;
        case LogSetup::Link:
            WriteFile(dir / "logs/victim.txt", "somebody else's file\n");
            fs::create_symlink("victim.txt", dir / logFile);
            break;
        case LogSetup::SecondName:
            WriteFile(dir / "logs/victim.txt", "somebody else's file\n");
            fs::create_hard_link(dir / "logs/victim.txt", dir / logFile);
            break;
        case LogSetup::Terminal: {
            master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            char name[128];
            ASSERT_TRUE(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0 &&
                        ::ptsname_r(master, name, sizeof name) == 0);
            logFile = name;
            break;
        }
        case LogSetup::Fifo:
            ASSERT_EQ(::mkfifo((dir / logFile).c_str(), 0600), 0);
            break;
        case LogSetup::ReadOnlyMount:
            logFile = "ro/log.txt";
            pMount = std::make_unique<TmpfsMount>(dir / "ro");
            ASSERT_TRUE(pMount->Mounted());
            break;
        case LogSetup::FolderNotWritable:
            fs::permissions(dir.path(), fs::perms(0755));
            prefix = AsUnprivilegedUser() + prefix;
            program = ProgramForUnprivilegedUser();
            break;
        }
        const int holder = c.log == LogSetup::Locked ? HoldLogLock(dir / logFile) : -1;
        ASSERT_EQ(holder >= 0, c.log == LogSetup::Locked);
        WriteFile(dir / "cfg.txt", "AUTORUN=TRUE\r\nCREATELOG=TRUE\r\nLOGFILE=" + logFile +
                                       "\r\nFILTER=*.tmp\r\nPATH=t\r\n" + (c.bFolderMissing ? "PATH=gone\r\n" : ""));
        const std::string logPath = logFile.starts_with("/") ? logFile : dir / logFile;
        const std::string before = EntryState(logPath);
        EXPECT_EQ(RunWithoutDisplay(dir.path(), "--check cfg.txt", prefix, program), c.nExitCode);
        std::string expected = c.stderrText;
        for (size_t at; (at = expected.find("{log}")) != std::string::npos;)
            expected.replace(at, 5, logFile);
        EXPECT_EQ(ProgramMessages(ReadFile(dir / "stderr.txt")), expected);
        // A log's folder that is not there is named with what to do; no other case names one.
        const std::string folderLine = "  log folder: nowhere does not exist; make it first, or name a LOGFILE in a "
                                       "folder that does\n";
        EXPECT_EQ(ReadFile(dir / "stdout.txt").find(folderLine) != std::string::npos,
                  c.log == LogSetup::FolderMissing)
            << ReadFile(dir / "stdout.txt");
        EXPECT_EQ(EntryState(logPath), before);
        EXPECT_TRUE(fs::exists(dir / "t/a.tmp"));
        if (master >= 0) {
            char byte;
            EXPECT_LT(::read(master, &byte, 1), 0) << "something was written to the terminal";
            ::close(master);
        }
        if (holder >= 0)
            ::close(holder);
    }
}

struct WarningCase {
    const char* name;
    std::string config;
    std::string stderrText;  // {dir} is the test's folder
};

// An entry that selects every file of a folder the system lives in, or a file a scheduled start would
// do nothing with, is warned of; the status stays what the run would give.
TEST(CommandLineTest, CheckWarnsOfEntriesThatEmptyTheSystemsFolders)
{
    const std::string warning = "brushwick: warning: PATH=";
    const std::string whole = " selects every file in it and its subfolders, and it is a folder of the system\n";
    const WarningCase cases[] = {
        {"a star in /etc", "FILTER=*\r\nPATH=/etc\r\n", warning + "/etc" + whole},
        {"stars in /usr, one level", "FILTER=**\r\nPROCESSSUBFOLDERS=FALSE\r\nPATH=/usr/share\r\n",
         warning + "/usr/share selects every file in it, and it is a folder of the system\n"},
        {"a star among masks, with an age", "FILTER=*.log;*\r\nOLDERTHAN=7d\r\nPATH=/var/log\r\n",
         warning + "/var/log selects every file older than 7d in it and its subfolders, and it is a folder of the "
                   "system\n"},
        {"no mask kept, the root", "INVERSEFILTER=TRUE\r\nFILTER=\r\nPATH=/\r\n", warning + "/" + whole},
        {"masks no file's name can fit", "INVERSEFILTER=TRUE\r\nFILTER=.;..;a/b\r\nPATH=/srv\r\n",
         warning + "/srv" + whole},
        {"a link to /etc", "FILTER=*\r\nPATH={dir}/etc-link\r\n", warning + "{dir}/etc-link" + whole},
        {"out of the cache by ..", "FILTER=*\r\nPATH=/var/cache/../lib\r\n", warning + "/var/cache/../lib" + whole},
        {"a link to /lib", "FILTER=*\r\nPATH=/lib\r\n", warning + "/lib" + whole},
        {"the caches", "FILTER=*\r\nPATH=/var/cache\r\n", ""},
        {"the temporary files", "FILTER=*\r\nPATH=/var/tmp\r\nPATH=/tmp\r\n", ""},
        {"some files of /etc", "FILTER=*.dpkg-old\r\nPATH=/etc\r\n", ""},
        {"all but some files of /etc", "INVERSEFILTER=TRUE\r\nFILTER=*.conf\r\nPATH=/etc\r\n", ""},
        {"a folder of the user's", "FILTER=*\r\nPATH={dir}\r\n", ""},
    };
    for (const WarningCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directory_symlink("/etc", dir / "etc-link");
        std::string config = "AUTORUN=TRUE\r\n" + c.config;
        std::string expected = c.stderrText;
        for (std::string* pText : {&config, &expected})
            for (size_t at; (at = pText->find("{dir}")) != std::string::npos;)
                pText->replace(at, 5, dir.path().string());
        WriteFile(dir / "cfg.txt", config);
        // --test as well: should the check ever run the entries, nothing is deleted.
        EXPECT_EQ(RunWithoutDisplay(dir.path(), "--test --check cfg.txt", QuietProfile(dir.path())), 0);
        EXPECT_EQ(ProgramMessages(ReadFile(dir / "stderr.txt")), expected);
    }
    TempDir dir;
    WriteFile(dir / "cfg.txt", "FILTER=*.tmp\r\nPATH=" + dir.path().string() + "\r\n");
    EXPECT_EQ(RunWithoutDisplay(dir.path(), "--check cfg.txt", QuietProfile(dir.path())), 0);
    EXPECT_EQ(ProgramMessages(ReadFile(dir / "stderr.txt")),
              "brushwick: warning: cfg.txt has no AUTORUN=TRUE: started without a display, as from cron or a "
              "service, it runs nothing\n");
}

struct StrictCase {
    const char* name;
    std::string config;  // {dir} is the test's folder
    int nPlain;          // --check's status
    int nStrict;         // --check --strict's status
};

// --strict turns what the check says into its status: a note or a warning fails it, a failure a run
// would give still ranks first, and a clean file still passes. Nothing is deleted either way.
TEST(CommandLineTest, StrictCheckFailsOnEveryNoteAndWarning)
{
    const std::string entry = "FILTER=*.tmp\r\nPATH={dir}/t\r\n";
    const StrictCase cases[] = {
        {"a clean file", "AUTORUN=TRUE\r\n" + entry, 0, 0},
        {"subfolders walked by a lower-case false", "AUTORUN=TRUE\r\nPROCESSSUBFOLDERS=false\r\n" + entry, 0, 7},
        {"a switch that is not TRUE", "AUTORUN=TRUE\r\nCREATELOG=yes\r\n" + entry, 0, 7},
        {"no AUTORUN", entry, 0, 7},
        {"every file of a system folder", "AUTORUN=TRUE\r\nFILTER=*\r\nPATH=/etc\r\n", 0, 7},
        {"a missing folder outranks a note", "AUTORUN=TRUE\r\nPROCESSSUBFOLDERS=false\r\nPATH={dir}/gone\r\n", 5, 5},
        {"a rejected file", "AUTORUN=TRUE\r\nNOSUCHKEY=1\r\n", 2, 2},
    };
    for (const StrictCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFile(dir / "t/a.tmp");
        WriteFile(dir / "t/sub/b.tmp");
        std::string config = c.config;
        for (size_t at; (at = config.find("{dir}")) != std::string::npos;)
            config.replace(at, 5, dir.path().string());
        WriteFile(dir / "cfg.txt", config);
        EXPECT_EQ(RunWithoutDisplay(dir.path(), "--check cfg.txt", QuietProfile(dir.path())), c.nPlain);
        const std::string plainOutput = ReadFile(dir / "stdout.txt");
        EXPECT_EQ(RunWithoutDisplay(dir.path(), "--check --strict cfg.txt", QuietProfile(dir.path())), c.nStrict);
        EXPECT_EQ(ReadFile(dir / "stdout.txt"), plainOutput) << "--strict changes the status, not the report";
        EXPECT_TRUE(fs::exists(dir / "t/a.tmp") && fs::exists(dir / "t/sub/b.tmp"));
    }
    // Without --check, --strict would run the file: it is refused before anything is read.
    TempDir dir;
    WriteFile(dir / "t/a.tmp");
    WriteFile(dir / "cfg.txt", "AUTORUN=TRUE\r\nFILTER=*.tmp\r\nPATH=t\r\n");
    EXPECT_EQ(RunWithoutDisplay(dir.path(), "--strict cfg.txt", QuietProfile(dir.path())), 64);
    EXPECT_NE(ReadFile(dir / "stderr.txt").find("--strict goes only with --check"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "t/a.tmp"));
}

/// The value of a key of the desktop entry, or empty.
std::string DesktopEntryValue(const std::string& key)
{
    const std::string text = ReadFile(BRUSHWICK_DESKTOP_FILE);
    const size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos)
        return "";
    const size_t begin = at + key.size() + 2;
    return text.substr(begin, text.find('\n', begin) - begin);
}

/// What a command prints on standard output, or empty when it fails.
std::string Output(const std::string& command)
{
    std::string output;
    if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[512];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        if (::pclose(pipe) != 0)
            output.clear();
    }
    return output;
}

// The real program on an X server of the test's own, with its main window on the screen.
class ProgramOnDisplayTest : public ::testing::Test {
protected:
    TempDir dir;
    XvfbServer server{dir / "xvfb.txt"};
    std::unique_ptr<ChildProcess> pProgram;

    void SetUp() override
    {
        if (server.Display().empty())
            GTEST_SKIP() << "no X server for this test: " << server.Error();
        if (Output("command -v xprop xwininfo").empty())
            GTEST_SKIP() << "xprop and xwininfo are not installed; scripts/install-deps installs them (x11-utils)";
        WriteFile(dir / "cfg.txt");
        pProgram = std::make_unique<ChildProcess>(
            std::vector<std::string>{BRUSHWICK_BINARY, dir / "cfg.txt"},
            std::vector<std::string>{"DISPLAY=" + server.Display(), "QT_QPA_PLATFORM=xcb", QuietProfile(dir.path()),
                                     ThreadSanitizerOnDisplay()},
            dir / "program.txt");
        ASSERT_TRUE(pProgram->Started()) << pProgram->Error();
        // The window is mapped once the program has started: look until it is, or the program ended.
        while (Output("xwininfo -display " + server.Display() + " -name Brushwick").find("IsViewable") ==
                   std::string::npos &&
               pProgram->Alive())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(pProgram->Alive()) << ReadFile(dir / "program.txt") << ReadFile(dir / "xvfb.txt");
    }
    /// What xprop prints for a property of the main window.
    std::string Property(const std::string& name)
    {
        return Output("xprop -display " + server.Display() + " -name Brushwick " + name);
    }
};

TEST_F(ProgramOnDisplayTest, WindowClassIsTheOneTheDesktopEntryNames)
{
    const std::string windowClass = DesktopEntryValue("StartupWMClass");
    ASSERT_FALSE(windowClass.empty());
    // WM_CLASS holds the instance name, then the class name that docks compare.
    EXPECT_EQ(Property("WM_CLASS"), "WM_CLASS(STRING) = \"brushwick\", \"" + windowClass + "\"\n");
}

TEST_F(ProgramOnDisplayTest, MainWindowIsNotModal)
{
    // A modal window without an owner is modal to every window of the program, the owner-less
    // update question too, for the window manager.
    const std::string state = Property("_NET_WM_STATE");
    EXPECT_FALSE(state.empty());
    EXPECT_EQ(state.find("_NET_WM_STATE_MODAL"), std::string::npos) << state;
}

/// Where a tree case mounts a tmpfs of its own: nowhere, at t/mnt among the candidates, or at t
/// itself, made read-only once the tree is in it.
enum class TreeMount { none, inside, readOnly };

/// A tree under the test's folder "t" for the real program, the keys before PATH=t, the options; what
/// the program must list on standard output, log (the count line apart), report on standard error and
/// leave under t, with "{t}" for the tree's path, and its exit status.
struct ProgramTreeCase {
    const char* pszName;
    std::function<void(const std::string& t)> make;
    TreeMount mount;
    std::string keys;
    std::string options;
    std::set<std::string> listed;
    std::set<std::string> logged;
    std::string countLine;
    std::set<std::string> errors;
    std::set<std::string> left;
    int nExitCode;
};

void SetAgeInDays(const std::string& path, int nDays)
{
    const timespec then{std::time(nullptr) - nDays * 86400, 0};
    const timespec times[2] = {then, then};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

const ProgramTreeCase kProgramTreeCases[] = {
    {"skipped folders, the selection on standard output",
     [](const std::string& t) {
         for (const char* pszFile : {"x.tmp", ".git/a.tmp", "keep-1/b.tmp", "sub/c.tmp"})
             WriteFile(t + "/" + pszFile);
     },
     TreeMount::none, "SKIPFOLDERS=.git;keep-*\r\n", "--list", {"{t}/x.tmp", "{t}/sub/c.tmp"},
     {"{t}/x.tmp", "{t}/sub/c.tmp"}, "2 files  0 errors", {}, {".git", ".git/a.tmp", "keep-1", "keep-1/b.tmp", "sub"}, 0},
    {"a dry run lists the files and logs the folders it would remove",
     [](const std::string& t) {
         WriteFile(t + "/a/b/f.tmp");
         fs::create_directories(t + "/e");
     },
     TreeMount::none, "REMOVEEMPTYFOLDERS=TRUE\r\n", "--test --list0", {"{t}/a/b/f.tmp"},
     {"{t}/a/b/f.tmp", "{t}/a/b/", "{t}/a/", "{t}/e/"}, "1 files ", {}, {"a", "a/b", "a/b/f.tmp", "e"}, 0},
    {"a mount point and a link among the candidates",
     [](const std::string& t) {
         WriteFile(t + "/d/g.tmp");
         WriteFile(t + "/../outside/f.tmp");
         fs::create_symlink("../outside", t + "/link");
         WriteFile(t + "/mnt/f.tmp");
         fs::create_directories(t + "/mnt/e");
     },
     TreeMount::inside, "REMOVEEMPTYFOLDERS=TRUE\r\n", "--list", {"{t}/d/g.tmp"}, {"{t}/d/g.tmp", "{t}/d/"},
     "1 files  0 errors", {}, {"link", "mnt", "mnt/e", "mnt/f.tmp"}, 0},
    {"write-protected files without DELETEREADONLY",
     [](const std::string& t) {
         WriteFile(t + "/ro.tmp");
         fs::permissions(t + "/ro.tmp", fs::perms(0444));
     },
     TreeMount::none, "", "", {}, {"{t}/ro.tmp", "-----------------------------ERROR:Access to {t}/ro.tmp was denied."},
     "1 files  1 errors", {"brushwick: {t}/ro.tmp: Permission denied"}, {"ro.tmp"}, 3},
    {"write-protected files with DELETEREADONLY",
     [](const std::string& t) {
         WriteFile(t + "/d/ro.tmp");
         fs::permissions(t + "/d/ro.tmp", fs::perms(0400));
     },
     TreeMount::none, "DELETEREADONLY=TRUE\r\nREMOVEEMPTYFOLDERS=TRUE\r\n", "", {}, {"{t}/d/ro.tmp", "{t}/d/"},
     "1 files  0 errors", {}, {}, 0},
    {"an age on folders",
     [](const std::string& t) {
         WriteFile(t + "/old/f.tmp");
         WriteFile(t + "/new/f.tmp");
         SetAgeInDays(t + "/old/f.tmp", 2);
         SetAgeInDays(t + "/new/f.tmp", 2);
         SetAgeInDays(t + "/old", 2);
     },
     TreeMount::none, "OLDERTHAN=1d\r\nAGEBY=modified\r\nREMOVEEMPTYFOLDERS=TRUE\r\n", "--list", {"{t}/old/f.tmp", "{t}/new/f.tmp"},
     {"{t}/old/f.tmp", "{t}/old/", "{t}/new/f.tmp"}, "2 files  0 errors", {}, {"new"}, 0},
    {"a read-only mount",
     [](const std::string& t) {
         WriteFile(t + "/d/f.tmp");
         fs::create_directories(t + "/e");
     },
     TreeMount::readOnly, "REMOVEEMPTYFOLDERS=TRUE\r\nDELETEREADONLY=TRUE\r\n", "",
     {}, {"{t}/d/f.tmp", "-----------------------------ERROR:Access to {t}/d/f.tmp was denied.", "{t}/e/",
          "-----------------------------ERROR:Access to {t}/e was denied."},
     "1 files  2 errors", {"brushwick: {t}/d/f.tmp: Read-only file system", "brushwick: {t}/e: Read-only file system"},
     {"d", "d/f.tmp", "e"}, 3},
};

/// The pieces of text ended by chEnd.
std::set<std::string> Pieces(const std::string& text, char chEnd)
{
    std::set<std::string> pieces;
    for (size_t start = 0, end; (end = text.find(chEnd, start)) != std::string::npos; start = end + 1)
        pieces.insert(text.substr(start, end - start));
    return pieces;
}

/// What a run over the tree t, with its files in dir, is to leave: its list on standard output (pieces
/// ended by chEnd), the log's lines before its count line, which ends it, the program's messages, and
/// the entries left under t; "{t}" stands for t in each.
struct TreeOutcome {
    std::set<std::string> listed;
    std::set<std::string> logged;
    std::string countLine;
    std::set<std::string> errors;
    std::set<std::string> left;
};

void ExpectTreeOutcome(const fs::path& dir, const std::string& t, char chEnd, const TreeOutcome& expected)
{
    const auto marked = [&](const std::string& text) { return WithFolderMarked(text, t, "{t}"); };
    EXPECT_EQ(Pieces(marked(ReadFile(dir / "stdout.txt")), chEnd), expected.listed);
    std::string log = marked(ReadFile(dir / "log.txt"));
    const std::string& countLine = expected.countLine;
    ASSERT_TRUE(log.ends_with("\r\n" + countLine + "\r\n") || log == countLine + "\r\n") << log;
    log.erase(log.size() - countLine.size() - 2);
    std::set<std::string> logged;
    for (const std::string& line : Pieces(log, '\n'))
        logged.insert(line.substr(0, line.size() - 1));
    EXPECT_EQ(logged, expected.logged);
    EXPECT_EQ(Pieces(marked(ProgramMessages(ReadFile(dir / "stderr.txt"))), '\n'), expected.errors);
    std::set<std::string> left;
    for (auto it = fs::recursive_directory_iterator(t); it != fs::recursive_directory_iterator(); ++it)
        left.insert(it->path().lexically_relative(t).string());
    EXPECT_EQ(left, expected.left);
}

// Each key on the real program, in unattended runs from a configuration file, one or two threads
// deleting as the machine gives them: what it lists, logs, reports and leaves.
TEST(AdministrationTest, KeysOnTheRealProgram)
{
    for (const ProgramTreeCase& c : kProgramTreeCases) {
        SCOPED_TRACE(c.pszName);
        TempDir dir;
        const std::string t = dir / "t";
        std::unique_ptr<TmpfsMount> pMount;
        if (c.mount == TreeMount::readOnly)
            pMount = std::make_unique<TmpfsMount>(t, 0);
        else if (c.mount == TreeMount::inside)
            pMount = std::make_unique<TmpfsMount>(t + "/mnt", 0);
        ASSERT_TRUE(c.mount == TreeMount::none || pMount->Mounted());
        c.make(t);
        if (c.mount == TreeMount::readOnly) {
            ASSERT_TRUE(pMount->MakeReadOnly());
        }
        WriteFile(dir / "cfg.txt", "AUTORUN=TRUE\r\nAUTOEXIT=TRUE\r\nCREATELOG=TRUE\r\nLOGFILE=log.txt\r\nFILTER=*.tmp\r\n" +
                                       c.keys + "PATH=t\r\n");
        EXPECT_EQ(RunWithoutDisplay(dir.path(), c.options + " cfg.txt", QuietProfile(dir.path())), c.nExitCode);
        const char chEnd = c.options.find("--list0") != std::string::npos ? '\0' : '\n';
        ExpectTreeOutcome(dir.path(), t, chEnd, {c.listed, c.logged, c.countLine, c.errors, c.left});
        EXPECT_TRUE(fs::exists(dir / "outside") == (c.mount == TreeMount::inside));
    }
}

/// Sets a file's last access and last write, each n days before now (0: now); its change time is
/// then now, as it is for every file a copy or an unpacking makes.
void SetAccessAndWrite(const std::string& path, int nAccessDays, int nWriteDays)
{
    const std::time_t now = std::time(nullptr);
    const timespec times[2] = {{now - nAccessDays * 86400, 0}, {now - nWriteDays * 86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

struct AgeByCase {
    const char* pszKey;  // the AGEBY line, or empty for none
    std::set<std::string> gone;
};

// A file that arrived with its old write time kept (cp -p, tar x) or was read lately is young by
// default, as systemd-tmpfiles judges it; AGEBY picks one time instead, for the files and for the
// folders REMOVEEMPTYFOLDERS judges alike. The times are set on real files, and the real program runs.
TEST(AdministrationTest, AgeByTellsArrivedAndReadFilesFromOldOnes)
{
    const AgeByCase cases[] = {
        {"", {}},
        {"AGEBY=newest\r\n", {}},
        {"AGEBY=modified\r\n",
         {"copied.tmp", "unpacked/old.tmp", "read-lately.tmp", "arrived", "arrived/f.tmp"}},
        {"AGEBY=changed\r\n", {}},
        {"AGEBY=accessed\r\n", {"copied.tmp", "unread.tmp", "arrived", "arrived/f.tmp"}},
    };
    for (const AgeByCase& c : cases) {
        SCOPED_TRACE(c.pszKey);
        TempDir dir;
        const std::string src = dir / "src";
        WriteFile(src + "/old.tmp");
        WriteFile(src + "/tree/f.tmp");
        SetAccessAndWrite(src + "/old.tmp", 10, 10);
        SetAccessAndWrite(src + "/tree/f.tmp", 10, 10);
        SetAccessAndWrite(src + "/tree", 10, 10);
        fs::create_directories(dir / "t/unpacked");
        // cp -p first: tar's reading of the file sets its access time.
        ASSERT_EQ(std::system(("cd " + Quoted(dir.path()) + " && cp -p src/old.tmp t/copied.tmp && cp -rp src/tree "
                               "t/arrived && tar cf a.tar -C src old.tmp && tar xf a.tar -C t/unpacked")
                                  .c_str()),
                  0);
        WriteFile(dir / "t/read-lately.tmp");
        SetAccessAndWrite(dir / "t/read-lately.tmp", 0, 10);
        WriteFile(dir / "t/unread.tmp");
        SetAccessAndWrite(dir / "t/unread.tmp", 10, 0);
        WriteFile(dir / "t/fresh.tmp");
        WriteFile(dir / "cfg.txt", std::string("AUTORUN=TRUE\r\nAUTOEXIT=TRUE\r\nFILTER=*.tmp\r\nOLDERTHAN=1d\r\n") +
                                       c.pszKey + "REMOVEEMPTYFOLDERS=TRUE\r\nPATH=t\r\n");
        EXPECT_EQ(RunWithoutDisplay(dir.path(), "cfg.txt", QuietProfile(dir.path())), 0);
        std::set<std::string> gone;
        std::error_code error;
        for (const char* pszName : {"copied.tmp", "unpacked/old.tmp", "read-lately.tmp", "unread.tmp", "fresh.tmp",
                                    "arrived", "arrived/f.tmp", "unpacked"})
            if (!fs::exists(fs::path(dir / "t") / pszName, error))
                gone.insert(pszName);
        EXPECT_EQ(gone, c.gone);
    }
}

/// A TCP port on 127.0.0.1 that was free a moment ago, or 0.
int FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLength = sizeof address;
    const bool bBound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &nLength) == 0;
    if (fd >= 0)
        ::close(fd);
    return bBound ? ntohs(address.sin_port) : 0;
}

// The run's numbers, put in place whole for node_exporter's textfile collector, read back by Debian's
// node_exporter on 127.0.0.1 and scraped: a run that went through, then one whose deletion failed,
// which keeps the first run's end as the last success.
TEST(AdministrationTest, MetricsAreWhatNodeExporterServes)
{
    const char* pszExporter = "/usr/bin/prometheus-node-exporter";
    if (::access(pszExporter, X_OK) != 0)
        GTEST_SKIP() << "prometheus-node-exporter is not installed";
    TempDir dir;
    fs::create_directories(dir / "prom");
    WriteFile(dir / "t/a.tmp", std::string(1000, 'a'));
    WriteFile(dir / "t/sub/b.tmp", std::string(500, 'b'));
    WriteFile(dir / "cfg.txt", "AUTORUN=TRUE\r\nAUTOEXIT=TRUE\r\nFILTER=*.tmp\r\nREMOVEEMPTYFOLDERS=TRUE\r\nPATH=t\r\n");
    ASSERT_EQ(RunWithoutDisplay(dir.path(), "--metrics prom/brushwick.prom cfg.txt", QuietProfile(dir.path())), 0);
    const std::string first = ReadFile(dir / "prom/brushwick.prom");
    const size_t at = first.find("\nbrushwick_run_end_timestamp_seconds{config=\"cfg.txt\"} ");
    ASSERT_NE(at, std::string::npos) << first;
    const std::string firstEnd = first.substr(first.find("} ", at) + 2, first.find('\n', at + 1) - first.find("} ", at) - 2);
    const std::string success = "\nbrushwick_last_success_timestamp_seconds{config=\"cfg.txt\"} ";
    EXPECT_NE(first.find(success + firstEnd + "\n"), std::string::npos) << "a run that ends 0 is the last success";
    // An earlier success long ago, as a failed run must keep it.
    std::string earlier = first;
    earlier.replace(first.find(success) + success.size(), firstEnd.size(), "1000000000");
    WriteFile(dir / "prom/brushwick.prom", earlier);
    // The second run by the key: a file without write permission fails, its neighbour goes.
    WriteFile(dir / "t/c.tmp", std::string(300, 'c'));
    WriteFile(dir / "t/ro.tmp", std::string(7, 'r'));
    fs::permissions(dir / "t/ro.tmp", fs::perms::owner_read);
    WriteFile(dir / "cfg.txt", "AUTORUN=TRUE\r\nAUTOEXIT=TRUE\r\nMETRICSFILE=prom/brushwick.prom\r\nFILTER=*.tmp\r\nPATH=t\r\n");
    ASSERT_EQ(RunWithoutDisplay(dir.path(), "cfg.txt", QuietProfile(dir.path())), 3);
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir / "prom"))
        files.insert(entry.path().filename().string());
    EXPECT_EQ(files, std::set<std::string>{"brushwick.prom"}) << "nothing is left beside the file";

    const int nPort = FreeLoopbackPort();
    ASSERT_NE(nPort, 0);
    const std::string address = "127.0.0.1:" + std::to_string(nPort);
    const std::string directory = "--collector.textfile.directory=" + (dir / "prom");
    const std::string listen = "--web.listen-address=" + address;
    const char* const arguments[] = {pszExporter, "--collector.disable-defaults", "--collector.textfile",
                                     directory.c_str(), listen.c_str(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, pszExporter, nullptr, nullptr, const_cast<char* const*>(arguments), environ), 0);
    // curl retries while the exporter is not yet listening: the wait is for the port, not a time.
    const int nCurl = std::system(("curl -s --retry 50 --retry-connrefused --retry-delay 1 --max-time 60 http://" +
                                   address + "/metrics -o " + Quoted(dir / "scraped.txt"))
                                      .c_str());
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    ASSERT_EQ(nCurl, 0);
    const std::string scraped = ReadFile(dir / "scraped.txt");
    for (const std::string& line : std::vector<std::string>{"brushwick_files_selected{config=\"cfg.txt\"} 2", "brushwick_files_deleted{config=\"cfg.txt\"} 1",
          "brushwick_files_failed{config=\"cfg.txt\"} 1", "brushwick_bytes_freed{config=\"cfg.txt\"} 300",
          "brushwick_folders_removed{config=\"cfg.txt\"} 0", "brushwick_exit_status{config=\"cfg.txt\"} 3",
          "node_textfile_scrape_error 0"})
        EXPECT_NE(scraped.find("\n" + line + "\n"), std::string::npos) << line << "\n" << scraped;
    // The exporter writes large numbers in exponent form.
    const size_t successAt = scraped.find(success);
    ASSERT_NE(successAt, std::string::npos) << scraped;
    EXPECT_EQ(std::strtod(scraped.c_str() + successAt + success.size(), nullptr), 1e9);
    EXPECT_NE(first.find("\nbrushwick_bytes_freed{config=\"cfg.txt\"} 1500\n"), std::string::npos) << first;
    EXPECT_NE(first.find("\nbrushwick_folders_removed{config=\"cfg.txt\"} 1\n"), std::string::npos) << first;
}

/// Another program holding a BSD lock on a path, as util-linux's flock takes it for a command: from
/// the moment it is made, once the command has said that it runs under the lock, until it is destroyed.
class LockHolder {
public:
    LockHolder(const std::string& path, bool bShared)
    {
        int in[2] = {-1, -1};
        int out[2] = {-1, -1};
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const char* const argv[] = {"flock", bShared ? "--shared" : "--exclusive", path.c_str(), "sh", "-c",
                                    "echo held; read line", nullptr};
        if (::posix_spawn(&m_pid, "/usr/bin/flock", &actions, nullptr, const_cast<char* const*>(argv), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_nInput = in[1];
        // The command starts only once the lock is held: its word is the synchronisation.
        std::string said;
        char ch = 0;
        while (m_pid > 0 && ::read(out[0], &ch, 1) == 1 && ch != '\n')
            said += ch;
        ::close(out[0]);
        m_bHeld = said == "held";
    }
    ~LockHolder()
    {
        // The command reads to the end of its input, then it and its lock are gone.
        ::close(m_nInput);
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    bool Held() const { return m_bHeld; }

private:
    pid_t m_pid = -1;
    int m_nInput = -1;
    bool m_bHeld = false;
};

/// TRUE when another process could take an exclusive lock on path right now.
bool IsLockFree(const std::string& path)
{
    return std::system(("flock --nonblock --exclusive " + Quoted(path) + " true").c_str()) == 0;
}

struct LockCase {
    const char* pszName;
    std::vector<std::pair<std::string, bool>> locks;  // paths under t ("" for t itself), shared or not
    std::string keys;
    std::string options;
    TreeOutcome expected;
};

// A folder another program holds a BSD lock on, shared or exclusive, is in use by the convention
// systemd-tmpfiles keeps: the real program does not go in, selects, lists and logs nothing of it, and
// keeps it and every folder around it, and under WHOLEFOLDERS the whole folder it is in; Test Mode
// shows the same. A locked file is no locked folder, and the folder the entry names is swept whoever
// locks it.
TEST(AdministrationTest, FoldersAnotherProgramLocksAreLeftAlone)
{
    const std::set<std::string> kTree{"x.tmp", "busy", "busy/a.tmp", "busy/deep", "busy/deep/b.tmp", "free",
                                      "free/c.tmp", "p", "p/q", "p/r", "p/r/d.tmp"};
    const std::set<std::string> kAllFiles{"{t}/x.tmp", "{t}/busy/a.tmp", "{t}/busy/deep/b.tmp", "{t}/free/c.tmp",
                                          "{t}/p/r/d.tmp"};
    const std::set<std::string> kAllLines{"{t}/x.tmp", "{t}/busy/a.tmp", "{t}/busy/deep/b.tmp", "{t}/busy/deep/",
                                          "{t}/busy/", "{t}/free/c.tmp", "{t}/free/", "{t}/p/q/", "{t}/p/r/d.tmp",
                                          "{t}/p/r/", "{t}/p/"};
    const std::string kRemove = "REMOVEEMPTYFOLDERS=TRUE\r\n";
    const LockCase cases[] = {
        {"subfolders under a shared and an exclusive lock, and a locked file",
         {{"busy", true}, {"p/q", false}, {"x.tmp", false}}, kRemove, "--list",
         {{"{t}/x.tmp", "{t}/free/c.tmp", "{t}/p/r/d.tmp"},
          {"{t}/x.tmp", "{t}/free/c.tmp", "{t}/free/", "{t}/p/r/d.tmp", "{t}/p/r/"}, "3 files  0 errors", {},
          {"busy", "busy/a.tmp", "busy/deep", "busy/deep/b.tmp", "p", "p/q"}}},
        {"an exclusive lock deeper down, in Test Mode", {{"busy/deep", false}}, kRemove, "--test --list",
         {{"{t}/x.tmp", "{t}/busy/a.tmp", "{t}/free/c.tmp", "{t}/p/r/d.tmp"},
          {"{t}/x.tmp", "{t}/busy/a.tmp", "{t}/free/c.tmp", "{t}/free/", "{t}/p/q/", "{t}/p/r/d.tmp", "{t}/p/r/", "{t}/p/"},
          "4 files ", {}, kTree}},
        {"a lock deeper down keeps the whole folder", {{"busy/deep", true}}, "WHOLEFOLDERS=TRUE\r\n", "--list",
         {{"{t}/x.tmp", "{t}/free/c.tmp", "{t}/p/r/d.tmp"},
          {"{t}/x.tmp", "{t}/free/c.tmp", "{t}/free/", "{t}/p/q/", "{t}/p/r/d.tmp", "{t}/p/r/", "{t}/p/"},
          "3 files  0 errors", {}, {"busy", "busy/a.tmp", "busy/deep", "busy/deep/b.tmp"}}},
        {"the configured folder itself", {{"", false}}, kRemove, "--list",
         {kAllFiles, kAllLines, "5 files  0 errors", {}, {}}},
        {"the configured folder itself, in Test Mode", {{"", true}}, kRemove, "--test --list",
         {kAllFiles, kAllLines, "5 files ", {}, kTree}},
    };
    for (const LockCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        TempDir dir;
        const std::string t = dir / "t";
        for (const char* pszFile : {"x.tmp", "busy/a.tmp", "busy/deep/b.tmp", "free/c.tmp", "p/r/d.tmp"})
            WriteFile(t + "/" + pszFile);
        fs::create_directories(t + "/p/q");
        std::vector<std::unique_ptr<LockHolder>> holders;
        for (const auto& [path, bShared] : c.locks) {
            holders.push_back(std::make_unique<LockHolder>(path.empty() ? t : t + "/" + path, bShared));
            ASSERT_TRUE(holders.back()->Held()) << path;
        }
        WriteFile(dir / "cfg.txt", "AUTORUN=TRUE\r\nAUTOEXIT=TRUE\r\nCREATELOG=TRUE\r\nLOGFILE=log.txt\r\nFILTER=*.tmp\r\n" +
                                       c.keys + "PATH=t\r\n");
        EXPECT_EQ(RunWithoutDisplay(dir.path(), c.options + " cfg.txt", QuietProfile(dir.path())), 0);
        ExpectTreeOutcome(dir.path(), t, '\n', c.expected);
        // The run gives back every lock it took: once the others let go, each folder is free again.
        holders.clear();
        for (const std::string& folder : c.expected.left) {
            if (fs::is_directory(t + "/" + folder)) {
                EXPECT_TRUE(IsLockFree(t + "/" + folder)) << folder;
            }
        }
        EXPECT_TRUE(IsLockFree(t));
    }
}

/// The real program without a display, started on dir's cfg.txt after the shell words prefix, listing
/// into the smallest pipe (4 KiB), so that a run whose list is not read is held up a few files in;
/// standard error to dir's stderr.txt.
class ListingRun {
public:
    ListingRun(const fs::path& dir, const std::string& prefix) : m_errors((dir / "stderr.txt").string())
    {
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
        ProgramEnvironment environment(true);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::string command = prefix + "exec env " + QuietProfile(dir) + " " + Quoted(BRUSHWICK_BINARY) +
                                    " --list " + Quoted((dir / "cfg.txt").string());
        const char* const argv[] = {"sh", "-c", command.c_str(), nullptr};
        if (::posix_spawn(&m_pid, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environment.Get()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        m_nList = ends[0];
    }
    ~ListingRun()
    {
        if (m_nList >= 0)
            ::close(m_nList);
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }
    ListingRun(const ListingRun&) = delete;
    ListingRun& operator=(const ListingRun&) = delete;

    bool Started() const { return m_pid > 0 && m_nList >= 0; }
    /// Reads the list on until it holds nLines lines, or to its end with nLines 0.
    void Read(size_t nLines = 0)
    {
        char buffer[4096];
        ssize_t n = 0;
        while ((nLines == 0 || static_cast<size_t>(std::count(listed.begin(), listed.end(), '\n')) < nLines) &&
               (n = ::read(m_nList, buffer, sizeof buffer)) > 0)
            listed.append(buffer, static_cast<size_t>(n));
    }
    /// The run's exit status once it has ended, -1 when it did not end by itself.
    int Wait()
    {
        int status = 0;
        const bool bEnded = m_pid > 0 && ::waitpid(m_pid, &status, 0) == m_pid;
        m_pid = -1;
        return bEnded && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Errors() const { return ReadFile(m_errors); }

    std::string listed;

private:
    std::string m_errors;
    pid_t m_pid = -1;
    int m_nList = -1;
};

// The walk holds its own lock on a folder for as long as anything of it is being deleted, so that a
// program that takes its lock before it uses the folder cannot start in the middle: while the run is
// held up inside the folder (its list going to a pipe nobody reads yet) nobody else gets the lock, and
// once the run has ended everybody does.
TEST(AdministrationTest, FolderIsHeldLockedWhileItsFilesAreDeleted)
{
    TempDir dir;
    const std::string w = dir / "t/w";
    const std::string name(120, 'n');
    constexpr int kFiles = 5000;
    for (int i = 0; i < kFiles; ++i)
        WriteFile(w + "/" + name + std::to_string(i) + ".tmp");
    WriteFile(dir / "cfg.txt", "AUTORUN=TRUE\r\nAUTOEXIT=TRUE\r\nFILTER=*.tmp\r\nPATH=" + (dir / "t") + "\r\n");
    ListingRun run(dir.path(), "");
    ASSERT_TRUE(run.Started());
    // The first path on the pipe: the run is in the folder, and the pipe fills behind it.
    run.Read(1);
    ASSERT_NE(run.listed.find('\n'), std::string::npos) << run.Errors();
    EXPECT_FALSE(IsLockFree(w)) << "nobody gets the lock while the run deletes in the folder";
    run.Read();
    EXPECT_EQ(run.Wait(), 0) << run.Errors();
    EXPECT_EQ(std::count(run.listed.begin(), run.listed.end(), '\n'), kFiles);
    EXPECT_TRUE(fs::is_empty(w));
    EXPECT_TRUE(IsLockFree(w));
}

// A folder whose descriptor the walk gave back on its way down a chain deeper than the descriptors it
// may hold is taken up again with its own lock still held by the deletions queued there: the rest of
// it is swept, not taken for a folder another program locked. The run's list goes to the smallest
// pipe: the files before the chain are written, and their folder held open, long after the walk has
// been down the chain and back.
TEST(AdministrationTest, FolderTakenUpAgainDeepInAChainKeepsItsOwnLock)
{
    TempDir dir;
    const std::string t = dir / "t";
    // On tmpfs the listing keeps the order of creation: files, then the chain, then files.
    const TmpfsMount mount(t, 0);
    ASSERT_TRUE(mount.Mounted());
    // Fewer segments of files than the queue holds, so that the walk goes on down the chain.
    constexpr int kBefore = 1800;
    constexpr int kAfter = 600;
    const std::string name(100, 'n');
    for (int i = 0; i < kBefore; ++i)
        WriteFile(t + "/a/" + name + "before" + std::to_string(i) + ".tmp");
    std::string chain = t + "/a";
    for (int i = 0; i < 40; ++i)
        chain += "/c";
    fs::create_directories(chain);
    for (int i = 0; i < kAfter; ++i)
        WriteFile(t + "/a/" + name + "after" + std::to_string(i) + ".tmp");
    WriteFile(dir / "cfg.txt", "AUTORUN=TRUE\r\nAUTOEXIT=TRUE\r\nFILTER=*.tmp\r\nPATH=" + t + "\r\n");
    // 64 descriptors: the walk keeps 16 levels open, and lets the outer ones go further down.
    ListingRun run(dir.path(), "ulimit -n 64 && ");
    ASSERT_TRUE(run.Started());
    run.Read();
    EXPECT_EQ(run.Wait(), 0) << run.Errors();
    EXPECT_EQ(std::count(run.listed.begin(), run.listed.end(), '\n'), kBefore + kAfter);
    size_t nLeft = 0;
    for (const auto& entry : fs::directory_iterator(t + "/a"))
        nLeft += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(nLeft, 0u);
}

/// Where standard output leads for a listing run: a pipe nobody reads any more (| head once it has
/// had its lines), nowhere at all, or a full disk.
enum class BrokenOutput { closedPipe, closed, full };

struct BrokenOutputCase {
    const char* pszName;
    BrokenOutput output;
    bool bTestMode;
    std::string stderrText;
};

/// Runs the program without a display with the options and then the configuration cfg.txt in folder,
/// its standard output as output says, standard error to stderr.txt; its exit status, -1 when it did
/// not exit by itself.
int RunWithBrokenOutput(const fs::path& folder, BrokenOutput output, const std::vector<std::string>& options)
{
    ProgramEnvironment environment(true);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int ends[2] = {-1, -1};
    if (output == BrokenOutput::closedPipe && ::pipe2(ends, O_CLOEXEC) == 0) {
        ::close(ends[0]);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    } else if (output == BrokenOutput::closed) {
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
    }
    const std::string errors = (folder / "stderr.txt").string();
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string profile = QuietProfile(folder);
    const std::string config = (folder / "cfg.txt").string();
    std::vector<char*> argv{const_cast<char*>("env"), const_cast<char*>(profile.c_str()),
                            const_cast<char*>(BRUSHWICK_BINARY)};
    for (const std::string& option : options)
        argv.push_back(const_cast<char*>(option.c_str()));
    argv.push_back(const_cast<char*>(config.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const bool bStarted = ::posix_spawn(&pid, "/usr/bin/env", &actions, nullptr, argv.data(), environment.Get()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (ends[1] >= 0)
        ::close(ends[1]);
    int status = 0;
    if (!bStarted || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A list that cannot be written stops being written, never the run: every selected file is still
// deleted and logged, one line on standard error says why the list stopped, and the exit status is
// the one of a log that could not be written whole. A standard output that was closed is never taken
// over by the log.
TEST(AdministrationTest, ListThatCannotBeWrittenIsReportedAndTheRunGoesOn)
{
    const BrokenOutputCase cases[] = {
        {"a pipe nobody reads", BrokenOutput::closedPipe, false, "brushwick: standard output: Broken pipe\n"},
        {"a dry run into a pipe nobody reads", BrokenOutput::closedPipe, true,
         "brushwick: standard output: Broken pipe\n"},
        {"no standard output at all", BrokenOutput::closed, false, "brushwick: standard output: Bad file descriptor\n"},
        {"a full disk", BrokenOutput::full, false, "brushwick: standard output: No space left on device\n"},
    };
    // More paths than the C library holds before it writes: the list breaks in the middle of the run.
    constexpr int kFiles = 300;
    for (const BrokenOutputCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        TempDir dir;
        std::string expectedLog;
        for (int i = 0; i < kFiles; ++i) {
            const std::string path = dir / ("t/" + std::string(40, 'x') + std::to_string(i) + ".tmp");
            WriteFile(path);
            expectedLog += path + "\r\n";
        }
        WriteFile(dir / "cfg.txt", "AUTORUN=TRUE\r\nAUTOEXIT=TRUE\r\nCREATELOG=TRUE\r\nLOGFILE=" + (dir / "log.txt") +
                                       "\r\nFILTER=*.tmp\r\nPROCESSSUBFOLDERS=FALSE\r\nPATH=" + (dir / "t") + "\r\n");
        const std::vector<std::string> options =
            c.bTestMode ? std::vector<std::string>{"--list", "--test"} : std::vector<std::string>{"--list"};
        EXPECT_EQ(RunWithBrokenOutput(dir.path(), c.output, options), 6);
        EXPECT_EQ(ProgramMessages(ReadFile(dir / "stderr.txt")), c.stderrText);
        const std::string log = ReadFile(dir / "log.txt");
        EXPECT_TRUE(log.ends_with(std::to_string(kFiles) + (c.bTestMode ? " files \r\n" : " files  0 errors\r\n")))
            << log;
        EXPECT_EQ(Pieces(log, '\n').size(), static_cast<size_t>(kFiles + 1));
        EXPECT_EQ(fs::is_empty(dir / "t"), !c.bTestMode);
        if (c.output == BrokenOutput::closed) {
            std::set<std::string> expected = Pieces(expectedLog, '\n');
            expected.insert(std::to_string(kFiles) + " files  0 errors\r");
            EXPECT_EQ(Pieces(log, '\n'), expected);
        }
    }
}

// What --version, --help and --check print is output like the list: when it cannot be written
// whole, the status says so and standard error tells why, once; the same configuration with its
// output written ends with 0.
TEST(AdministrationTest, OutputOfEveryOptionThatCannotBeWrittenFailsTheExitStatus)
{
    TempDir dir;
    WriteFile(dir / "t/a.tmp");
    WriteFile(dir / "cfg.txt", "AUTORUN=TRUE\r\nAUTOEXIT=TRUE\r\nFILTER=*.tmp\r\nPATH=" + (dir / "t") + "\r\n");
    const struct {
        BrokenOutput output;
        const char* pszReason;
    } outputs[] = {
        {BrokenOutput::closedPipe, "Broken pipe"},
        {BrokenOutput::closed, "Bad file descriptor"},
        {BrokenOutput::full, "No space left on device"},
    };
    for (const char* pszOption : {"--version", "--help", "--check"}) {
        SCOPED_TRACE(pszOption);
        const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                                    QuietProfile(dir.path()) + " " + Quoted(BRUSHWICK_BINARY) + " " + pszOption +
                                    " " + Quoted(dir / "cfg.txt") + " >/dev/null";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        for (const auto& broken : outputs) {
            SCOPED_TRACE(broken.pszReason);
            EXPECT_EQ(RunWithBrokenOutput(dir.path(), broken.output, {pszOption}), 6);
            EXPECT_EQ(ProgramMessages(ReadFile(dir / "stderr.txt")),
                      std::string("brushwick: standard output: ") + broken.pszReason + "\n");
        }
    }
    EXPECT_TRUE(fs::exists(dir / "t/a.tmp"));
}

// The log SHOWLOG opens is opened by a program that gets what the program itself was started with:
// not the descriptor limit the walk raised, not the signals the program ignores for itself, and the
// signal mask it was handed. The opener is a stand-in on PATH that writes down what it got.
TEST(ProgramTest, ProgramsItStartsGetTheLimitsAndSignalsItWasStartedWith)
{
    TempDir serverDir;
    XvfbServer server(serverDir / "xvfb.txt");
    if (server.Display().empty())
        GTEST_SKIP() << "no X server for this test: " << server.Error();
    TempDir dir;
    fs::create_directories(dir / "bin");
    fs::copy_file(CHILD_STATE_PROBE, dir / "bin/xdg-open");
    for (int i = 0; i < 20; ++i)
        WriteFile(dir / ("t/" + std::to_string(i) + ".tmp"));
    const std::string log = dir / "log.txt";
    WriteFile(dir / "cfg.txt", "AUTORUN=TRUE\r\nAUTOEXIT=TRUE\r\nCREATELOG=TRUE\r\nSHOWLOG=TRUE\r\nLOGFILE=" + log +
                                   "\r\nFILTER=*.tmp\r\nPATH=" + (dir / "t") + "\r\n");
    std::vector<std::string> entries{"DISPLAY=" + server.Display(), "QT_QPA_PLATFORM=xcb", QuietProfile(dir.path()),
                                     "BRUSHWICK_PROBE_OUTPUT=" + (dir / "probe.txt"), ThreadSanitizerOnDisplay()};
    for (char** p = environ; *p != nullptr; ++p) {
        const std::string entry = *p;
        if (entry.starts_with("PATH="))
            entries.push_back("PATH=" + (dir / "bin") + ":" + entry.substr(5));
        else if (!entry.starts_with("DISPLAY=") && !entry.starts_with("WAYLAND_DISPLAY=") &&
                 !entry.starts_with("QT_QPA_PLATFORM=") && !entry.starts_with("XDG_CONFIG_HOME=") &&
                 !entry.starts_with("TSAN_OPTIONS="))
            entries.push_back(entry);
    }
    std::vector<char*> environment;
    for (std::string& entry : entries)
        environment.push_back(entry.data());
    environment.push_back(nullptr);
    const std::string config = dir / "cfg.txt";
    char* argv[] = {const_cast<char*>(BRUSHWICK_BINARY), const_cast<char*>(config.c_str()), nullptr};

    // Started as a service manager or a shell may start it: a soft descriptor limit below the hard
    // one, a signal blocked, another ignored, SIGPIPE and SIGXFSZ as they come.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    posix_spawnattr_setsigmask(&attributes, &blocked);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    struct rlimit ownLimit {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &ownLimit), 0);
    const rlim_t nSoft = std::min<rlim_t>(ownLimit.rlim_max / 2, 1000);
    ASSERT_LT(nSoft, ownLimit.rlim_max) << "the hard limit leaves no room to raise the soft one";
    struct rlimit lowered = ownLimit;
    lowered.rlim_cur = nSoft;
    // The ignored signal and the limit are this process's for the start alone: children inherit both.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const auto previous = std::signal(SIGUSR2, SIG_IGN);
    // What the program starts with ignored: what this process ignores, less what it is told to take as
    // they come.
    const unsigned long long nIgnored = OwnSignalSet("SigIgn") & ~(SignalBit(SIGPIPE) | SignalBit(SIGXFSZ));
    pid_t pid = -1;
    const int nSpawned = ::posix_spawn(&pid, BRUSHWICK_BINARY, &actions, &attributes, argv, environment.data());
    std::signal(SIGUSR2, previous);
    ::setrlimit(RLIMIT_NOFILE, &ownLimit);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(nSpawned, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(dir / "stderr.txt");
    EXPECT_TRUE(fs::is_empty(dir / "t"));
    // The opener was started detached; it ends on its own a moment later.
    for (int i = 0; i < 1000 && !fs::exists(dir / "probe.txt"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string expected = "argument file://" + log + "\nSigBlk:\t" + SignalSetText(SignalBit(SIGUSR1)) +
                                 "\nSigIgn:\t" + SignalSetText(nIgnored) + "\nnofile " + std::to_string(nSoft) +
                                 " " + std::to_string(ownLimit.rlim_max) + "\n";
    EXPECT_EQ(ProbeReport(dir / "probe.txt"), expected);
}

}  // namespace
