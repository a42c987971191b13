// The deletion path: segments deleted and written in the walk's order, by whichever deleting thread
// is free, or by the walking thread itself where there is none.
#include "sweep/deleters.h"

#include <cstring>
#include <string>
#include <system_error>

#include "platform/file.h"
#include "sweep/run_log.h"
#include "ui/brushwick_dlg.h"

struct CDeleters::Segment {
    struct File {
        size_t nStart;      // the full path's first byte in paths
        size_t nNameStart;  // its name's first byte; the path ends at a NUL
        CListedFile listed;
    };
    // Kept open by the segment even when the walk has let go of the folder.
    CFolderHandle folder;
    // The walk's count of the folder's files that stay, where it awaits them to decide on the folder.
    FailureCount pFailures;
    // The full paths one after another, each ended by a NUL: one buffer for the whole segment.
    std::string paths;
    std::vector<File> files;
    CTakeTerms terms;  // one folder's files share their entry's terms
    CRunLines lines;
    bool bFinished = false;
    // The one entry is a subfolder of the folder, removed in the log's turn; its files that stay are
    // counted in pFailures, and it tells its parent's count when it stays.
    bool bFolderRemoval = false;
    FailureCount pParentFailures;
};

CDeleters::CDeleters(CBrushwickDlg& dlg, const CRunLog& runLog, UINT nThreads) : m_dlg(dlg), m_runLog(runLog)
{
    // Test Mode deletes nothing: a thread would only pass the walk's lines on.
    if (!m_runLog.Deletes())
        return;
    for (UINT i = 0; i < nThreads; ++i) {
        try {
            m_threads.emplace_back(&CDeleters::Run, this);
        } catch (const std::system_error&) {
            // A task limit (a unit's TasksMax, RLIMIT_NPROC, a pids cgroup): the threads that did
            // start share the work, and with none the walking thread deletes, giving the same log.
            break;
        }
    }
}

CDeleters::~CDeleters()
{
    Finish();
    {
        std::lock_guard lock(m_mutex);
        m_bEnding = true;
    }
    m_work.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

void CDeleters::Add(const CFileFind& finder, const CTakeTerms& terms, const FailureCount& pFailures)
{
    if (m_pFilling != nullptr && !(m_pFilling->folder == finder.GetFolder()))
        Cut();
    if (m_pFilling == nullptr) {
        m_pFilling = std::make_unique<Segment>();
        m_pFilling->folder = finder.GetFolder();
        m_pFilling->pFailures = pFailures;
        m_pFilling->terms = terms;
        m_pFilling->files.reserve(kSegmentFiles);
    }
    const CString& strPath = finder.GetFilePath();
    std::string& paths = m_pFilling->paths;
    const size_t nStart = paths.size();
    const size_t nLength = static_cast<size_t>(strPath.GetLength());
    paths.append(strPath.GetString(), nLength + 1);
    m_pFilling->files.push_back({nStart, nStart + nLength - static_cast<size_t>(finder.GetFileName().GetLength()),
                                 finder.GetListedFile()});
    if (m_pFilling->files.size() == kSegmentFiles)
        Cut();
}

void CDeleters::AddFolder(const CFileFind& parent, const FailureCount& pFailures, const FailureCount& pParentFailures)
{
    Cut();
    Add(parent, CTakeTerms(), pFailures);
    m_pFilling->bFolderRemoval = true;
    m_pFilling->pParentFailures = pParentFailures;
    Cut();
}

void CDeleters::Cut()
{
    if (m_pFilling == nullptr)
        return;
    if (m_threads.empty()) {
        // No deleting thread: the walking thread does what one would, and writes it at once.
        const std::unique_ptr<Segment> pSegment = std::move(m_pFilling);
        Delete(*pSegment);
        Write(*pSegment);
        return;
    }
    {
        std::unique_lock lock(m_mutex);
        m_written.wait(lock, [this] { return m_queue.size() < kQueuedSegments; });
        m_queue.push_back(std::move(m_pFilling));
    }
    m_work.notify_one();
}

void CDeleters::Finish()
{
    Cut();
    std::unique_lock lock(m_mutex);
    m_written.wait(lock, [this] { return m_queue.empty(); });
}

void CDeleters::Run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] { return m_nNextToTake < m_queue.size() || m_bEnding; });
        if (m_nNextToTake >= m_queue.size())
            return;
        Segment& segment = *m_queue[m_nNextToTake++];
        lock.unlock();
        Delete(segment);
        lock.lock();
        segment.bFinished = true;
        WriteFinished(lock);
    }
}

void CDeleters::Delete(Segment& segment) const
{
    // A removal waits for every segment before it, which are all written once it heads the queue.
    if (segment.bFolderRemoval)
        return;
    CRunLines& lines = segment.lines;
    for (const Segment::File& file : segment.files) {
        const char* pszPath = segment.paths.data() + file.nStart;
        const CTaking taking = segment.folder.TakeFile(segment.paths.data() + file.nNameStart, file.listed, segment.terms);
        if (taking.eFound != CTaking::kTaken) {
            // Left as it is, unlogged and uncounted; the folder it is in stays.
            if (segment.pFailures != nullptr)
                ++*segment.pFailures;
            if (taking.eFound == CTaking::kUnreadable)
                lines.unreadable.push_back(CString(pszPath) + ": " + AfxGetFileErrorText(taking.error.value()));
            continue;
        }
        m_runLog.AddFile(lines.strLog, lines.strList, pszPath, std::strlen(pszPath));
        ++lines.nFiles;
        if (!taking.error) {
            lines.nBytes += m_runLog.Deletes() ? taking.nSize : 0;
            continue;
        }
        if (segment.pFailures != nullptr)
            ++*segment.pFailures;
        const long lOsError = taking.error.value();
        const CFileException failure(CFileException::OsErrorToException(lOsError), lOsError, pszPath);
        m_runLog.AddError(lines.strLog, failure);
        lines.failures.push_back(failure);
    }
}

void CDeleters::RemoveFolder(Segment& segment) const
{
    const Segment::File& entry = segment.files.front();
    const char* pszPath = segment.paths.data() + entry.nStart;
    bool bGone = false;
    // A file of it that stayed, or a subfolder that stayed, keeps it: never tried.
    if (*segment.pFailures == 0) {
        // Refilled since the walk: it stays unnamed, as the walk leaves it. Test Mode names the
        // folder that would go.
        const CErrorOr<bool> bRemoved =
            m_runLog.Deletes() ? segment.folder.RemoveFolder(segment.paths.data() + entry.nNameStart) : true;
        bGone = bRemoved && *bRemoved;
        if (bGone || !bRemoved)
            m_runLog.AddFolder(segment.lines.strLog, pszPath);
        segment.lines.nFolders += bGone && m_runLog.Deletes() ? 1 : 0;
        if (!bRemoved) {
            const CFileException failure(bRemoved.GetError(), pszPath);
            m_runLog.AddError(segment.lines.strLog, failure);
            segment.lines.failures.push_back(failure);
            ++segment.lines.nFolderFailures;
        }
    }
    if (!bGone && segment.pParentFailures != nullptr)
        ++*segment.pParentFailures;
}

void CDeleters::Write(Segment& segment) const
{
    if (segment.bFolderRemoval)
        RemoveFolder(segment);
    m_dlg.WriteSegment(segment.lines);
}

void CDeleters::WriteFinished(std::unique_lock<std::mutex>& lock)
{
    // Another thread is writing: it takes this segment too once the ones before it are written.
    if (m_bWriting)
        return;
    m_bWriting = true;
    while (!m_queue.empty() && m_queue.front()->bFinished) {
        Segment& head = *m_queue.front();
        lock.unlock();
        Write(head);
        lock.lock();
        // Popped only once written, so the queue's length bounds the files deleted and not logged.
        m_queue.pop_front();
        --m_nNextToTake;
        m_written.notify_all();
    }
    m_bWriting = false;
}
