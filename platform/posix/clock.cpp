// The system clock behind CTime, replaceable for tests.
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

AfxClock AfxSetClock(AfxClock pClock)
{
    return g_pClock.exchange(pClock);
}
