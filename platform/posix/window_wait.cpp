// The wait of a modal loop without a window system: on an eventfd that posted messages write to, and
// on the stop signals' pipe, so that nothing but work or a signal wakes the process.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/posix/stop_signals.h"
#include "platform/window_backend_impl.h"

namespace {

// Made on first use; -1 when the system gave none (no descriptor left), and the wait then looks again
// every kFallbackMs instead, so a posted message still arrives.
constexpr int kFallbackMs = 10;

int WakeDescriptor()
{
    static const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}

int TimeoutUntil(std::chrono::steady_clock::time_point due)
{
    if (due == std::chrono::steady_clock::time_point::max())
        return -1;
    // Rounded up, so that a loop never wakes before its timer is due and spins.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

}  // namespace

void AfxPrepareWindowWake()
{
    WakeDescriptor();
}

void AfxWakeWindowThread()
{
    const uint64_t one = 1;
    const int fd = WakeDescriptor();
    // A full counter already wakes the wait: nothing is lost when this write fails.
    if (fd >= 0)
        (void)!::write(fd, &one, sizeof one);
}

BOOL AfxWaitForWindowWork(std::chrono::steady_clock::time_point due)
{
    const int nWake = WakeDescriptor();
    const int nStop = StopSignalDescriptor();
    int nTimeout = TimeoutUntil(due);
    if (nWake < 0 && (nTimeout < 0 || nTimeout > kFallbackMs))
        nTimeout = kFallbackMs;
    // A negative descriptor is skipped by poll.
    pollfd fds[] = {{nWake, POLLIN, 0}, {nStop, POLLIN, 0}};
    if (::poll(fds, 2, nTimeout) <= 0)
        return FALSE;
    if (fds[0].revents != 0) {
        uint64_t count = 0;
        (void)!::read(nWake, &count, sizeof count);
    }
    return fds[1].revents != 0 && TakeStopSignals(nStop) ? TRUE : FALSE;
}
