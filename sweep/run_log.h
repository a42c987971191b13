// CRunLog: every line of a run's log and list, and the one decision of Test Mode.
#pragma once

#include <vector>

#include "platform/cstring.h"
#include "platform/file.h"

/// Makes every line a run writes: a selected file's (for the log, and for the list of --list), a
/// removed folder's, a failed deletion's and the count line, whichever thread makes it; and holds
/// the one decision of Test Mode, in which a run lists what it selects and deletes nothing.
class CRunLog {
public:
    CRunLog() = default;
    /// bTestMode: nothing is deleted; bLog: lines are made for the log; bList: paths are made for
    /// the list, each ended by chListEnd.
    CRunLog(bool bTestMode, bool bLog, bool bList, char chListEnd)
        : m_bTestMode(bTestMode), m_bLog(bLog), m_bList(bList), m_chListEnd(chListEnd)
    {
    }

    /// FALSE in Test Mode: the run only tells what it would delete.
    bool Deletes() const { return !m_bTestMode; }
    /// Appends a selected file's line to strLog and its path to strList, as far as each is made.
    void AddFile(CString& strLog, CString& strList, const char* pszPath, size_t nLength) const;
    /// Appends the line of a removed folder (its path and the separator that ends a folder's name,
    /// so that it reads apart from a file's) to strLog.
    void AddFolder(CString& strLog, LPCTSTR pszFolderPath) const;
    /// Appends the error line of a failed deletion to strLog.
    void AddError(CString& strLog, const CFileException& e) const;
    /// The line that ends the log: the files, and outside Test Mode the errors.
    CString CountLine(int nFiles, int nErrors) const;

private:
    bool m_bTestMode = false;
    bool m_bLog = false;
    bool m_bList = false;
    char m_chListEnd = '\n';
};

/// What a run hands over, a segment at a time in the walk's order, to be written and counted.
struct CRunLines {
    CString strLog;                         // lines for the log, each ended
    CString strList;                        // paths for the list of --list, each ended
    std::vector<CFileException> failures;   // failed deletions, each with its error line in strLog
    std::vector<CString> unreadable;        // files left because their age could not be read, and why
    int nFiles = 0;                         // files logged as deleted (in Test Mode: as selected)
    uint64_t nBytes = 0;                    // bytes of the files deleted without a failure
    int nFolders = 0;                       // folders removed (never in Test Mode)
    int nFolderFailures = 0;                // of failures, the folder removals
};

/// Why the log at strLogFile would overwrite what the program cannot lose: the configuration file
/// strConfigFile, the program itself or its profile, under whatever name it is given, or why that
/// cannot be told (it cannot be examined); empty when it is none of them or is not there yet.
CString WhyLogWouldOverwrite(const CString& strLogFile, const CString& strConfigFile);
/// The same for any file the program writes, pszWritten naming it in the reason ("the metrics"), with
/// the run's log strLogFile kept too (none when empty).
CString WhyWriteWouldOverwrite(const CString& strFile, const char* pszWritten, const CString& strConfigFile,
                               const CString& strLogFile);

/// Why the run's numbers could not be put in place as strFile, found without writing anything: what
/// WhyWriteWouldOverwrite refuses (strLogFile: the log the run writes, or empty), a way to its folder
/// that is not safe, a folder that may not be written in, an entry that must not be replaced. Empty
/// when nothing is known against it.
CString WhyMetricsCannotBeWritten(const CString& strFile, const CString& strConfigFile, const CString& strLogFile);
