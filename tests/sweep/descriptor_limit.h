// A sweep in a child process whose descriptor limit is lowered for good, for death-test style checks.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <functional>
#include <thread>

/// Lowers the descriptor limit to nLimit (soft and hard), runs sweep on a thread of its own, as the
/// program does, and ends the process with verdict()'s status; 10 when the limit could not be set.
[[noreturn]] inline void SweepAndExitUnderDescriptorLimit(rlim_t nLimit, const std::function<void()>& sweep,
                                                          const std::function<int()>& verdict)
{
    const rlimit lowered{nLimit, nLimit};
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0)
        ::_exit(10);
    std::thread thread(sweep);
    thread.join();
    ::_exit(verdict());
}
