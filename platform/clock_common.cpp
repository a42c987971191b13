// The clock behind CTime, replaceable for tests, and the conversion of Unix times to file times.
#include <atomic>
#include <cstdint>
#include <ctime>

#include "platform/ctime.h"

namespace {

std::atomic<AfxClock> g_pClock{nullptr};

}  // namespace

CTime CTime::GetCurrentTime()
{
    const AfxClock pClock = g_pClock.load();
    return CTime(pClock != nullptr ? pClock() : static_cast<int64_t>(std::time(nullptr)));
}

FILETIME AfxFileTimeFromUnix(int64_t nSeconds, int64_t nNanoseconds)
{
    // The seconds from 1601-01-01 to 1970-01-01.
    constexpr int64_t kEpochDifference = 11644473600;
    constexpr uint64_t kTicksPerSecond = 10000000;
    // A time past what a FILETIME holds saturates: wrapping would make a file from the far future
    // look older than any age asked for.
    uint64_t nTicks = UINT64_MAX;
    int64_t nSince1601;
    if (__builtin_add_overflow(nSeconds, kEpochDifference, &nSince1601))
        nTicks = nSeconds < 0 ? 0 : UINT64_MAX;
    else if (nSince1601 < 0)
        nTicks = 0;
    else if (static_cast<uint64_t>(nSince1601) < UINT64_MAX / kTicksPerSecond)
        nTicks = static_cast<uint64_t>(nSince1601) * kTicksPerSecond + static_cast<uint64_t>(nNanoseconds / 100);
    return {static_cast<DWORD>(nTicks), static_cast<DWORD>(nTicks >> 32)};
}

AfxClock AfxSetClock(AfxClock pClock)
{
    return g_pClock.exchange(pClock);
}
