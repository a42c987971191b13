// CDeleters: the one way a run's selected files are deleted and logged, in the one depth-first order
// of the walk, by threads that delete and walk subfolders handed to them or, with none, by the
// walking thread itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/filefind.h"

class CBrushwickDlg;
class CRunLog;
struct CDeletersSegment;

/// One walk's place in the run's order: what it hands over is written after all that was handed
/// over before the place was made, and before what the walk that made it hands over later. Used
/// by its walking thread only.
class CSweepStream {
public:
    /// The entry the walk looks at: the window shows it in its turn. TRUE now and then, when it
    /// is time for ShowLook.
    bool Look(const CString& strPath)
    {
        m_strStatus = strPath;
        return (++m_nLooks & 255) == 0;
    }

private:
    friend class CDeleters;
    std::unique_ptr<CDeletersSegment> m_pFilling;  // its own until handed over
    CString m_strStatus;                  // the last entry looked at, for the next thing handed over
    std::list<std::unique_ptr<CDeletersSegment>>::iterator m_itPlace;
    size_t m_nUnwritten = 0;  // its segments handed over and not written yet
    unsigned m_nLooks = 0;
};

class CDeleters {
    using Segment = CDeletersSegment;

public:
    /// Files in one segment at most: with the queue's length, the most files that can have been
    /// deleted while their lines are not in the log yet (kSegmentFiles * kQueuedSegments, and
    /// kSegmentFiles where the walking thread deletes).
    static constexpr size_t kSegmentFiles = 32;
    /// Segments of the walk whose lines come next handed over and not yet written; it waits while
    /// this many are.
    static constexpr size_t kQueuedSegments = 64;
    /// Entries of the order (segments, and the places of walks handed over) at most while a walk
    /// whose lines do not come next hands over more: with kQueuedSegments, what a SIGKILL can leave
    /// deleted and unlogged, and what the lines waiting for their turn may hold.
    static constexpr size_t kWindowEntries = 192;
    /// Lines that only need making (Test Mode) join the entry before them, from the same walk, while
    /// its text is below this: what waits for its turn stays about as large as it was in entries.
    static constexpr size_t kJoinedTextBytes = 4096;

    /// Deletes for dlg's run, whose lines runLog makes, with up to nThreads threads: as many as could
    /// be started (a task limit may allow none: then the walking thread deletes, as with nThreads 0).
    /// Never throws for a thread.
    CDeleters(CBrushwickDlg& dlg, const CRunLog& runLog, UINT nThreads);
    /// Lets every file handed over be deleted and written, then ends the threads.
    ~CDeleters();
    CDeleters(const CDeleters&) = delete;
    CDeleters& operator=(const CDeleters&) = delete;

    /// A count of the files of one folder that stay (a failed deletion, a file left alone at its
    /// last look, a subfolder that stays), shared by the walk and the deleting side.
    using FailureCount = std::shared_ptr<std::atomic<uint32_t>>;

    using Stream = CSweepStream;

    /// The threads that delete and walk; 0 when the walking thread deletes.
    size_t ThreadCount() const { return m_threads.size(); }
    /// Lets at most nWalks walks run at once, the one of the configured folder among them, and the
    /// order hold about as many entries as nFolders (each may hold a folder open), for the next
    /// configured folder.
    void SetWalkLimit(UINT nWalks, UINT nFolders);
    /// The place of the walk of a configured folder, after everything handed over so far.
    Stream& Open();
    /// Ends the walk's place: once what came before it is written, the order goes on past it.
    void Close(Stream& stream);
    /// Hands the finder's current file over, selected by its name: looked at once more right before
    /// its deletion, which terms ask for, and logged, listed and counted only when it is still the
    /// file listed and old enough; one that stays or fails adds one to pFailures when there is one.
    /// Waits while the stream's turn is far off and the order is full.
    void Add(Stream& stream, const CFileFind& finder, const CTakeTerms& terms, const FailureCount& pFailures);
    /// Hands over the removal of the subfolder of parent at strPath (its name its last nNameLength
    /// bytes), which the walk has left with nothing in it. It is removed in the log's turn, once
    /// every file handed over before it has been deleted and written, and only when none of its
    /// files stays (pFailures); a folder that stays adds one to pParentFailures, when there is one,
    /// so that its parent stays too.
    void AddFolder(Stream& stream, const CFolderHandle& parent, const CString& strPath, size_t nNameLength,
                   const FailureCount& pFailures, const FailureCount& pParentFailures);
    /// As AddFolder, for the subfolder that parent's current entry names.
    void AddFolder(Stream& stream, const CFileFind& parent, const FailureCount& pFailures,
                   const FailureCount& pParentFailures)
    {
        AddFolder(stream, parent.GetFolder(), parent.GetFilePath(), static_cast<size_t>(parent.GetFileName().GetLength()),
                  pFailures, pParentFailures);
    }
    /// Hands over a failure of the walk, said in its turn as the deletions' are.
    void AddReport(Stream& stream, const CString& strReason);
    /// Hands the files gathered so far over at once, as the walk is about to go elsewhere.
    void Cut(Stream& stream);
    /// Shows the entry the walk looks at now, where its lines are the ones being written.
    void ShowLook(Stream& stream);
    /// TRUE, keeping a thread for it, when a walk can be handed over now: a thread waits for work
    /// and the walks and the order are below their limits. Each TRUE is followed by Fork or
    /// CancelFork.
    bool ReserveFork();
    void CancelFork();
    /// Hands walk over to the thread kept by ReserveFork: its place in the order is stream's present
    /// one, so that it is written before what stream hands over next. It runs walk on its own
    /// stream and closes it.
    void Fork(Stream& stream, std::function<void(Stream&)> walk);
    /// Returns once everything before stream's place and all it handed over is written, so that the
    /// folders they hold are given back.
    void Settle(Stream& stream);
    /// Returns once every walk handed over has ended and every file handed over has been deleted
    /// and its lines written.
    void Finish();

private:
    void Run();
    void Delete(Segment& segment) const;
    void RemoveFolder(Segment& segment) const;
    /// Writes one segment whose deletions are done, removing its folder first if it holds one.
    void Write(Segment& segment) const;
    /// Writes the finished entries at the head of the order, in order; one thread at a time.
    void WriteFinished(std::unique_lock<std::mutex>& lock);
    /// Deletes one segment no thread has taken, if there is one; FALSE when there is none.
    bool DeleteOne(std::unique_lock<std::mutex>& lock);
    /// TRUE when no walk before stream's place is still going: its lines are the next ones.
    bool IsNext(const Stream& stream) const;
    /// Waits until pReady holds, deleting segments no thread has taken meanwhile.
    void HelpUntil(std::unique_lock<std::mutex>& lock, const std::function<bool()>& pReady);
    void Queue(Stream& stream, std::unique_ptr<Segment> pSegment);
    /// Adds segment, whose lines are made and need nothing else, to the stream's entry before it when
    /// that one is as finished, is not being written and holds room: a walk whose turn is far off
    /// then goes on without filling the order. FALSE when it cannot; under m_mutex.
    bool JoinPrevious(Stream& stream, Segment& segment);
    /// Wakes the threads that wait for the order to move, if any do; under m_mutex.
    void NotifyWritten();

    struct Task {
        Stream* pStream;
        std::function<void(Stream&)> walk;
    };

    CBrushwickDlg& m_dlg;
    const CRunLog& m_runLog;
    std::mutex m_mutex;
    std::condition_variable m_work;     // a segment or a walk was queued, or the threads are to end
    std::condition_variable m_written;  // the head of the order moved, or a walk ended
    // Segments and the places of walks, in the walk's order; a place's segment holds its stream.
    std::list<std::unique_ptr<Segment>> m_order;
    std::deque<Segment*> m_untaken;  // segments of m_order no thread has begun to delete
    std::vector<const void*> m_busyFolders;  // the folder of each segment being deleted now
    std::deque<Task> m_tasks;        // walks handed over and not begun
    size_t m_nForks = 0;             // walks handed over and not ended, those kept by ReserveFork too
    size_t m_nUnbegun = 0;           // of those, the ones no thread has begun
    size_t m_nWaiting = 0;           // threads waiting for work
    size_t m_nAwaiting = 0;          // threads waiting for the order to move
    size_t m_nForkLimit = 0;
    size_t m_nWindow = kWindowEntries;
    bool m_bWriting = false;
    bool m_bEnding = false;
    std::vector<std::thread> m_threads;
};
