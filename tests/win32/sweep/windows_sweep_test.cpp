// The sweep on real trees under Windows: the same selection as elsewhere, Windows paths in the log,
// the system's own failures (read-only 5, sharing violation 32), names past MAX_PATH and beyond ASCII.
#include <algorithm>
#include <map>
#include <vector>

#include "platform/file.h"
#include "platform/filefind.h"
#include "platform/win32/sys.h"
#include "platform/win32/text.h"
#include "sweep/run_log.h"
#include "sweep_fixture.h"
#include "windows_files.h"

namespace {

using WindowsSweepTest = SweepFixture;

// The test's folder as the program shows it: absolute, backslashes, no "\\?\".
std::string Shown(const std::string& path)
{
    std::wstring full = ShortForm(LongPath(Widen(path)));
    return Narrow(full);
}

// Splits on CR LF only, so a bare LF stays inside its line and makes a comparison fail. The
// closing CR LF adds no empty last line: "a\r\nb\r\n" gives {"a", "b"}, and an empty text gives no
// lines.
std::vector<std::string> LogLines(const std::string& path)
{
    const std::string text = ReadFile(path);
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find("\r\n", start);
        // With no CR LF left, end is npos and the count runs past the text; substr cuts it to what
        // is there, so an unfinished last line is kept whole.
        lines.push_back(text.substr(start, end - start));
        // npos needs its own case: npos + 2 wraps round to 1, and the loop would start over
        // without end.
        start = end == std::string::npos ? text.size() : end + 2;
    }
    return lines;
}

// Four of the six files fit a mask: a.tmp, c.bak, d.tmp and f.tmp. A mask has to fit the whole
// name, so e.tmp.keep stays, and sub\empty stays although its only file is gone.
TEST_F(WindowsSweepTest, DeletesExactlyTheSelectedFilesAndKeepsEveryFolder)
{
    WriteFile(dir / "t/a.tmp");
    WriteFile(dir / "t/b.txt");
    WriteFile(dir / "t/sub/c.bak");
    WriteFile(dir / "t/sub/deeper/d.tmp");
    WriteFile(dir / "t/sub/deeper/e.tmp.keep");
    WriteFile(dir / "t/sub/empty/f.tmp");
    Load(Config({"FILTER=*.tmp;*.bak", "PATH=" + (dir / "t")}));
    Sweep();
    // Snapshot gives "dir" for a folder and "file:" followed by the content for a file; these
    // files were written empty, hence the bare "file:".
    EXPECT_EQ(Snapshot(dir.path() / "t"), (std::map<std::string, std::string>{{"b.txt", "file:"},
                                                                            {"sub", "dir"},
                                                                            {"sub\\deeper", "dir"},
                                                                            {"sub\\deeper\\e.tmp.keep", "file:"},
                                                                            {"sub\\empty", "dir"}}));
    EXPECT_EQ(dlg->m_nFileCount, 4);
    EXPECT_EQ(dlg->m_nErrorCount, 0);
    EXPECT_EQ(Status(), "Ready");
    EXPECT_TRUE(desktop.Failures().empty());
}

// Threads asked for where the platform keeps one: subfolders handed to them are walked on their own
// path text and written in the walk's order, the log byte for byte the walk alone's.
TEST_F(WindowsSweepTest, ThreadsWriteTheSameLogAsTheWalkAlone)
{
    const std::string log = dir / "log.txt";
    const auto sweepWith = [&](int nThreads) {
        AfxSetDeleterCount(nThreads);
        std::error_code ec;
        fs::remove_all(dir / "t", ec);
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 6; ++b) {
                const std::string folder = "t/a" + std::to_string(a) + "/b" + std::to_string(b);
                for (int f = 0; f < 5; ++f)
                    WriteFile(dir / (folder + "/f" + std::to_string(f) + ".tmp"));
                if (b % 2 == 1)
                    WriteFile(dir / (folder + "/keep.txt"));
            }
        dlg = std::make_unique<CBrushwickDlg>();
        Load(Config({"CREATELOG=TRUE", "LOGFILE=" + log, "REMOVEEMPTYFOLDERS=TRUE", "FILTER=*.tmp", "PATH=" + (dir / "t")}));
        Sweep();
        AfxSetDeleterCount(-1);
        return std::make_pair(ReadFile(log), Snapshot(dir.path() / "t"));
    };
    const auto alone = sweepWith(0);
    ASSERT_FALSE(LogLines(log).empty());
    EXPECT_EQ(LogLines(log).back(), "120 files  0 errors");
    EXPECT_NE(alone.first.find(Shown(dir / "t") + "\\a0\\b0\\\r\n"), std::string::npos) << "a removed folder's line";
    for (const int nThreads : {2, 8})
        EXPECT_EQ(sweepWith(nThreads), alone) << nThreads << " threads";
}

// A copy that kept its old write time arrived now (its creation and change times): young by default,
// old by AGEBY=modified.
TEST_F(WindowsSweepTest, ACopyWithItsOldWriteTimeIsYoungUnlessAgedByItsWrite)
{
    WriteFile(dir / "t/copied.tmp");
    WriteFile(dir / "t/fresh.tmp");
    ASSERT_TRUE(SetWriteAndAccessDaysAgo(dir / "t/copied.tmp", 10));
    Load(Config({"OLDERTHAN=1d", "FILTER=*.tmp", "PATH=" + (dir / "t")}));
    Sweep();
    EXPECT_TRUE(Exists("t/copied.tmp"));
    Load(Config({"OLDERTHAN=1d", "AGEBY=modified", "FILTER=*.tmp", "PATH=" + (dir / "t")}));
    Sweep();
    EXPECT_FALSE(Exists("t/copied.tmp"));
    EXPECT_TRUE(Exists("t/fresh.tmp"));
}

TEST_F(WindowsSweepTest, LogNamesEachFileByItsWindowsPathAndEndsWithTheCounts)
{
    WriteFile(dir / "t/a.tmp");
    WriteFile(dir / "t/sub/b.tmp");
    // The log lies beside t, not in it, so the sweep does not meet it.
    const std::string log = dir / "log.txt";
    Load(Config({"CREATELOG=TRUE", "LOGFILE=" + log, "FILTER=*.tmp", "PATH=" + (dir / "t")}));
    Sweep();
    std::vector<std::string> lines = LogLines(log);
    ASSERT_EQ(lines.size(), 3u) << ReadFile(log);
    EXPECT_EQ(lines.back(), "2 files  0 errors");
    // The counts must stay the last line, so they are checked and taken off before the sort; the
    // order in which the walk meets the files is left open.
    lines.pop_back();
    std::sort(lines.begin(), lines.end());
    const std::string root = Shown(dir / "t");
    EXPECT_EQ(lines, (std::vector<std::string>{root + "\\a.tmp", root + "\\sub\\b.tmp"}));
    EXPECT_EQ(root.find('/'), std::string::npos);
}

TEST_F(WindowsSweepTest, ReadOnlyFileIsAccessDeniedAndStays)
{
    WriteFile(dir / "t/locked.tmp", "kept");
    ASSERT_TRUE(MakeReadOnly(dir / "t/locked.tmp"));
    const std::string log = dir / "log.txt";
    Load(Config({"CREATELOG=TRUE", "LOGFILE=" + log, "FILTER=*.tmp", "PATH=" + (dir / "t")}));
    Sweep();
    EXPECT_EQ(ReadFile(dir / "t/locked.tmp"), "kept");
    const std::string path = Shown(dir / "t") + "\\locked.tmp";
    // The path is logged even though the deletion fails, with the error on the line after it. The
    // refused file therefore counts in both numbers: 1 files, 1 errors.
    EXPECT_EQ(LogLines(log), (std::vector<std::string>{path,
                                                      "-----------------------------ERROR:Access to " + path +
                                                          " was denied.",
                                                      "1 files  1 errors"}));
    EXPECT_EQ(dlg->m_nErrorCount, 1);
}

TEST_F(WindowsSweepTest, FileHeldOpenWithoutSharingIsASharingViolationAndStays)
{
    WriteFile(dir / "t/held.tmp", "kept");
    const std::string log = dir / "log.txt";
    Load(Config({"CREATELOG=TRUE", "LOGFILE=" + log, "FILTER=*.tmp", "PATH=" + (dir / "t")}));
    {
        // The handle has to be open during the sweep and closed before the content is read below:
        // a file shared with nobody would refuse that read as well.
        HeldFile held(dir / "t/held.tmp");
        ASSERT_TRUE(held.IsOpen());
        Sweep();
    }
    EXPECT_EQ(ReadFile(dir / "t/held.tmp"), "kept");
    const std::string path = Shown(dir / "t") + "\\held.tmp";
    EXPECT_EQ(LogLines(log)[1], "-----------------------------ERROR:Encountered a sharing violation while accessing " +
                                    path + ".");
}

// The mask selects the log that the run itself is writing. Its deletion fails with a sharing
// violation, and the log goes on to its last line, counting itself as one file and one error.
TEST_F(WindowsSweepTest, TheRunsOwnLogInsideTheTreeIsSharedWithNobody)
{
    WriteFile(dir / "t/kept.txt");
    const std::string log = dir / "t/run.log";
    Load(Config({"CREATELOG=TRUE", "LOGFILE=" + log, "FILTER=*.log", "PATH=" + (dir / "t")}));
    Sweep();
    const std::vector<std::string> lines = LogLines(log);
    ASSERT_EQ(lines.size(), 3u) << ReadFile(log);
    EXPECT_EQ(lines[1], "-----------------------------ERROR:Encountered a sharing violation while accessing " +
                            Shown(log) + ".");
    EXPECT_EQ(lines[2], "1 files  1 errors");
}

TEST_F(WindowsSweepTest, NamesPastMaxPathAreWalkedAndShownWithoutTheLongForm)
{
    // Folders of 60 characters, five deep: every file below passes MAX_PATH (260).
    std::string relative = "t";
    // Each round adds a backslash and 60 letters, so five rounds give 305 characters, past 260
    // before the test's folder and the file name are counted.
    for (int i = 0; i < 5; ++i)
        relative += "\\" + std::string(60, static_cast<char>('a' + i));
    // Ordinary Win32 calls refuse paths of this length unless long paths are turned on, so the
    // test makes its folders through the long form.
    const std::wstring deep = LongPath(Widen(dir / relative));
    ASSERT_TRUE(fs::create_directories(fs::path(deep)));
    const std::wstring file = deep + L"\\deep.tmp";
    ASSERT_TRUE(CreateEmptyFile(file));
    const std::string log = dir / "log.txt";
    // PATH itself is given in the plain form; the long paths below it arise only during the walk.
    Load(Config({"CREATELOG=TRUE", "LOGFILE=" + log, "FILTER=*.tmp", "PATH=" + (dir / "t")}));
    Sweep();
    EXPECT_FALSE(EntryExists(file));
    const std::string expected = Narrow(ShortForm(file));
    // Guards the test itself: with a shorter path it would pass without touching the limit.
    EXPECT_GT(expected.size(), 260u);
    EXPECT_EQ(LogLines(log), (std::vector<std::string>{expected, "1 files  0 errors"}));
}

TEST_F(WindowsSweepTest, NamesBeyondAsciiAreMatchedAndLoggedAsUtf8)
{
    // The test's folder is plain ASCII; the names below are UTF-8 bytes, never the ANSI code page's.
    const std::string root = dir.path().string() + "\\t\\";
    const std::string name = "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80.tmp";  // u-umlaut, euro, an emoji
    // Begins with the same byte, C3, as the mask's first letter but is another character, so a
    // match on single bytes is not enough to select it.
    const std::string kept = "\xC3\xA9t\xC3\xA9.tmp";
    WriteFile(root + name);
    WriteFile(root + kept);
    const std::string log = dir / "log.txt";
    Load(Config({"CREATELOG=TRUE", "LOGFILE=" + log, "FILTER=\xC3\xBC*.tmp", "PATH=" + (dir / "t")}));
    Sweep();
    EXPECT_FALSE(EntryExists(Widen(root + name)));
    EXPECT_TRUE(EntryExists(Widen(root + kept)));
    EXPECT_EQ(LogLines(log), (std::vector<std::string>{Shown(root + name), "1 files  0 errors"}));
}

TEST_F(WindowsSweepTest, APathThatIsNotUtf8NamesNoFolder)
{
    WriteFile(dir / "t/a.tmp");
    // 0xFF can never be part of UTF-8: converted with a replacement, it could name another folder.
    Load(Config({"FILTER=*.tmp", "PATH=" + (dir / "t") + "\xFF"}));
    Sweep();
    // The folder t exists and holds a file that fits the mask: had the bad byte been dropped,
    // a.tmp would be gone.
    EXPECT_TRUE(Exists("t/a.tmp"));
    EXPECT_EQ(dlg->m_nFileCount, 0);
    ASSERT_EQ(desktop.Failures().size(), 1u);
}

// The metrics' failure is named by the system's own error of the step that failed, never by
// whatever errno held, which the Windows calls do not set.
TEST_F(WindowsSweepTest, MetricsThatCannotBeWrittenAreRefusedWithTheSystemsReason)
{
    const struct {
        std::string file;
        uint32_t nError;
    } cases[] = {
        {dir / "missing\\run.prom", win32::kErrorPathNotFound},
        {dir.path().string() + "\\", win32::kErrorInvalidName},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        EXPECT_FALSE(dlg->WriteMetrics(c.file.c_str(), 0)) << c.file;
        expected.push_back(c.file + ": the metrics could not be written: " + AfxGetFileErrorText(c.nError).str());
    }
    EXPECT_EQ(desktop.Failures(), expected);
}

// A folder at the metrics' name: the check names it with the very reason the run gives, so a
// deployment gated on the check never meets it at the run's end.
TEST_F(WindowsSweepTest, AFolderAtTheMetricsNameIsRefusedByTheCheckAsByTheRun)
{
    const std::string file = dir / "run.prom";
    ASSERT_TRUE(fs::create_directory(file));
    const CString strWhy = WhyMetricsCannotBeWritten(file.c_str(), CString(), CString());
    EXPECT_FALSE(strWhy.IsEmpty());
    EXPECT_FALSE(dlg->WriteMetrics(file.c_str(), 0));
    EXPECT_EQ(desktop.Failures(), std::vector<std::string>{file + ": the metrics could not be written: " + strWhy.str()});
    EXPECT_TRUE(fs::is_directory(file));
}

TEST_F(WindowsSweepTest, TestModeListsAndDeletesNothing)
{
    WriteFile(dir / "t/a.tmp");
    WriteFile(dir / "t/sub/b.tmp");
    // Taken before the run, so that names and contents are both compared with what the run leaves.
    const auto before = Snapshot(dir.path() / "t");
    const std::string log = dir / "log.txt";
    Load(Config({"CREATELOG=TRUE", "LOGFILE=" + log, "FILTER=*.tmp", "PATH=" + (dir / "t")}));
    dlg->m_bTestMode = TRUE;
    Sweep();
    EXPECT_EQ(Snapshot(dir.path() / "t"), before);
    // In test mode the last line has no error count, and the blank after "files" remains.
    EXPECT_EQ(LogLines(log).back(), "2 files ");
}

// The trees of the administration keys under Windows: each removed folder named with the backslash
// that ends a folder's name there, innermost first, after its files; a read-only file deleted only
// with DELETEREADONLY, and through its handle; a skipped folder left whole.
struct WindowsTreeCase {
    const char* pszName;
    std::vector<std::string> keys;
    BOOL bTestMode;
    std::vector<std::string> log;  // "{t}" for the tree's path as the log shows it; in walk order
    std::map<std::string, std::string> left;
};

// Every folder holds one entry at most, so the walk's order is the order written here.
const WindowsTreeCase kWindowsTreeCases[] = {
    {"EmptiedFoldersAreRemovedInnermostFirst", {"REMOVEEMPTYFOLDERS=TRUE"}, FALSE,
     {"{t}\\a\\b\\f.tmp", "{t}\\a\\b\\", "{t}\\a\\", "1 files  0 errors"}, {}},
    {"TestModeOnlyNamesThem", {"REMOVEEMPTYFOLDERS=TRUE"}, TRUE,
     {"{t}\\a\\b\\f.tmp", "{t}\\a\\b\\", "{t}\\a\\", "1 files "},
     {{"a", "dir"}, {"a\\b", "dir"}, {"a\\b\\f.tmp", "file:"}}},
    {"SkippedFolderIsNotWalked", {"SKIPFOLDERS=b*", "REMOVEEMPTYFOLDERS=TRUE"}, FALSE, {"0 files  0 errors"},
     {{"a", "dir"}, {"a\\b", "dir"}, {"a\\b\\f.tmp", "file:"}}},
};

void PrintTo(const WindowsTreeCase& c, std::ostream* os)
{
    *os << c.pszName;
}

class WindowsTreeTest : public SweepFixture, public ::testing::WithParamInterface<WindowsTreeCase> {};

TEST_P(WindowsTreeTest, RunLeavesWhatTheKeysSay)
{
    const WindowsTreeCase& c = GetParam();
    WriteFile(dir / "t/a/b/f.tmp");
    const std::string log = dir / "log.txt";
    std::vector<std::string> config = c.keys;
    config.insert(config.end(), {"CREATELOG=TRUE", "LOGFILE=" + log, "FILTER=*.tmp", "PATH=" + (dir / "t")});
    Load(Config(config));
    dlg->m_bTestMode = c.bTestMode;
    Sweep();
    std::vector<std::string> expected;
    for (std::string line : c.log) {
        if (line.starts_with("{t}"))
            line.replace(0, 3, Shown(dir / "t"));
        expected.push_back(line);
    }
    EXPECT_EQ(LogLines(log), expected);
    EXPECT_EQ(Snapshot(dir.path() / "t"), c.left);
    EXPECT_TRUE(Exists("t"));
}

INSTANTIATE_TEST_SUITE_P(Keys, WindowsTreeTest, ::testing::ValuesIn(kWindowsTreeCases),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(WindowsSweepTest, ReadOnlyFileGoesWithDeleteReadOnlyAndItsFolderAfterIt)
{
    WriteFile(dir / "t/d/locked.tmp", "old");
    ASSERT_TRUE(MakeReadOnly(dir / "t/d/locked.tmp"));
    WriteFile(dir / "t/kept/locked.tmp", "kept");
    ASSERT_TRUE(MakeReadOnly(dir / "t/kept/locked.tmp"));
    const std::string log = dir / "log.txt";
    // The key holds for the entries after it only: the second folder keeps its read-only file.
    Load(Config({"CREATELOG=TRUE", "LOGFILE=" + log, "FILTER=*.tmp", "REMOVEEMPTYFOLDERS=TRUE", "DELETEREADONLY=TRUE",
                 "PATH=" + (dir / "t/d"), "PATH=" + (dir / "t/e"), "DELETEREADONLY=FALSE", "PATH=" + (dir / "t/kept")}));
    WriteFile(dir / "t/e/sub/x.tmp");
    Sweep();
    EXPECT_FALSE(Exists("t/d/locked.tmp"));
    EXPECT_FALSE(Exists("t/e/sub"));
    EXPECT_EQ(ReadFile(dir / "t/kept/locked.tmp"), "kept");
    const std::string kept = Shown(dir / "t/kept") + "\\locked.tmp";
    EXPECT_EQ(LogLines(log), (std::vector<std::string>{Shown(dir / "t/d") + "\\locked.tmp", Shown(dir / "t/e") + "\\sub\\x.tmp",
                                                      Shown(dir / "t/e") + "\\sub\\", kept,
                                                      "-----------------------------ERROR:Access to " + kept +
                                                          " was denied.",
                                                      "3 files  1 errors"}));
}

TEST_F(WindowsSweepTest, FolderWithAFileThatCouldNotGoStays)
{
    WriteFile(dir / "t/d/held.tmp", "kept");
    Load(Config({"FILTER=*.tmp", "REMOVEEMPTYFOLDERS=TRUE", "PATH=" + (dir / "t")}));
    {
        HeldFile held(dir / "t/d/held.tmp");
        ASSERT_TRUE(held.IsOpen());
        Sweep();
    }
    EXPECT_EQ(ReadFile(dir / "t/d/held.tmp"), "kept");
    EXPECT_EQ(dlg->GetExitCode(), kExitDeletionFailed);
}

}  // namespace

// A subfolder goes whole, logged file by file and folder by folder, only when every file in it is
// selected and none is read-only; Test Mode logs the same lines and removes nothing.
TEST_F(WindowsSweepTest, WholeFoldersGoWithEverythingInThemOrStay)
{
    const std::string log = dir / "log.txt";
    const std::vector<std::string> config{"CREATELOG=TRUE", "LOGFILE=" + log, "FILTER=*.tmp", "WHOLEFOLDERS=TRUE",
                                          "PATH=" + (dir / "t")};
    WriteFile(dir / "t/top.tmp");
    WriteFile(dir / "t/all/a.tmp");
    WriteFile(dir / "t/all/sub/b.tmp");
    WriteFile(dir / "t/mixed/a.tmp");
    WriteFile(dir / "t/mixed/keep.txt");
    WriteFile(dir / "t/ro/a.tmp");
    WriteFile(dir / "t/ro/locked.tmp");
    ASSERT_TRUE(MakeReadOnly(dir / "t/ro/locked.tmp"));
    const std::map<std::string, std::string> before = Snapshot(dir.path() / "t");
    Load(Config(config));
    dlg->m_bTestMode = TRUE;
    Sweep();
    std::vector<std::string> testLines = LogLines(log);
    EXPECT_EQ(Snapshot(dir.path() / "t"), before);
    Load(Config(config));
    dlg->m_bTestMode = FALSE;
    Sweep();
    std::vector<std::string> lines = LogLines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "3 files  0 errors");
    testLines.back() += " 0 errors";
    EXPECT_EQ(testLines, lines);
    lines.pop_back();
    const std::string root = Shown(dir / "t");
    const std::vector<std::string> inOrder = lines;
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{root + "\\all\\", root + "\\all\\a.tmp", root + "\\all\\sub\\",
                                                root + "\\all\\sub\\b.tmp", root + "\\top.tmp"}));
    const auto at = [&inOrder](const std::string& line) { return std::find(inOrder.begin(), inOrder.end(), line); };
    EXPECT_LT(at(root + "\\all\\sub\\b.tmp"), at(root + "\\all\\sub\\"));
    EXPECT_LT(at(root + "\\all\\sub\\"), at(root + "\\all\\"));
    EXPECT_EQ(Snapshot(dir.path() / "t"), (std::map<std::string, std::string>{{"mixed", "dir"},
                                                                            {"mixed\\a.tmp", "file:"},
                                                                            {"mixed\\keep.txt", "file:"},
                                                                            {"ro", "dir"},
                                                                            {"ro\\a.tmp", "file:"},
                                                                            {"ro\\locked.tmp", "file:"}}));
}

// The oldest selected files by their write times go until the rest fit the cap, by the sizes the
// listing gives.
TEST_F(WindowsSweepTest, SizeCapDeletesTheOldestUntilTheRestFit)
{
    const std::pair<const char*, int> files[] = {{"t/a.tmp", 9}, {"t/sub/b.tmp", 8}, {"t/c.tmp", 7}, {"t/d.tmp", 6}};
    for (const auto& [pszName, nDays] : files) {
        WriteFile(dir / pszName, std::string(1000, 'x'));
        ASSERT_TRUE(SetWriteAndAccessDaysAgo(dir / pszName, nDays));
    }
    WriteFile(dir / "t/e.txt", std::string(5000, 'x'));
    ASSERT_TRUE(SetWriteAndAccessDaysAgo(dir / "t/e.txt", 20));
    Load(Config({"FILTER=*.tmp", "AGEBY=modified", "MAXSIZE=2100", "PATH=" + (dir / "t")}));
    Sweep();
    EXPECT_EQ(Snapshot(dir.path() / "t"), (std::map<std::string, std::string>{{"c.tmp", "file:" + std::string(1000, 'x')},
                                                                            {"d.tmp", "file:" + std::string(1000, 'x')},
                                                                            {"e.txt", "file:" + std::string(5000, 'x')},
                                                                            {"sub", "dir"}}));
    EXPECT_EQ(dlg->m_nFileCount, 2);
}
