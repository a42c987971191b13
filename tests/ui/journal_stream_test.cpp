// The real program's messages on standard error: with the journal's priority prefixes exactly when JOURNAL_STREAM names that stream.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "temp_tree.h"

namespace {

/// "device:inode" of a file, as systemd writes JOURNAL_STREAM.
std::string DeviceAndInode(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

/// Runs the program without a display, as a service starts it, in dir with arguments, standard error appended to the existing file
/// stderr.txt (so its inode stays the one the caller read), JOURNAL_STREAM set to journalStream
/// unless that is empty; the exit status.
int RunProgram(const TempDir& dir, const std::string& arguments, const std::string& journalStream)
{
    WriteFile(dir / "config/Orvelle/brushwick.conf", "[Default]\nUpdateUrl=\n");
    const std::string stream = journalStream.empty() ? "-u JOURNAL_STREAM" : "JOURNAL_STREAM=" + journalStream;
    const std::string command = "cd " + Quoted(dir.path().string()) +
                                " && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + stream +
                                " XDG_CONFIG_HOME=" + Quoted(dir / "config") + " " + Quoted(BRUSHWICK_BINARY) + " " +
                                arguments + " >stdout.txt 2>>stderr.txt";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// The lines of standard error that carry the program's own messages, with or without a prefix;
/// the window system may add lines of its own.
std::string ProgramLines(const std::string& text)
{
    std::string lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        if (line.starts_with("brushwick: ") || (line.size() > 3 && line[0] == '<' && line[2] == '>'))
            lines += line + "\n";
        at = end + 1;
    }
    return lines;
}

struct StreamCase {
    const char* pszName;
    bool bJournal;
    const char* pszPrefixError;
    const char* pszPrefixWarning;
};

const StreamCase kCases[] = {
    {"standard error is the journal", true, "<3>", "<4>"},
    {"no JOURNAL_STREAM", false, "", ""},
};

// A failed load: the box's text is a warning, the failure with its file and reason an error.
TEST(JournalStreamTest, FailuresCarryErrorPriorityOnlyOnTheJournal)
{
    for (const StreamCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        TempDir dir;
        WriteFile(dir / "stderr.txt");
        EXPECT_EQ(RunProgram(dir, "", c.bJournal ? DeviceAndInode(dir / "stderr.txt") : ""), 2);
        EXPECT_EQ(ProgramLines(ReadFile(dir / "stderr.txt")),
                  std::string(c.pszPrefixWarning) + "brushwick: Can not open config file\n" + c.pszPrefixError +
                      "brushwick: BrushwickCfg.txt: No such file or directory\n");
    }
}

// --check on the journal too: a folder that is not there is an error, a configuration that would
// run nothing unattended a warning.
TEST(JournalStreamTest, CheckReportsCarryTheirPriorities)
{
    for (const StreamCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        TempDir dir;
        WriteFile(dir / "stderr.txt");
        WriteFile(dir / "BrushwickCfg.txt", "FILTER=*.tmp\r\nPATH=missing\r\n");
        EXPECT_EQ(RunProgram(dir, "--check", c.bJournal ? DeviceAndInode(dir / "stderr.txt") : ""), 5);
        EXPECT_EQ(ProgramLines(ReadFile(dir / "stderr.txt")),
                  std::string(c.pszPrefixError) + "brushwick: missing: No such file or directory\n" +
                      c.pszPrefixWarning +
                      "brushwick: warning: BrushwickCfg.txt has no AUTORUN=TRUE: started without a display, as "
                      "from cron or a service, it runs nothing\n");
    }
}

// A JOURNAL_STREAM inherited by a program whose standard error went elsewhere (here: a file other
// than the one it names) means nothing: a terminal or a file never gets the prefixes.
TEST(JournalStreamTest, AStreamNamingAnotherFileAddsNoPrefix)
{
    TempDir dir;
    WriteFile(dir / "stderr.txt");
    WriteFile(dir / "elsewhere.txt");
    EXPECT_EQ(RunProgram(dir, "", DeviceAndInode(dir / "elsewhere.txt")), 2);
    EXPECT_EQ(ProgramLines(ReadFile(dir / "stderr.txt")),
              "brushwick: Can not open config file\nbrushwick: BrushwickCfg.txt: No such file or directory\n");
    EXPECT_EQ(RunProgram(dir, "", "not-a-stream"), 2);
    EXPECT_EQ(ProgramLines(ReadFile(dir / "stderr.txt")),
              "brushwick: Can not open config file\nbrushwick: BrushwickCfg.txt: No such file or directory\n"
              "brushwick: Can not open config file\nbrushwick: BrushwickCfg.txt: No such file or directory\n");
}

}  // namespace
