// SKIPFOLDERS, REMOVEEMPTYFOLDERS and DELETEREADONLY on real trees, with and without deleting threads.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include "held_log.h"
#include "platform/filefind.h"
#include "sweep_fixture.h"

namespace {

/// Sets an entry's last change (a link's own) to nDays days before now.
void SetAge(const std::string& path, int nDays)
{
    const timespec now{std::time(nullptr) - nDays * 86400, 0};
    const timespec times[2] = {now, now};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

/// A tree under the test's folder "t", the configuration lines before PATH=t, and what a run must
/// leave: the log's lines with "{t}" for the tree's path (in any order that keeps each folder's line
/// after everything in it; the count line last), what is left under t, the exit status.
struct TreeCase {
    const char* pszName;
    std::function<void(const std::string& t)> make;
    std::vector<std::string> config;
    BOOL bTestMode;
    std::vector<std::string> log;
    std::set<std::string> left;
    int nExitCode;
};

void MakeSkipTree(const std::string& t)
{
    for (const char* pszFile : {"x.tmp", ".git/a.tmp", "keep-1/b.tmp", "keeper/c.tmp", "sub/.git/d.tmp", "sub/e.tmp"})
        WriteFile(t + "/" + pszFile);
    // A file is matched by FILTER alone, whatever its name.
    WriteFile(t + "/.git.tmp");
}

void MakeNestedTree(const std::string& t)
{
    WriteFile(t + "/a/b/c/f.tmp");
    WriteFile(t + "/a/g.tmp");
    WriteFile(t + "/k/keep.txt");
    fs::create_directories(t + "/e");
    fs::create_directories(t + "/m/n");
}

void MakeAgedTree(const std::string& t)
{
    WriteFile(t + "/old/f.tmp");
    WriteFile(t + "/new/f.tmp");
    WriteFile(t + "/young-file/g.tmp");
    SetAge(t + "/old/f.tmp", 2);
    SetAge(t + "/new/f.tmp", 2);
    // Folders last: making their files changed them.
    SetAge(t + "/old", 2);
    SetAge(t + "/young-file", 2);
}

void MakeReadOnlyTree(const std::string& t)
{
    WriteFile(t + "/ro.tmp");
    WriteFile(t + "/d/ro2.tmp");
    fs::permissions(t + "/ro.tmp", fs::perms(0444));
    fs::permissions(t + "/d/ro2.tmp", fs::perms(0400));
}

void MakeLinkTree(const std::string& t)
{
    fs::create_directories(t + "/../outside/empty");
    fs::create_directories(t + "/d");
    fs::create_symlink("../outside", t + "/link");
    // A link that the masks select is deleted as itself, never followed, and its folder then goes.
    fs::create_symlink("../../outside/empty", t + "/d/x.tmp");
}

void MakeFifoTree(const std::string& t)
{
    WriteFile(t + "/d/f.tmp");
    ASSERT_EQ(::mkfifo((t + "/d/fifo").c_str(), 0600), 0);
}

const std::vector<std::string> kRemove{"FILTER=*.tmp", "REMOVEEMPTYFOLDERS=TRUE"};
const std::set<std::string> kNestedTree{"a", "a/b", "a/b/c", "a/b/c/f.tmp", "a/g.tmp", "e", "k", "k/keep.txt", "m", "m/n"};
const std::vector<std::string> kNestedLog{"{t}/a/b/c/f.tmp", "{t}/a/b/c/", "{t}/a/b/", "{t}/a/g.tmp", "{t}/a/",
                                          "{t}/e/", "{t}/m/n/", "{t}/m/"};

std::vector<std::string> With(std::vector<std::string> lines, const std::string& last)
{
    lines.push_back(last);
    return lines;
}

const TreeCase kTreeCases[] = {
    {"SkippedFoldersByMask", MakeSkipTree, {"FILTER=*.tmp", "SKIPFOLDERS=.git;keep-*"}, FALSE,
     {"{t}/x.tmp", "{t}/.git.tmp", "{t}/keeper/c.tmp", "{t}/sub/e.tmp", "4 files  0 errors"},
     {".git", ".git/a.tmp", "keep-1", "keep-1/b.tmp", "keeper", "sub", "sub/.git", "sub/.git/d.tmp"}, 0},
    {"NothingSkippedWithoutTheKey", MakeSkipTree, {"FILTER=*.tmp", "SKIPFOLDERS="}, FALSE,
     {"{t}/x.tmp", "{t}/.git.tmp", "{t}/.git/a.tmp", "{t}/keep-1/b.tmp", "{t}/keeper/c.tmp", "{t}/sub/e.tmp",
      "{t}/sub/.git/d.tmp", "7 files  0 errors"},
     {".git", "keep-1", "keeper", "sub", "sub/.git"}, 0},
    {"NestedEmptiedFoldersGoInnermostFirst", MakeNestedTree, kRemove, FALSE, With(kNestedLog, "2 files  0 errors"),
     {"k", "k/keep.txt"}, 0},
    {"TestModeListsTheFoldersThatWouldBeLeftEmpty", MakeNestedTree, kRemove, TRUE, With(kNestedLog, "2 files "),
     kNestedTree, 0},
    {"EmptiedFoldersStayWithoutTheKey", MakeNestedTree, {"FILTER=*.tmp"}, FALSE,
     {"{t}/a/b/c/f.tmp", "{t}/a/g.tmp", "2 files  0 errors"}, {"a", "a/b", "a/b/c", "e", "k", "k/keep.txt", "m", "m/n"},
     0},
    {"SkippedFolderStaysAndSoDoesItsParent", MakeSkipTree, {"FILTER=*.tmp", "SKIPFOLDERS=.git", "REMOVEEMPTYFOLDERS=TRUE"},
     FALSE,
     {"{t}/x.tmp", "{t}/.git.tmp", "{t}/keep-1/b.tmp", "{t}/keep-1/", "{t}/keeper/c.tmp", "{t}/keeper/",
      "{t}/sub/e.tmp", "5 files  0 errors"},
     {".git", ".git/a.tmp", "sub", "sub/.git", "sub/.git/d.tmp"}, 0},
    {"FolderGoesOnlyOnceItsOwnAgeIsReached", MakeAgedTree, {"FILTER=*.tmp", "OLDERTHAN=1d", "AGEBY=modified", "REMOVEEMPTYFOLDERS=TRUE"},
     FALSE, {"{t}/old/f.tmp", "{t}/old/", "{t}/new/f.tmp", "2 files  0 errors"},
     {"new", "young-file", "young-file/g.tmp"}, 0},
    {"WriteProtectedFilesFailWithoutTheKey", MakeReadOnlyTree, kRemove, FALSE,
     {"{t}/ro.tmp", "-----------------------------ERROR:Access to {t}/ro.tmp was denied.", "{t}/d/ro2.tmp",
      "-----------------------------ERROR:Access to {t}/d/ro2.tmp was denied.", "2 files  2 errors"},
     {"ro.tmp", "d", "d/ro2.tmp"}, kExitDeletionFailed},
    {"WriteProtectedFilesGoWithTheKey", MakeReadOnlyTree,
     {"FILTER=*.tmp", "REMOVEEMPTYFOLDERS=TRUE", "DELETEREADONLY=TRUE"}, FALSE,
     {"{t}/ro.tmp", "{t}/d/ro2.tmp", "{t}/d/", "2 files  0 errors"}, {}, 0},
    // Test Mode tells what the configuration would delete, each selected file as deleted.
    {"TestModeCountsWriteProtectedFilesAsDeleted", MakeReadOnlyTree, kRemove, TRUE,
     {"{t}/ro.tmp", "{t}/d/ro2.tmp", "{t}/d/", "2 files "}, {"ro.tmp", "d", "d/ro2.tmp"}, 0},
    {"LinksAreNeverFollowedNorRemovedAsFolders", MakeLinkTree, kRemove, FALSE,
     {"{t}/d/x.tmp", "{t}/d/", "1 files  0 errors"}, {"link"}, 0},
    {"FolderHoldingAFifoStays", MakeFifoTree, kRemove, FALSE, {"{t}/d/f.tmp", "1 files  0 errors"}, {"d", "d/fifo"}, 0},
    {"TestModeSeesTheFifoToo", MakeFifoTree, kRemove, TRUE, {"{t}/d/f.tmp", "1 files "}, {"d", "d/f.tmp", "d/fifo"}, 0},
    {"NoSubfoldersNoRemoval", MakeNestedTree, {"FILTER=*.tmp", "REMOVEEMPTYFOLDERS=TRUE", "PROCESSSUBFOLDERS=FALSE"},
     FALSE, {"0 files  0 errors"}, kNestedTree, 0},
};

void PrintTo(const TreeCase& c, std::ostream* os)
{
    *os << c.pszName;
}

/// What a run left that a person or a script can see.
struct TreeResult {
    std::vector<std::string> log;
    std::set<std::string> left;
    int nExitCode;
    std::vector<std::string> failures;
    bool operator==(const TreeResult&) const = default;
};

class TreeTest : public SweepFixture, public ::testing::WithParamInterface<TreeCase> {
protected:
    ~TreeTest() override { AfxSetDeleterCount(-1); }

    /// A fresh tree swept by a fresh dialog with nDeleters deleting threads.
    TreeResult SweepWith(int nDeleters)
    {
        const TreeCase& c = GetParam();
        AfxSetDeleterCount(nDeleters);
        fs::remove_all(dir / "t");
        fs::remove_all(dir / "outside");
        fs::create_directories(dir / "t");
        c.make(dir / "t");
        std::vector<std::string> config = c.config;
        config.insert(config.end(), {"CREATELOG=TRUE", "LOGFILE=" + (dir / "log.txt"), "PATH=" + (dir / "t")});
        dlg = std::make_unique<CBrushwickDlg>();
        Load(Config(config));
        dlg->m_bTestMode = c.bTestMode;
        const size_t nBefore = desktop.Failures().size();
        Sweep();
        TreeResult result{Lines(ReadFile(dir / "log.txt")), {}, dlg->GetExitCode(), {}};
        for (auto it = fs::recursive_directory_iterator(dir / "t"); it != fs::recursive_directory_iterator(); ++it)
            result.left.insert(it->path().lexically_relative(dir / "t").string());
        const std::vector<std::string> failures = desktop.Failures();
        result.failures.assign(failures.begin() + static_cast<std::ptrdiff_t>(nBefore), failures.end());
        return result;
    }

    std::string Marked(std::string line) const
    {
        const std::string t = dir / "t";
        for (size_t at; (at = line.find(t)) != std::string::npos;)
            line.replace(at, t.size(), "{t}");
        return line;
    }
};

TEST_P(TreeTest, RunLeavesWhatTheKeysSayAndLogsItInWalkOrder)
{
    const TreeCase& c = GetParam();
    const TreeResult alone = SweepWith(0);
    std::vector<std::string> log;
    for (const std::string& line : alone.log)
        log.push_back(Marked(line));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), c.log.back());
    std::multiset<std::string> expected(c.log.begin(), c.log.end());
    EXPECT_EQ(std::multiset<std::string>(log.begin(), log.end()), expected);
    // A folder's line comes after every line of what was in it, and an error line right after its own.
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].starts_with("-----")) {
            EXPECT_TRUE(i > 0 && log[i].find(log[i - 1]) != std::string::npos) << log[i];
        }
        if (!log[i].ends_with("/"))
            continue;
        for (size_t j = i + 1; j < log.size(); ++j)
            EXPECT_FALSE(log[j].starts_with(log[i])) << log[j] << " after " << log[i];
    }
    EXPECT_EQ(alone.left, c.left);
    EXPECT_EQ(alone.nExitCode, c.nExitCode);
    EXPECT_FALSE(fs::exists(dir / "outside") && !fs::exists(dir / "outside/empty"));
    // The threads leave exactly what the walk alone leaves, and log it alike.
    for (const int nDeleters : {1, 2, 8}) {
        SCOPED_TRACE(std::to_string(nDeleters) + " deleting threads");
        EXPECT_EQ(SweepWith(nDeleters), alone);
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, TreeTest, ::testing::ValuesIn(kTreeCases),
                         [](const auto& info) { return std::string(info.param.pszName); });

// The layer's removal on its own: an empty plain folder of the open folder goes; a full one, a link
// to an empty folder, a file and a name that is not there stay without a failure; a mount point
// stays with one, since something else is there that the run did not walk.
TEST(RemoveFolderTest, OnlyAnEmptyPlainFolderOfTheOpenFolderGoes)
{
    TempDir dir;
    const std::string t = dir / "t";
    fs::create_directories(t + "/empty");
    fs::create_directories(t + "/target");
    fs::create_directories(t + "/mnt");
    fs::create_symlink("target", t + "/link");
    WriteFile(t + "/full/kept.txt", "kept");
    WriteFile(t + "/file.txt", "a file");
    ASSERT_EQ(::mount("tmpfs", (t + "/mnt").c_str(), "tmpfs", 0, nullptr), 0);
    CFileFind finder;
    ASSERT_TRUE(finder.FindFile(t.c_str()));
    const CFolderHandle& folder = finder.GetFolder();
    const CErrorOr<bool> bEmpty = folder.RemoveFolder("empty");
    ASSERT_TRUE(bEmpty);
    EXPECT_TRUE(*bEmpty);
    EXPECT_FALSE(fs::exists(t + "/empty"));
    for (const char* pszName : {"full", "link", "file.txt", "missing"}) {
        const CErrorOr<bool> bGone = folder.RemoveFolder(pszName);
        ASSERT_TRUE(bGone) << pszName << ": " << bGone.GetError().message();
        EXPECT_FALSE(*bGone) << pszName;
    }
    EXPECT_EQ(ReadFile(t + "/full/kept.txt"), "kept");
    EXPECT_TRUE(fs::is_symlink(t + "/link"));
    EXPECT_TRUE(fs::is_directory(t + "/target"));
    EXPECT_EQ(ReadFile(t + "/file.txt"), "a file");
    const CErrorOr<bool> bMount = folder.RemoveFolder("mnt");
    EXPECT_FALSE(bMount) << "a mount point was removed";
    EXPECT_EQ(CFileException::OsErrorToException(bMount.GetError().value()), CFileException::sharingViolation);
    ::umount2((t + "/mnt").c_str(), MNT_DETACH);
    EXPECT_TRUE(fs::is_directory(t + "/mnt"));
}

using ReadOnlyTreeTest = SweepFixture;

// On a read-only file system every deletion and removal fails. A folder whose file could not go is
// never tried, whichever thread deleted the file, and an empty one fails with its error line: the
// deleting threads give the very log the walk alone gives.
TEST_F(ReadOnlyTreeTest, FailuresOnAReadOnlyMountAreLoggedAlikeWhateverTheDeleters)
{
    const std::string t = dir / "t";
    fs::create_directories(t);
    ASSERT_EQ(::mount("tmpfs", t.c_str(), "tmpfs", 0, nullptr), 0);
    WriteFile(t + "/d/x/f.tmp");
    WriteFile(t + "/d/g.tmp");
    fs::create_directories(t + "/e");
    ASSERT_EQ(::mount("tmpfs", t.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
    Load(Config({"CREATELOG=TRUE", "LOGFILE=" + (dir / "log.txt"), "FILTER=*.tmp", "REMOVEEMPTYFOLDERS=TRUE",
                 "PATH=" + t}));
    std::vector<std::string> logs;
    for (const int nDeleters : {0, 1, 2, 4, 8}) {
        AfxSetDeleterCount(nDeleters);
        Sweep();
        logs.push_back(ReadFile(dir / "log.txt"));
    }
    AfxSetDeleterCount(-1);
    ::umount2(t.c_str(), MNT_DETACH);
    const std::vector<std::string> lines = Lines(logs[0]);
    EXPECT_EQ(lines.back(), "2 files  3 errors");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "-----------------------------ERROR:Access to " + t + "/e was denied."),
              lines.end());
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.ends_with("/"); }), 1);
    EXPECT_EQ(logs[1], logs[0]);
    EXPECT_EQ(logs[2], logs[0]);
}

/// A run whose only selected file is t/p/r/f.tmp, with its log held by the test: the run waits at
/// that file's line, after r has been listed to its end and before r is removed.
class HeldRemovalTest : public SweepFixture, public ::testing::WithParamInterface<int> {
protected:
    HeldLog log;

    ~HeldRemovalTest() override { AfxSetDeleterCount(-1); }

    void StartRun()
    {
        AfxSetDeleterCount(GetParam());
        WriteFile(dir / "t/p/r/f.tmp");
        WriteFile(dir / "cfg.txt", Config({"CREATELOG=TRUE", "LOGFILE=" + log.path(), "FILTER=*.tmp",
                                            "REMOVEEMPTYFOLDERS=TRUE", "PATH=" + (dir / "t")}));
        dlg->m_strConfigFile = (dir / "cfg.txt").c_str();
        dlg->UpdateData(FALSE);
        dlg->OnRun();
        ASSERT_TRUE(dlg->m_bRunning);
        log.WaitForHeldWrite();
    }

    std::vector<std::string> FinishRun()
    {
        // The run has the log open: its close alone ends what the test reads.
        log.CloseOwnEnd();
        log.Resume();
        std::vector<std::string> lines = Lines(log.ReadToEnd());
        dlg.reset();
        return lines;
    }
};

TEST_P(HeldRemovalTest, FolderRefilledBeforeItsRemovalStaysWithoutALine)
{
    StartRun();
    // The walk has listed r to its end: what is made in it now only the removal can meet.
    WriteFile(dir / "t/p/r/new.txt", "made meanwhile");
    EXPECT_EQ(FinishRun(), (std::vector<std::string>{dir / "t/p/r/f.tmp", "1 files  0 errors"}));
    EXPECT_EQ(ReadFile(dir / "t/p/r/new.txt"), "made meanwhile");
    EXPECT_FALSE(fs::exists(dir / "t/p/r/f.tmp"));
    EXPECT_TRUE(desktop.Failures().empty());
}

TEST_P(HeldRemovalTest, FolderIsRemovedInTheFolderThatWasWalkedNeverByItsPath)
{
    StartRun();
    // The walked folder moves away, and an empty folder of the same name takes its place.
    fs::rename(dir / "t/p", dir / "t/q");
    fs::create_directories(dir / "t/p/r");
    const std::vector<std::string> lines = FinishRun();
    EXPECT_EQ(lines, (std::vector<std::string>{dir / "t/p/r/f.tmp", dir / "t/p/r/", "1 files  0 errors"}));
    EXPECT_FALSE(fs::exists(dir / "t/q/r"));
    EXPECT_TRUE(fs::exists(dir / "t/q"));
    EXPECT_TRUE(fs::is_directory(dir / "t/p/r"));
}

INSTANTIATE_TEST_SUITE_P(Deleters, HeldRemovalTest, ::testing::Values(0, 2, 8),
                         [](const auto& info) { return std::to_string(info.param) + "Deleters"; });

}  // namespace
