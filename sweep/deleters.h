// CDeleters: the one way a run's selected files are deleted and logged, in the walk's order, by
// deleting threads beside the walk or, with none, by the walking thread itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/filefind.h"

class CBrushwickDlg;
class CRunLog;

class CDeleters {
public:
    /// Files in one segment at most: with the queue's length, the most files that can have been
    /// deleted while their lines are not in the log yet (kSegmentFiles * kQueuedSegments, and
    /// kSegmentFiles where the walking thread deletes).
    static constexpr size_t kSegmentFiles = 32;
    /// Segments handed over and not yet written; the walk waits while this many are.
    static constexpr size_t kQueuedSegments = 64;

    /// Deletes for dlg's run, whose lines runLog makes, with up to nThreads deleting threads: none
    /// in Test Mode, which deletes nothing, and as many as could be started (a task limit may allow
    /// none: then the walking thread deletes, as with nThreads 0). Never throws for a thread.
    CDeleters(CBrushwickDlg& dlg, const CRunLog& runLog, UINT nThreads);
    /// Lets every file handed over be deleted and written, then ends the threads.
    ~CDeleters();
    CDeleters(const CDeleters&) = delete;
    CDeleters& operator=(const CDeleters&) = delete;

    /// A count of the files of one folder that stay (a failed deletion, a file left alone at its
    /// last look, a subfolder that stays), shared by the walk and the deleting side.
    using FailureCount = std::shared_ptr<std::atomic<uint32_t>>;

    /// The deleting threads that run; 0 when the walking thread deletes.
    size_t ThreadCount() const { return m_threads.size(); }
    /// Hands the finder's current file over, selected by its name: looked at once more right before
    /// its deletion, which terms ask for, and logged, listed and counted only when it is still the
    /// file listed and old enough; one that stays or fails adds one to pFailures when there is one.
    /// Waits while the queue is full. Called by the walking thread only.
    void Add(const CFileFind& finder, const CTakeTerms& terms, const FailureCount& pFailures);
    /// Hands over the removal of the subfolder that parent's current entry names, which the walk has
    /// left with nothing in it. It is removed in the log's turn, once every file handed over before it
    /// has been deleted and written, and only when none of its files stays (pFailures); a folder
    /// that stays adds one to pParentFailures, when there is one, so that its parent stays too.
    void AddFolder(const CFileFind& parent, const FailureCount& pFailures, const FailureCount& pParentFailures);
    /// Hands the files gathered so far over at once, as the walk is about to go elsewhere.
    void Cut();
    /// Returns once every file handed over has been deleted and its lines written.
    void Finish();

private:
    struct Segment;
    void Run();
    void Delete(Segment& segment) const;
    void RemoveFolder(Segment& segment) const;
    /// Writes one segment whose deletions are done, removing its folder first if it holds one.
    void Write(Segment& segment) const;
    /// Writes the finished segments at the head of the queue, in order; one thread at a time.
    void WriteFinished(std::unique_lock<std::mutex>& lock);

    CBrushwickDlg& m_dlg;
    const CRunLog& m_runLog;
    std::unique_ptr<Segment> m_pFilling;  // the walking thread's own until handed over
    std::mutex m_mutex;
    std::condition_variable m_work;     // a segment was queued, or the threads are to end
    std::condition_variable m_written;  // the head of the queue was written
    std::deque<std::unique_ptr<Segment>> m_queue;  // in the walk's order
    size_t m_nNextToTake = 0;  // index in m_queue of the first segment no thread has taken
    bool m_bWriting = false;
    bool m_bEnding = false;
    std::vector<std::thread> m_threads;
};
