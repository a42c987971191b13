// CWinApp: the application object, its command line, main window and profile.
#pragma once

#include "platform/window.h"

class CWinApp {
public:
    explicit CWinApp(LPCTSTR lpszAppName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitInstance();
    virtual int ExitInstance();

    /// Points the profile at the organisation's settings for this application.
    void SetRegistryKey(LPCTSTR lpszRegistryKey);
    /// A number of the profile's section, or nDefault when it holds none.
    UINT GetProfileInt(LPCTSTR lpszSection, LPCTSTR lpszEntry, int nDefault);
    BOOL WriteProfileInt(LPCTSTR lpszSection, LPCTSTR lpszEntry, int nValue);
    BOOL WriteProfileString(LPCTSTR lpszSection, LPCTSTR lpszEntry, LPCTSTR lpszValue);
    /// A text of the profile's section, or lpszDefault when it holds none.
    CString GetProfileString(LPCTSTR lpszSection, LPCTSTR lpszEntry, LPCTSTR lpszDefault = nullptr);
    /// TRUE when nobody but this process's user and the administrator can change the profile, so that
    /// it may steer what the program downloads and installs; FALSE with strReason saying why not, and
    /// *pbNoFile (when given) TRUE where that is only that its place holds what is no file (a FIFO).
    BOOL IsProfileTrusted(CString& strReason, BOOL* pbNoFile = nullptr);
    /// The file the profile is kept in, absolute; empty where it is no file (the registry) or its
    /// place cannot be known.
    CString GetProfilePath() const;
    void EnableHtmlHelp() {}
    /// Names the desktop entry that launches the application, so that docks link its windows to it.
    void SetAppID(LPCTSTR lpszAppID) { m_pszAppID = lpszAppID; }

    CWnd* m_pMainWnd = nullptr;
    /// The command line after the program name.
    LPTSTR m_lpCmdLine = nullptr;
    CString m_strRegistryKey;
    /// The desktop entry's name without ".desktop", or null.
    LPCTSTR m_pszAppID = nullptr;
    /// Set before AfxWinMain when this start shows no window whatever the desktop, so that no window
    /// system is loaded for it.
    BOOL m_bWithoutWindow = FALSE;

private:
    CString m_strCmdLine;
    friend int AfxWinMain(int argc, char** argv);
};

/// The one application object, or null before it is constructed.
CWinApp* AfxGetApp();

/// TRUE once the system has asked the program to end (on Linux a termination signal), even before the
/// window has taken the request in its loop: a run looks here between folder entries, so that a
/// request arriving while the window is still starting stops it all the same. Never fails.
BOOL AfxIsEndRequested();

/// Tells the platform whether the start that has just read its configuration runs and ends by itself
/// (AUTORUN and AUTOEXIT, or a configuration that could not be loaded). Where the platform cannot see
/// by itself whether anybody is there to answer (on Windows, a start through the console companion),
/// such a start asks nobody anything from then on. Elsewhere it changes nothing.
void AfxNoteUnattendedStart(BOOL bUnattended);

/// Writes printf-formatted text to standard output: to a console as its characters whatever the
/// console's code page (on Windows), elsewhere as the UTF-8 bytes. Never fails; a lost write is lost.
[[gnu::format(printf, 1, 2)]] void AfxPrintOutput(const char* pszFormat, ...);

/// The program's first call, whatever its options, before it opens anything: notes the limits,
/// signal dispositions and signal mask it was started with, which the programs it starts get; opens
/// a closed standard input, output or error on a stand-in, so that no file opened later takes its
/// place (a write to the stand-in fails, as to the closed descriptor); and makes a write to a pipe
/// nobody reads, or past the file-size limit, fail with its error instead of ending the process.
/// Never fails.
void AfxPrepareProcess();

/// Delivers what standard output holds now, so that it comes before what standard error gets next; a
/// failure is kept for AfxCloseStandardOutput to report. Never fails.
void AfxFlushStandardOutput();

/// Tells standard error, once in the process's life however often it is called, that standard output
/// could not be written whole, with the reason nError gives (0: none known). Never fails.
void AfxReportStandardOutputFailure(int nError);

/// Flushes and closes standard output as the program ends; FALSE when anything written to it since
/// the start was lost or its close failed, which standard error is then told (once).
BOOL AfxCloseStandardOutput();

/// Runs the application: the window system is started without any argument of the command line,
/// which reaches m_lpCmdLine whole; returns the process's exit code.
int AfxWinMain(int argc, char** argv);
