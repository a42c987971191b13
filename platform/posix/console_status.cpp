// The status line on a terminal: drawn by a thread of its own, cut to the terminal's width, and
// cleared before anything else is written to standard error.
#include "platform/console_status.h"

#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/posix/error_stream.h"

namespace {

constexpr auto kRedrawPeriod = std::chrono::milliseconds(100);
// Back to the line's start, then erase to its end: what the line leaves behind.
constexpr const char kClearLine[] = "\r\033[K";
// The line is written with automatic wrapping off, so that a character the terminal draws wider
// than counted can never push it onto a second row, which the next redraw could not take back.
constexpr const char kWrapOff[] = "\033[?7l";
constexpr const char kWrapOn[] = "\033[?7h";

struct ConsoleState {
    std::mutex mutex;  // held for every write to standard error
    std::condition_variable wake;
    std::thread drawer;
    ConsoleStatusSample sample;
    bool bBegun = false;   // a run is on, and standard error is a terminal
    bool bEnding = false;  // the drawer is to stop
    bool bShown = false;   // a status line stands on the terminal now
    std::string drawn;     // what it shows, so that a line that has not changed is not sent again
};

// The same as bShown, for the one reader that may not take a lock: a signal handler.
std::atomic<bool> g_bShown{false};

ConsoleState& State()
{
    static ConsoleState state;
    return state;
}

void WriteAll(const std::string& text)
{
    for (size_t nDone = 0; nDone < text.size();) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + nDone, text.size() - nDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;  // a terminal that went away takes nothing more; nobody is there to be told
        nDone += static_cast<size_t>(n);
    }
}

// Writing from the background to a terminal that stops such writers (stty tostop) would stop the
// whole program; a program in the background has no business drawing there anyway.
bool IsForeground()
{
    const pid_t group = ::tcgetpgrp(STDERR_FILENO);
    return group != -1 && group == ::getpgrp();
}

size_t Columns()
{
    struct winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

bool CanRedrawLine()
{
    const char* pszTerm = std::getenv("TERM");
    return pszTerm != nullptr && pszTerm[0] != '\0' && std::strcmp(pszTerm, "dumb") != 0;
}

// The text as characters a terminal shows as they are: a name may hold control characters (an
// escape would be obeyed, not shown) or bytes that are no UTF-8; each of those becomes one '?'.
std::vector<std::string> Characters(const std::string& text)
{
    std::vector<std::string> characters;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const size_t nLength = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xe ? 3 : (byte >> 3) == 0x1e ? 4 : 0;
        bool bWhole = nLength != 0 && i + nLength <= text.size();
        for (size_t k = 1; bWhole && k < nLength; ++k)
            bWhole = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
        // C0 controls and DEL; C1 controls, U+0080 to U+009F, written as C2 80 to C2 9F.
        const bool bControl = byte < 0x20 || byte == 0x7f ||
                              (bWhole && nLength == 2 && byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0);
        if (!bWhole || bControl) {
            characters.emplace_back("?");
            ++i;
            continue;
        }
        characters.emplace_back(text, i, nLength);
        i += nLength;
    }
    return characters;
}

std::string Joined(const std::vector<std::string>& characters, size_t nFrom, size_t nTo)
{
    std::string text;
    for (size_t i = nFrom; i < nTo; ++i)
        text += characters[i];
    return text;
}

std::string Shown(const CString& strText)
{
    const std::vector<std::string> characters = Characters(strText.str());
    return Joined(characters, 0, characters.size());
}

// The counts, two blanks and the folder, in fewer characters than the terminal has columns (the
// last column is left free: a character there leaves some terminals about to wrap). A folder that
// does not fit loses its start, which says least about where the walk is.
std::string StatusLine(const CString& strCounts, const CString& strFolder, size_t nColumns)
{
    const size_t nRoom = nColumns > 1 ? nColumns - 1 : 1;
    const std::vector<std::string> counts = Characters(strCounts.str());
    if (counts.size() >= nRoom)
        return Joined(counts, 0, nRoom);
    const std::vector<std::string> folder = Characters(strFolder.str());
    std::string line = Joined(counts, 0, counts.size());
    if (folder.empty() || counts.size() + 2 >= nRoom)
        return line;
    const size_t nLeft = nRoom - counts.size() - 2;
    line += "  ";
    if (folder.size() <= nLeft)
        return line + Joined(folder, 0, folder.size());
    if (nLeft <= 3)
        return line + Joined(folder, folder.size() - nLeft, folder.size());
    return line + "..." + Joined(folder, folder.size() - (nLeft - 3), folder.size());
}

void Draw(ConsoleState& state)
{
    CString strCounts;
    CString strFolder;
    state.sample(strCounts, strFolder);
    const std::string line = std::string("\r") + kWrapOff + StatusLine(strCounts, strFolder, Columns()) + "\033[K" + kWrapOn;
    std::lock_guard lock(state.mutex);
    if (state.bEnding || !IsForeground() || (state.bShown && line == state.drawn))
        return;
    g_bShown = true;
    WriteAll(line);
    state.bShown = true;
    state.drawn = line;
}

void RunDrawer(ConsoleState& state)
{
    std::unique_lock lock(state.mutex);
    while (!state.wake.wait_for(lock, kRedrawPeriod, [&] { return state.bEnding; })) {
        lock.unlock();
        Draw(state);
        lock.lock();
    }
}

}  // namespace

BOOL AfxBeginConsoleStatus(ConsoleStatusSample sample)
{
    ConsoleState& state = State();
    std::lock_guard lock(state.mutex);
    state.bBegun = ::isatty(STDERR_FILENO) != 0;
    state.bEnding = false;
    state.bShown = false;
    if (!state.bBegun || !CanRedrawLine() || state.drawer.joinable())
        return FALSE;
    state.sample = std::move(sample);
    try {
        state.drawer = std::thread(RunDrawer, std::ref(state));
    } catch (const std::system_error&) {
        return FALSE;  // a task limit leaves the run without its line, and nothing else is lost
    }
    return TRUE;
}

void AfxEndConsoleStatus(const CString& strSummary)
{
    ConsoleState& state = State();
    std::thread drawer;
    {
        std::lock_guard lock(state.mutex);
        if (!state.bBegun)
            return;
        state.bEnding = true;
        drawer = std::move(state.drawer);
    }
    state.wake.notify_all();
    if (drawer.joinable())
        drawer.join();
    std::lock_guard lock(state.mutex);
    if (IsForeground()) {
        std::string text = state.bShown ? kClearLine : "";
        if (!strSummary.IsEmpty())
            text += Shown(strSummary) + "\n";
        WriteAll(text);
    }
    state.sample = nullptr;
    state.bBegun = false;
    state.bShown = false;
    g_bShown = false;
}

void AfxWriteStandardError(const std::string& text)
{
    ConsoleState& state = State();
    std::lock_guard lock(state.mutex);
    if (state.bShown && IsForeground())
        WriteAll(kClearLine);
    state.bShown = false;
    g_bShown = false;
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void AfxClearStatusLineAtOnce()
{
    // Wrapping is put back too: the program may end in the middle of a line's write.
    static const char kClear[] = "\r\033[K\033[?7h";
    if (g_bShown.load()) {
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, kClear, sizeof kClear - 1);
    }
}
