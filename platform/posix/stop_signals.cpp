// The termination signals' handler writes to a pipe that the window thread watches in its own loop.
#include "platform/posix/stop_signals.h"

#include "platform/app.h"
#include "platform/posix/error_stream.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int g_nWriteEnd = -1;
int g_nReadEnd = -1;
int g_nSecondSignalExitCode = 1;
std::atomic<int> g_nSignals{0};  // lock-free, so safe to change inside a handler

// Nothing but write() and the end of the process is safe inside a handler.
void OnStopSignal(int)
{
    // A second signal while the first one's stop is under way is the user who will not wait for
    // the folder entry in progress (a second Ctrl+C): the program ends at once.
    // The system call itself, not _exit: a runtime that wraps _exit (a sanitizer's) would first
    // look at the threads left mid-run, which is just what ending at once means.
    if (g_nSignals.fetch_add(1) >= 1) {
        AfxClearStatusLineAtOnce();
        ::syscall(SYS_exit_group, g_nSecondSignalExitCode);
    }
    const int nSavedErrno = errno;
    const char byte = 1;
    // A full pipe already holds a signal nobody has taken yet: this one changes nothing.
    [[maybe_unused]] const ssize_t n = ::write(g_nWriteEnd, &byte, 1);
    errno = nSavedErrno;
}

}  // namespace

int CatchStopSignals(int nSecondSignalExitCode)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    g_nWriteEnd = ends[1];
    g_nReadEnd = ends[0];
    g_nSecondSignalExitCode = nSecondSignalExitCode;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigset_t stops;
    sigemptyset(&stops);
    for (const int nSignal : {SIGTERM, SIGINT, SIGHUP}) {
        // Ignored by whoever started the program (nohup, a script's background job): that was asked
        // of this run, and it stays ignored, as shells keep such a signal.
        struct sigaction inherited {};
        if (::sigaction(nSignal, nullptr, &inherited) == 0 && (inherited.sa_flags & SA_SIGINFO) == 0 &&
            inherited.sa_handler == SIG_IGN)
            continue;
        ::sigaction(nSignal, &action, nullptr);
        sigaddset(&stops, nSignal);
    }
    // A mask inherited from whoever started the program (a parent that blocked them for itself)
    // would keep every stop pending for ever; the threads made from here on inherit this one.
    ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    return ends[0];
}

int StopSignalDescriptor()
{
    return g_nReadEnd;
}

BOOL AfxIsEndRequested()
{
    return g_nSignals.load() > 0 ? TRUE : FALSE;
}

bool TakeStopSignals(int fd)
{
    bool bTaken = false;
    char buffer[64];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        bTaken = bTaken || n > 0;
    return bTaken;
}
