// bench_sweep: times one in-process sweep of a folder tree for "*.tmp;*.bak", deleting or in Test Mode.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/resource.h>

#include "platform/filefind.h"
#include "ui/brushwick_dlg.h"

namespace {

constexpr const char* kUsage =
    "Usage: bench_sweep [--deleters N] [--keys] ROOT delete|test [OLDER_THAN_SECONDS]\n"
    "Sweeps ROOT and its subfolders for the masks *.tmp;*.bak on the calling thread, deleting the\n"
    "selected files (delete) or only counting them (test), with OLDERTHAN set to the given seconds\n"
    "when given, and N deleting threads beside the walk when given (0: the walking thread deletes;\n"
    "otherwise the platform's choice); --keys adds SKIPFOLDERS=keep-*;.git (no folder of a\n"
    "brushwick-mktree tree fits), REMOVEEMPTYFOLDERS=TRUE and DELETEREADONLY=TRUE. Prints one line:\n"
    "  mode=M files=N errors=E seconds=S peak_rss_kb=K\n"
    "seconds covers the sweep alone; peak_rss_kb is the whole process's peak resident size.\n";

long PeakRssKb()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;  // kilobytes on Linux
}

// The folder entry a configuration line "PATH=root" after "FILTER=*.tmp;*.bak" would give.
std::unique_ptr<CFolder> MakeFolder(const char* pszRoot)
{
    auto pFolder = std::make_unique<CFolder>();
    pFolder->m_strPath = pszRoot;
    pFolder->SetFilters("*.tmp;*.bak");
    pFolder->m_bProcessSubfolders = TRUE;
    pFolder->m_bInverseFilter = FALSE;
    return pFolder;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 2 && std::strcmp(argv[1], "--deleters") == 0) {
        AfxSetDeleterCount(std::atoi(argv[2]));
        argv[2] = argv[0];
        argv += 2;
        argc -= 2;
    }
    const bool bKeys = argc > 1 && std::strcmp(argv[1], "--keys") == 0;
    if (bKeys) {
        argv[1] = argv[0];
        ++argv;
        --argc;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const bool bModeOk = (argc == 3 || argc == 4) && (std::strcmp(argv[2], "delete") == 0 || std::strcmp(argv[2], "test") == 0);
    if (!bModeOk) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const bool bTestMode = std::strcmp(argv[2], "test") == 0;

    CBrushwickDlg dlg;
    dlg.m_folders.Add(MakeFolder(argv[1]));
    if (argc == 4)
        dlg.m_folders[0]->m_nOlderThan = std::strtoll(argv[3], nullptr, 10);
    if (bKeys) {
        dlg.m_folders[0]->SetSkipFolders("keep-*;.git");
        dlg.m_folders[0]->m_bRemoveEmptyFolders = TRUE;
        dlg.m_folders[0]->m_bDeleteReadOnly = TRUE;
    }
    dlg.m_bTestMode = bTestMode ? TRUE : FALSE;

    const auto start = std::chrono::steady_clock::now();
    dlg.RunSweep();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

    std::printf("mode=%s files=%d errors=%d seconds=%.6f peak_rss_kb=%ld\n", argv[2], dlg.m_nFileCount.load(),
                dlg.m_nErrorCount.load(), elapsed.count(), PeakRssKb());
    return 0;
}
