// The walk below one open folder that an entry's judgements take before files of it are handed over.
#include "sweep/tree_walk.h"

#include <memory>
#include <vector>

#include "ui/brushwick_dlg.h"

namespace {

bool IsListedWhole(const CFileFind& finder)
{
    return finder.GetLastError() == 0 && !finder.HoldsUnfetchedEntries();
}

}  // namespace

bool CBrushwickDlg::WalkTree(CFileFind& top, CTreeVisitor& visitor, bool bReportCut, CSweepStream* pStream)
{
    // A listing cut short leaves entries unlooked at, which a judgement must not pass over in silence.
    const auto whole = [this, bReportCut](const CFileFind& finder) {
        if (bReportCut && finder.GetLastError() != 0)
            ReportMissingFolder(finder.GetRoot() + ": " + AfxGetFileErrorText(finder.GetLastError()));
        return IsListedWhole(finder);
    };
    // One enumeration per level, held here rather than on the call stack, as the sweep's own walk
    // holds them: any depth fits the thread.
    std::vector<std::unique_ptr<CFileFind>> below;
    std::vector<BOOL> working{TRUE};
    bool bEnded = false;
    while (!working.empty()) {
        CFileFind& finder = below.empty() ? top : *below.back();
        if (!working.back() || bEnded) {
            if (below.empty())
                return whole(top) && !bEnded;
            const bool bComplete = whole(finder);
            finder.Close();
            below.pop_back();
            working.pop_back();
            CFileFind& parent = below.empty() ? top : *below.back();
            // Taken up again even when the walk has ended: whoever holds top walks on from there.
            const bool bBack = ReenterFolder(parent, pStream) != FALSE;
            if (!bBack)
                working.back() = FALSE;
            if (!bEnded && !visitor.OnLeft(parent, bComplete && bBack))
                bEnded = true;
            continue;
        }
        working.back() = finder.FindNextFile();
        if (finder.IsDots())
            continue;
        if (!finder.IsDirectory()) {
            bEnded = !visitor.OnFile(finder);
            continue;
        }
        if (!visitor.OnFolder(finder))
            continue;
        auto pChild = std::make_unique<CFileFind>();
        if (!OpenSubfolder(*pChild, finder, pStream)) {
            bEnded = !visitor.OnUnopened(finder, pChild->GetLastError());
            continue;
        }
        below.push_back(std::move(pChild));
        working.push_back(TRUE);
    }
    return false;
}
