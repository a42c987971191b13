// The real program on a real terminal (a tmux pane): its live status line, its summary, and the
// places where neither may appear.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "temp_tree.h"
#include "xvfb_server.h"

namespace {

// No read waits longer than this: a line that never comes fails the test instead of hanging it.
constexpr int kReadLimitMs = 60000;

bool HaveTmux()
{
    return std::system("command -v tmux >/dev/null 2>&1") == 0;
}

/// Appends what fd gives to text until done(text) holds or the stream ends; FALSE when it ended, or
/// nothing came for a minute, before that.
bool ReadUntil(int fd, std::string& text, const std::function<bool(const std::string&)>& done)
{
    char buffer[4096];
    while (!done(text)) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, kReadLimitMs) <= 0)
            return false;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        text.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

/// As above, until text holds needle.
bool ReadUntil(int fd, std::string& text, const std::string& needle)
{
    return ReadUntil(fd, text, [&](const std::string& t) { return t.find(needle) != std::string::npos; });
}

/// A tmux server of the test's own with one pane of the given width, whose shell runs command once
/// the test says go; every byte the pane is sent is read from raw() as the terminal receives it.
class Pane {
public:
    Pane(const TempDir& dir, int nColumns, const std::string& command)
        : m_socket(dir / "tmux.sock"), m_raw(dir / "raw.fifo")
    {
        ::mkfifo(m_raw.c_str(), 0600);
        const std::string script = Tmux("wait-for go") + " && " + command + "; echo \"status $?\"; " +
                                   Tmux("wait-for -S finished") + "; exec cat";
        m_bStarted = std::system((Tmux("-f /dev/null new-session -d -x " + std::to_string(nColumns) +
                                       " -y 40 -s run " + Quoted(script)))
                                     .c_str()) == 0 &&
                     std::system(Tmux("pipe-pane -o -t run " + Quoted("exec cat > " + Quoted(m_raw))).c_str()) == 0;
        // Opening blocks until the pane's pipe has opened its end: from then on nothing is missed.
        m_nRaw = m_bStarted ? ::open(m_raw.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        m_bStarted = m_nRaw >= 0 && std::system(Tmux("wait-for -S go").c_str()) == 0;
    }
    ~Pane()
    {
        std::system(Tmux("kill-server").c_str());
        if (m_nRaw >= 0)
            ::close(m_nRaw);
    }
    Pane(const Pane&) = delete;
    Pane& operator=(const Pane&) = delete;

    bool Started() const { return m_bStarted; }
    int Raw() const { return m_nRaw; }
    /// Returns once the command and the shell's "status N" line are done.
    bool WaitForEnd() const { return std::system(Tmux("wait-for finished").c_str()) == 0; }
    /// The screen's rows that hold anything, lines the terminal wrapped joined again.
    std::vector<std::string> Rows() const
    {
        const std::string file = m_socket + ".screen";
        std::system((Tmux("capture-pane -p -J -t run") + " > " + Quoted(file)).c_str());
        std::vector<std::string> rows;
        std::istringstream screen(ReadFile(file));
        for (std::string row; std::getline(screen, row);) {
            while (!row.empty() && row.back() == ' ')
                row.pop_back();
            if (!row.empty())
                rows.push_back(row);
        }
        return rows;
    }

private:
    std::string Tmux(const std::string& arguments) const { return "tmux -S " + Quoted(m_socket) + " " + arguments; }

    std::string m_socket;
    std::string m_raw;
    int m_nRaw = -1;
    bool m_bStarted = false;
};

/// The command that runs the real program without a display in dir, on its configuration cfg.txt,
/// with options and a redirection after it.
std::string Program(const TempDir& dir, const std::string& environment, const std::string& options)
{
    WriteFile(dir / "config/Orvelle/brushwick.conf", "[Default]\nUpdateUrl=\n");
    return "cd " + Quoted(dir.path().string()) + " && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
           environment + " XDG_CONFIG_HOME=" + Quoted(dir / "config") + " " + Quoted(BRUSHWICK_BINARY) + " " + options;
}

size_t Count(const std::string& text, const std::string& piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

// A run whose standard error is a terminal shows the window's counts, the bytes freed and the folder
// being walked on one line, cut to the terminal's width from the folder's start, an escape and a byte
// that is no UTF-8 in the folder's name shown as '?', never obeyed; a message during the run starts on
// a clean line of its own; at the end the line gives way to the one-line summary.
TEST(TerminalStatusTest, LiveLineWhileTheRunIsHeldThenTheSummary)
{
    if (!HaveTmux())
        GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    constexpr int kFiles = 5000;
    constexpr int kColumns = 60;
    const std::string name(100, 'n');
    const std::string folder = "w\033[2J\xff";
    for (int i = 0; i < kFiles; ++i)
        WriteFile(dir / ("t/" + folder + "/" + name + std::to_string(i) + ".tmp"), "0123456789");
    // The second entry's folder is missing: its message comes while the first entry's line stands.
    WriteFile(dir / "cfg.txt", "AUTORUN=TRUE\r\nAUTOEXIT=TRUE\r\nFILTER=*.tmp\r\nPATH=t\r\nPATH=missing\r\n");
    const std::string list = dir / "list.fifo";
    ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);
    Pane pane(dir, kColumns, Program(dir, "", "--list cfg.txt > list.fifo"));
    ASSERT_TRUE(pane.Started());
    // The list goes to a pipe that is read no further than its first path: the run is held inside
    // the folder, deleting nothing more, while its line is drawn.
    const int nList = ::open(list.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(nList, 0);
    std::string listed;
    ASSERT_TRUE(ReadUntil(nList, listed, "\n"));
    // The first line may be drawn before the run has counted a file; the drawer redraws it once the
    // counts change, and the held run counts the files it listed before the pipe filled.
    const std::regex counted("\r\033\\[\\?7l[1-9][0-9]* files  0 failed  [^\r]*/t/w\\?\\[2J\\?\033\\[K");
    std::string raw;
    ASSERT_TRUE(ReadUntil(pane.Raw(), raw, [&](const std::string& t) { return std::regex_search(t, counted); }))
        << raw;
    const std::vector<std::string> held = pane.Rows();
    ASSERT_EQ(held.size(), 1u) << raw;
    const std::string& line = held.front();
    EXPECT_LT(line.size(), static_cast<size_t>(kColumns));
    EXPECT_TRUE(line.ends_with("/t/w?[2J?")) << line;
    EXPECT_NE(line.find(" files  0 failed  "), std::string::npos) << line;
    EXPECT_NE(line.find(" freed  ..."), std::string::npos) << line;
    EXPECT_GT(std::atoi(line.c_str()), 0) << line;

    // Read on to its end: the run goes on and ends.
    EXPECT_FALSE(ReadUntil(nList, listed, std::string(1, '\0')));
    ::close(nList);
    ASSERT_TRUE(pane.WaitForEnd());
    ASSERT_TRUE(ReadUntil(pane.Raw(), raw, "status 5"));
    EXPECT_EQ(Count(listed, "\n"), static_cast<size_t>(kFiles));
    const std::vector<std::string> rows = pane.Rows();
    ASSERT_EQ(rows.size(), 3u) << raw;
    EXPECT_EQ(rows[0], "brushwick: missing: No such file or directory");
    const std::string summary = "brushwick: " + std::to_string(kFiles) + " files, 0 failed, 48.8 KiB freed (" +
                                std::to_string(kFiles * 10) + " bytes), 0 folders removed, ";
    EXPECT_TRUE(rows[1].starts_with(summary) && rows[1].ends_with(" s")) << rows[1];
    EXPECT_EQ(rows[2], "status 5");
    // Every line is drawn with wrapping off and puts it back on.
    EXPECT_GT(Count(raw, "\033[?7l"), 0u);
    EXPECT_EQ(Count(raw, "\033[?7l"), Count(raw, "\033[?7h"));
}

struct QuietCase {
    const char* pszName;
    std::string environment;
    std::string options;   // with the redirection of standard error, where it goes elsewhere
    std::string wrapper;   // the shell's words around the command: {} stands for it
    bool bSummary;         // the summary is on the screen
};

// The live line only where standard error is a terminal that can redraw it and the program has that
// terminal to itself: never into a file or a pipe (the journal is one), never on a terminal that
// cannot erase a line (TERM=dumb, no TERM at all: then only the summary), never from the background,
// never where a window shows the run.
TEST(TerminalStatusTest, NoLineWhereStandardErrorIsNoTerminalThatCanRedrawIt)
{
    if (!HaveTmux())
        GTEST_SKIP() << "tmux is not installed";
    const QuietCase cases[] = {
        {"a file", "", "cfg.txt 2> err.txt", "{}", false},
        {"a pipe", "", "cfg.txt 2>&1 | cat", "{}", false},
        {"a dumb terminal", "TERM=dumb", "cfg.txt", "{}", true},
        {"no TERM", "-u TERM", "cfg.txt", "{}", true},
        {"the background", "", "cfg.txt", "set -m; {} & wait $!", false},
        {"a window", "", "cfg.txt", "{}", false},
    };
    TempDir serverDir;
    const XvfbServer server(serverDir / "xvfb.log");
    ASSERT_FALSE(server.Display().empty()) << server.Error();
    for (const QuietCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        TempDir dir;
        WriteFile(dir / "t/a.tmp", "0123456789");
        WriteFile(dir / "t/b.tmp", "0123456789");
        WriteFile(dir / "cfg.txt", "AUTORUN=TRUE\r\nAUTOEXIT=TRUE\r\nFILTER=*.tmp\r\nPATH=t\r\n");
        std::string command = c.wrapper;
        const bool bWindow = std::string(c.pszName) == "a window";
        const std::string environment =
            bWindow ? "DISPLAY=" + server.Display() + " QT_QPA_PLATFORM=xcb " + Quoted(ThreadSanitizerOnDisplay())
                    : c.environment;
        command.replace(command.find("{}"), 2, Program(dir, environment, c.options));
        Pane pane(dir, 200, command);
        ASSERT_TRUE(pane.Started());
        ASSERT_TRUE(pane.WaitForEnd());
        std::string raw;
        ASSERT_TRUE(ReadUntil(pane.Raw(), raw, "status "));
        ASSERT_TRUE(ReadUntil(pane.Raw(), raw, "\n"));
        EXPECT_FALSE(fs::exists(dir / "t/a.tmp")) << raw;
        EXPECT_EQ(raw.find("\033[?7l"), std::string::npos) << raw;
        EXPECT_EQ(raw.find("\033[K"), std::string::npos) << raw;
        const std::string summary =
            "brushwick: 2 files, 0 failed, 20 bytes freed (20 bytes), 0 folders removed, ";
        bool bSummary = false;
        for (const std::string& row : pane.Rows())
            bSummary = bSummary || row.starts_with(summary);
        EXPECT_EQ(bSummary, c.bSummary) << raw;
        if (fs::exists(dir / "err.txt")) {
            EXPECT_EQ(ReadFile(dir / "err.txt"), "");
        }
    }
}

// Test Mode says so in its summary and deletes nothing.
TEST(TerminalStatusTest, TestModeSummarySaysNothingWasDeleted)
{
    if (!HaveTmux())
        GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    WriteFile(dir / "t/a.tmp");
    WriteFile(dir / "t/sub/b.tmp");
    WriteFile(dir / "cfg.txt", "AUTORUN=TRUE\r\nAUTOEXIT=TRUE\r\nFILTER=*.tmp\r\nPATH=t\r\n");
    Pane pane(dir, 200, Program(dir, "", "--test cfg.txt"));
    ASSERT_TRUE(pane.Started());
    ASSERT_TRUE(pane.WaitForEnd());
    const std::vector<std::string> rows = pane.Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].starts_with("brushwick: Test Mode: 2 files, nothing deleted, ")) << rows[0];
    EXPECT_EQ(rows[1], "status 0");
    EXPECT_TRUE(fs::exists(dir / "t/sub/b.tmp"));
}

}  // namespace
