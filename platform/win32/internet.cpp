// CInternetSession and CHttpFile over WinINet's blocking calls, each made on a thread of its own while
// the caller waits: Abort releases every waiting caller at once and closes the session's handle. Where
// closing the handle does not end a blocked call (Wine), that call ends by its time limit on a thread
// that nobody waits for any more, and its result is dropped: no thread is ever killed.
#include "platform/internet.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/win32/sys.h"
#include "platform/win32/text.h"

namespace {

std::atomic<long> g_nConnectMs{10000};
std::atomic<long> g_nRequestMs{25000};
std::atomic<long> g_nDownloadMs{600000};
constexpr long kStallMs = 30000;

// WinINet's error numbers the layer throws itself, with their documented values.
constexpr DWORD_PTR kErrorUnrecognizedScheme = 12006;  // ERROR_INTERNET_UNRECOGNIZED_SCHEME
constexpr DWORD_PTR kErrorOperationCancelled = 12017;  // ERROR_INTERNET_OPERATION_CANCELLED
constexpr DWORD_PTR kErrorTimeout = 12002;             // ERROR_INTERNET_TIMEOUT
constexpr DWORD_PTR kErrorConnectionAborted = 12030;   // ERROR_INTERNET_CONNECTION_ABORTED
constexpr DWORD_PTR kErrorHttpsToHttp = 12040;         // ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR
constexpr DWORD_PTR kErrorInvalidResponse = 12152;     // ERROR_HTTP_INVALID_SERVER_RESPONSE
constexpr DWORD_PTR kErrorRedirectFailed = 12156;      // ERROR_HTTP_REDIRECT_FAILED

using Clock = std::chrono::steady_clock;

// A failure inside a call unwinds to the public call it happened in, which hands it out as its error.
struct InternetFailure {
    DWORD_PTR nError;
};

[[noreturn]] void ThrowInternetError(DWORD_PTR nError)
{
    throw InternetFailure{nError};
}

// A control character (a line feed above all) in a header's text would end the line early and start a
// header of the sender's choosing. Each is replaced rather than dropped, so that the text keeps its
// length and a reader of the server's log sees where something was taken out.
std::string WithoutControls(std::string text)
{
    for (char& ch : text)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F)
            ch = '_';
    return text;
}

// The caller's header lines, each ended by CR LF and holding no other control character; blank lines
// are left out, since one would end the request's headers.
std::string HeaderLines(const std::string& headers)
{
    std::string lines;
    for (size_t nStart = 0; nStart < headers.size();) {
        const size_t nEnd = std::min(headers.find('\n', nStart), headers.size());
        std::string line = headers.substr(nStart, nEnd - nStart);
        nStart = nEnd + 1;
        const size_t nFirst = line.find_first_not_of(" \t\r");
        if (nFirst == std::string::npos)
            continue;
        line = line.substr(nFirst, line.find_last_not_of(" \t\r") - nFirst + 1);
        lines += WithoutControls(std::move(line)) + "\r\n";
    }
    return lines;
}

// This transport speaks the web's own schemes and no other, whoever asks it: WinINet would also
// fetch ftp:// and file-like addresses.
bool IsWebAddress(const std::string& url)
{
    std::string scheme = url.substr(0, url.find("://"));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return url.find("://") != std::string::npos && (scheme == "http" || scheme == "https");
}

}  // namespace

struct CInternetSession::Impl : std::enable_shared_from_this<CInternetSession::Impl> {
    std::mutex mutex;
    std::condition_variable changed;
    win32::Handle hSession = win32::kNoHandle;
    bool bEnded = false;  // aborted or closed: the handle and its requests' handles are gone

    bool Ended()
    {
        std::lock_guard lock(mutex);
        return bEnded;
    }
    void End()
    {
        {
            std::lock_guard lock(mutex);
            if (!bEnded && hSession != win32::kNoHandle)
                win32::CloseInternet(hSession);
            bEnded = true;
        }
        changed.notify_all();
    }
    /// Runs work, which keeps whatever it touches alive itself, on a thread of its own and waits
    /// until it has run, the session has ended or the deadline has passed; throws in the last two
    /// cases. The deadline holds whether or not WinINet keeps its own time limits. A call that has
    /// run is joined before its result is used: only an abandoned call's thread lives on, and after
    /// an ordinary end no thread of the layer is left winding down, racing the process's exit.
    template <typename Work>
    void Run(Work work, Clock::time_point deadline)
    {
        auto pDone = std::make_shared<bool>(false);
        std::thread worker;
        try {
            worker = std::thread([pSelf = shared_from_this(), pDone, work]() mutable {
                work();
                {
                    std::lock_guard lock(pSelf->mutex);
                    *pDone = true;
                }
                pSelf->changed.notify_all();
            });
        } catch (const std::system_error&) {
            // No thread to be had (a job's process limit): the call fails as a lack of memory does.
            ThrowInternetError(win32::kErrorNotEnoughMemory);
        }
        std::unique_lock lock(mutex);
        const bool bSettled = changed.wait_until(lock, deadline, [&] { return *pDone || bEnded; });
        const bool bRan = *pDone;
        lock.unlock();
        if (bRan)
            worker.join();  // it has nothing left to do but end
        else
            worker.detach();
        if (!bSettled)
            ThrowInternetError(kErrorTimeout);
        if (!bRan)
            ThrowInternetError(kErrorOperationCancelled);
    }
};

// What one call on a worker thread gives back; shared, so that a call nobody waits for any more
// still has somewhere to put its result.
struct CallResult {
    uint32_t nError = 0;
    uint32_t nCount = 0;
    win32::Handle hRequest = win32::kNoHandle;
    std::vector<char> bytes;
};

struct CHttpFile::Impl {
    std::shared_ptr<CInternetSession::Impl> pSession;
    win32::Handle hRequest = win32::kNoHandle;
    Clock::time_point deadline;

    /// Throws when the session has ended or the request's whole time is up.
    void Check()
    {
        if (pSession->Ended() || hRequest == win32::kNoHandle)
            ThrowInternetError(kErrorOperationCancelled);
        if (Clock::now() > deadline)
            ThrowInternetError(kErrorTimeout);
    }
    /// The error of a failed call, as seen once the call has returned: an abort meanwhile wins.
    [[noreturn]] void Fail(uint32_t nError)
    {
        ThrowInternetError(pSession->Ended() ? kErrorOperationCancelled : static_cast<DWORD_PTR>(nError));
    }
    void End()
    {
        std::lock_guard lock(pSession->mutex);
        if (!pSession->bEnded && hRequest != win32::kNoHandle)
            win32::CloseInternet(hRequest);
        hRequest = win32::kNoHandle;
    }
};

CHttpFile::CHttpFile(std::unique_ptr<Impl> pImpl) : m_pImpl(std::move(pImpl)) {}

CHttpFile::~CHttpFile()
{
    Close();
}

CErrorOr<UINT64> CHttpFile::GetLength()
try {
    m_pImpl->Check();
    auto pResult = std::make_shared<CallResult>();
    const win32::Handle hRequest = m_pImpl->hRequest;
    m_pImpl->pSession->Run([pResult, hRequest] { pResult->nError = win32::InternetAvailable(hRequest, pResult->nCount); },
                           m_pImpl->deadline);
    if (pResult->nError != 0)
        m_pImpl->Fail(pResult->nError);
    m_pImpl->Check();
    return UINT64{pResult->nCount};
} catch (const InternetFailure& failure) {
    return AfxInternetError(failure.nError);
}

CErrorOr<UINT> CHttpFile::Read(void* lpBuf, UINT nCount)
try {
    m_pImpl->Check();
    // The bytes arrive in a buffer of the call's own: the caller's may be gone by the time an
    // abandoned call returns.
    auto pResult = std::make_shared<CallResult>();
    const win32::Handle hRequest = m_pImpl->hRequest;
    m_pImpl->pSession->Run([pResult, hRequest, nCount] {
        pResult->bytes.resize(nCount);
        while (pResult->nCount < nCount) {
            uint32_t nRead = 0;
            pResult->nError = win32::ReadInternet(hRequest, pResult->bytes.data() + pResult->nCount,
                                                  nCount - pResult->nCount, nRead);
            if (pResult->nError != 0 || nRead == 0)
                break;
            pResult->nCount += nRead;
        }
    }, m_pImpl->deadline);
    if (pResult->nError != 0)
        m_pImpl->Fail(pResult->nError);
    m_pImpl->Check();
    std::copy_n(pResult->bytes.data(), pResult->nCount, static_cast<char*>(lpBuf));
    return UINT{pResult->nCount};
} catch (const InternetFailure& failure) {
    return AfxInternetError(failure.nError);
}

BOOL CHttpFile::QueryInfo(DWORD dwInfoLevel, CString& str)
{
    std::wstring value;
    if (m_pImpl->hRequest == win32::kNoHandle || !win32::QueryInternetInfo(m_pImpl->hRequest, dwInfoLevel, value)) {
        str.Empty();
        return FALSE;
    }
    str = Narrow(value);
    return TRUE;
}

void CHttpFile::Close()
{
    if (m_pImpl)
        m_pImpl->End();
}

CInternetSession::CInternetSession(LPCTSTR pstrAgent, DWORD_PTR, DWORD, LPCTSTR, LPCTSTR, DWORD)
    : m_pImpl(std::make_shared<Impl>())
{
    const long nReceiveMs = std::min<long>(g_nRequestMs.load(), kStallMs);
    uint32_t nError = 0;
    m_pImpl->hSession = win32::OpenInternet(Widen(WithoutControls(pstrAgent != nullptr ? pstrAgent : "Brushwick")),
                                            static_cast<uint32_t>(g_nConnectMs.load()),
                                            static_cast<uint32_t>(nReceiveMs), nError);
}

CInternetSession::~CInternetSession()
{
    Close();
}

CErrorOr<std::unique_ptr<CStdioFile>> CInternetSession::OpenURL(LPCTSTR pstrURL, DWORD_PTR, DWORD dwFlags,
                                                                LPCTSTR pstrHeaders, DWORD dwHeadersLength,
                                                                std::optional<Clock::time_point> limitFrom)
try {
    const std::string url = pstrURL != nullptr ? pstrURL : "";
    if (!IsWebAddress(url) || !IsExactText(url))
        ThrowInternetError(kErrorUnrecognizedScheme);
    if (m_pImpl->Ended() || m_pImpl->hSession == win32::kNoHandle)
        ThrowInternetError(kErrorOperationCancelled);
    const bool bBinary = (dwFlags & INTERNET_FLAG_TRANSFER_BINARY) != 0;
    // A length of 0 or -1 means the text runs to its terminating NUL.
    const std::string headers = HeaderLines(pstrHeaders == nullptr ? std::string()
                                            : dwHeadersLength == 0 || dwHeadersLength == static_cast<DWORD>(-1)
                                                ? std::string(pstrHeaders)
                                                : std::string(pstrHeaders, dwHeadersLength));
    auto pImpl = std::make_unique<CHttpFile::Impl>();
    pImpl->pSession = m_pImpl;
    pImpl->deadline = limitFrom.value_or(Clock::now()) +
                      std::chrono::milliseconds(bBinary ? g_nDownloadMs.load() : g_nRequestMs.load());
    auto pResult = std::make_shared<CallResult>();
    const win32::Handle hSession = m_pImpl->hSession;
    const std::wstring wideUrl = Widen(url);
    const std::wstring wideHeaders = Widen(headers);
    m_pImpl->Run([pResult, hSession, wideUrl, wideHeaders, bBinary] {
        pResult->hRequest = win32::OpenInternetUrl(hSession, wideUrl, bBinary, wideHeaders, pResult->nError);
    }, pImpl->deadline);
    pImpl->hRequest = pResult->hRequest;
    if (pImpl->hRequest == win32::kNoHandle)
        pImpl->Fail(pResult->nError);
    if (m_pImpl->Ended()) {
        pImpl->hRequest = win32::kNoHandle;  // closed with the session
        ThrowInternetError(kErrorOperationCancelled);
    }
    return std::make_unique<CHttpFile>(std::move(pImpl));
} catch (const InternetFailure& failure) {
    return AfxInternetError(failure.nError);
}

void CInternetSession::Close()
{
    m_pImpl->End();
}

void CInternetSession::Abort()
{
    m_pImpl->End();
}

void CInternetSession::SetTimeLimits(long nConnectMs, long nRequestMs, long nDownloadMs)
{
    g_nConnectMs = nConnectMs;
    g_nRequestMs = nRequestMs;
    g_nDownloadMs = nDownloadMs;
}

void CInternetSession::GetTimeLimits(long& nConnectMs, long& nRequestMs, long& nDownloadMs)
{
    nConnectMs = g_nConnectMs;
    nRequestMs = g_nRequestMs;
    nDownloadMs = g_nDownloadMs;
}

void CInternetSession::SetCertificateFile(const CString&)
{
    // WinINet trusts the system's certificate store and nothing else.
}

DWORD_PTR AfxGetInternetError(CInternetRefusal refusal)
{
    // In the order of CInternetRefusal.
    static constexpr DWORD_PTR kErrors[] = {kErrorUnrecognizedScheme, kErrorRedirectFailed, kErrorHttpsToHttp,
                                            kErrorInvalidResponse, kErrorConnectionAborted};
    static_assert(std::size(kErrors) == static_cast<size_t>(CInternetRefusal::partialBody) + 1);
    return kErrors[static_cast<size_t>(refusal)];
}
