// The update check: installation id, request, reply fields, the question and the three-day rule.
#include "update/update_checker.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "app/resource.h"
#include "platform/app.h"
#include "platform/ctime.h"
#include "platform/desktop.h"
#include "platform/internet.h"
#include "platform/module.h"
#include "update/service_response.h"
#include "update/version.h"

namespace {

constexpr int32_t kAskInterval = 259200;  // three days in seconds

int32_t Now()
{
    return static_cast<int32_t>(CTime::GetCurrentTime().GetTime());
}

// The ask flag read as atoi reads it, except that a number beyond an int saturates instead of
// wrapping: a huge flag still asks, as any non-zero one does.
int ParseAskFlag(const CString& strFlag)
{
    const long long nValue = std::strtoll(strFlag.GetString(), nullptr, 10);
    return static_cast<int>(std::clamp<long long>(nValue, INT_MIN, INT_MAX));
}

}  // namespace

CUpdateChecker::CUpdateChecker() : m_pApp(AfxGetApp())
{
    const DWORD n = GetModuleFileName(nullptr, m_buffer, sizeof m_buffer);
    // A path cut to fit the buffer would name another folder: the installer then has nowhere to go.
    if (n > 0 && n < sizeof m_buffer) {
        int k = static_cast<int>(n) - 1;
        while (k >= 0 && m_buffer[k] != AfxGetPathSeparator())
            --k;
        m_strExeDir = CString(m_buffer, k + 1);
        m_strExeName = CString(m_buffer + k + 1, static_cast<int>(n) - k - 1);
    }
    m_strVersion = "Undef";
    LoadVersion();
}

CUpdateChecker::~CUpdateChecker()
{
    Terminate();
}

void CUpdateChecker::LoadVersion()
{
    const char* pszVersion = GetVersionText();
    if (pszVersion != nullptr && *pszVersion != '\0')
        m_strVersion = pszVersion;
}

void CUpdateChecker::StartFromProfile()
{
    // The profile chooses the address asked and the key that approves a download: run as root with
    // a user's environment (sudo -E), a profile that user can change would choose what replaces a
    // program only root may replace. Nothing of it is read, and nothing written, for this start.
    // A packaged copy is the package manager's file: replacing it would leave the system's record of
    // it wrong, so such a build asks nothing at all.
    CString strReason;
    if (!kInstallsUpdates || m_pApp == nullptr || !m_pApp->IsProfileTrusted(strReason))
        return;
    Start(m_pApp->GetProfileString(kProfileSection, "UpdateUrl", kDefaultUpdateUrl));
}

CString CUpdateChecker::DescribeCheck() const
{
    CString strReason;
    if (m_pApp == nullptr)
        return "off (no application)";
    if (!kInstallsUpdates)
        return "off (this build is updated by the system's package manager)";
    // What is no file at all is said for what it is: no owner or mode would make it one.
    if (BOOL bNoFile = FALSE; !m_pApp->IsProfileTrusted(strReason, &bNoFile))
        return bNoFile ? "off for this start, the profile " + strReason
                       : "off for this start, the profile is not trusted: " + strReason;
    const CString strUrl = m_pApp->GetProfileString(kProfileSection, "UpdateUrl", kDefaultUpdateUrl);
    if (strUrl.IsEmpty())
        return "off (no update address)";
    if (!CanReplaceExecutable())
        return "asks " + strUrl + " but never installs: the program's folder cannot be written here, or its "
               "name is the updater's";
    return "asks " + strUrl + " once per start";
}

void CUpdateChecker::Start(CString strUrl)
{
    // An empty address is how the user turns the check off; then nothing is written either, not
    // even the id, which only a check that asks needs.
    if (strUrl.IsEmpty())
        return;
    m_nUid = GetProfileInt("UID");
    if (m_nUid == 0) {
        m_nUid = Now();
        WriteProfileInt("UID", m_nUid);
    }
    CString strUid;
    strUid.Format("&uid=%X", static_cast<unsigned>(m_nUid));
    m_strUrl = strUrl + strUid;
    StartThread();
}

int64_t CUpdateChecker::GetCheckMilliseconds() const
{
    if (!m_hThread.joinable())
        return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_startTime)
        .count();
}

void CUpdateChecker::StartThread()
{
    if (m_hThread.joinable())
        return;
    try {
        m_startTime = std::chrono::steady_clock::now();
        m_hThread = std::thread(UpdateThreadProc, this);
    } catch (const std::system_error&) {
        // No thread, no check.
    }
}

DWORD CUpdateChecker::UpdateThreadProc(LPVOID pParam)
{
    return static_cast<CUpdateChecker*>(pParam)->CheckForUpdate();
}

DWORD CUpdateChecker::CheckForUpdate()
{
    try {
        CInternetSession session(nullptr, 1, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
        // Registered for Terminate's abort while it lives; every way out of the check below passes
        // the unregistering again.
        SetSession(&session);
        try {
            AskService(session);
        } catch (const std::bad_alloc&) {
            // Memory ran out: the check ends quietly like every other failure.
        }
        SetSession(nullptr);
        session.Close();
    } catch (const std::bad_alloc&) {
        // The session itself could not be made.
    }
    m_bFinished = true;
    return 0;
}

void CUpdateChecker::AskService(CInternetSession& session)
{
    // A failed request or transfer ends the check quietly, as no reply at all would.
    auto opened = CServiceResponse::Open(session, m_strUrl, INTERNET_FLAG_TRANSFER_ASCII);
    if (!opened)
        return;
    std::unique_ptr<CServiceResponse> pFile = std::move(*opened);
    const CErrorOr<UINT64> nAvailable = pFile->GetLength();
    if (!nAvailable)
        return;
    const UINT nCount = *nAvailable < sizeof m_buffer ? static_cast<UINT>(*nAvailable) : sizeof m_buffer;
    const CErrorOr<UINT> nRead = pFile->Read(m_buffer, nCount);
    if (!nRead)
        return;
    m_nReplyLength = static_cast<int>(*nRead);
    pFile->Close();
    pFile.reset();

    int nPos = 0;
    if (ReadToken(nPos, ';') != "LastVer")
        return;
    const CString strLastVersion = ReadToken(nPos, ';');
    // Only a newer version is an update: an older one would roll back to a release with the faults
    // the current one fixed.
    if (!IsNewerVersion(strLastVersion, m_strVersion) || strLastVersion == GetProfileString("InstalledVersion"))
        return;
    // A copy the updater cannot replace (installed where this user may not write) would ask every
    // three days and then do nothing: it ends here as a current one does.
    if (!CanReplaceExecutable())
        return;
    const int nAsk = ParseAskFlag(ReadToken(nPos, ';'));
    const int32_t nNow = Now();
    if (nAsk != 0) {
        const int32_t nLast = GetProfileInt("UpdateRequest");
        // The difference wraps as a 32-bit number would; a stored time after now waits too.
        if (static_cast<int32_t>(static_cast<uint32_t>(nNow) - static_cast<uint32_t>(nLast)) < kAskInterval)
            return;
        // Where nobody can answer, the question is withdrawn rather than answered No: an unattended
        // run must not put off the question for the person at the desktop.
        if (!AfxGetDesktop().CanAnswer())
            return;
        CString strQuestion;
        strQuestion.Format(kUpdateQuestion, m_strVersion.GetString(), strLastVersion.GetString());
        const int nAnswer = AfxGetDesktop().MessageBoxWithoutOwner(strQuestion, AfxGetAppName(), MB_YESNO | MB_ICONQUESTION);
        // A withdrawn question is neither answer: the program is ending and nothing is kept.
        if (Aborted() || (nAnswer != IDYES && nAnswer != IDNO))
            return;
        if (nAnswer == IDNO) {
            WriteProfileInt("UpdateRequest", nNow);
            return;
        }
    }
    if (Aborted())
        return;
    WriteProfileInt("UpdateRequest", nNow);
    InstallUpdate(session, ReadToken(nPos, ';'), strLastVersion);
}

int32_t CUpdateChecker::GetProfileInt(LPCTSTR lpszEntry) const
{
    return m_pApp != nullptr ? static_cast<int32_t>(m_pApp->GetProfileInt(kProfileSection, lpszEntry, 0)) : 0;
}

void CUpdateChecker::WriteProfileInt(LPCTSTR lpszEntry, int32_t nValue) const
{
    if (m_pApp != nullptr)
        m_pApp->WriteProfileInt(kProfileSection, lpszEntry, nValue);
}

CString CUpdateChecker::GetProfileString(LPCTSTR lpszEntry) const
{
    return m_pApp != nullptr ? m_pApp->GetProfileString(kProfileSection, lpszEntry, "") : CString();
}

void CUpdateChecker::WriteProfileString(LPCTSTR lpszEntry, const CString& strValue) const
{
    if (m_pApp != nullptr)
        m_pApp->WriteProfileString(kProfileSection, lpszEntry, strValue.GetString());
}

CString CUpdateChecker::ReadToken(int& nPos, char chSeparator)
{
    CString strToken;
    while (nPos < m_nReplyLength) {
        const char ch = m_buffer[nPos++];
        if (ch == chSeparator)
            break;
        strToken += ch;
    }
    return strToken;
}

void CUpdateChecker::SetReply(const char* pData, int nLength)
{
    const int nCount = std::clamp(nLength, 0, static_cast<int>(sizeof m_buffer));
    if (nCount > 0)
        std::memcpy(m_buffer, pData, static_cast<size_t>(nCount));
    m_nReplyLength = nCount;
}

void CUpdateChecker::SetSession(CInternetSession* pSession)
{
    std::lock_guard lock(m_sessionMutex);
    m_pSession = pSession;
    if (m_pSession != nullptr && Aborted())
        m_pSession->Abort();
}

void CUpdateChecker::Terminate()
{
    m_bAbort = true;
    {
        std::lock_guard lock(m_sessionMutex);
        if (m_pSession != nullptr)
            m_pSession->Abort();
    }
    if (!m_hThread.joinable())
        return;
    // The check may be about to ask its question: withdraw until it has seen the abort and ended.
    AfxWaitWithdrawingQuestions([this] { return m_bFinished.load(); });
    m_hThread.join();
}
