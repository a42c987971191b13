// A log that is a regular file on a file system served by the test: a run blocks at its first line
// until the test lets it go on, so the test can act at a known point of the walk without sleeping.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

class HeldLog {
public:
    /// A file "log" on a FUSE mount of its own, with every write held; throws std::runtime_error
    /// when it cannot be mounted (it needs root and /dev/fuse).
    HeldLog();
    /// Lets every write through and takes the mount away: a run still writing then fails its writes.
    ~HeldLog();
    HeldLog(const HeldLog&) = delete;
    HeldLog& operator=(const HeldLog&) = delete;

    /// The file's path, to be given as LOGFILE.
    const std::string& path() const { return m_path; }
    /// Lets the writes through; once about 64 KiB are unread, writers wait again.
    void Resume();
    /// Returns once a write is held, before Resume: the run then waits at its first line, and stays
    /// there until the test lets it go on.
    void WaitForHeldWrite();
    /// The next line the run wrote, without its CR LF; empty once the run has closed the log.
    std::string NextLine();
    /// Everything not read yet, up to the end: once the run has closed the log and the test's own
    /// end is closed too.
    std::string ReadToEnd();
    /// Lets the test's own end go, so that the run's close is seen as the end. Safe once the run has
    /// the log open (it has written a line) or has ended; NextLine does it after the first line.
    void CloseOwnEnd();

private:
    struct HeldWrite {
        uint64_t nUnique;
        std::string data;
    };

    void Serve();
    void Answer(const char* pRequest, size_t nSize);
    void Reply(uint64_t nUnique, int nError, const void* pOut = nullptr, size_t nOut = 0);
    /// Answers held writes while the reader has room; called with m_mutex held.
    void PassWrites();
    /// Waits until more is unread or the end is reached; FALSE at the end.
    bool ReadMore(std::unique_lock<std::mutex>& lock);

    int m_fuse = -1;
    int m_stop = -1;  // an eventfd that ends the serving thread
    std::string m_mountPoint;
    std::string m_path;
    std::thread m_server;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<HeldWrite> m_held;
    std::string m_unread;
    std::string m_pending;  // read from m_unread, not yet a whole line
    uint64_t m_nSize = 0;
    int m_nOpen = 0;
    bool m_bRunning = false;  // writes pass
    bool m_bOwnEnd = true;
};
