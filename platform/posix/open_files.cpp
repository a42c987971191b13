// The table of files open for writing: few entries, read once per deletion.
#include "platform/posix/open_files.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace {

std::mutex g_mutex;
// A file registered twice has two entries here, so it counts as open until it has been
// unregistered twice.
std::vector<std::pair<uint64_t, uint64_t>> g_files;
// Mirrors g_files.size() and is stored only under g_mutex, so IsOpenFile can read it without the
// lock.
std::atomic<int> g_nFiles{0};

}  // namespace

void RegisterOpenFile(uint64_t nDevice, uint64_t nInode)
{
    std::lock_guard lock(g_mutex);
    g_files.emplace_back(nDevice, nInode);
    g_nFiles = static_cast<int>(g_files.size());
}

void UnregisterOpenFile(uint64_t nDevice, uint64_t nInode)
{
    std::lock_guard lock(g_mutex);
    const auto it = std::find(g_files.begin(), g_files.end(), std::make_pair(nDevice, nInode));
    // Erases one matching entry at most; a pair never registered changes nothing, and erasing
    // end() would be undefined.
    if (it != g_files.end())
        g_files.erase(it);
    g_nFiles = static_cast<int>(g_files.size());
}

bool IsOpenFile(uint64_t nDevice, uint64_t nInode)
{
    if (g_nFiles.load(std::memory_order_acquire) == 0)
        return false;
    std::lock_guard lock(g_mutex);
    // The count only says that some file is open; the match needs both numbers, since inodes
    // repeat across devices.
    return std::find(g_files.begin(), g_files.end(), std::make_pair(nDevice, nInode)) != g_files.end();
}
