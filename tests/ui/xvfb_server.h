// An X server of a test's own (Xvfb on a display number it picks itself) and programs started beside it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

// On a display the X11 libraries, which are not built with ThreadSanitizer, take and drop their own
// locks and hand memory between Qt's threads in ways it reports but cannot order (a lock held as its
// connection is freed, another given back by a library other than the one that took it), none of it
// in this program's code. A sanitized run on a display is judged by its outcome alone; the same
// runs without a display and offscreen, in the same tests, keep every report fatal.
inline std::string ThreadSanitizerOnDisplay()
{
    const char* pszOptions = std::getenv("TSAN_OPTIONS");
    return std::string("TSAN_OPTIONS=") + (pszOptions != nullptr ? pszOptions : "") +
           ":report_destroy_locked=0:report_mutex_bugs=0:detect_deadlocks=0:halt_on_error=0:exitcode=0";
}

/// A child process started with posix_spawnp; ended (SIGTERM) and reaped with the object unless
/// it was waited for.
class ChildProcess {
public:
    /// Starts argv[0] from PATH with this process's environment, variables ("NAME=value") replacing
    /// what they name; output goes to outputPath, and descriptor nPassFd becomes the child's nAsFd.
    /// Started() tells whether it started.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& variables,
                 const std::string& outputPath, int nPassFd = -1, int nAsFd = -1)
    {
        std::vector<std::string> environment = variables;
        for (char** p = environ; *p != nullptr; ++p)
            if (!Names(variables, *p))
                environment.emplace_back(*p);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        if (nPassFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, nPassFd, nAsFd);
        const std::vector<char*> args = Pointers(argv);
        const std::vector<char*> env = Pointers(environment);
        m_nError = posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        if (m_nError != 0)
            m_pid = -1;
    }
    ~ChildProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            Wait();
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    /// Why it did not start.
    std::string Error() const { return std::strerror(m_nError); }
    /// TRUE while it has not ended (it is not reaped here).
    bool Alive() const
    {
        siginfo_t info {};
        return m_pid > 0 && ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }
    /// Waits for its end; its wait status.
    int Wait()
    {
        int nStatus = 0;
        while (m_pid > 0 && ::waitpid(m_pid, &nStatus, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        return nStatus;
    }

private:
    /// TRUE when one of variables sets the variable that entry sets.
    static bool Names(const std::vector<std::string>& variables, const std::string& entry)
    {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        for (const std::string& variable : variables)
            if (variable.starts_with(name))
                return true;
        return false;
    }
    static std::vector<char*> Pointers(const std::vector<std::string>& texts)
    {
        std::vector<char*> pointers;
        for (const std::string& text : texts)
            pointers.push_back(const_cast<char*>(text.c_str()));
        pointers.push_back(nullptr);
        return pointers;
    }

    pid_t m_pid = -1;
    int m_nError = 0;
};

/// Xvfb on the first free display number, which it reports through -displayfd once it accepts
/// clients. Display() is empty when it could not be started; Error() then says why.
class XvfbServer {
public:
    explicit XvfbServer(const std::string& logPath)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            m_error = std::strerror(errno);
            return;
        }
        // The server writes its display number to descriptor 3 of its own. It must not reset when
        // its last client leaves: a client connecting during a reset is refused, so a test that
        // looks at the screen would race the program it starts.
        m_pServer = std::make_unique<ChildProcess>(
            std::vector<std::string>{"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0",
                                     "1024x768x24"},
            std::vector<std::string>{}, logPath, fds[1], 3);
        ::close(fds[1]);
        if (!m_pServer->Started()) {
            ::close(fds[0]);
            m_error = "Xvfb could not be run (" + m_pServer->Error() + "); scripts/install-deps installs it";
            return;
        }
        std::string number;
        char ch = 0;
        ssize_t n = 0;
        while ((n = ::read(fds[0], &ch, 1)) == 1 && ch != '\n')
            number += ch;
        ::close(fds[0]);
        if (number.empty()) {
            std::ifstream log(logPath);
            m_error = "Xvfb ended without a display: " + std::string(std::istreambuf_iterator<char>(log), {});
        }
        else
            m_display = ":" + number;
    }

    const std::string& Display() const { return m_display; }
    const std::string& Error() const { return m_error; }

private:
    std::unique_ptr<ChildProcess> m_pServer;
    std::string m_display;
    std::string m_error;
};
