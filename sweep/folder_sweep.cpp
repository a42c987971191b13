// OnRun, the sweep thread and the folder walk: selected files deleted (or only listed), counted, logged.
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "app/resource.h"
#include "platform/app.h"
#include "platform/console_status.h"
#include "platform/ctime.h"
#include "platform/desktop.h"
#include "platform/filefind.h"
#include "sweep/deleters.h"
#include "sweep/mask_matcher.h"
#include "sweep/run_log.h"
#include "ui/brushwick_dlg.h"

namespace {
constexpr UINT kStatusPeriod = 100;
}  // namespace

void CBrushwickDlg::OnRun()
{
    // A run in progress reads m_folders without a lock: reloading now would free its entries.
    if (m_bRunning)
        return;
    UpdateData(TRUE);
    if (!LoadConfig())
        return;
    // The previous sweep has cleared m_bRunning and only has its return left.
    if (m_sweepThread.joinable())
        m_sweepThread.join();
    // Both set before the thread exists: a close in the next instant already waits for the run, and
    // a stop confirmed in that instant is not cleared again by the thread's start.
    m_bRunning = true;
    m_bStopRequested = false;
    try {
        m_sweepThread = std::thread(ClearThreadProc, this);
    } catch (const std::system_error& e) {
        // A task limit leaves no thread to run on: the run ends before it has begun, the log and
        // every file as they were, and says why.
        AfxGetDesktop().ReportFailure(CString("the run could not start: ") + e.code().message().c_str());
        m_bRunStopped = true;
        m_bRunning = false;
        if (m_bAutoExit)
            PostMessage(WM_CLOSE, 0, 0);
        return;
    }
    SetTimer(kStatusTimer, kStatusPeriod);
    if (CWnd* pRun = GetDlgItem(IDC_RUN))
        pRun->EnableWindow(FALSE);
}

DWORD CBrushwickDlg::ClearThreadProc(LPVOID pParam)
{
    return static_cast<CBrushwickDlg*>(pParam)->RunSweep();
}

DWORD CBrushwickDlg::RunSweep()
{
    m_bRunning = true;
    m_nFileCount = 0;
    m_nErrorCount = 0;
    m_metrics.Reset();
    m_bDeletionFailed = false;
    m_bRunStopped = false;
    m_bFolderMissing = false;
    m_bLogIncomplete = false;
    m_bListIncomplete = false;
    GetSystemTimeAsFileTime(&m_runStart);
    if (m_bCreateLog && !OpenLog()) {
        m_bRunStopped = true;
        m_bRunning = false;
        return 0;
    }
    m_runLog = CRunLog(m_bTestMode != FALSE, m_bCreateLog != FALSE, m_bListFiles, m_chListEnd);
    SetStatus("Processing...");
    // Where no window shows the run, the terminal it was started from shows its status instead.
    const bool bConsole = !AfxGetDesktop().CanAnswer();
    if (bConsole)
        AfxBeginConsoleStatus([this](CString& strCounts, CString& strFolder) { SampleConsoleStatus(strCounts, strFolder); });
    std::optional<CDeleters> deleters;
    deleters.emplace(*this, m_runLog, AfxGetDeleterCount());
    m_pDeleters = &*deleters;
    for (INT_PTR i = 0; i < m_folders.GetSize(); ++i) {
        m_pCurFolder = m_folders[i];
        ProcessFolder(m_pCurFolder->m_strPath);
        // The entry is whole, in the log too, before a stop is looked at or the next entry begins.
        m_pDeleters->Finish();
        // A termination signal may have come before the window could take it up.
        if (AfxIsEndRequested())
            m_bStopRequested = true;
        if (m_bStopRequested)
            break;
    }
    m_pDeleters = nullptr;
    deleters.reset();
    EndList();
    m_bRunStopped = m_bStopRequested.load();
    // Also a log that broke during the run: it is closed only now, at the run's end.
    if (m_bCreateLog || m_bLogIncomplete)
        CloseLog();
    if (bConsole)
        AfxEndConsoleStatus(ConsoleSummary());
    CWnd* pClose = GetDlgItem(IDOK);
    if (pClose != nullptr && !m_bStopRequested)
        GotoDlgCtrl(pClose);
    SetStatus("Ready");
    // Cleared before the close is posted, so that an unattended run is not asked whether to stop.
    const bool bAutoExit = m_bAutoExit;
    m_bRunning = false;
    if (bAutoExit)
        PostMessage(WM_CLOSE, 0, 0);
    return 0;
}

void CBrushwickDlg::OnEndSession(BOOL bEnding)
{
    if (!bEnding)
        return;
    // The stop the close question would confirm: the entry in progress is finished and logged, the
    // count line written; the run's end is awaited as ConfirmStop awaits it.
    if (m_bRunning) {
        m_bStopRequested = true;
        AfxWaitWithdrawingQuestions([this] { return !m_bRunning; });
    }
    KillTimer(kStatusTimer);
    EndDialog(IDCANCEL);
}

void CBrushwickDlg::ShowCurrentPath(const CString& strPath)
{
    m_csStatus.Lock();
    m_strCurrentPath = strPath;
    m_csStatus.Unlock();
}

void CBrushwickDlg::SetStatus(LPCTSTR pszStatus)
{
    m_csStatus.Lock();
    m_strStatus = pszStatus;
    m_csStatus.Unlock();
}

// One walk of a configured folder's tree, or of a part of it handed to another thread: its folders
// depth first, every selected file handed to the deletion path in the walk's place of the order.
class CFolderWalk {
public:
    // What every walk of one configured folder shares: how its files are judged.
    struct Terms {
        CTakeTerms take;
        bool bAnyOldEnough = true;
    };
    // One enumeration per level, held here rather than on the call stack, so that a tree of any
    // depth fits the thread; each remembers whether its last entry has been fetched and, for
    // REMOVEEMPTYFOLDERS, whether it is to be removed once walked and whether anything in it stays.
    struct Level {
        std::unique_ptr<CFileFind> pFinder = std::make_unique<CFileFind>();
        BOOL bWorking = TRUE;
        bool bRemovable = false;
        bool bLeftEmpty = true;
        CDeleters::FailureCount pFailures;  // of the deleting side, for a folder to be removed
    };

    /// kConfiguredFolder: the walk's top is the configured folder itself, not a subfolder handed over.
    enum : unsigned { kConfiguredFolder = 1 };
    CFolderWalk(CBrushwickDlg& dlg, CDeleters::Stream& stream, const Terms& terms, unsigned nFlags = 0)
        : m_dlg(dlg), m_deleters(*dlg.m_pDeleters), m_stream(stream), m_terms(terms), m_nFlags(nFlags)
    {
    }
    /// Walks top's folder, already open, and everything below it; TRUE when it is to be removed
    /// itself: walked whole, removable, and nothing in it stays that the walk knows of.
    bool Walk(Level top);

private:
    // A subfolder handed over to another thread, and what its removal needs once it is walked.
    struct Handover {
        Level child;
        CFolderHandle parent;  // held only while the subfolder may be removed
        CString strPath;
        size_t nNameLength;
        CDeleters::FailureCount pParentFailures;
    };

    /// Takes up the subfolder that the last level's current entry names: as a new level, handed
    /// over to another thread, or not at all.
    void EnterSubfolder(std::vector<Level>& levels);
    void HandOver(Level& parent, Level child);
    void WalkHandedOver(Handover& handover);
    void Report(const CString& strReason) { m_deleters.AddReport(m_stream, strReason); }

    CBrushwickDlg& m_dlg;
    CDeleters& m_deleters;
    CDeleters::Stream& m_stream;
    const Terms m_terms;
    const unsigned m_nFlags;
};

void CBrushwickDlg::ProcessFolder(CString strPath)
{
    // On this platform an empty path would name the root of the whole file system.
    if (strPath.IsEmpty()) {
        ReportMissingFolder("an empty PATH names no folder");
        return;
    }
    CFolderWalk::Terms terms;
    terms.take.flags = (m_runLog.Deletes() ? CTakeTerms::kDelete : 0u) |
                       (m_pCurFolder->m_bDeleteReadOnly ? CTakeTerms::kDeleteReadOnly : 0u);
    if (m_pCurFolder->m_nOlderThan != 0) {
        const uint64_t nAge = static_cast<uint64_t>(m_pCurFolder->m_nOlderThan) * 10000000;
        const uint64_t nStart = AfxFileTimeTicks(m_runStart);
        terms.bAnyOldEnough = nStart >= nAge;
        terms.take.newestWrite = terms.bAnyOldEnough ? nStart - nAge : 0;
        terms.take.ageBy = m_pCurFolder->m_ageBy;
    }
    if (!CapToSize(strPath, terms.take))
        terms.bAnyOldEnough = false;
    // As many walks at once as there are threads, as far as the descriptors leave each a few levels.
    const UINT nFolders = AfxGetFolderBudget();
    const UINT nWalks = static_cast<UINT>(std::min<size_t>(m_pDeleters->ThreadCount() + 1, std::max(nFolders / 8, 1u)));
    CFolderWalk::Level top;
    if (!top.pFinder->FindFile(strPath, nWalks)) {
        ReportMissingFolder(strPath + ": " + top.pFinder->GetLastErrorReason());
        return;
    }
    m_pDeleters->SetWalkLimit(nWalks, nFolders);
    CDeleters::Stream& stream = m_pDeleters->Open();
    CFolderWalk(*this, stream, terms, CFolderWalk::kConfiguredFolder).Walk(std::move(top));
    m_pDeleters->Close(stream);
}

bool CFolderWalk::Walk(Level top)
{
    std::vector<Level> levels;
    levels.push_back(std::move(top));
    bool bTopRemoved = false;
    while (!levels.empty()) {
        Level& level = levels.back();
        CFileFind& finder = *level.pFinder;
        if (!level.bWorking) {
            // A listing cut short, or a folder that could not be taken up again after a subfolder:
            // some of its entries were never looked at.
            if (finder.GetLastError() != 0 && !AfxIsFolderLocked(finder.GetLastError()))
                Report(finder.GetRoot() + ": " + AfxGetFileErrorText(finder.GetLastError()));
            const bool bRemove = level.bRemovable && level.bLeftEmpty && finder.GetLastError() == 0 &&
                                 !finder.HoldsUnfetchedEntries();
            const CDeleters::FailureCount pFailures = level.pFailures;
            finder.Close();
            levels.pop_back();
            if (levels.empty()) {
                bTopRemoved = bRemove;
                continue;
            }
            Level& parent = levels.back();
            CFileFind& parentFinder = *parent.pFinder;
            if (!m_dlg.ReenterFolder(parentFinder, &m_stream))
                parent.bWorking = FALSE;
            // The subfolder stays unless it goes now, and then so does everything it is in.
            // Its files may still be queued: it goes in the log's turn behind them, if none stayed,
            // and a folder that stays then keeps its parent through the parent's count.
            else if (bRemove)
                m_deleters.AddFolder(m_stream, parentFinder, pFailures, parent.pFailures);
            else
                parent.bLeftEmpty = false;
            continue;
        }
        level.bWorking = finder.FindNextFile();
        if (finder.IsDots())
            continue;
        if (m_stream.Look(finder.GetFilePath()))
            m_deleters.ShowLook(m_stream);
        if (finder.IsDirectory()) {
            // The files met before a subfolder are deleted while the subfolder is walked.
            m_deleters.Cut(m_stream);
            EnterSubfolder(levels);
            continue;
        }
        // Selected by its name here; its age and what it is are judged by the one look right before
        // its deletion, so that what goes is what was judged.
        if (!m_terms.bAnyOldEnough || !m_dlg.IsFileSelected(finder.GetFileName())) {
            level.bLeftEmpty = false;
            continue;
        }
        m_deleters.Add(m_stream, finder, m_terms.take, level.pFailures);
    }
    return bTopRemoved;
}

void CFolderWalk::EnterSubfolder(std::vector<Level>& levels)
{
    Level& level = levels.back();
    CFileFind& finder = *level.pFinder;
    const CFolder& folder = *m_dlg.m_pCurFolder;
    if (!folder.m_bProcessSubfolders || m_dlg.IsFolderSkipped(finder.GetFileName())) {
        level.bLeftEmpty = false;
        return;
    }
    // The configured folder's own subfolders, on its own walk: each judged whole first.
    if (folder.m_bWholeFolders && levels.size() == 1 && (m_nFlags & kConfiguredFolder) != 0) {
        if (!m_dlg.SweepWholeFolder(finder, m_terms.take, m_stream))
            level.bWorking = FALSE;
        return;
    }
    Level child;
    // The folder's age as it was before the walk went in: deleting its files changes it.
    if (folder.m_bRemoveEmptyFolders) {
        const CErrorOr<bool> bOldEnough = m_dlg.AgeAllows(finder);
        child.bRemovable = bOldEnough && *bOldEnough;
        // A folder whose age cannot be read is kept, and said so, unless it has simply gone.
        if (!bOldEnough && !AfxIsEntryGone(bOldEnough.GetError().value()))
            Report(finder.GetFilePath() + ": " + AfxGetFileErrorText(bOldEnough.GetError().value()));
    }
    if (child.bRemovable)
        child.pFailures = std::make_shared<std::atomic<uint32_t>>(0);
    bool bOpened = false;
    if (m_deleters.ReserveFork()) {
        if (child.pFinder->FindFile(finder, CFileFind::kSeparateWalk)) {
            HandOver(level, std::move(child));
            return;
        }
        m_deleters.CancelFork();
        // Out of descriptors, a level of this walk can still be had: outer ones let theirs go.
        const int nCause = CFileException::OsErrorToException(child.pFinder->GetLastError());
        bOpened = nCause == CFileException::tooManyOpenFiles && m_dlg.OpenSubfolder(*child.pFinder, finder, &m_stream);
    } else {
        bOpened = m_dlg.OpenSubfolder(*child.pFinder, finder, &m_stream);
    }
    if (bOpened) {
        levels.push_back(std::move(child));
        return;
    }
    if (CBrushwickDlg::IsUnwalkedFolderLost(child.pFinder->GetLastError()))
        Report(finder.GetFilePath() + ": " + AfxGetFileErrorText(child.pFinder->GetLastError()));
    level.bLeftEmpty = false;
}

void CFolderWalk::HandOver(Level& parent, Level child)
{
    CFileFind& finder = *parent.pFinder;
    auto pHandover = std::make_shared<Handover>();
    pHandover->parent = child.bRemovable ? finder.GetFolder() : CFolderHandle();
    pHandover->strPath = finder.GetFilePath();
    pHandover->nNameLength = static_cast<size_t>(finder.GetFileName().GetLength());
    pHandover->pParentFailures = parent.pFailures;
    pHandover->child = std::move(child);
    CBrushwickDlg& dlg = m_dlg;
    const Terms terms = m_terms;
    // Whether it stays is told to the parent through its count, which its removal reads in the
    // log's turn, after everything of this subfolder.
    m_deleters.Fork(m_stream, [&dlg, terms, pHandover](CDeleters::Stream& stream) {
        CFolderWalk(dlg, stream, terms).WalkHandedOver(*pHandover);
    });
}

void CFolderWalk::WalkHandedOver(Handover& handover)
{
    const CDeleters::FailureCount pFailures = handover.child.pFailures;
    if (Walk(std::move(handover.child)))
        m_deleters.AddFolder(m_stream, handover.parent, handover.strPath, handover.nNameLength, pFailures,
                             handover.pParentFailures);
    else if (handover.pParentFailures != nullptr)
        ++*handover.pParentFailures;
}

BOOL CBrushwickDlg::OpenSubfolder(CFileFind& child, CFileFind& parent, CSweepStream* pStream)
{
    if (child.FindFile(parent))
        return TRUE;
    // Queued deletions keep their folders open; once they are done those descriptors are free again.
    const int nCause = CFileException::OsErrorToException(child.GetLastError());
    if (nCause != CFileException::tooManyOpenFiles)
        return FALSE;
    SettleDeletions(pStream);
    return child.FindFile(parent);
}

BOOL CBrushwickDlg::ReenterFolder(CFileFind& finder, CSweepStream* pStream)
{
    if (finder.Reenter())
        return TRUE;
    // As on the way down: queued deletions hold folders open, and give them back once done.
    const int nCause = CFileException::OsErrorToException(finder.GetLastError());
    if (nCause != CFileException::tooManyOpenFiles)
        return FALSE;
    SettleDeletions(pStream);
    return finder.Reenter();
}

void CBrushwickDlg::SettleDeletions(CSweepStream* pStream)
{
    // Without a walk's place (before the walk of an entry begins) nothing else can be queued.
    if (pStream != nullptr)
        m_pDeleters->Settle(*pStream);
    else
        m_pDeleters->Finish();
}

BOOL CBrushwickDlg::IsFolderSkipped(const CString& strFolderName)
{
    const CStringArray& masks = m_pCurFolder->m_skipFolders;
    for (INT_PTR i = 0; i < masks.GetSize(); ++i)
        if (MatchMask(strFolderName, masks[i]))
            return TRUE;
    return FALSE;
}

bool CBrushwickDlg::IsUnwalkedFolderLost(long nError)
{
    // Gone since it was listed, no longer a folder (a file or a link put in its place), another
    // mount, or in use by the program that locks it: there is nothing of this tree's to walk there.
    // Anything else leaves files unlooked at.
    return nError != 0 && !AfxIsEntryGone(nError) && !AfxIsFolderLocked(nError);
}

void CBrushwickDlg::ReportMissingFolder(const CString& strReason)
{
    // Skipped without a word in the log or the window, as ever; a script still learns of it.
    m_bFolderMissing = true;
    AfxGetDesktop().ReportFailure(strReason);
}

CErrorOr<bool> CBrushwickDlg::AgeAllows(const CFileFind& finder)
{
    const int64_t nOlderThan = m_pCurFolder->m_nOlderThan;
    if (nOlderThan == 0)
        return true;
    const CErrorOr<FILETIME> lastWrite = finder.GetAgeTime(m_pCurFolder->m_ageBy);
    if (!lastWrite)
        return lastWrite.GetError();
    const uint64_t nAge = static_cast<uint64_t>(nOlderThan) * 10000000;
    const uint64_t nStart = AfxFileTimeTicks(m_runStart);
    return nStart >= nAge && AfxFileTimeTicks(*lastWrite) <= nStart - nAge;
}

BOOL CBrushwickDlg::IsOldEnough(const CFileFind& finder)
{
    const CErrorOr<bool> bOldEnough = AgeAllows(finder);
    if (bOldEnough)
        return *bOldEnough ? TRUE : FALSE;
    // A file whose age cannot be read is kept, and said so, unless it has simply gone.
    const long nError = bOldEnough.GetError().value();
    if (!AfxIsEntryGone(nError))
        ReportMissingFolder(finder.GetFilePath() + ": " + AfxGetFileErrorText(nError));
    return FALSE;
}

BOOL CBrushwickDlg::MatchMask(LPCTSTR pszName, LPCTSTR pszMask)
{
    return NameMatchesMask(pszName, pszMask) ? TRUE : FALSE;
}

BOOL CBrushwickDlg::IsFileSelected(const CString& strFileName)
{
    const CStringArray& filters = m_pCurFolder->m_filters;
    const bool bInverse = m_pCurFolder->m_bInverseFilter;
    for (INT_PTR i = 0; i < filters.GetSize(); ++i)
        if (MatchMask(strFileName, filters[i]))
            return !bInverse;
    return bInverse;
}
