// The wait of a modal loop without a window system, for the tests of the program's own code: a
// flag under a lock that a posted message sets.
#include <condition_variable>
#include <mutex>

#include "platform/window_backend_impl.h"

namespace {

std::mutex g_mutex;
std::condition_variable g_woken;
bool g_bWoken = false;

}  // namespace

void AfxPrepareWindowWake() {}

void AfxWakeWindowThread()
{
    {
        std::lock_guard lock(g_mutex);
        g_bWoken = true;
    }
    g_woken.notify_all();
}

BOOL AfxWaitForWindowWork(std::chrono::steady_clock::time_point due)
{
    std::unique_lock lock(g_mutex);
    g_woken.wait_until(lock, due, [] { return g_bWoken; });
    g_bWoken = false;
    return FALSE;
}
