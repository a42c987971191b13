// Runs whose log fails or is special: a full device, the null device, a folder gone before or during the
// run, a folder, a FIFO or no name as the log; each deletes exactly what a run without a log deletes.
// And what stands at the log's name that is never written: a link, a second name, a device, a lock.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "app/resource.h"
#include "platform/file.h"
#include "sweep_fixture.h"

using namespace std::string_literals;

namespace {

// What the test puts at the log's name; a device node is known by its numbers, whatever its name.
enum class Special { None, Fifo, FifoWithReader, NullDeviceNode };

struct LogFaultCase {
    const char* name;
    std::string logFile;         // the LOGFILE value, below the test's folder unless absolute
    bool removeFolderAfterOpen;  // the log's folder goes once the run has opened the log
    bool asked;                  // the creation question comes, and is answered Yes
    int errors;                  // the failed deletion counts only while the log is written
    size_t opened;               // SHOWLOG opens the log only when the run logged to its end
    Special special;             // what stands at the log's name before the run
    int exitCode;                // a log that broke during the run outranks the failed deletion
};

// A FIFO would hold the run in its open, or in its first write, for as long as nobody reads; a
// character device takes the lines and never waits.
const LogFaultCase kLogFaults[] = {
    {"FullDevice", "/dev/full", false, false, 0, 0, Special::None, kExitLogIncomplete},
    {"NullDevice", "/dev/null", false, false, 1, 1, Special::None, kExitDeletionFailed},
    {"FolderMissingFromTheStart", "gone/log.txt", false, true, 0, 0, Special::None, kExitDeletionFailed},
    {"FolderRemovedAfterOpen", "logs/log.txt", true, false, 1, 1, Special::None, kExitDeletionFailed},
    {"LogFileIsAFolder", "logs", false, true, 0, 0, Special::None, kExitDeletionFailed},
    {"EmptyLogFile", "", false, true, 0, 0, Special::None, kExitDeletionFailed},
    {"NulInLogFileName", "logs/l\0g.txt"s, false, true, 0, 0, Special::None, kExitDeletionFailed},
    {"Fifo", "logs/log.fifo", false, true, 0, 0, Special::Fifo, kExitDeletionFailed},
    {"FifoWithAReader", "logs/log.fifo", false, true, 0, 0, Special::FifoWithReader, kExitDeletionFailed},
    {"ZeroDevice", "/dev/zero", false, false, 1, 1, Special::None, kExitDeletionFailed},
    {"NullDeviceUnderATerminalsName", "logs/tty0", false, false, 1, 1, Special::NullDeviceNode, kExitDeletionFailed},
};

class LogFaultTest : public SweepFixture, public ::testing::WithParamInterface<LogFaultCase> {
protected:
    CFile held;

    /// A tree under root with four selected files, one of which this process holds open for writing
    /// so that its deletion fails; returns the configuration lines that sweep it.
    std::string MakeTree(const std::string& root)
    {
        WriteFile(dir / (root + "/a.tmp"));
        WriteFile(dir / (root + "/b.txt"));
        WriteFile(dir / (root + "/sub/c.tmp"));
        WriteFile(dir / (root + "/sub/d.tmp"));
        WriteFile(dir / (root + "/held.tmp"));
        held.Close();
        EXPECT_TRUE(held.Open((dir / (root + "/held.tmp")).c_str(), CFile::modeWrite));
        return "FILTER=*.tmp\r\nPATH=" + (dir / root) + "\r\n";
    }

    /// Sweeps, removing the log and its folder while the run holds the log open, before its first
    /// line; returns what the run wrote to the log after that.
    std::string SweepRemovingLogFolder(const std::string& folder, const std::string& log)
    {
        const int watch = ::inotify_init1(IN_CLOEXEC);
        EXPECT_GE(::inotify_add_watch(watch, folder.c_str(), IN_CREATE), 0);
        // The run's first status comes right after the log is opened: it waits there meanwhile.
        dlg->m_csStatus.Lock();
        std::thread sweep([this] { Sweep(); });
        char event[4096];
        EXPECT_GT(::read(watch, event, sizeof event), 0);
        const int reader = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(::unlink(log.c_str()), 0);
        EXPECT_EQ(::rmdir(folder.c_str()), 0);
        dlg->m_csStatus.Unlock();
        sweep.join();
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::pread(reader, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0;)
            text.append(buffer, static_cast<size_t>(n));
        ::close(reader);
        ::close(watch);
        return text;
    }
};

TEST_P(LogFaultTest, RunDeletesWhatARunWithoutLogDeletes)
{
    const LogFaultCase& fault = GetParam();
    Load(MakeTree("plain"));
    Sweep();
    ASSERT_EQ(dlg->m_nFileCount, 4);
    ASSERT_EQ(dlg->m_nErrorCount, 0);
    const auto expected = Snapshot(dir / "plain");

    fs::create_directories(dir / "logs");
    const std::string log = fault.logFile.starts_with("/") || fault.logFile.empty() ? fault.logFile
                                                                                    : dir / fault.logFile;
    int reader = -1;
    if (fault.special == Special::NullDeviceNode) {
        ASSERT_EQ(::mknod(log.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    } else if (fault.special != Special::None) {
        ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    }
    if (fault.special == Special::FifoWithReader) {
        ASSERT_GE(reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), 0);
    }
    Load("CREATELOG=TRUE\r\nSHOWLOG=TRUE\r\nLOGFILE=" + log + "\r\n" + MakeTree("faulty"));
    desktop.SetNextAnswer(IDYES);
    if (fault.removeFolderAfterOpen) {
        const std::string written = SweepRemovingLogFolder(dir / "logs", log);
        EXPECT_TRUE(written.ends_with("\r\n4 files  1 errors\r\n")) << written;
    } else {
        Sweep();
    }
    EXPECT_EQ(Snapshot(dir / "faulty"), expected);
    EXPECT_EQ(dlg->m_nFileCount, 4);
    EXPECT_EQ(dlg->m_nErrorCount, fault.errors);
    EXPECT_EQ(Status(), "Ready");
    EXPECT_FALSE(dlg->m_bRunning);
    EXPECT_EQ(desktop.Opened().size(), fault.opened);
    EXPECT_EQ(dlg->GetExitCode(), fault.exitCode);
    // A log that broke mid-run is said once, with its path and the system's reason.
    const auto& failures = desktop.Failures();
    EXPECT_EQ(std::count(failures.begin(), failures.end(), log + ": No space left on device"),
              fault.exitCode == kExitLogIncomplete ? 1 : 0);
    if (reader >= 0) {
        char byte;
        EXPECT_EQ(::read(reader, &byte, 1), 0) << "the run wrote into the FIFO";
        ::close(reader);
    }
    const auto boxes = desktop.Boxes();
    ASSERT_EQ(boxes.size(), fault.asked ? 1u : 0u);
    if (fault.asked) {
        EXPECT_EQ(boxes[0].strText, "Can not create Log file continue ?");
        EXPECT_EQ(boxes[0].nType, MB_YESNO);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, LogFaultTest, ::testing::ValuesIn(kLogFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// What a run must not write through: each is planted at the log's name in logs/, beside victim.txt.
enum class Planted {
    LinkToAFile,        // logs/log.txt -> victim.txt
    LinkToNothing,      // logs/log.txt -> absent.txt, which the run would create
    LinkToTheNullDevice,
    SecondName,         // logs/log.txt is victim.txt under a second name
    Terminal,           // a pseudo-terminal nobody reads
    ControllingTerminal,
    TerminalNamedNull,  // logs/null, a node with the numbers of /dev/tty
    Locked,             // an earlier log another holder keeps locked
};

struct RefusedLogCase {
    const char* name;
    Planted planted;
    const char* reason;  // what the failure report says after the log's name
};

const RefusedLogCase kRefusedLogs[] = {
    {"LinkToAFile", Planted::LinkToAFile, "a symbolic link, which is never written through"},
    {"LinkToNothing", Planted::LinkToNothing, "a symbolic link, which is never written through"},
    {"LinkToTheNullDevice", Planted::LinkToTheNullDevice, "a symbolic link, which is never written through"},
    {"SecondNameOfAFile", Planted::SecondName,
     "the file has 2 names (hard links), and only a file with one name is written"},
    {"Terminal", Planted::Terminal,
     "a device other than /dev/null, /dev/zero or /dev/full: writing to it could make the program wait for ever"},
    {"ControllingTerminal", Planted::ControllingTerminal,
     "a device other than /dev/null, /dev/zero or /dev/full: writing to it could make the program wait for ever"},
    {"TerminalNamedNull", Planted::TerminalNamedNull,
     "a device other than /dev/null, /dev/zero or /dev/full: writing to it could make the program wait for ever"},
    {"LockedByAnotherHolder", Planted::Locked,
     "another process holds it locked, such as another run writing to this log"},
};

/// Each entry of a folder as lstat sees it, and a regular file's bytes: never opens anything else.
std::map<std::string, std::string> Entries(const fs::path& folder)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::directory_iterator(folder)) {
        struct stat st {};
        EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0);
        std::string& text = entries[entry.path().filename()];
        text = std::to_string(st.st_mode) + " " + std::to_string(st.st_nlink) + " " + std::to_string(st.st_rdev);
        if (S_ISREG(st.st_mode))
            text += " " + ReadFile(entry.path());
        else if (S_ISLNK(st.st_mode))
            text += " " + fs::read_symlink(entry.path()).string();
    }
    return entries;
}

class RefusedLogTest : public SweepFixture, public ::testing::WithParamInterface<RefusedLogCase> {
protected:
    /// Puts the case's entry at the log's name, and returns the LOGFILE value.
    std::string Plant(Planted planted)
    {
        const std::string log = dir / "logs/log.txt";
        WriteFile(dir / "logs/victim.txt", "somebody else's file\n");
        switch (planted) {
        case Planted::LinkToAFile:
            fs::create_symlink("victim.txt", log);
            break;
        case Planted::LinkToNothing:
            fs::create_symlink("absent.txt", log);
            break;
        case Planted::LinkToTheNullDevice:
            fs::create_symlink("/dev/null", log);
            break;
        case Planted::SecondName:
            fs::create_hard_link(dir / "logs/victim.txt", log);
            break;
        case Planted::Terminal:
            return TerminalName();
        case Planted::ControllingTerminal:
            return "/dev/tty";
        case Planted::TerminalNamedNull:
            EXPECT_EQ(::mknod((dir / "logs/null").c_str(), S_IFCHR | 0666, makedev(5, 0)), 0);
            return dir / "logs/null";
        case Planted::Locked:
            WriteFile(log, "an earlier run's log\r\n");
            EXPECT_GE(m_holder = HoldLogLock(log), 0);
            break;
        }
        return log;
    }

    /// A pseudo-terminal of the test's own, its output unread.
    std::string TerminalName()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        char name[128];
        EXPECT_TRUE(m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0 &&
                    ::ptsname_r(m_master, name, sizeof name) == 0);
        return name;
    }

    void TearDown() override
    {
        if (m_master >= 0) {
            char byte;
            EXPECT_LT(::read(m_master, &byte, 1), 0) << "the run wrote to the terminal";
            ::close(m_master);
        }
        if (m_holder >= 0)
            ::close(m_holder);
    }

    int m_master = -1;
    int m_holder = -1;
};

// A log that cannot be created is refused before anything is written or emptied: the question comes,
// No runs nothing, the exit status says the run ended early, and standard error says why.
TEST_P(RefusedLogTest, NothingIsWrittenThroughWhatStandsAtTheLogsName)
{
    WriteFile(dir / "t/a.tmp");
    const std::string log = Plant(GetParam().planted);
    const auto before = Entries(dir / "logs");
    Load("CREATELOG=TRUE\r\nLOGFILE=" + log + "\r\nFILTER=*.tmp\r\nPATH=" + (dir / "t") + "\r\n");
    desktop.SetNextAnswer(IDNO);
    Sweep();
    EXPECT_EQ(Entries(dir / "logs"), before);
    EXPECT_TRUE(Exists("t/a.tmp"));
    EXPECT_EQ(dlg->GetExitCode(), kExitRunStopped);
    const auto boxes = desktop.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].strText, "Can not create Log file continue ?");
    EXPECT_EQ(desktop.Failures(), std::vector<std::string>{log + ": " + GetParam().reason});
}

INSTANTIATE_TEST_SUITE_P(Planted, RefusedLogTest, ::testing::ValuesIn(kRefusedLogs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
