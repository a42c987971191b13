// The process's first steps, whatever the options: what it was started with noted for its
// children, the standard descriptors made safe, the signals that would end it mid-write ignored,
// and the C library's allocator kept to one arena.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include "platform/app.h"
#include "platform/posix/child_process.h"

namespace {

// A descriptor of 0-2 left closed would be taken by the next file the process opens (the stop
// signals' pipe, the log), which would then receive what is meant for standard output or error.
// The stand-in is /dev/null opened for reading: input ends at once, and a write fails with EBADF,
// as one to the closed descriptor did, so a list that cannot be written is still reported as such.
void OpenClosedStandardDescriptors()
{
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lower ones are open by now, so the first free descriptor is fd itself.
        int nStandIn = ::open("/dev/null", O_RDONLY);
        if (nStandIn < 0) {
            // No /dev (a bare chroot): a pipe's read end, its write end closed, behaves alike.
            int ends[2];
            if (::pipe(ends) != 0)
                continue;
            ::close(ends[1]);
            nStandIn = ends[0];
        }
        if (nStandIn != fd) {
            ::dup2(nStandIn, fd);
            ::close(nStandIn);
        }
    }
}

}  // namespace

void AfxPrepareProcess()
{
    NoteStartState();
    OpenClosedStandardDescriptors();
    // Ignored, not caught: a reader gone away (| head, a logger that died) and a file-size limit
    // (ulimit -f, LimitFSIZE=) are errors of the write, which the program reports and goes on
    // after, rather than signals that end it between a deletion and its log line.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    // glibc gives each thread that allocates an arena of its own, up to eight per CPU, and each
    // keeps the listing buffers and segments it once held: with a thread per CPU those copies were
    // most of the run's memory (9.5 MB on 15 CPUs against 4.5 MB on one). The sweep's allocations
    // are few per file, and most are served by the thread's own cache without the arena's lock.
#ifdef M_ARENA_MAX
    ::mallopt(M_ARENA_MAX, 1);
#endif
}
