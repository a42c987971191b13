// The number of deleting threads: the platform's choice, unless a test or benchmark has set one.
#include <atomic>

#include "platform/filefind.h"
#include "platform/filefind_impl.h"

namespace {

std::atomic<int> g_nDeleterOverride{-1};

}  // namespace

UINT AfxGetDeleterCount()
{
    const int nOverride = g_nDeleterOverride.load();
    return nOverride >= 0 ? static_cast<UINT>(nOverride) : AfxSystemDeleterCount();
}

void AfxSetDeleterCount(int nDeleters)
{
    g_nDeleterOverride = nDeleters < 0 ? -1 : nDeleters;
}
