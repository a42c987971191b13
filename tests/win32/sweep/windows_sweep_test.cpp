// The sweep on real trees under Windows: the same selection as elsewhere, Windows paths in the log,
// the system's own failures (read-only 5, sharing violation 32), names past MAX_PATH and beyond ASCII.
#include <algorithm>
#include <vector>

#include "platform/win32/text.h"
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

}  // namespace
