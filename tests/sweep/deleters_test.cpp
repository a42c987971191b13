// The one deletion path under 0, 1 and 2 deleting threads: the same run whatever the threads, stops
// that log every deletion, Test Mode, any depth.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "app/resource.h"
#include "platform/filefind.h"
#include "sweep_fixture.h"
#include "descriptor_limit.h"
#include "held_log.h"

namespace {

/// What a run leaves that a person or a script can see.
struct RunResult {
    std::string log;
    int nFiles;
    int nErrors;
    std::vector<std::string> failures;
    std::map<std::string, std::string> tree;
    int nExitCode;

    bool operator==(const RunResult&) const = default;
};

/// Each test chooses the number of deleting threads; the platform's choice comes back at its end.
class DeletersTest : public SweepFixture {
protected:
    ~DeletersTest() override { AfxSetDeleterCount(-1); }

    /// A tree made in the same order every time, so that the file system lists it in the same order:
    /// folders between files, segments longer than one hand-over, read-only files, the run's own log
    /// among the selected files, a name that is not UTF-8, unselected files, a second entry.
    void MakeTree()
    {
        fs::remove_all(dir / "t");
        fs::remove_all(dir / "u");
        for (int i = 0; i < 40; ++i)
            WriteFile(dir / ("t/a" + std::to_string(i) + ".tmp"));
        WriteFile(dir / "t/log.tmp");
        for (int i = 0; i < 70; ++i)
            WriteFile(dir / ("t/s1/b" + std::to_string(i) + ".tmp"));
        WriteFile(dir / "t/s1/x/deep.tmp");
        WriteFile(dir / "t/s1/keep.txt");
        WriteFile(dir / "t/ro1.tmp");
        WriteFile(dir / "t/s1/ro2.tmp");
        fs::permissions(dir / "t/ro1.tmp", fs::perms(0444));
        fs::permissions(dir / "t/s1/ro2.tmp", fs::perms(0400));
        WriteFile(dir / "t/bad\xff\xfe.tmp");
        fs::create_directories(dir / "t/empty");
        for (int i = 0; i < 35; ++i)
            WriteFile(dir / ("t/c" + std::to_string(i) + ".tmp"));
        WriteFile(dir / "u/d.tmp");
        WriteFile(dir / "u/ro3.tmp");
        fs::permissions(dir / "u/ro3.tmp", fs::perms(0444));
    }

    /// A whole run over a fresh tree with nDeleters threads, in Test Mode or not, the keys given
    /// before the entries.
    RunResult SweepWith(int nDeleters, BOOL bTestMode, std::vector<std::string> keys = {})
    {
        AfxSetDeleterCount(nDeleters);
        MakeTree();
        dlg = std::make_unique<CBrushwickDlg>();
        keys.insert(keys.end(), {"CREATELOG=TRUE", "LOGFILE=" + (dir / "t/log.tmp"), "FILTER=*.tmp",
                                 "PATH=" + (dir / "t"), "PATH=" + (dir / "u")});
        Load(Config(keys));
        dlg->m_bTestMode = bTestMode;
        const size_t nFailuresBefore = desktop.Failures().size();
        Sweep();
        const std::vector<std::string> failures = desktop.Failures();
        return {ReadFile(dir / "t/log.tmp"),
                dlg->m_nFileCount,
                dlg->m_nErrorCount,
                {failures.begin() + static_cast<std::ptrdiff_t>(nFailuresBefore), failures.end()},
                Snapshot(dir.path()),
                dlg->GetExitCode()};
    }
};

// The one deletion path, with the walking thread deleting (0) and with one and two deleting threads:
// the same files go, the same failures are logged, counted and reported, byte for byte.
TEST_F(DeletersTest, EveryThreadCountGivesTheSameRun)
{
    std::optional<RunResult> first;
    for (const int nDeleters : {0, 1, 2, 4, 8}) {
        SCOPED_TRACE(std::to_string(nDeleters) + " deleting threads");
        const RunResult run = SweepWith(nDeleters, FALSE);
        // The tree holds what the comparison is about: failures of both kinds, and a count line.
        const std::vector<std::string> lines = Lines(run.log);
        ASSERT_EQ(run.nFiles, 40 + 1 + 70 + 1 + 2 + 1 + 35 + 2);
        EXPECT_EQ(run.nErrors, 4);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), std::to_string(run.nFiles) + " files  4 errors");
        EXPECT_NE(run.log.find("\r\n-----------------------------ERROR:Access to " + (dir / "t/ro1.tmp") + " was denied."),
                  std::string::npos);
        EXPECT_NE(run.log.find("-----------------------------ERROR:Encountered a sharing violation while accessing " +
                               (dir / "t/log.tmp") + "."),
                  std::string::npos);
        if (!first)
            first = run;
        EXPECT_EQ(run, *first);
    }
}

// Removed folders wait for their files' deletions and are logged in the walk's order by whichever
// thread writes; a skipped folder and write-protected files change nothing of that.
TEST_F(DeletersTest, AdministrationKeysGiveTheSameRunWhateverTheThreads)
{
    const std::vector<std::string> keys{"SKIPFOLDERS=x", "REMOVEEMPTYFOLDERS=TRUE", "DELETEREADONLY=TRUE"};
    std::optional<RunResult> first;
    for (const int nDeleters : {0, 1, 2, 4, 8}) {
        SCOPED_TRACE(std::to_string(nDeleters) + " deleting threads");
        const RunResult run = SweepWith(nDeleters, FALSE, keys);
        const std::vector<std::string> lines = Lines(run.log);
        EXPECT_NE(std::find(lines.begin(), lines.end(), dir / "t/empty/"), lines.end()) << run.log;
        EXPECT_EQ(run.nErrors, 1);  // the run's own log, and no write-protected file
        EXPECT_TRUE(Exists("t/s1/x/deep.tmp"));
        EXPECT_FALSE(Exists("t/empty"));
        // A configured folder is never removed, however empty the run leaves it.
        EXPECT_TRUE(fs::is_empty(dir / "u"));
        EXPECT_TRUE(Exists("t/s1/keep.txt"));
        if (!first)
            first = run;
        EXPECT_EQ(run, *first);
    }
    const std::string alone = SweepWith(0, TRUE, keys).log;
    EXPECT_EQ(SweepWith(2, TRUE, keys).log, alone);
    EXPECT_EQ(SweepWith(8, TRUE, keys).log, alone);
}

TEST_F(DeletersTest, TestModeListsTheSameWhateverTheThreads)
{
    const RunResult alone = SweepWith(0, TRUE);
    EXPECT_TRUE(fs::exists(dir / "t/a0.tmp"));
    for (const int nDeleters : {1, 2, 4, 8})
        EXPECT_EQ(SweepWith(nDeleters, TRUE), alone) << nDeleters << " threads";
}

/// What stdout receives while it runs: the paths of --list and --list0.
template <typename Action>
std::string StandardOutputOf(const std::string& file, Action action)
{
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
    action();
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    return ReadFile(file);
}

// A tree of many folders at three depths, files before, between and after subfolders, folders that
// are emptied and removed and folders that stay: the subfolders are walked by other threads, and the
// log, the --list0 list, the counts and what is left are the walk alone's, byte for byte, whatever
// the threads.
TEST_F(DeletersTest, WalksHandedOverWriteInTheOneDepthFirstOrder)
{
    const auto makeTree = [&] {
        fs::remove_all(dir / "w");
        for (int a = 0; a < 6; ++a) {
            const std::string top = "w/a" + std::to_string(a);
            WriteFile(dir / (top + "/first.tmp"));
            for (int b = 0; b < 8; ++b) {
                const std::string folder = top + "/b" + std::to_string(b);
                for (int f = 0; f < 3 + 11 * b; ++f)
                    WriteFile(dir / (folder + "/f" + std::to_string(f) + ".tmp"));
                if (b % 3 == 0)
                    WriteFile(dir / (folder + "/keep.txt"));
                for (int c = 0; c < 3; ++c)
                    WriteFile(dir / (folder + "/c" + std::to_string(c) + "/g.tmp"));
                WriteFile(dir / (folder + "/between.tmp"));
            }
            WriteFile(dir / (top + "/last.tmp"));
        }
    };
    struct Run {
        std::string log;
        std::string list;
        int nFiles;
        std::map<std::string, std::string> tree;
        uint64_t nHandedOver;
    };
    const auto sweepWith = [&](int nDeleters, BOOL bTestMode) {
        AfxSetDeleterCount(nDeleters);
        makeTree();
        dlg = std::make_unique<CBrushwickDlg>();
        Load(Config({"CREATELOG=TRUE", "LOGFILE=" + (dir / "log.txt"), "REMOVEEMPTYFOLDERS=TRUE", "FILTER=*.tmp",
                     "PATH=" + (dir / "w")}));
        dlg->m_bTestMode = bTestMode;
        dlg->m_bListFiles = true;
        dlg->m_chListEnd = '\0';
        const std::string list = StandardOutputOf(dir / "list.bin", [&] { Sweep(); });
        return Run{ReadFile(dir / "log.txt"), list, dlg->m_nFileCount, Snapshot(dir / "w"),
                   dlg->m_metrics.nWalksHandedOver};
    };
    for (const BOOL bTestMode : {FALSE, TRUE}) {
        const Run alone = sweepWith(0, bTestMode);
        ASSERT_EQ(alone.nFiles, 6 * (2 + 8 * 7 + 11 * 28));
        EXPECT_EQ(alone.nHandedOver, 0u);
        EXPECT_NE(alone.log.find(dir / "w/a0/b1/\r\n"), std::string::npos) << "a removed folder's line";
        uint64_t nHandedOver = 0;
        for (const int nDeleters : {1, 2, 4, 8, 16}) {
            SCOPED_TRACE(std::to_string(nDeleters) + " threads" + (bTestMode ? ", Test Mode" : ""));
            const Run run = sweepWith(nDeleters, bTestMode);
            EXPECT_EQ(run.log, alone.log);
            EXPECT_EQ(run.list, alone.list);
            EXPECT_EQ(run.nFiles, alone.nFiles);
            EXPECT_EQ(run.tree, alone.tree);
            nHandedOver += run.nHandedOver;
        }
        // Otherwise the comparison would only be of one walker with itself.
        EXPECT_GT(nHandedOver, 0u);
    }
}

/// The threads of this process now.
size_t ThreadCount()
{
    return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

/// A run whose log is held by the test, started through OnRun as the RUN button starts it.
class PausedDeletersTest : public DeletersTest {
protected:
    HeldLog log;

    /// Far more log than the held log takes unread, in a first entry, and a second entry of one file; the
    /// run is started and its first line read, so that it is blocked in the first entry.
    void StartRun(BOOL bTestMode)
    {
        const std::string padding(100, 'x');
        for (int i = 0; i < kFiles; ++i)
            WriteFile(dir / ("first/sub" + std::to_string(i % 5) + "/" + padding + std::to_string(i) + ".tmp"));
        WriteFile(dir / "second/g.tmp");
        WriteFile(dir / "cfg.txt", Config({"CREATELOG=TRUE", "LOGFILE=" + log.path(), "FILTER=*.tmp",
                                            "PATH=" + (dir / "first"), "PATH=" + (dir / "second")}));
        dlg->m_strConfigFile = (dir / "cfg.txt").c_str();
        dlg->m_bTestMode = bTestMode;
        dlg->UpdateData(FALSE);
        dlg->OnRun();
        ASSERT_TRUE(dlg->m_bRunning);
        log.Resume();
        firstLine = log.NextLine();
        ASSERT_NE(firstLine, "");
    }

    static constexpr int kFiles = 1500;
    std::string firstLine;
};

struct ThreadCase {
    const char* pszName;
    BOOL bTestMode;
    int nDeleters;    // asked for
    size_t nThreads;  // besides those before the run: the sweep thread and the deleting threads
};

// Test Mode deletes nothing, but its threads walk subfolders handed to them.
const ThreadCase kThreadCases[] = {
    {"TestModeWithTwo", TRUE, 2, 3},
    {"DeletingRunWithTwo", FALSE, 2, 3},
    {"DeletingRunWithSix", FALSE, 6, 7},
    {"DeletingRunWalkingAlone", FALSE, 0, 1},
};

class DeleterThreadsTest : public PausedDeletersTest, public ::testing::WithParamInterface<ThreadCase> {};

TEST_P(DeleterThreadsTest, RunStartsItsThreadsAndEndsThem)
{
    AfxSetDeleterCount(GetParam().nDeleters);
    // A runtime may start a helper thread of its own with the first thread a program makes (the
    // thread sanitizer does): one thread started and joined first leaves only the run's to count.
    std::thread([] {}).join();
    const size_t nBefore = ThreadCount();
    StartRun(GetParam().bTestMode);
    // Blocked on the held log with more log to come: every thread of the run is still there.
    EXPECT_EQ(ThreadCount() - nBefore, GetParam().nThreads);
    // Both entries are walked whole: nothing asked the run to stop.
    const std::string count = std::to_string(kFiles + 1) + (GetParam().bTestMode ? " files " : " files  0 errors");
    EXPECT_EQ(Lines(log.ReadToEnd()).back(), count);
    dlg.reset();
    EXPECT_EQ(ThreadCount(), nBefore);
}

INSTANTIATE_TEST_SUITE_P(Modes, DeleterThreadsTest, ::testing::ValuesIn(kThreadCases),
                         [](const auto& info) { return std::string(info.param.pszName); });

class StopTest : public PausedDeletersTest, public ::testing::WithParamInterface<int> {};

TEST_P(StopTest, StopAnsweredYesMidRunLogsEveryDeletedFileAndTheCountLine)
{
    AfxSetDeleterCount(GetParam());
    StartRun(FALSE);
    // The stop waits for the run, which writes on only while somebody reads the log.
    std::vector<std::string> lines{firstLine};
    std::thread reader([&] {
        for (std::string line; !(line = log.NextLine()).empty();)
            lines.push_back(line);
    });
    desktop.SetNextAnswer(IDYES);
    const BOOL bClosed = dlg->ConfirmStop();
    reader.join();
    EXPECT_TRUE(bClosed);
    EXPECT_FALSE(dlg->m_bRunning);
    EXPECT_EQ(dlg->GetExitCode(), kExitRunStopped);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), std::to_string(kFiles) + " files  0 errors");
    lines.pop_back();
    // Every file gone is named in the log, once; the entry after the stop was not begun.
    std::set<std::string> gone;
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = dir / ("first/sub" + std::to_string(i % 5) + "/" + std::string(100, 'x') + std::to_string(i) + ".tmp");
        if (!fs::exists(path))
            gone.insert(path);
    }
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), gone);
    EXPECT_EQ(lines.size(), gone.size());
    EXPECT_TRUE(Exists("second/g.tmp"));
}

INSTANTIATE_TEST_SUITE_P(Deleters, StopTest, ::testing::Values(0, 2, 8),
                         [](const auto& info) { return std::to_string(info.param) + "Deleters"; });

TEST_F(DeletersTest, DeepTreeUnderATightDescriptorLimitIsSweptWhole)
{
    // Every level holds a file, so every queued hand-over keeps a folder open after the walk has let
    // go of it: the walk runs out of descriptors and must wait for the deletions to give them back.
    // Beside the tree's chain, folders that other threads may walk while it does.
    constexpr int kLevels = 600;
    constexpr int kSide = 40;
    for (const int nDeleters : {1, 2, 8}) {
        SCOPED_TRACE(std::to_string(nDeleters) + " threads");
        fs::remove_all(dir / "t");
        std::string path = dir / "t";
        for (int i = 0; i < kLevels; ++i) {
            path += "/d";
            WriteFile(path + "/f.tmp");
            WriteFile(path + "/keep.txt");
            if (i % (kLevels / kSide) == 0)
                WriteFile(path + "/side/s.tmp");
        }
        Load(Config({"FILTER=*.tmp", "PATH=" + (dir / "t")}));
        AfxSetDeleterCount(nDeleters);
        EXPECT_EXIT(SweepAndExitUnderDescriptorLimit(
                        64, [&] { Sweep(); },
                        [&] {
                            return dlg->m_nFileCount == kLevels + kSide && dlg->m_nErrorCount == 0 &&
                                           dlg->GetExitCode() == 0
                                       ? 0
                                       : 1;
                        }),
                    ::testing::ExitedWithCode(0), "");
        path = dir / "t";
        for (int i = 0; i < kLevels; ++i) {
            path += "/d";
            ASSERT_FALSE(fs::exists(path + "/f.tmp")) << "level " << i + 1;
            ASSERT_TRUE(fs::exists(path + "/keep.txt")) << "level " << i + 1;
            ASSERT_FALSE(fs::exists(path + "/side/s.tmp")) << "level " << i + 1;
        }
    }
}

}  // namespace
