// Detached starts of other programs, which get the limits and signal state this process began with:
// the walk raises the descriptor limit and the process ignores SIGPIPE and SIGXFSZ for itself, and
// none of that is the children's business (a select() loop breaks past 1024 descriptors).
#include "platform/posix/child_process.h"

#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/retry.h"

namespace {

struct StartState {
    bool bNoted = false;
    sigset_t mask;
    sigset_t ignored;
    struct rlimit limits[RLIM_NLIMITS];
    bool bLimitKnown[RLIM_NLIMITS] = {};
};

StartState g_start;

// Between fork and exec: only calls that are safe in a copy of a threaded process. A handler of
// this process must not run in the copy either (a stop signal would be written into the pipe the
// window watches), so every disposition is put back before the mask lets anything through.
void RestoreStartState()
{
    if (!g_start.bNoted)
        return;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    for (int nSignal = 1; nSignal < NSIG; ++nSignal) {
        if (nSignal == SIGKILL || nSignal == SIGSTOP)
            continue;
        action.sa_handler = sigismember(&g_start.ignored, nSignal) == 1 ? SIG_IGN : SIG_DFL;
        // The C library's own signals refuse; exec leaves those alone anyway.
        ::sigaction(nSignal, &action, nullptr);
    }
    for (int nResource = 0; nResource < RLIM_NLIMITS; ++nResource)
        if (g_start.bLimitKnown[nResource])
            ::setrlimit(nResource, &g_start.limits[nResource]);
    ::sigprocmask(SIG_SETMASK, &g_start.mask, nullptr);
}

// The program's full path from a folder of PATH; folders named relatively (an empty entry is the
// current folder) are passed over, so that where the process happens to be cannot choose the program.
std::string FindInPath(std::string_view name)
{
    const char* pszPath = std::getenv("PATH");
    const std::string_view path = pszPath != nullptr ? pszPath : "/usr/local/bin:/usr/bin:/bin";
    for (size_t nStart = 0; nStart <= path.size();) {
        const size_t nEnd = std::min(path.find(':', nStart), path.size());
        const std::string_view folder = path.substr(nStart, nEnd - nStart);
        nStart = nEnd + 1;
        if (!folder.starts_with('/'))
            continue;
        const std::string candidate = std::string(folder) + "/" + std::string(name);
        struct stat status {};
        if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::string();
}

}  // namespace

void NoteStartState()
{
    ::pthread_sigmask(SIG_BLOCK, nullptr, &g_start.mask);
    sigemptyset(&g_start.ignored);
    for (int nSignal = 1; nSignal < NSIG; ++nSignal) {
        struct sigaction action {};
        if (::sigaction(nSignal, nullptr, &action) == 0 && (action.sa_flags & SA_SIGINFO) == 0 &&
            action.sa_handler == SIG_IGN)
            sigaddset(&g_start.ignored, nSignal);
    }
    for (int nResource = 0; nResource < RLIM_NLIMITS; ++nResource)
        g_start.bLimitKnown[nResource] = ::getrlimit(nResource, &g_start.limits[nResource]) == 0;
    g_start.bNoted = true;
}

BOOL StartDetachedProgram(const char* pszPath, const char* const* argv, const char* pszDirectory)
{
    // Everything the child needs is prepared by the caller: between fork and exec only calls that
    // are safe in a copy of a threaded process are made.
    char* const* arguments = const_cast<char* const*>(argv);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return FALSE;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return FALSE;
    }
    if (child == 0) {
        RestoreStartState();
        // The intermediate child starts a new session and leaves at once, so the program is
        // adopted by init and outlives us without ever becoming our zombie; a second fork that fails
        // (a task limit) is a start that failed, told through the pipe like a failed exec.
        ::setsid();
        const pid_t program = ::fork();
        if (program > 0)
            ::_exit(0);
        const int nullFd = program == 0 ? ::open("/dev/null", O_RDWR) : -1;
        if (nullFd < 0 || ::chdir(pszDirectory) != 0) {
            const char failed = 1;
            (void)!::write(pipeFds[1], &failed, 1);
            ::_exit(127);
        }
        ::dup2(nullFd, 0);
        ::dup2(nullFd, 1);
        ::dup2(nullFd, 2);
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        ::execv(pszPath, arguments);
        const char failed = 1;
        (void)!::write(pipeFds[1], &failed, 1);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    int status = 0;
    RetryAfterSignal(-1, ::waitpid, child, &status, 0);
    // The pipe closes on a successful exec; a byte in it means the start failed.
    char failed = 0;
    const ssize_t n = RetryAfterSignal(-1, ::read, pipeFds[0], &failed, 1);
    ::close(pipeFds[0]);
    return n == 0 ? TRUE : FALSE;
}

BOOL OpenWithDefaultApplication(const CString& strUrl)
{
    const std::string opener = FindInPath("xdg-open");
    if (opener.empty())
        return FALSE;
    const char* const argv[] = {"xdg-open", strUrl.GetString(), nullptr};
    return StartDetachedProgram(opener.c_str(), argv, ".");
}
