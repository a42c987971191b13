// A pseudo-terminal as a log whose writer blocks until the test lets it go on.
#include "terminal_log.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>
#include <utility>

TerminalLog::TerminalLog()
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[PATH_MAX];
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 ||
        ::ptsname_r(m_master, name, sizeof name) != 0)
        throw std::runtime_error("no pseudo-terminal");
    m_path = name;
    // Held open by the test, so that the terminal keeps its settings until the run opens it.
    m_own = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios settings;
    if (m_own < 0 || ::tcgetattr(m_own, &settings) != 0)
        throw std::runtime_error("pseudo-terminal cannot be opened");
    // Raw: the bytes pass unchanged, CR LF included.
    ::cfmakeraw(&settings);
    if (::tcsetattr(m_own, TCSANOW, &settings) != 0 || ::tcflow(m_own, TCOOFF) != 0)
        throw std::runtime_error("pseudo-terminal cannot be stopped");
}

TerminalLog::~TerminalLog()
{
    Resume();
    CloseOwnEnd();
    ::close(m_master);
}

void TerminalLog::Resume()
{
    if (m_own >= 0)
        ::tcflow(m_own, TCOON);
}

void TerminalLog::CloseOwnEnd()
{
    if (m_own >= 0)
        ::close(m_own);
    m_own = -1;
}

bool TerminalLog::ReadMore()
{
    char buffer[4096];
    ssize_t n;
    do
        n = ::read(m_master, buffer, sizeof buffer);
    while (n < 0 && errno == EINTR);
    // The terminal reports EIO once nobody has it open any more and everything has been read.
    if (n <= 0)
        return false;
    m_pending.append(buffer, static_cast<size_t>(n));
    return true;
}

std::string TerminalLog::NextLine()
{
    size_t end;
    while ((end = m_pending.find("\r\n")) == std::string::npos)
        if (!ReadMore())
            return std::exchange(m_pending, {});
    std::string line = m_pending.substr(0, end);
    m_pending.erase(0, end + 2);
    CloseOwnEnd();
    return line;
}

std::string TerminalLog::ReadToEnd()
{
    while (ReadMore()) {
    }
    return std::exchange(m_pending, {});
}
