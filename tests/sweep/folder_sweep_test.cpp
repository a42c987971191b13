// The sweep on real trees: selection, recursion, counters, status, links, stop, unprivileged failures.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <functional>
#include <utility>
#include <vector>

#include "app/resource.h"
#include "sweep_fixture.h"

namespace {

using SweepTest = SweepFixture;

TEST_F(SweepTest, DeletesSelectedFilesInFolderAndSubfoldersAndKeepsFolders)
{
    WriteFile(dir / "t/a.tmp");
    WriteFile(dir / "t/b.txt");
    WriteFile(dir / "t/sub/c.bak");
    WriteFile(dir / "t/sub/deeper/d.tmp");
    WriteFile(dir / "t/sub/deeper/e.TMP");
    Load(Config({"FILTER=*.tmp;*.bak", "PATH=" + (dir / "t")}));
    Sweep();
    EXPECT_FALSE(Exists("t/a.tmp"));
    EXPECT_FALSE(Exists("t/sub/c.bak"));
    EXPECT_FALSE(Exists("t/sub/deeper/d.tmp"));
    EXPECT_TRUE(Exists("t/b.txt"));
    EXPECT_TRUE(Exists("t/sub/deeper/e.TMP"));
    EXPECT_TRUE(Exists("t/sub/deeper"));
    EXPECT_EQ(dlg->m_nFileCount, 3);
    EXPECT_EQ(dlg->m_nErrorCount, 0);
    EXPECT_EQ(Status(), "Ready");
    EXPECT_FALSE(dlg->m_bRunning);
    EXPECT_TRUE(desktop.Boxes().empty());
}

TEST_F(SweepTest, SubfoldersOffTouchesOnlyTheFolderItself)
{
    WriteFile(dir / "t/a.tmp");
    WriteFile(dir / "t/sub/b.tmp");
    Load(Config({"FILTER=*.tmp", "PROCESSSUBFOLDERS=FALSE", "PATH=" + (dir / "t")}));
    Sweep();
    EXPECT_FALSE(Exists("t/a.tmp"));
    EXPECT_TRUE(Exists("t/sub/b.tmp"));
    EXPECT_EQ(dlg->m_nFileCount, 1);
}

TEST_F(SweepTest, InverseEntryWithoutFilterSelectsEveryFile)
{
    WriteFile(dir / "t/a.tmp");
    WriteFile(dir / "t/sub/b");
    WriteFile(dir / "keep/c.tmp");
    Load(Config({"INVERSEFILTER=TRUE", "PATH=" + (dir / "t")}));
    Sweep();
    EXPECT_FALSE(Exists("t/a.tmp"));
    EXPECT_FALSE(Exists("t/sub/b"));
    EXPECT_TRUE(Exists("t/sub"));
    EXPECT_TRUE(Exists("keep/c.tmp"));
    EXPECT_EQ(dlg->m_nFileCount, 2);
}

TEST_F(SweepTest, InverseEntrySparesFilesThatFitAMask)
{
    WriteFile(dir / "t/a.keep");
    WriteFile(dir / "t/b.tmp");
    Load(Config({"FILTER=*.keep", "INVERSEFILTER=TRUE", "PATH=" + (dir / "t")}));
    Sweep();
    EXPECT_TRUE(Exists("t/a.keep"));
    EXPECT_FALSE(Exists("t/b.tmp"));
}

TEST_F(SweepTest, MissingOrEmptyPathWalksNothingSilently)
{
    // An empty PATH would name the root of the file system here; it must walk nothing at all.
    Load(Config({"INVERSEFILTER=TRUE", "PATH=" + (dir / "missing"), "PATH=", "PATH=" + (dir / "cfg.txt")}));
    Sweep();
    EXPECT_EQ(dlg->m_nFileCount, 0);
    EXPECT_TRUE(Exists("cfg.txt"));
    EXPECT_TRUE(desktop.Boxes().empty());
    EXPECT_EQ(Status(), "Ready");
}

TEST_F(SweepTest, SameFolderTwiceIsWalkedTwiceAndSecondWalkFindsWhatIsLeft)
{
    WriteFile(dir / "t/a.tmp");
    WriteFile(dir / "t/b.tmp");
    Load(Config({"FILTER=*.tmp", "PATH=" + (dir / "t"), "PATH=" + (dir / "t")}));
    Sweep();
    EXPECT_EQ(dlg->m_nFileCount, 2);
    EXPECT_FALSE(Exists("t/a.tmp"));
}

TEST_F(SweepTest, TestModeDeletesNothingAndCountsEverySelectedFile)
{
    WriteFile(dir / "t/a.tmp");
    WriteFile(dir / "t/sub/b.tmp");
    WriteFile(dir / "t/c.txt");
    Load(Config({"FILTER=*.tmp", "PATH=" + (dir / "t")}));
    dlg->m_bTestMode = TRUE;
    Sweep();
    EXPECT_TRUE(Exists("t/a.tmp"));
    EXPECT_TRUE(Exists("t/sub/b.tmp"));
    EXPECT_EQ(dlg->m_nFileCount, 2);
    EXPECT_EQ(dlg->m_nErrorCount, 0);
}

TEST_F(SweepTest, RelativePathIsTakenAgainstTheCurrentFolderAndShownAbsolute)
{
    WriteFile(dir / "t/only.tmp");
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    Load(Config({"FILTER=*.tmp", "PATH=t"}));
    Sweep();
    fs::current_path(previous);
    EXPECT_FALSE(Exists("t/only.tmp"));
    EXPECT_EQ(CurrentPath(), (fs::canonical(dir.path()) / "t/only.tmp").string());
}

TEST_F(SweepTest, CurrentPathIsTheLastEntryExaminedAndFoldersCountToo)
{
    WriteFile(dir / "t/sub/keep.txt");
    Load(Config({"FILTER=*.tmp", "PATH=" + (dir / "t") + "/"}));
    Sweep();
    // One folder holding one folder holding one file: the file is examined last, and the
    // trailing separator of the PATH value does not double in the shown path.
    EXPECT_EQ(CurrentPath(), dir / "t/sub/keep.txt");
}

// Counts the closes the dialog handles, and handles each as the dialog does.
class CloseCountingDlg final : public CBrushwickDlg {
public:
    int nCloses = 0;

protected:
    void OnClose() override
    {
        ++nCloses;
        CBrushwickDlg::OnClose();
    }
};

TEST_F(SweepTest, EndOfRunMovesFocusToCloseAndAutoExitPostsOneClose)
{
    auto pCounting = std::make_unique<CloseCountingDlg>();
    const CloseCountingDlg& counting = *pCounting;
    dlg = std::move(pCounting);
    Load(Config({"AUTOEXIT=TRUE"}));
    Sweep();
    dlg->PumpPostedMessages();
    EXPECT_EQ(dlg->GetFocus(), dlg->GetDlgItem(IDOK));
    dlg->PumpPostedMessages();
    EXPECT_EQ(counting.nCloses, 1);
}

TEST_F(SweepTest, AutoRunWithAutoExitRunsAndEndsTheDialogByItself)
{
    WriteFile(dir / "t/a.tmp");
    Load(Config({"AUTORUN=TRUE", "AUTOEXIT=TRUE", "FILTER=*.tmp", "PATH=" + (dir / "t")}));
    EXPECT_EQ(dlg->DoModal(), IDCANCEL);
    EXPECT_FALSE(Exists("t/a.tmp"));
    EXPECT_EQ(dlg->m_nFileCount, 1);
    EXPECT_TRUE(dlg->m_folders.IsEmpty());
    EXPECT_TRUE(desktop.Boxes().empty());
}

// Links are entries like files: matched by name, removed themselves, never walked into.
TEST_F(SweepTest, LinksAreNeverFollowedAndOnlyTheLinkIsDeleted)
{
    WriteFile(dir / "sentinel/precious.tmp", "keep me");
    WriteFile(dir / "sentinel/sub/deep.tmp", "me too");
    WriteFile(dir / "sentinel-file.tmp", "and me");
    fs::create_directories(dir / "t/inner");
    fs::create_directory_symlink(dir / "sentinel", dir / "t/folder-link.tmp");
    fs::create_directory_symlink(dir / "sentinel", dir / "t/inner/plain-folder-link");
    fs::create_symlink(dir / "sentinel-file.tmp", dir / "t/file-link.tmp");
    fs::create_directory_symlink("/", dir / "t/root-link");
    fs::create_symlink(dir / "nowhere", dir / "t/dangling.tmp");
    const auto before = Snapshot(dir / "sentinel");
    Load(Config({"FILTER=*.tmp", "PATH=" + (dir / "t"), "INVERSEFILTER=TRUE", "FILTER=", "PATH=" + (dir / "t/inner")}));
    Sweep();
    EXPECT_EQ(Snapshot(dir / "sentinel"), before);
    EXPECT_EQ(ReadFile(dir / "sentinel-file.tmp"), "and me");
    EXPECT_FALSE(Exists("t/folder-link.tmp"));
    EXPECT_FALSE(Exists("t/file-link.tmp"));
    EXPECT_FALSE(Exists("t/dangling.tmp"));
    EXPECT_FALSE(Exists("t/inner/plain-folder-link"));
    EXPECT_TRUE(Exists("t/root-link"));
    EXPECT_EQ(dlg->m_nFileCount, 4);
}

TEST_F(SweepTest, ConfiguredPathThatIsALinkIsOpenedAsWritten)
{
    WriteFile(dir / "real/a.tmp");
    fs::create_directory_symlink(dir / "real", dir / "alias");
    Load(Config({"FILTER=*.tmp", "PATH=" + (dir / "alias")}));
    Sweep();
    EXPECT_FALSE(Exists("real/a.tmp"));
    EXPECT_EQ(CurrentPath(), dir / "alias/a.tmp");
}

/// Runs work in a child process as the unprivileged user 65534 (when started as root, where
/// permissions would not stop a deletion) and returns what it wrote to its output.
std::string AsUnprivilegedUser(const std::function<std::string()>& work)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        const std::string result = work();
        const bool written = ::write(fds[1], result.data(), result.size()) == static_cast<ssize_t>(result.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(fds[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? output : "child failed";
}

TEST_F(SweepTest, FailedDeletionIsCountedAndLoggedOnlyWithLoggingOn)
{
    // A folder the unprivileged user may read but not change, and a log folder it may write; the
    // configuration beside them is root's alone.
    fs::permissions(dir.path(), fs::perms(0755));
    WriteFile(dir / "locked/a.tmp", "stays");
    fs::permissions(dir / "locked", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    fs::create_directory(dir / "logs");
    fs::permissions(dir / "logs", fs::perms::all);
    Load(Config({"FILTER=*.tmp", "PATH=" + (dir / "locked")}));
    const std::string counts = AsUnprivilegedUser([&] {
        std::string result;
        dlg->RunSweep();
        result += std::to_string(dlg->m_nFileCount) + "/" + std::to_string(dlg->m_nErrorCount) + " ";
        dlg->m_bCreateLog = TRUE;
        dlg->m_strLogFile = (dir / "logs/log.txt").c_str();
        dlg->RunSweep();
        result += std::to_string(dlg->m_nFileCount) + "/" + std::to_string(dlg->m_nErrorCount);
        return result;
    });
    EXPECT_EQ(counts, "1/0 1/1");
    EXPECT_EQ(ReadFile(dir / "locked/a.tmp"), "stays");
    const std::string path = dir / "locked/a.tmp";
    EXPECT_EQ(ReadFile(dir / "logs/log.txt"),
              path + "\r\n-----------------------------ERROR:Access to " + path + " was denied.\r\n1 files  1 errors\r\n");
}

TEST_F(SweepTest, UnreadableSubfolderIsSkippedReportedAndTheRestIsSwept)
{
    fs::permissions(dir.path(), fs::perms(0755));
    WriteFile(dir / "t/a.tmp");
    WriteFile(dir / "t/closed/b.tmp");
    WriteFile(dir / "t/open/c.tmp");
    fs::permissions(dir / "t", fs::perms::all);
    fs::permissions(dir / "t/open", fs::perms::all);
    fs::permissions(dir / "t/closed", fs::perms::owner_all);
    Load(Config({"FILTER=*.tmp", "PATH=" + (dir / "t")}));
    // The folder left unwalked is said, and the exit status tells a scheduler that a part of the
    // tree was not looked at.
    const std::string counts = AsUnprivilegedUser([&] {
        dlg->RunSweep();
        std::string result = std::to_string(dlg->m_nFileCount) + "/" + std::to_string(dlg->m_nErrorCount) + "/" +
                             std::to_string(dlg->GetExitCode());
        for (const std::string& failure : desktop.Failures())
            result += "\n" + failure;
        return result;
    });
    EXPECT_EQ(counts, "2/0/5\n" + (dir / "t/closed") + ": Permission denied");
    EXPECT_TRUE(Exists("t/closed/b.tmp"));
    EXPECT_FALSE(Exists("t/open/c.tmp"));
}

// The read-only mark of a file here is the absence of every write bit: such a file stays, for every
// user, root included, and its failure is logged as the access denial it is; one write bit suffices
// for the deletion to go ahead. A link is deleted whatever its target's mode.
TEST_F(SweepTest, ReadOnlyFilesStayAndTheirDeletionFailsAsAccessDenied)
{
    const std::vector<std::pair<std::string, fs::perms>> modes = {
        {"r--r--r--", fs::perms(0444)}, {"r--------", fs::perms(0400)}, {"r-x------", fs::perms(0500)},
        {"---------", fs::perms(0)},    {"-w-------", fs::perms(0200)}, {"r--rw-r--", fs::perms(0464)},
        {"r--r---w-", fs::perms(0442)},
    };
    std::vector<std::string> readOnly;
    for (const auto& [name, mode] : modes) {
        WriteFile(dir / ("t/" + name + ".tmp"), "content");
        fs::permissions(dir / ("t/" + name + ".tmp"), mode);
        if ((mode & fs::perms(0222)) == fs::perms::none)
            readOnly.push_back(dir / ("t/" + name + ".tmp"));
    }
    WriteFile(dir / "target.txt", "target");
    fs::permissions(dir / "target.txt", fs::perms(0444));
    fs::create_symlink(dir / "target.txt", dir / "t/link.tmp");
    Load(Config({"CREATELOG=TRUE", "LOGFILE=" + (dir / "log.txt"), "FILTER=*.tmp", "PATH=" + (dir / "t")}));
    Sweep();
    const int nSelected = static_cast<int>(modes.size()) + 1;
    const int nFailed = static_cast<int>(readOnly.size());
    EXPECT_EQ(dlg->m_nFileCount, nSelected);
    EXPECT_EQ(dlg->m_nErrorCount, nFailed);
    for (const auto& [name, mode] : modes)
        EXPECT_EQ(Exists("t/" + name + ".tmp"), (mode & fs::perms(0222)) == fs::perms::none) << name;
    EXPECT_FALSE(Exists("t/link.tmp"));
    EXPECT_EQ(ReadFile(dir / "target.txt"), "target");
    const std::string log = ReadFile(dir / "log.txt");
    for (const std::string& path : readOnly)
        EXPECT_NE(log.find(path + "\r\n-----------------------------ERROR:Access to " + path + " was denied.\r\n"),
                  std::string::npos)
            << path;
    EXPECT_TRUE(log.ends_with("\r\n" + std::to_string(nSelected) + " files  " + std::to_string(nFailed) +
                              " errors\r\n"));
}

// The folder named as "link/.." is the folder the path names when read as text, as on Windows, where
// ".." is taken back before the path reaches the file system: what is logged is what is deleted.
TEST_F(SweepTest, DotDotAfterALinkNamesTheFolderTheTextNames)
{
    WriteFile(dir / "top/a.tmp");
    WriteFile(dir / "elsewhere/inner/b.tmp");
    WriteFile(dir / "elsewhere/c.tmp");
    fs::create_directory_symlink(dir / "elsewhere/inner", dir / "top/link");
    Load(Config({"CREATELOG=TRUE", "LOGFILE=" + (dir / "log.txt"), "FILTER=*.tmp", "PROCESSSUBFOLDERS=FALSE",
                 "PATH=" + (dir / "top/link/..")}));
    Sweep();
    EXPECT_FALSE(Exists("top/a.tmp"));
    EXPECT_TRUE(Exists("elsewhere/c.tmp"));
    EXPECT_TRUE(Exists("elsewhere/inner/b.tmp"));
    EXPECT_EQ(ReadFile(dir / "log.txt"), (dir / "top/a.tmp") + "\r\n1 files  0 errors\r\n");
}

/// Sets the last change of path (a link itself, not its target) to nSecondsAgo before now.
void SetAge(const std::string& path, int64_t nSecondsAgo)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    now.tv_sec -= nSecondsAgo;
    const timespec times[2] = {now, now};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Only files last changed at least OLDERTHAN before the run are selected, by the entry's own time for a
// link; Test Mode, the log and the counts see exactly the files a real run deletes.
TEST_F(SweepTest, OlderThanSelectsOnlyFilesThatOldAndOnlyForTheEntriesAfterIt)
{
    constexpr int64_t kHour = 3600;
    const std::vector<std::pair<std::string, int64_t>> ages = {
        {"aged/fresh.tmp", 0},           {"aged/hour.tmp", kHour},      {"aged/sub/day-less.tmp", 23 * kHour},
        {"aged/day-more.tmp", 25 * kHour}, {"aged/sub/week.tmp", 168 * kHour}, {"aged/old.txt", 168 * kHour},
        {"young/fresh.tmp", 0},
    };
    for (const auto& [name, age] : ages) {
        WriteFile(dir / name);
        SetAge(dir / name, age);
    }
    WriteFile(dir / "target.txt");
    SetAge(dir / "target.txt", 168 * kHour);
    fs::create_symlink(dir / "target.txt", dir / "aged/new-link-to-old.tmp");
    fs::create_symlink(dir / "target.txt", dir / "aged/old-link.tmp");
    SetAge(dir / "aged/old-link.tmp", 48 * kHour);
    Load(Config({"CREATELOG=TRUE", "LOGFILE=" + (dir / "log.txt"), "FILTER=*.tmp", "OLDERTHAN=1d",
                 "AGEBY=modified", "PATH=" + (dir / "aged"), "OLDERTHAN=", "PATH=" + (dir / "young")}));
    const std::vector<std::string> selected = {"aged/day-more.tmp", "aged/sub/week.tmp", "aged/old-link.tmp",
                                               "young/fresh.tmp"};
    for (const BOOL bTestMode : {TRUE, FALSE}) {
        dlg->m_bTestMode = bTestMode;
        Sweep();
        EXPECT_EQ(dlg->m_nFileCount, 4);
        const std::string log = ReadFile(dir / "log.txt");
        size_t nLogged = 0;
        for (const std::string& name : selected)
            nLogged += log.find((dir / name) + "\r\n") != std::string::npos;
        EXPECT_EQ(nLogged, selected.size()) << log;
        EXPECT_TRUE(log.ends_with(bTestMode ? "\r\n4 files \r\n" : "\r\n4 files  0 errors\r\n")) << log;
    }
    for (const auto& [name, age] : ages)
        EXPECT_EQ(Exists(name), std::find(selected.begin(), selected.end(), name) == selected.end()) << name;
    EXPECT_TRUE(Exists("aged/new-link-to-old.tmp"));
    EXPECT_FALSE(Exists("aged/old-link.tmp"));
    EXPECT_TRUE(Exists("target.txt"));
}

// A file is as young as its youngest time by default; a folder's access time, which every listing
// sets, is left out of that, and is still what AGEBY=accessed measures.
TEST(AgeTimeTest, EachChoiceTakesItsTimeAndNewestTheYoungest)
{
    struct Case {
        EAgeBy ageBy;
        bool bFolder;
        uint64_t nExpected;
    };
    // Written at 10, changed at 30, read at 20.
    const Case cases[] = {
        {EAgeBy::kNewest, false, 30},   {EAgeBy::kModified, false, 10}, {EAgeBy::kChanged, false, 30},
        {EAgeBy::kAccessed, false, 20}, {EAgeBy::kNewest, true, 30},    {EAgeBy::kAccessed, true, 20},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AfxAgeTime(c.ageBy, 10, 30, 20, c.bFolder), c.nExpected) << static_cast<int>(c.ageBy);
    EXPECT_EQ(AfxAgeTime(EAgeBy::kNewest, 10, 5, 40, false), 40u);
    EXPECT_EQ(AfxAgeTime(EAgeBy::kNewest, 10, 5, 40, true), 10u);
}

}  // namespace
