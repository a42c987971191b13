// The run log: its exact lines, the creation question, SHOWLOG, write failures; and a run driven
// through OnRun on its own thread, paused at its first log line by a log the test holds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <vector>

#include "app/resource.h"
#include "held_log.h"
#include "platform/file.h"
#include "platform/module.h"
#include "sweep_fixture.h"

namespace {

using RunLogTest = SweepFixture;

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "the log does not end with CR LF";
    return lines;
}

TEST_F(RunLogTest, SingleFileLogIsExactBytes)
{
    WriteFile(dir / "t/a.tmp");
    Load(Config({"CREATELOG=TRUE", "LOGFILE=" + (dir / "log.txt"), "FILTER=*.tmp", "PATH=" + (dir / "t")}));
    Sweep();
    EXPECT_EQ(ReadFile(dir / "log.txt"), (dir / "t/a.tmp") + "\r\n1 files  0 errors\r\n");
}

TEST_F(RunLogTest, LinesFollowTheWalkAndTheCountLineComesLast)
{
    WriteFile(dir / "t/a.tmp");
    WriteFile(dir / "t/b.txt");
    WriteFile(dir / "t/sub/c.tmp");
    WriteFile(dir / "u/d.tmp");
    WriteFile(dir / "log.txt", "an old log that must go");
    Load(Config({"CREATELOG=TRUE", "LOGFILE=" + (dir / "log.txt"), "FILTER=*.tmp", "PATH=" + (dir / "t"),
                 "PATH=" + (dir / "u")}));
    Sweep();
    const std::vector<std::string> lines = Lines(ReadFile(dir / "log.txt"));
    ASSERT_EQ(lines.size(), 4u);
    // Folder entries in configuration order; within one, the file system's order.
    std::vector<std::string> first(lines.begin(), lines.begin() + 2);
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<std::string>{dir / "t/a.tmp", dir / "t/sub/c.tmp"}));
    EXPECT_EQ(lines[2], dir / "u/d.tmp");
    EXPECT_EQ(lines[3], "3 files  0 errors");
}

TEST_F(RunLogTest, TestModeListsEverySelectedFileAndEndsWithATrailingBlank)
{
    WriteFile(dir / "t/a.tmp");
    WriteFile(dir / "t/b.tmp");
    Load(Config({"CREATELOG=TRUE", "LOGFILE=" + (dir / "log.txt"), "FILTER=*.tmp", "PATH=" + (dir / "t")}));
    dlg->m_bTestMode = TRUE;
    Sweep();
    const std::vector<std::string> lines = Lines(ReadFile(dir / "log.txt"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "2 files ");
    EXPECT_TRUE(Exists("t/a.tmp"));
}

TEST_F(RunLogTest, NoPathLinesGiveOnlyTheCountLine)
{
    Load(Config({"CREATELOG=TRUE", "LOGFILE=" + (dir / "log.txt")}));
    Sweep();
    EXPECT_EQ(ReadFile(dir / "log.txt"), "0 files  0 errors\r\n");
}

TEST_F(RunLogTest, RelativeLogFileLandsInTheCurrentFolder)
{
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    Load(Config({"CREATELOG=TRUE", "LOGFILE=rel.txt"}));
    Sweep();
    fs::current_path(previous);
    EXPECT_EQ(ReadFile(dir / "rel.txt"), "0 files  0 errors\r\n");
}

TEST_F(RunLogTest, ShowLogOpensTheFinishedLogOnlyWhenLogging)
{
    Load(Config({"CREATELOG=TRUE", "SHOWLOG=TRUE", "LOGFILE=" + (dir / "log.txt")}));
    Sweep();
    ASSERT_EQ(desktop.Opened().size(), 1u);
    EXPECT_EQ(desktop.Opened()[0], (dir / "log.txt").c_str());

    Load(Config({"SHOWLOG=TRUE", "LOGFILE=" + (dir / "other.txt")}));
    Sweep();
    EXPECT_EQ(desktop.Opened().size(), 1u);
    EXPECT_FALSE(Exists("other.txt"));
}

TEST_F(RunLogTest, OwnLogInsideTheSweptFolderIsNotDeleted)
{
    // The log is shared with nobody while the run writes it, so its deletion fails like a file in use.
    WriteFile(dir / "t/a.txt");
    Load(Config({"CREATELOG=TRUE", "LOGFILE=" + (dir / "t/log.txt"), "FILTER=*.txt", "PATH=" + (dir / "t")}));
    Sweep();
    const std::string log = dir / "t/log.txt";
    const std::vector<std::string> lines = Lines(ReadFile(log));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_FALSE(Exists("t/a.txt"));
    const auto own = std::find(lines.begin(), lines.end(), log);
    ASSERT_NE(own, lines.end());
    EXPECT_EQ(*(own + 1), "-----------------------------ERROR:Encountered a sharing violation while accessing " + log + ".");
    EXPECT_EQ(lines.back(), "2 files  1 errors");
}

struct UncreatableLogCase {
    const char* name;
    int answer;
};

class UncreatableLogTest : public SweepFixture, public ::testing::WithParamInterface<UncreatableLogCase> {};

TEST_P(UncreatableLogTest, AsksWhetherToGoOn)
{
    WriteFile(dir / "t/a.tmp");
    Load(Config({"CREATELOG=TRUE", "SHOWLOG=TRUE", "LOGFILE=" + (dir / "no/such/folder/log.txt"), "FILTER=*.tmp",
                 "PATH=" + (dir / "t")}));
    desktop.SetNextAnswer(GetParam().answer);
    Sweep();
    const auto boxes = desktop.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].strText, "Can not create Log file continue ?");
    EXPECT_EQ(boxes[0].strCaption, AfxGetAppName());
    EXPECT_EQ(boxes[0].nType, MB_YESNO);
    EXPECT_FALSE(dlg->m_bRunning);
    EXPECT_TRUE(desktop.Opened().empty());
    dlg->PumpPostedMessages();
    if (GetParam().answer == IDYES) {
        EXPECT_FALSE(Exists("t/a.tmp"));
        EXPECT_EQ(dlg->m_nFileCount, 1);
        EXPECT_FALSE(dlg->m_bCreateLog);
        EXPECT_EQ(Status(), "Ready");
        EXPECT_EQ(dlg->GetFocus(), dlg->GetDlgItem(IDOK));
    } else {
        // Nothing walked, the status word untouched, no focus change.
        EXPECT_TRUE(Exists("t/a.tmp"));
        EXPECT_EQ(dlg->m_nFileCount, 0);
        EXPECT_EQ(Status(), "");
        EXPECT_EQ(dlg->GetFocus(), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, UncreatableLogTest,
                         ::testing::Values(UncreatableLogCase{"Yes", IDYES}, UncreatableLogCase{"No", IDNO}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunLogTest, LogThatCannotBeWrittenStopsLoggingButNotTheSweep)
{
    WriteFile(dir / "t/a.tmp");
    WriteFile(dir / "t/b.tmp");
    WriteFile(dir / "t/c.txt");
    Load(Config({"CREATELOG=TRUE", "SHOWLOG=TRUE", "LOGFILE=/dev/full", "FILTER=*.tmp", "PATH=" + (dir / "t")}));
    Sweep();
    EXPECT_FALSE(Exists("t/a.tmp"));
    EXPECT_FALSE(Exists("t/b.tmp"));
    EXPECT_TRUE(Exists("t/c.txt"));
    EXPECT_EQ(dlg->m_nFileCount, 2);
    EXPECT_FALSE(dlg->m_bCreateLog);
    EXPECT_TRUE(desktop.Opened().empty());
    EXPECT_EQ(Status(), "Ready");
}

TEST_F(RunLogTest, LogPathThatIsAFolderIsAnUncreatableLog)
{
    Load(Config({"CREATELOG=TRUE", "LOGFILE=" + dir.path().string()}));
    desktop.SetNextAnswer(IDYES);
    Sweep();
    ASSERT_EQ(desktop.Boxes().size(), 1u);
    EXPECT_EQ(Status(), "Ready");
}

struct CauseCase {
    int error;
    const char* text;
};

TEST(FileErrorTextTest, EachCauseHasItsTextWithTheFullPath)
{
    const CauseCase cases[] = {
        {ENOENT, "/x/y.tmp was not found."},
        {ENOTDIR, "/x/y.tmp contains an incorrect path."},
        {ENAMETOOLONG, "/x/y.tmp contains an incorrect path."},
        {ELOOP, "/x/y.tmp contains an incorrect path."},
        {EMFILE, "Could not open /x/y.tmp because there are too many open files."},
        {EACCES, "Access to /x/y.tmp was denied."},
        {EPERM, "Access to /x/y.tmp was denied."},
        {EROFS, "Access to /x/y.tmp was denied."},
        {EBUSY, "Encountered a sharing violation while accessing /x/y.tmp."},
        {ETXTBSY, "Encountered a sharing violation while accessing /x/y.tmp."},
        {ENOSPC, "Disk full while accessing /x/y.tmp."},
        {EIO, "Encountered a hardware I/O error while accessing /x/y.tmp."},
        {EISDIR, "An unknown error occurred while accessing /x/y.tmp."},
    };
    char text[4096];
    for (const CauseCase& c : cases) {
        const CFileException e(CFileException::OsErrorToException(c.error), c.error, "/x/y.tmp");
        ASSERT_TRUE(e.GetErrorMessage(text, sizeof text));
        EXPECT_STREQ(text, c.text) << "errno " << c.error;
    }
}

TEST(FileErrorTextTest, TextIsCutToTheBuffer)
{
    const std::string path = "/" + std::string(5000, 'p');
    const CFileException e(CFileException::accessDenied, EACCES, path.c_str());
    char text[4096];
    ASSERT_TRUE(e.GetErrorMessage(text, sizeof text));
    EXPECT_EQ(std::string(text), ("Access to " + path).substr(0, 4095));
    char small[8];
    ASSERT_TRUE(e.GetErrorMessage(small, sizeof small));
    EXPECT_STREQ(small, "Access ");
}

/// A log the test holds: the sweep thread blocks at its first line until the test
/// resumes it, and again whenever about 64 KiB are unread, so the test acts at a known point of the
/// walk without sleeping.
class PausedRunTest : public SweepFixture {
protected:
    HeldLog log;

    /// Lets the sweep thread write on.
    void Resume() { log.Resume(); }
    /// The next line of the log without its CR LF; empty at the end.
    std::string NextLine() { return log.NextLine(); }
};

TEST_F(PausedRunTest, StopIsHonouredOnlyBetweenFolderEntries)
{
    // Far more log than the held log takes unread, so that the first entry is still being walked when the
    // test has read the first line.
    const int nFiles = 1500;
    const std::string padding(100, 'x');
    for (int i = 0; i < nFiles; ++i)
        WriteFile(dir / ("first/sub" + std::to_string(i % 5) + "/" + padding + std::to_string(i) + ".tmp"));
    WriteFile(dir / "second/g.tmp");
    WriteFile(dir / "cfg.txt", Config({"CREATELOG=TRUE", "SHOWLOG=TRUE", "LOGFILE=" + log.path(), "FILTER=*.tmp",
                                        "PATH=" + (dir / "first"), "PATH=" + (dir / "second")}));
    dlg->m_strConfigFile = (dir / "cfg.txt").c_str();
    dlg->UpdateData(FALSE);
    dlg->OnRun();
    ASSERT_TRUE(dlg->m_bRunning);
    Resume();
    ASSERT_NE(NextLine(), "");  // the first file of the first entry is being deleted
    dlg->m_bStopRequested = true;
    std::vector<std::string> rest;
    for (std::string line; !(line = NextLine()).empty();)
        rest.push_back(line);
    // The whole first entry was still swept; the second was not begun.
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back(), std::to_string(nFiles) + " files  0 errors");
    EXPECT_EQ(rest.size(), static_cast<size_t>(nFiles));
    EXPECT_TRUE(Exists("second/g.tmp"));
    dlg.reset();  // joins the sweep thread
    EXPECT_EQ(desktop.Opened().size(), 1u);
}

TEST_F(PausedRunTest, RunDuringARunStartsNothingAndReloadsNothing)
{
    WriteFile(dir / "t/a.tmp");
    WriteFile(dir / "cfg.txt", Config({"CREATELOG=TRUE", "LOGFILE=" + log.path(), "FILTER=*.tmp", "PATH=" + (dir / "t")}));
    dlg->m_strConfigFile = (dir / "cfg.txt").c_str();
    dlg->UpdateData(FALSE);
    dlg->OnRun();
    ASSERT_TRUE(dlg->m_bRunning);
    const CFolder* pEntry = dlg->m_folders[0];
    // A broken configuration would show a message if it were read again now.
    WriteFile(dir / "cfg.txt", "broken");
    dlg->OnRun();
    EXPECT_EQ(dlg->m_folders.GetSize(), 1);
    EXPECT_EQ(dlg->m_folders[0], pEntry);
    Resume();
    EXPECT_EQ(NextLine(), dir / "t/a.tmp");
    EXPECT_EQ(NextLine(), "1 files  0 errors");
    EXPECT_EQ(NextLine(), "");
    dlg.reset();
    EXPECT_TRUE(desktop.Boxes().empty());
}

}  // namespace
