// The number of deleting threads (the platform's choice, unless a test or benchmark has set one,
// within the user's cap), and which of a file's times is its age.
#include <algorithm>
#include <atomic>

#include "platform/filefind.h"
#include "platform/filefind_impl.h"

namespace {

std::atomic<int> g_nDeleterOverride{-1};
std::atomic<UINT> g_nThreadLimit{0};

}  // namespace

UINT AfxGetDeleterCount()
{
    const int nOverride = g_nDeleterOverride.load();
    const UINT nDeleters = nOverride >= 0 ? static_cast<UINT>(nOverride) : AfxSystemDeleterCount();
    const UINT nLimit = g_nThreadLimit.load();
    // The walking thread is one of the threads the cap allows.
    return nLimit == 0 ? nDeleters : std::min(nDeleters, nLimit - 1);
}

void AfxSetThreadLimit(UINT nThreads)
{
    g_nThreadLimit = nThreads;
}

UINT AfxGetThreadLimit()
{
    return g_nThreadLimit.load();
}

void AfxSetDeleterCount(int nDeleters)
{
    g_nDeleterOverride = nDeleters < 0 ? -1 : nDeleters;
}

uint64_t AfxAgeTime(EAgeBy ageBy, uint64_t nModified, uint64_t nChanged, uint64_t nAccessed, bool bFolder)
{
    switch (ageBy) {
    case EAgeBy::kModified:
        return nModified;
    case EAgeBy::kChanged:
        return nChanged;
    case EAgeBy::kAccessed:
        return nAccessed;
    case EAgeBy::kNewest:
        break;
    }
    return std::max({nModified, nChanged, bFolder ? 0 : nAccessed});
}
