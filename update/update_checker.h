// CUpdateChecker: asks the update service once per start for the current version and installs it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "app/version.h"
#include "platform/cstring.h"
#include "platform/types.h"

class CWinApp;
class CInternetSession;
class CFolderWriter;

/// The text of the question shown for a new version, before the two versions are filled in.
constexpr char kUpdateQuestion[] =
    "There is a new version available !\r\n\r\nYour version: %s\r\nLast version:%s\r\n\r\nWhould you like to update now ?";
/// The profile group that holds the update's settings and its last request.
constexpr char kProfileSection[] = "Default";
/// Where the check asks when the profile names no address; set when building (empty: no check).
constexpr char kDefaultUpdateUrl[] = BRUSHWICK_DEFAULT_UPDATE_URL;
/// How long a start where nobody can answer lets its check go on before abandoning it, in milliseconds.
constexpr int64_t kUnattendedCheckLimitMs = 60000;
/// The program's name in what its releases are signed for.
constexpr char kReleaseProgram[] = BRUSHWICK_PROGRAM_NAME;
/// FALSE in a build whose executable a package manager owns: it never checks, downloads or installs.
constexpr bool kInstallsUpdates = BRUSHWICK_INSTALL_UPDATES != 0;
/// The largest download the installer accepts.
constexpr int64_t kMaxDownloadBytes = 256LL * 1024 * 1024;

class CUpdateChecker {
public:
    CUpdateChecker();
    ~CUpdateChecker();
    CUpdateChecker(const CUpdateChecker&) = delete;
    CUpdateChecker& operator=(const CUpdateChecker&) = delete;

    /// Starts the check with the profile's address, or the built-in one when it names none; nothing
    /// is read from the profile, written to it or asked of the service when another user could have
    /// chosen what it says.
    void StartFromProfile();
    /// Makes sure an installation id exists, builds the request address and starts the check; an
    /// empty address turns the check off, and nothing is written then.
    void Start(CString strUrl);
    /// What StartFromProfile would do, in a person's words: the address it would ask, or why it asks
    /// nothing or could never install.
    CString DescribeCheck() const;
    /// TRUE when the updater could put a new version in the executable's place: its folder can be
    /// written and the executable's name is not the updater script's.
    BOOL CanReplaceExecutable() const;
    /// How long the check has been going, in milliseconds; 0 before it starts.
    int64_t GetCheckMilliseconds() const;
    void StartThread();
    static DWORD UpdateThreadProc(LPVOID pParam);
    /// The check, on its own thread; 0 on every path.
    DWORD CheckForUpdate();
    /// The next field of the reply from nPos up to chSeparator, which is consumed.
    CString ReadToken(int& nPos, char chSeparator);
    /// Puts a reply into the buffer as the check's read would: only the first sizeof m_buffer bytes
    /// are kept, and ReadToken then reads them.
    void SetReply(const char* pData, int nLength);
    void LoadVersion();
    /// Downloads, verifies and stores the new executable, starts the updater and asks the program
    /// to close; stops silently at the first failure. The download must be signed for strVersion,
    /// the version the service offered.
    void InstallUpdate(CInternetSession& session, const CString& strUrl, const CString& strVersion);
    /// Puts the updater script in place in the executable's folder; FALSE when it cannot be written.
    BOOL WriteUpdaterScript(CFolderWriter& folder);
    /// The updater script's text for this platform.
    CString GetUpdaterScriptText() const;
    /// The Windows build's updater.bat text.
    CString GetUpdaterBatchText() const;
    /// TRUE while the check thread has not yet done its last step.
    BOOL IsChecking() const { return m_hThread.joinable() && !m_bFinished.load(); }
    /// Ends the check: aborts its transfer, withdraws its question unanswered and waits for it.
    void Terminate();

    std::thread m_hThread;
    CString m_strUrl;
    CString m_strVersion;
    char m_buffer[1024] = {};
    CWinApp* m_pApp;
    CString m_strExeDir;
    CString m_strExeName;
    int32_t m_nUid = 0;
    /// The limit a start where nobody can answer puts on the whole check; tests shorten it.
    int64_t m_nUnattendedLimitMs = kUnattendedCheckLimitMs;

private:
    /// TRUE once Terminate has begun: nothing more is written, run or posted.
    bool Aborted() const { return m_bAbort.load(); }
    void SetSession(CInternetSession* pSession);
    /// Steps from the request to the install decision; returns at each quiet end.
    void AskService(CInternetSession& session);
    int32_t GetProfileInt(LPCTSTR lpszEntry) const;
    void WriteProfileInt(LPCTSTR lpszEntry, int32_t nValue) const;
    CString GetProfileString(LPCTSTR lpszEntry) const;
    void WriteProfileString(LPCTSTR lpszEntry, const CString& strValue) const;

    int m_nReplyLength = 0;
    std::chrono::steady_clock::time_point m_startTime;  // when the check's thread was started
    std::atomic<bool> m_bAbort{false};
    std::atomic<bool> m_bFinished{false};  // the check thread has done its last step
    std::mutex m_sessionMutex;               // guards m_pSession between the check and Terminate
    CInternetSession* m_pSession = nullptr;  // the check's session while it runs
};
