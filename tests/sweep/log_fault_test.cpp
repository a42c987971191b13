// Runs whose log fails or is special: a full device, the null device, a folder gone before or during the
// run, a folder, a FIFO or no name as the log; each deletes exactly what a run without a log deletes.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "app/resource.h"
#include "platform/file.h"
#include "sweep_fixture.h"

using namespace std::string_literals;

namespace {

enum class Special { None, Fifo, FifoWithReader };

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
    if (fault.special != Special::None) {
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

}  // namespace
