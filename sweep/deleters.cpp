// The deletion path: segments deleted by whichever thread is free and written in the walk's order,
// walks handed over to threads that wait for work, or all of it on the walking thread where there is
// no other.
#include "sweep/deleters.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/file.h"
#include "sweep/run_log.h"
#include "ui/brushwick_dlg.h"

struct CDeletersSegment {
    using FailureCount = CDeleters::FailureCount;
    using Stream = CSweepStream;
    struct File {
        size_t nStart;      // the full path's first byte in paths
        size_t nNameStart;  // its name's first byte; the path ends at a NUL
        CListedFile listed;
    };
    // Kept open by the segment, even when the walk has let go of the folder, until its files are
    // deleted; a removal keeps the parent open until it is written.
    CFolderHandle folder;
    // The walk's count of the folder's files that stay, where it awaits them to decide on the folder.
    FailureCount pFailures;
    // The full paths one after another, each ended by a NUL: one buffer for the whole segment.
    std::string paths;
    std::vector<File> files;
    CTakeTerms terms;  // one folder's files share their entry's terms
    CRunLines lines;
    CString strStatus;         // the entry the window shows once this is written
    Stream* pOwner = nullptr;  // the walk that handed it over, whose place comes after it
    // Set for the place of a walk, which holds no files: the walk's stream, and whether it ended.
    std::unique_ptr<Stream> pPlace;
    bool bHandedOver = false;  // the place of a walk another thread took over
    bool bEnded = false;
    bool bFinished = false;
    // The one entry is a subfolder of the folder, removed in the log's turn; its files that stay are
    // counted in pFailures, and it tells its parent's count when it stays.
    bool bFolderRemoval = false;
    FailureCount pParentFailures;
};

CDeleters::CDeleters(CBrushwickDlg& dlg, const CRunLog& runLog, UINT nThreads) : m_dlg(dlg), m_runLog(runLog)
{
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

void CDeleters::SetWalkLimit(UINT nWalks, UINT nFolders)
{
    std::lock_guard lock(m_mutex);
    m_nForkLimit = std::min<size_t>(m_threads.size(), nWalks > 0 ? nWalks - 1 : 0);
    m_nWindow = std::clamp<size_t>(nFolders, 16, kWindowEntries);
}

CSweepStream& CDeleters::Open()
{
    auto pPlace = std::make_unique<Segment>();
    pPlace->pPlace = std::make_unique<Stream>();
    Stream& stream = *pPlace->pPlace;
    std::lock_guard lock(m_mutex);
    stream.m_itPlace = m_order.insert(m_order.end(), std::move(pPlace));
    return stream;
}

void CDeleters::Close(Stream& stream)
{
    Cut(stream);
    std::unique_lock lock(m_mutex);
    Segment& place = **stream.m_itPlace;
    place.strStatus = std::move(stream.m_strStatus);
    place.bEnded = true;
    // The place may go, and the stream with it, in this very call.
    WriteFinished(lock);
    NotifyWritten();
}

void CDeleters::Add(Stream& stream, const CFileFind& finder, const CTakeTerms& terms, const FailureCount& pFailures)
{
    if (stream.m_pFilling != nullptr && !(stream.m_pFilling->folder == finder.GetFolder()))
        Cut(stream);
    if (stream.m_pFilling == nullptr) {
        stream.m_pFilling = std::make_unique<Segment>();
        stream.m_pFilling->folder = finder.GetFolder();
        stream.m_pFilling->pFailures = pFailures;
        stream.m_pFilling->terms = terms;
        stream.m_pFilling->files.reserve(kSegmentFiles);
    }
    Segment& filling = *stream.m_pFilling;
    const CString& strPath = finder.GetFilePath();
    const size_t nStart = filling.paths.size();
    const size_t nLength = static_cast<size_t>(strPath.GetLength());
    filling.paths.append(strPath.GetString(), nLength + 1);
    filling.files.push_back({nStart, nStart + nLength - static_cast<size_t>(finder.GetFileName().GetLength()),
                             finder.GetListedFile()});
    if (filling.files.size() == kSegmentFiles)
        Cut(stream);
}

void CDeleters::AddFolder(Stream& stream, const CFolderHandle& parent, const CString& strPath, size_t nNameLength,
                          const FailureCount& pFailures, const FailureCount& pParentFailures)
{
    Cut(stream);
    auto pSegment = std::make_unique<Segment>();
    pSegment->folder = parent;
    pSegment->pFailures = pFailures;
    const size_t nLength = static_cast<size_t>(strPath.GetLength());
    pSegment->paths.assign(strPath.GetString(), nLength + 1);
    pSegment->files.push_back({0, nLength - nNameLength, CListedFile()});
    pSegment->bFolderRemoval = true;
    pSegment->pParentFailures = pParentFailures;
    pSegment->strStatus = stream.m_strStatus;
    Queue(stream, std::move(pSegment));
}

void CDeleters::AddReport(Stream& stream, const CString& strReason)
{
    Cut(stream);
    auto pSegment = std::make_unique<Segment>();
    pSegment->lines.unreadable.push_back(strReason);
    pSegment->strStatus = stream.m_strStatus;
    Queue(stream, std::move(pSegment));
}

void CDeleters::Cut(Stream& stream)
{
    if (stream.m_pFilling == nullptr)
        return;
    std::unique_ptr<Segment> pSegment = std::move(stream.m_pFilling);
    pSegment->strStatus = stream.m_strStatus;
    Queue(stream, std::move(pSegment));
}

void CDeleters::Queue(Stream& stream, std::unique_ptr<Segment> pSegment)
{
    if (m_threads.empty()) {
        // No other thread: the walking thread does what one would, and writes it at once.
        Delete(*pSegment);
        Write(*pSegment);
        return;
    }
    pSegment->pOwner = &stream;
    // A removal waits only for its turn, and a report for nothing. Files that need no look (Test
    // Mode without an age) only want their lines made: a hand-over would cost more than that.
    const CTakeTerms& terms = pSegment->terms;
    const bool bLinesOnly = (terms.flags & CTakeTerms::kDelete) == 0 && !terms.newestWrite;
    if (bLinesOnly && !pSegment->bFolderRemoval)
        Delete(*pSegment);
    pSegment->bFinished = pSegment->bFolderRemoval || pSegment->files.empty() || bLinesOnly;
    Segment* pQueued = pSegment.get();
    {
        std::unique_lock lock(m_mutex);
        if (bLinesOnly && !pSegment->bFolderRemoval && JoinPrevious(stream, *pSegment))
            return;
        // The walk whose lines come next is held back only by its own segments, which need nothing
        // else to be written; every other walk also by the order as a whole, so that what waits for
        // its turn stays bounded.
        HelpUntil(lock, [&] {
            return stream.m_nUnwritten < kQueuedSegments && (m_order.size() < m_nWindow || IsNext(stream));
        });
        m_order.insert(stream.m_itPlace, std::move(pSegment));
        ++stream.m_nUnwritten;
        if (pQueued->bFinished) {
            WriteFinished(lock);
            return;
        }
        m_untaken.push_back(pQueued);
    }
    m_work.notify_one();
}

bool CDeleters::JoinPrevious(Stream& stream, Segment& segment)
{
    if (stream.m_itPlace == m_order.begin())
        return false;
    // The head may be being written right now, with the lock let go.
    const auto itPrevious = std::prev(stream.m_itPlace);
    if (itPrevious == m_order.begin())
        return false;
    Segment& previous = **itPrevious;
    CRunLines& lines = previous.lines;
    if (previous.pOwner != &stream || previous.pPlace != nullptr || previous.bFolderRemoval || !previous.bFinished ||
        !lines.failures.empty() || !lines.unreadable.empty() || !segment.lines.failures.empty() ||
        !segment.lines.unreadable.empty() ||
        static_cast<size_t>(lines.strLog.GetLength() + lines.strList.GetLength()) >= kJoinedTextBytes)
        return false;
    lines.strLog += segment.lines.strLog;
    lines.strList += segment.lines.strList;
    lines.nFiles += segment.lines.nFiles;
    lines.nBytes += segment.lines.nBytes;
    previous.strStatus = std::move(segment.strStatus);
    return true;
}

void CDeleters::ShowLook(Stream& stream)
{
    if (!m_threads.empty()) {
        std::lock_guard lock(m_mutex);
        if (!IsNext(stream))
            return;
    }
    m_dlg.ShowCurrentPath(stream.m_strStatus);
}

bool CDeleters::ReserveFork()
{
    std::lock_guard lock(m_mutex);
    // Only to a thread that waits for work: where every thread deletes, walking on is worth more.
    if (m_nUnbegun >= m_nWaiting || m_nForks >= m_nForkLimit || m_order.size() >= m_nWindow)
        return false;
    ++m_nForks;
    ++m_nUnbegun;
    return true;
}

void CDeleters::CancelFork()
{
    std::lock_guard lock(m_mutex);
    --m_nForks;
    --m_nUnbegun;
    NotifyWritten();
}

void CDeleters::NotifyWritten()
{
    // Waking nobody costs a system call per segment all the same.
    if (m_nAwaiting > 0)
        m_written.notify_all();
}

void CDeleters::Fork(Stream& stream, std::function<void(Stream&)> walk)
{
    Cut(stream);
    // What the window shows next comes from the walk handed over, unless this one looks further.
    stream.m_strStatus.Empty();
    auto pPlace = std::make_unique<Segment>();
    pPlace->pPlace = std::make_unique<Stream>();
    pPlace->bHandedOver = true;
    Stream& child = *pPlace->pPlace;
    {
        std::lock_guard lock(m_mutex);
        child.m_itPlace = m_order.insert(stream.m_itPlace, std::move(pPlace));
        m_tasks.push_back({&child, std::move(walk)});
    }
    m_work.notify_one();
}

void CDeleters::Settle(Stream& stream)
{
    Cut(stream);
    if (m_threads.empty())
        return;
    std::unique_lock lock(m_mutex);
    HelpUntil(lock, [&] { return m_order.begin() == stream.m_itPlace; });
}

void CDeleters::Finish()
{
    std::unique_lock lock(m_mutex);
    HelpUntil(lock, [this] { return m_order.empty() && m_nForks == 0; });
}

void CDeleters::HelpUntil(std::unique_lock<std::mutex>& lock, const std::function<bool()>& pReady)
{
    while (!pReady()) {
        if (DeleteOne(lock))
            continue;
        ++m_nAwaiting;
        m_written.wait(lock);
        --m_nAwaiting;
    }
}

bool CDeleters::DeleteOne(std::unique_lock<std::mutex>& lock)
{
    if (m_untaken.empty())
        return false;
    // Deletions in one folder all take its lock in turn: a thread spinning on it is better spent in
    // another folder, as long as there is one in the queue.
    auto it = std::find_if(m_untaken.begin(), m_untaken.end(), [this](const Segment* pSegment) {
        return std::find(m_busyFolders.begin(), m_busyFolders.end(), pSegment->folder.Identity()) == m_busyFolders.end();
    });
    if (it == m_untaken.end())
        it = m_untaken.begin();
    Segment& segment = **it;
    m_untaken.erase(it);
    // Only the folder's identity: the deletion gives the folder back once done, and its removal,
    // written next, needs it closed.
    const void* pFolder = segment.folder.Identity();
    m_busyFolders.push_back(pFolder);
    lock.unlock();
    Delete(segment);
    lock.lock();
    m_busyFolders.erase(std::find(m_busyFolders.begin(), m_busyFolders.end(), pFolder));
    segment.bFinished = true;
    WriteFinished(lock);
    return true;
}

bool CDeleters::IsNext(const Stream& stream) const
{
    for (auto it = m_order.begin(); it != stream.m_itPlace; ++it)
        if ((*it)->pPlace != nullptr && !(*it)->bEnded)
            return false;
    return true;
}

void CDeleters::Run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // A walk handed over first: a thread was kept for it, and its place may hold up the order.
        if (!m_tasks.empty()) {
            Task task = std::move(m_tasks.front());
            m_tasks.pop_front();
            --m_nUnbegun;
            lock.unlock();
            task.walk(*task.pStream);
            Close(*task.pStream);
            lock.lock();
            --m_nForks;
            NotifyWritten();
            continue;
        }
        if (DeleteOne(lock))
            continue;
        if (m_bEnding)
            return;
        ++m_nWaiting;
        m_work.wait(lock);
        --m_nWaiting;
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
    // The folder is given back as soon as its files are done, not when their lines are written.
    segment.folder = CFolderHandle();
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
    segment.folder = CFolderHandle();
}

void CDeleters::Write(Segment& segment) const
{
    // Shown while its lines are written: a log that blocks shows where the run is.
    if (!segment.strStatus.IsEmpty())
        m_dlg.ShowCurrentPath(segment.strStatus);
    if (segment.bFolderRemoval)
        RemoveFolder(segment);
    m_dlg.WriteSegment(segment.lines);
}

void CDeleters::WriteFinished(std::unique_lock<std::mutex>& lock)
{
    // Another thread is writing: it takes this entry too once the ones before it are written.
    if (m_bWriting)
        return;
    m_bWriting = true;
    while (!m_order.empty()) {
        Segment& head = *m_order.front();
        if (head.pPlace != nullptr) {
            // A walk still going holds up everything after its place.
            if (!head.bEnded)
                break;
            if (!head.strStatus.IsEmpty())
                m_dlg.ShowCurrentPath(head.strStatus);
            m_dlg.m_metrics.nWalksHandedOver += head.bHandedOver ? 1 : 0;
        } else {
            if (!head.bFinished)
                break;
            lock.unlock();
            Write(head);
            lock.lock();
            --head.pOwner->m_nUnwritten;
        }
        // Taken off only once written, so the order's length bounds the files deleted and not logged.
        const bool bPlace = head.pPlace != nullptr;
        const bool bOwnerBelowBound = !bPlace && head.pOwner->m_nUnwritten + 1 == kQueuedSegments;
        m_order.pop_front();
        // Only a change a waiter can be waiting for wakes them: the order below its bound or empty, a
        // walk's own segments below theirs, a walk's place at the head.
        if (bPlace || bOwnerBelowBound || m_order.size() + 1 == m_nWindow || m_order.empty() ||
            m_order.front()->pPlace != nullptr)
            NotifyWritten();
    }
    m_bWriting = false;
}
