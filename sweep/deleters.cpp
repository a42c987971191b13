// The deleting threads: segments taken and written in the walk's order, by whichever thread is free.
#include "sweep/deleters.h"

#include <string>

#include "platform/file.h"
#include "sweep/run_log.h"
#include "ui/brushwick_dlg.h"

struct CDeleters::Segment {
    struct File {
        size_t nStart;      // the full path's first byte in paths
        size_t nNameStart;  // its name's first byte; the path ends at a NUL
        bool bDelete;
        bool bDeleteReadOnly;
    };
    // Kept open by the segment even when the walk has let go of the folder.
    CFolderHandle folder;
    // The walk's count of the folder's failures, where it awaits them to decide on the folder.
    FailureCount pFailures;
    // The full paths one after another, each ended by a NUL: one buffer for the whole segment.
    std::string paths;
    std::vector<File> files;
    CString strLines;
    std::vector<CFileException> failures;
    bool bFinished = false;
    // The one entry is a subfolder of the folder, removed in the log's turn; its failures are in
    // pFailures, and it tells its parent's count when it stays.
    bool bFolderRemoval = false;
    FailureCount pParentFailures;
};

CDeleters::CDeleters(CBrushwickDlg& dlg, UINT nThreads, bool bLog) : m_dlg(dlg), m_bLog(bLog)
{
    for (UINT i = 0; i < nThreads; ++i)
        m_threads.emplace_back(&CDeleters::Run, this);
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

void CDeleters::Add(const CFileFind& finder, bool bDelete, bool bDeleteReadOnly, const FailureCount& pFailures)
{
    if (m_pFilling != nullptr && !(m_pFilling->folder == finder.GetFolder()))
        Cut();
    if (m_pFilling == nullptr) {
        m_pFilling = std::make_unique<Segment>();
        m_pFilling->folder = finder.GetFolder();
        m_pFilling->pFailures = pFailures;
        m_pFilling->files.reserve(kSegmentFiles);
    }
    const CString& strPath = finder.GetFilePath();
    std::string& paths = m_pFilling->paths;
    const size_t nStart = paths.size();
    const size_t nLength = static_cast<size_t>(strPath.GetLength());
    paths.append(strPath.GetString(), nLength + 1);
    m_pFilling->files.push_back(
        {nStart, nStart + nLength - static_cast<size_t>(finder.GetFileName().GetLength()), bDelete, bDeleteReadOnly});
    if (m_pFilling->files.size() == kSegmentFiles)
        Cut();
}

void CDeleters::AddFolder(const CFileFind& parent, const FailureCount& pFailures, const FailureCount& pParentFailures)
{
    Cut();
    Add(parent, false, false, pFailures);
    m_pFilling->bFolderRemoval = true;
    m_pFilling->pParentFailures = pParentFailures;
    Cut();
}

void CDeleters::Cut()
{
    if (m_pFilling == nullptr)
        return;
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
    for (const Segment::File& file : segment.files) {
        const char* pszPath = segment.paths.data() + file.nStart;
        if (m_bLog) {
            segment.strLines += pszPath;
            segment.strLines += "\r\n";
        }
        if (!file.bDelete)
            continue;
        try {
            segment.folder.RemoveFile(segment.paths.data() + file.nNameStart, pszPath, file.bDeleteReadOnly);
        } catch (CFileException* e) {
            if (segment.pFailures != nullptr)
                ++*segment.pFailures;
            if (m_bLog)
                AppendErrorLine(segment.strLines, *e);
            segment.failures.push_back(*e);
            e->Delete();
        }
    }
}

void CDeleters::RemoveFolder(Segment& segment) const
{
    const Segment::File& entry = segment.files.front();
    const char* pszPath = segment.paths.data() + entry.nStart;
    bool bGone = false;
    // A file of it that could not be deleted, or a subfolder that stayed, keeps it: never tried.
    if (*segment.pFailures == 0) {
        try {
            // Refilled since the walk: it stays unnamed, as the walk alone leaves it.
            bGone = segment.folder.RemoveFolder(segment.paths.data() + entry.nNameStart, pszPath) != FALSE;
            if (bGone && m_bLog)
                segment.strLines += FolderLine(pszPath) + "\r\n";
        } catch (CFileException* e) {
            if (m_bLog) {
                segment.strLines += FolderLine(pszPath) + "\r\n";
                AppendErrorLine(segment.strLines, *e);
            }
            segment.failures.push_back(*e);
            e->Delete();
        }
    }
    if (!bGone && segment.pParentFailures != nullptr)
        ++*segment.pParentFailures;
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
        if (head.bFolderRemoval)
            RemoveFolder(head);
        m_dlg.WriteSegment(head.strLines, head.failures, head.bFolderRemoval ? 0 : static_cast<int>(head.files.size()));
        lock.lock();
        // Popped only once written, so the queue's length bounds the files deleted and not logged.
        m_queue.pop_front();
        --m_nNextToTake;
        m_written.notify_all();
    }
    m_bWriting = false;
}
