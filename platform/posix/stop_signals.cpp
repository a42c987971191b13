// The termination signals' handler writes to a pipe that the window thread watches in its own loop.
#include "platform/posix/stop_signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace {

int g_nWriteEnd = -1;

// Nothing but write() is safe inside a handler.
void OnStopSignal(int)
{
    const int nSavedErrno = errno;
    const char byte = 1;
    // A full pipe already holds a signal nobody has taken yet: this one changes nothing.
    [[maybe_unused]] const ssize_t n = ::write(g_nWriteEnd, &byte, 1);
    errno = nSavedErrno;
}

}  // namespace

int CatchStopSignals()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    g_nWriteEnd = ends[1];
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int nSignal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(nSignal, &action, nullptr);
    return ends[0];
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
