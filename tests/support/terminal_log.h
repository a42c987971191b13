// A log that is a pseudo-terminal with its output stopped: a run blocks at its first log line until
// the test resumes it, so the test can act at a known point of the walk without sleeping.
#pragma once

#include <string>

class TerminalLog {
public:
    /// A raw terminal whose output is stopped; throws std::runtime_error when none can be made.
    TerminalLog();
    /// Resumes the output, so that nothing the run writes stays blocked on a test that failed early.
    ~TerminalLog();
    TerminalLog(const TerminalLog&) = delete;
    TerminalLog& operator=(const TerminalLog&) = delete;

    /// The terminal's name, to be given as LOGFILE.
    const std::string& path() const { return m_path; }
    /// Lets the writes through; once the terminal holds about 64 KiB unread, writers block again.
    void Resume();
    /// The next line the run wrote, without its CR LF; empty once the run has closed the log.
    std::string NextLine();
    /// Everything not read yet, up to the end: once the run has closed the log and the test's own
    /// end is closed too.
    std::string ReadToEnd();
    /// Lets the test's own end go, so that the run's close is seen as the end. Safe once the run has
    /// the log open (it has written a line) or has ended; NextLine does it after the first line.
    void CloseOwnEnd();

private:
    bool ReadMore();

    int m_master = -1;
    int m_own = -1;
    std::string m_path;
    std::string m_pending;
};
