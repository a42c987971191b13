// CBrushwickDlg: the main dialog, carrying the run state that configuration, sweep and display share.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "config/folder.h"
#include "platform/file.h"
#include "platform/sync.h"
#include "platform/window.h"
#include "sweep/run_log.h"
#include "update/update_checker.h"

/// Exit statuses of the program besides 0.
constexpr int kExitConfigError = 2;
constexpr int kExitDeletionFailed = 3;
constexpr int kExitRunStopped = 4;
constexpr int kExitFolderMissing = 5;
constexpr int kExitLogIncomplete = 6;
/// --check --strict only: the configuration would run, but the check printed a note or a warning.
constexpr int kExitCheckWarned = 7;

class CBrushwickDlg : public CDialog {
public:
    explicit CBrushwickDlg(CWnd* pParent = nullptr);
    ~CBrushwickDlg() override;

    // Configuration (config/)
    /// Reads m_strConfigFile into m_folders and the options; FALSE after its message box when the
    /// file cannot be read or a line is rejected.
    BOOL LoadConfig();
    void FreeFolders();
    /// Why the last load failed, for the command line: the file and the system's error text, or the
    /// line and what it lacked; empty after a load that succeeded.
    CString m_strLoadFailure;
    /// Lines of the last load that were taken, perhaps not as meant: a switch written other than
    /// exactly TRUE or FALSE. Each "line N: " and what it does.
    CStringArray m_configNotes;

    // Sweep (sweep/)
    /// TRUE when the file name fits the mask; the asterisk is the only special character.
    static BOOL MatchMask(LPCTSTR pszName, LPCTSTR pszMask);
    void OnRun();
    static DWORD ClearThreadProc(LPVOID pParam);
    DWORD RunSweep();
    /// Walks one folder and, as the current entry asks, its subfolders, depth first.
    void ProcessFolder(CString strPath);
    BOOL IsFileSelected(const CString& strFileName);
    /// TRUE when a subfolder of this name is not walked into: it fits a SKIPFOLDERS mask of the
    /// current entry.
    BOOL IsFolderSkipped(const CString& strFolderName);
    /// TRUE when the current entry asks no age, or the finder's current file was last changed at
    /// least that long before the run started; FALSE for a file that can no longer be examined,
    /// which is said on standard error unless it has gone.
    BOOL IsOldEnough(const class CFileFind& finder);
    /// As IsOldEnough, the error given back instead of said.
    CErrorOr<bool> AgeAllows(const class CFileFind& finder);
    void WriteLog(LPCTSTR pszLine);

    // Dialog (ui/)
    /// TRUE when the dialog may close; during a run asks first and waits for the sweep to stop.
    BOOL ConfirmStop();
    void OnSelect();
    void OnEdit();
    /// Paints the status area and its three lines.
    void DrawStatus(CDC* pDC);
    /// The process's exit status for how the dialog ended: 0 after a whole run without a failed
    /// deletion (or no run), kExitConfigError when the last load failed, kExitRunStopped when the
    /// last run ended early, kExitDeletionFailed when a deletion of the last run failed,
    /// kExitLogIncomplete when the last run's log could not be written whole, kExitFolderMissing when
    /// a configured folder of the last run, or a part of its tree, could not be read.
    /// kExitLogIncomplete too when the list of --list could not be written whole.
    int GetExitCode() const;

    /// --list and --list0: each selected file's full path goes to standard output as the run selects
    /// it, ended by m_chListEnd (a line feed, or NUL).
    bool m_bListFiles = false;
    char m_chListEnd = '\n';

    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bStopRequested{false};
    std::atomic<int32_t> m_nFileCount{0};
    std::atomic<int32_t> m_nErrorCount{0};
    /// What --metrics reports of the last run beside the file count, kept by the log's writer.
    /// Atomic, for the terminal's status line reads them during the run.
    struct RunMetrics {
        std::atomic<uint64_t> nFailedFiles{0};     // deletions that failed, logged or not
        std::atomic<uint64_t> nFailedFolders{0};   // folder removals that failed
        std::atomic<uint64_t> nBytesFreed{0};
        std::atomic<uint64_t> nFoldersRemoved{0};
        std::atomic<uint64_t> nWalksHandedOver{0};  // subfolders walked by another thread than their parent's (not reported)
        void Reset()
        {
            nFailedFiles = 0;
            nFailedFolders = 0;
            nBytesFreed = 0;
            nFoldersRemoved = 0;
            nWalksHandedOver = 0;
        }
    };
    RunMetrics m_metrics;
    /// Where the run's numbers go at the program's end (METRICSFILE, or --metrics); empty: nowhere.
    CString m_strMetricsFile;
    /// Puts the last run's numbers and nExitCode in place at strFile, in node_exporter's textfile
    /// format, whole or not at all (written beside it, then renamed); FALSE, saying why on standard
    /// error, when it cannot be written.
    BOOL WriteMetrics(const CString& strFile, int nExitCode) const;
    BOOL m_bCreateLog = FALSE;
    BOOL m_bShowLog = FALSE;
    BOOL m_bAutoRun = FALSE;
    BOOL m_bAutoExit = FALSE;
    CString m_strConfigFile = "BrushwickCfg.txt";
    CString m_strLogFile = "BrushwickLog.txt";
    CFile m_logFile;
    char m_szErrorText[4096] = {};
    CCriticalSection m_csStatus;
    CFolder* m_pCurFolder = nullptr;
    CString m_strCurrentPath;
    CString m_strStatus;
    CFolderList m_folders;
    CUpdateChecker m_updater;
    HICON m_hIcon = nullptr;
    std::atomic<BOOL> m_bTestMode{FALSE};

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnOK() override;
    void OnCancel() override;
    void OnClose() override;
    void OnDestroy() override;
    void OnSysCommand(UINT nID, LPARAM lParam) override;
    void OnPaint() override;
    HICON OnQueryDragIcon() override;
    void OnTimer(UINT_PTR nIDEvent) override;
    /// Ends a run as a confirmed stop would, without asking, and closes the dialog: the session or
    /// a termination signal asks the program to end.
    void OnEndSession(BOOL bEnding) override;

private:
    // Ticks during a run, to draw the status; started by the sweep, stopped by the dialog.
    static constexpr UINT_PTR kStatusTimer = 101;
    // Ticks only where nobody can answer: it closes the dialog once it is idle.
    static constexpr UINT_PTR kUnattendedTimer = 102;
    void OnUnattendedTick();
    BOOL OpenLog();
    void CloseLog();
    void ReportDeletionFailure(const CFileException& e);
    /// Says on standard error that the log could not be written for lOsError; the run's exit status
    /// says so too.
    void ReportIncompleteLog(long lOsError);
    void ReportMissingFolder(const CString& strReason);
    /// Writes selected files' paths, each already ended, to standard output while the run lists its
    /// files.
    void ListFiles(const CString& strPaths);
    /// Hands what is left of the list to standard output at the run's end.
    void EndList();
    /// Says on standard error that the list stopped short for the C library's error number nError;
    /// nothing more is listed in the run, and its exit status says so.
    void ReportIncompleteList(int nError);
    /// Opens parent's current entry in child, as CFileFind::FindFile does, after letting queued
    /// deletions give back their descriptors when none were left (those before pStream's place, the
    /// walk's own; all of them without one); FALSE when it cannot be opened.
    BOOL OpenSubfolder(class CFileFind& child, class CFileFind& parent, class CSweepStream* pStream);
    /// Takes finder's folder up again after a subfolder, as OpenSubfolder waits for descriptors;
    /// FALSE when the rest of the folder cannot be walked.
    BOOL ReenterFolder(class CFileFind& finder, class CSweepStream* pStream);
    void SettleDeletions(class CSweepStream* pStream);
    /// TRUE when a subfolder that could not be opened for nError leaves files of the tree unlooked at.
    static bool IsUnwalkedFolderLost(long nError);
    /// Walks below top's open folder, handing each entry to visitor (sweep/tree_walk.h); TRUE when
    /// every entry of top was fetched and the visitor did not end the walk. Top is taken up again
    /// after its subfolders, as the sweep's walk takes its folders up. bReportCut: a listing cut
    /// short is reported as the sweep reports it.
    /// pStream: the place of the walk it is part of, where there is one.
    bool WalkTree(class CFileFind& top, class CTreeVisitor& visitor, bool bReportCut, class CSweepStream* pStream);
    /// With a MAXSIZE on the current entry, draws terms' line through its selected files in strPath
    /// so that the oldest go until the rest fit; FALSE when none is to go. TRUE without a cap.
    bool CapToSize(const CString& strPath, struct CTakeTerms& terms);
    /// WHOLEFOLDERS: judges the subfolder at parent's entry as a whole and, when all of it would go,
    /// hands all of it over on terms, in stream's place; FALSE when parent could not be taken up
    /// again after it.
    bool SweepWholeFolder(class CFileFind& parent, const struct CTakeTerms& terms, class CSweepStream& stream);
    void SetStatus(LPCTSTR pszStatus);
    /// The terminal's status line at this instant: the counts the window shows, the bytes freed and
    /// the folder being walked.
    void SampleConsoleStatus(CString& strCounts, CString& strFolder);
    /// The run's one line at its end on the terminal: its counts, bytes, time and whether it stopped.
    CString ConsoleSummary() const;
    /// Writes lines that already end in CR LF, in one write, while logging is on.
    void WriteLogLines(const CString& strLines);
    /// A segment of the run, in the walk's order: its failures and unreadable files noted, its lines
    /// and paths written, its files and failures counted.
    void WriteSegment(const CRunLines& lines);
    /// Shows strPath as the entry the run is at.
    void ShowCurrentPath(const CString& strPath);
    friend class CDeleters;
    friend class CFolderWalk;

    CString m_strLogLine;         // the sweep thread's line being written to the log
    class CDeleters* m_pDeleters = nullptr;  // the run's deletion path, while it runs
    CRunLog m_runLog;             // the current run's maker of lines
    FILETIME m_runStart{};        // when the current run started, for the ages of its files
    bool m_bAskingToStop = false;  // the stop question is open
    // How the last load and run ended, for the exit status; failures are noted whether or not a
    // log counts them.
    std::atomic<bool> m_bConfigLoaded{false};
    std::atomic<bool> m_bRunStopped{false};
    std::atomic<bool> m_bDeletionFailed{false};
    std::atomic<bool> m_bFolderMissing{false};
    std::atomic<bool> m_bLogIncomplete{false};
    std::atomic<bool> m_bListIncomplete{false};

    // Declared last so that it is joined first: the sweep's last steps may still touch the window.
    std::thread m_sweepThread;
};
