// The clock behind CTime, replaceable for tests, and the conversion of Unix times to file times.
#include <atomic>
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
    const int64_t nSince1601 = nSeconds + kEpochDifference;
    const uint64_t nTicks =
        nSince1601 < 0 ? 0 : static_cast<uint64_t>(nSince1601) * 10000000 + static_cast<uint64_t>(nNanoseconds / 100);
    return {static_cast<DWORD>(nTicks), static_cast<DWORD>(nTicks >> 32)};
}

AfxClock AfxSetClock(AfxClock pClock)
{
    return g_pClock.exchange(pClock);
}
