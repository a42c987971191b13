// RetryAfterSignal: a system call made again for as long as a signal interrupts it.
#pragma once

#include <cerrno>

/// What call(args...) returned the first time it did not fail with EINTR; fail is the value the
/// call returns on failure (-1 for most), and errno is the cause when it returns that.
template <typename Fail, typename Call, typename... Args>
decltype(auto) RetryAfterSignal(const Fail& fail, const Call& call, const Args&... args)
{
    decltype(call(args...)) result;
    do {
        errno = 0;
        result = call(args...);
    } while (result == fail && errno == EINTR);
    return result;
}
