// CInternetSession and CHttpFile over libcurl's multi interface, pulled by the thread that uses them.
//
// Nothing runs in the background: OpenURL, GetLength and Read drive every transfer of their session
// until what they wait for has arrived, and Abort wakes that wait from any thread. A Read that waits
// has the transfer write straight into its buffer; other body bytes are kept until read, and a
// response that nobody reads is paused once about 1 MiB of it is kept, so memory stays bounded
// however large the download and however slow the reader.
//
// Every response is read to its connection's end, and nothing is followed or judged here: libcurl,
// left to it, stops at the announced length and drops what follows unseen, so a body that goes on
// past its length would pass for the whole of it. The caller holds the body to its length.
//
// libcurl and the two dozen libraries it pulls in (OpenSSL, nghttp2, LDAP, Kerberos) cost every start
// time and memory, and most runs make no request, so the library is loaded by the first session and
// its functions are called through pointers looked up then; its headers give their exact types.
#include "platform/internet.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/module.h"

namespace {

std::atomic<long> g_nConnectMs{10000};
std::atomic<long> g_nRequestMs{25000};
std::atomic<long> g_nDownloadMs{600000};
// Empty: the system's certificate authorities.
std::mutex g_certificateMutex;
std::string g_strCertificateFile;

constexpr long kStallMs = 30000;
// Abort wakes the poll at once, so this only bounds how long one poll may take.
constexpr int kPollMs = 200;
// A response nobody reads holds at most about this much: beyond it its transfer is paused until read.
constexpr size_t kPendingLimit = size_t{1} << 20;
// What a wait throws once the program itself ended the session or the response (Abort, Close).
constexpr DWORD_PTR kEndedByProgram = CURLE_ABORTED_BY_CALLBACK;

// A failure deep in a wait unwinds to the public call it happened in, which hands it out as its error.
struct InternetFailure {
    DWORD_PTR nError;
};

[[noreturn]] void ThrowInternetError(DWORD_PTR nError)
{
    throw InternetFailure{nError};
}

// The libcurl functions this layer calls. Named without the prefix: under GCC, curl.h makes
// curl_easy_setopt and curl_easy_getinfo type-checking macros, which would take over a call by
// those names.
struct CurlFunctions {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_pause) easy_pause;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_perform) multi_perform;
    decltype(&::curl_multi_poll) multi_poll;
    decltype(&::curl_multi_wakeup) multi_wakeup;
    decltype(&::curl_multi_info_read) multi_info_read;
};

template <class Function>
bool Bind(void* pLibrary, const char* pszName, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(pLibrary, pszName));
    return function != nullptr;
}

bool BindAll(void* pLibrary, CurlFunctions& curl)
{
    return Bind(pLibrary, "curl_global_init", curl.global_init) &&
           Bind(pLibrary, "curl_slist_append", curl.slist_append) &&
           Bind(pLibrary, "curl_slist_free_all", curl.slist_free_all) &&
           Bind(pLibrary, "curl_easy_init", curl.easy_init) &&
           Bind(pLibrary, "curl_easy_cleanup", curl.easy_cleanup) &&
           Bind(pLibrary, "curl_easy_setopt", curl.easy_setopt) &&
           Bind(pLibrary, "curl_easy_getinfo", curl.easy_getinfo) &&
           Bind(pLibrary, "curl_easy_pause", curl.easy_pause) &&
           Bind(pLibrary, "curl_multi_init", curl.multi_init) &&
           Bind(pLibrary, "curl_multi_cleanup", curl.multi_cleanup) &&
           Bind(pLibrary, "curl_multi_add_handle", curl.multi_add_handle) &&
           Bind(pLibrary, "curl_multi_remove_handle", curl.multi_remove_handle) &&
           Bind(pLibrary, "curl_multi_perform", curl.multi_perform) &&
           Bind(pLibrary, "curl_multi_poll", curl.multi_poll) &&
           Bind(pLibrary, "curl_multi_wakeup", curl.multi_wakeup) &&
           Bind(pLibrary, "curl_multi_info_read", curl.multi_info_read);
}

const CurlFunctions* LoadCurl()
{
    // Never closed, not even when a function is missing: a name lookup that outlives its transfer
    // (CURLOPT_QUICK_EXIT) and OpenSSL's exit handlers still run the library's code.
    void* pLibrary = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    static CurlFunctions curl;
    if (!pLibrary || !BindAll(pLibrary, curl))
        return nullptr;
    curl.global_init(CURL_GLOBAL_DEFAULT);
    return &curl;
}

/// libcurl's functions, loaded by the first call from any thread; nullptr, for good, when the
/// library cannot be loaded or lacks one of them.
const CurlFunctions* LoadedCurl()
{
    static const CurlFunctions* const pCurl = LoadCurl();
    return pCurl;
}

// Only reached through a session whose multi handle exists, which LoadedCurl made.
const CurlFunctions& Curl()
{
    return *LoadedCurl();
}

std::string_view Trim(std::string_view text)
{
    constexpr std::string_view kBlanks = " \t\r\n";
    const size_t nFirst = text.find_first_not_of(kBlanks);
    if (nFirst == std::string_view::npos)
        return {};
    return text.substr(nFirst, text.find_last_not_of(kBlanks) - nFirst + 1);
}

// A control character (a line feed above all) in a header's text would end the line early and start a
// header of the sender's choosing. Each is replaced rather than dropped, so that the text keeps its
// length and a reader of the server's log sees where something was taken out.
std::string WithoutControls(std::string_view text)
{
    std::string strClean(text);
    for (char& ch : strClean)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F)
            ch = '_';
    return strClean;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// "HTTP/1.1 301 Moved" gives 301; 0 when the line has no code.
long ParseStatusCode(std::string_view line)
{
    const size_t nSpace = line.find(' ');
    if (nSpace == std::string_view::npos)
        return 0;
    const std::string strRest(Trim(line.substr(nSpace)));
    return std::strtol(strRest.c_str(), nullptr, 10);
}

std::string CertificateFile()
{
    std::lock_guard lock(g_certificateMutex);
    return g_strCertificateFile;
}

// What is left of a limit of nLimitMs counted from limitFrom, 1 ms at the least: 0 would be none at
// all to libcurl.
long TimeLeft(long nLimitMs, std::chrono::steady_clock::time_point limitFrom)
{
    const auto nSpentMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - limitFrom).count();
    return nLimitMs > 0 ? static_cast<long>(std::max<long long>(1, nLimitMs - nSpentMs)) : nLimitMs;
}

// A download that shortens its whole limit below the stall limit shortens that too; libcurl counts
// the stall in whole seconds.
long StallSeconds(long nDownloadMs)
{
    const long nStallMs = nDownloadMs > 0 ? std::min(kStallMs, nDownloadMs) : kStallMs;
    return std::max(1L, (nStallMs + 999) / 1000);
}

}  // namespace

struct CInternetSession::Impl {
    explicit Impl(const CString& strAgentName)
        : strAgent(WithoutControls(strAgentName.str())),
          nConnectMs(g_nConnectMs.load()),
          nRequestMs(g_nRequestMs.load()),
          nDownloadMs(g_nDownloadMs.load()),
          strCertificateFile(CertificateFile())
    {
        if (const CurlFunctions* pCurl = LoadedCurl())
            pMulti = pCurl->multi_init();
    }
    ~Impl()
    {
        if (pMulti)
            Curl().multi_cleanup(pMulti);
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void ThrowIfEnded() const
    {
        if (bAborted.load() || bClosed)
            ThrowInternetError(kEndedByProgram);
    }
    template <class Done>
    void PumpUntil(Done done);
    void CollectFinished();

    const std::string strAgent;
    const long nConnectMs;
    const long nRequestMs;
    const long nDownloadMs;
    const std::string strCertificateFile;
    // Every transfer of the session, driven by whichever wait of the session runs.
    CURLM* pMulti = nullptr;
    std::atomic<bool> bAborted{false};
    bool bClosed = false;
};

struct CHttpFile::Impl {
    explicit Impl(std::shared_ptr<CInternetSession::Impl> pOwner) : pSession(std::move(pOwner)) {}
    ~Impl() { End(); }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void Start(LPCTSTR pstrURL, DWORD dwFlags, LPCTSTR pstrHeaders, DWORD dwHeadersLength);
    void AddRequestHeaders(LPCTSTR pstrHeaders, DWORD dwHeadersLength);
    void AppendRequestHeader(const std::string& strLine);
    CURLcode Configure(LPCTSTR pstrURL, bool bDownload);
    void End();
    void ThrowIfEnded() const
    {
        if (!pEasy)
            ThrowInternetError(kEndedByProgram);
        pSession->ThrowIfEnded();
    }
    void ThrowIfFailed() const
    {
        if (bDone && result != CURLE_OK)
            ThrowInternetError(result);
    }
    void Resume();
        void OnHeaderLine(std::string_view line);
    size_t OnBody(const char* pData, size_t nSize);
    void OnFinished(CURLcode code);
    // An interim response (100 Continue) is followed by the one that answers.
    bool IsFinalResponse() const { return nStatus >= 200; }
    /// The values of the response's header lines named strName, joined by ", "; FALSE when none.
    BOOL JoinedHeader(std::string_view strName, CString& str) const;
    size_t PendingSize() const { return pending.size() - nPendingStart; }
    size_t TakePending(char* pDest, size_t nCount);

    // Declared first so that the session outlives the transfer's removal from it.
    const std::shared_ptr<CInternetSession::Impl> pSession;
    // Where the request's whole time limit counts from.
    std::chrono::steady_clock::time_point limitFrom;
    CURL* pEasy = nullptr;
    curl_slist* pRequestHeaders = nullptr;

    // The response being received; an interim response is replaced by the next one.
    long nStatus = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    bool bHeadersDone = false;

    bool bDone = false;
    CURLcode result = CURLE_OK;
    bool bPaused = false;

    // Body bytes that arrived while nobody waited for them.
    std::vector<char> pending;
    size_t nPendingStart = 0;
    // The buffer of the Read that waits: the transfer writes straight into it.
    char* pTarget = nullptr;
    size_t nTargetSize = 0;
    size_t nTargetFilled = 0;
};

namespace {

size_t OnHeaderData(char* pData, size_t nSize, size_t nItems, void* pUser)
{
    static_cast<CHttpFile::Impl*>(pUser)->OnHeaderLine(std::string_view(pData, nSize * nItems));
    return nSize * nItems;
}

size_t OnBodyData(char* pData, size_t nSize, size_t nItems, void* pUser)
{
    return static_cast<CHttpFile::Impl*>(pUser)->OnBody(pData, nSize * nItems);
}

}  // namespace

template <class Done>
void CInternetSession::Impl::PumpUntil(Done done)
{
    for (;;) {
        ThrowIfEnded();
        int nRunning = 0;
        if (Curl().multi_perform(pMulti, &nRunning) != CURLM_OK)
            ThrowInternetError(CURLE_FAILED_INIT);
        CollectFinished();
        if (done())
            return;
        if (Curl().multi_poll(pMulti, nullptr, 0, kPollMs, nullptr) != CURLM_OK)
            ThrowInternetError(CURLE_FAILED_INIT);
    }
}

void CInternetSession::Impl::CollectFinished()
{
    int nLeft = 0;
    while (CURLMsg* pMessage = Curl().multi_info_read(pMulti, &nLeft)) {
        if (pMessage->msg != CURLMSG_DONE)
            continue;
        char* pPrivate = nullptr;
        Curl().easy_getinfo(pMessage->easy_handle, CURLINFO_PRIVATE, &pPrivate);
        if (pPrivate)
            reinterpret_cast<CHttpFile::Impl*>(pPrivate)->OnFinished(pMessage->data.result);
    }
}

void CHttpFile::Impl::Start(LPCTSTR pstrURL, DWORD dwFlags, LPCTSTR pstrHeaders, DWORD dwHeadersLength)
{
    if (!pstrURL)
        ThrowInternetError(CURLE_URL_MALFORMAT);
    pEasy = Curl().easy_init();
    if (!pEasy)
        ThrowInternetError(CURLE_FAILED_INIT);
    if (pstrHeaders)
        AddRequestHeaders(pstrHeaders, dwHeadersLength);
    // The server ends the connection after the response, so that whatever it sends past the length it
    // announced arrives and is seen. libcurl leaves this header out of an HTTP/2 request, whose
    // streams end by themselves.
    AppendRequestHeader("Connection: close");
    const CURLcode code = Configure(pstrURL, (dwFlags & INTERNET_FLAG_TRANSFER_BINARY) != 0);
    if (code != CURLE_OK)
        ThrowInternetError(code);
    if (Curl().multi_add_handle(pSession->pMulti, pEasy) != CURLM_OK)
        ThrowInternetError(CURLE_FAILED_INIT);
}

void CHttpFile::Impl::AddRequestHeaders(LPCTSTR pstrHeaders, DWORD dwHeadersLength)
{
    // A length of 0 or -1 means the text runs to its terminating NUL.
    const size_t nLength = dwHeadersLength == 0 || dwHeadersLength == static_cast<DWORD>(-1)
                               ? std::strlen(pstrHeaders)
                               : dwHeadersLength;
    std::string_view rest(pstrHeaders, nLength);
    while (!rest.empty()) {
        const size_t nEnd = std::min(rest.find('\n'), rest.size());
        const std::string strLine = WithoutControls(Trim(rest.substr(0, nEnd)));
        rest.remove_prefix(std::min(nEnd + 1, rest.size()));
        // The layer asks for the connection's end itself: the body is read up to it.
        if (strLine.empty() || EqualsNoCase(Trim(std::string_view(strLine).substr(0, strLine.find(':'))), "Connection"))
            continue;
        AppendRequestHeader(strLine);
    }
}

void CHttpFile::Impl::AppendRequestHeader(const std::string& strLine)
{
    curl_slist* pAppended = Curl().slist_append(pRequestHeaders, strLine.c_str());
    if (!pAppended)
        ThrowInternetError(CURLE_OUT_OF_MEMORY);
    pRequestHeaders = pAppended;
}

CURLcode CHttpFile::Impl::Configure(LPCTSTR pstrURL, bool bDownload)
{
    const CInternetSession::Impl& session = *pSession;
    CURLcode code = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK)
            code = Curl().easy_setopt(pEasy, option, value);
    };
    set(CURLOPT_URL, pstrURL);
    set(CURLOPT_PRIVATE, static_cast<void*>(this));
    set(CURLOPT_NOSIGNAL, 1L);
    // A name lookup still running when the transfer ends finishes on its own thread, so that ending
    // a response after Abort never waits for a slow resolver.
    set(CURLOPT_QUICK_EXIT, 1L);
    set(CURLOPT_USERAGENT, session.strAgent.c_str());
    // This transport speaks the web's own schemes and no other, whoever asks it.
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    // A proxy tunnel's own reply must not pass for the server's response.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!session.strCertificateFile.empty())
        set(CURLOPT_CAINFO, session.strCertificateFile.c_str());
    set(CURLOPT_CONNECTTIMEOUT_MS, session.nConnectMs);
    set(CURLOPT_TIMEOUT_MS, TimeLeft(bDownload ? session.nDownloadMs : session.nRequestMs, limitFrom));
    if (bDownload) {
        set(CURLOPT_LOW_SPEED_LIMIT, 1L);
        set(CURLOPT_LOW_SPEED_TIME, StallSeconds(session.nDownloadMs));
    }
    set(CURLOPT_HTTPHEADER, pRequestHeaders);
    // The body runs to the connection's end, where the caller can see whether it kept to its
    // Content-Length; a connection the server keeps open anyway ends by the time limits. Never
    // reused, since what a server sent past one response must not be read as the start of the next.
    set(CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
    set(CURLOPT_HEADERFUNCTION, &OnHeaderData);
    set(CURLOPT_HEADERDATA, static_cast<void*>(this));
    set(CURLOPT_WRITEFUNCTION, &OnBodyData);
    set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    return code;
}

void CHttpFile::Impl::End()
{
    if (pEasy) {
        Curl().multi_remove_handle(pSession->pMulti, pEasy);
        Curl().easy_cleanup(pEasy);
        pEasy = nullptr;
    }
    if (pRequestHeaders) {
        Curl().slist_free_all(pRequestHeaders);
        pRequestHeaders = nullptr;
    }
    std::vector<char>().swap(pending);
    nPendingStart = 0;
}

void CHttpFile::Impl::Resume()
{
    if (!bPaused || bDone)
        return;
    bPaused = false;
    const CURLcode code = Curl().easy_pause(pEasy, CURLPAUSE_CONT);
    if (code != CURLE_OK)
        ThrowInternetError(code);
}

void CHttpFile::Impl::OnHeaderLine(std::string_view line)
{
    // Lines after the final header are trailers of a chunked body.
    if (bHeadersDone)
        return;
    if (line.starts_with("HTTP/")) {
        nStatus = ParseStatusCode(line);
        headers.clear();
        return;
    }
    line = Trim(line);
    if (line.empty()) {
        bHeadersDone = IsFinalResponse();
        return;
    }
    const size_t nColon = line.find(':');
    if (nColon != std::string_view::npos)
        headers.emplace_back(Trim(line.substr(0, nColon)), Trim(line.substr(nColon + 1)));
}

BOOL CHttpFile::Impl::JoinedHeader(std::string_view strName, CString& str) const
{
    std::string strJoined;
    bool bFound = false;
    for (const auto& [strHeader, strValue] : headers) {
        if (!EqualsNoCase(strHeader, strName))
            continue;
        strJoined += (bFound ? ", " : "") + strValue;
        bFound = true;
    }
    str = CString(strJoined);
    return bFound ? TRUE : FALSE;
}

size_t CHttpFile::Impl::OnBody(const char* pData, size_t nSize)
{
    // Redirects are never followed, so a body byte belongs to the final response.
    bHeadersDone = true;
    const size_t nToTarget = pTarget ? std::min(nSize, nTargetSize - nTargetFilled) : 0;
    if (nSize > 0 && nToTarget == 0 && PendingSize() >= kPendingLimit) {
        bPaused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (nToTarget > 0) {
        std::memcpy(pTarget + nTargetFilled, pData, nToTarget);
        nTargetFilled += nToTarget;
    }
    pending.insert(pending.end(), pData + nToTarget, pData + nSize);
    return nSize;
}

void CHttpFile::Impl::OnFinished(CURLcode code)
{
    bDone = true;
    result = code;
    if (code == CURLE_OK)
        bHeadersDone = true;
}

size_t CHttpFile::Impl::TakePending(char* pDest, size_t nCount)
{
    const size_t nTaken = std::min(nCount, PendingSize());
    if (nTaken == 0)
        return 0;
    std::memcpy(pDest, pending.data() + nPendingStart, nTaken);
    nPendingStart += nTaken;
    if (nPendingStart == pending.size()) {
        pending.clear();
        nPendingStart = 0;
    } else if (nPendingStart > pending.size() / 2) {
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(nPendingStart));
        nPendingStart = 0;
    }
    return nTaken;
}

CHttpFile::CHttpFile(std::unique_ptr<Impl> pImpl) : m_pImpl(std::move(pImpl)) {}

CHttpFile::~CHttpFile()
{
    Close();
}

CErrorOr<UINT64> CHttpFile::GetLength()
try {
    Impl& file = *m_pImpl;
    file.ThrowIfEnded();
    if (file.PendingSize() == 0 && !file.bDone) {
        file.Resume();
        file.pSession->PumpUntil([&file] { return file.PendingSize() > 0 || file.bDone; });
    }
    if (file.PendingSize() > 0)
        return UINT64{file.PendingSize()};
    file.ThrowIfFailed();
    return UINT64{0};
} catch (const InternetFailure& failure) {
    return AfxInternetError(failure.nError);
}

CErrorOr<UINT> CHttpFile::Read(void* lpBuf, UINT nCount)
try {
    Impl& file = *m_pImpl;
    file.ThrowIfEnded();
    char* pDest = static_cast<char*>(lpBuf);
    size_t nRead = file.TakePending(pDest, nCount);
    if (nRead < nCount && !file.bDone) {
        file.pTarget = pDest;
        file.nTargetSize = nCount;
        file.nTargetFilled = nRead;
        struct TargetReset {
            Impl& file;
            ~TargetReset() { file.pTarget = nullptr; }
        } reset{file};
        file.Resume();
        file.pSession->PumpUntil([&file] { return file.nTargetFilled == file.nTargetSize || file.bDone; });
        nRead = file.nTargetFilled;
    }
    // A body cut short must not pass for a complete one: a Read that cannot be filled fails.
    if (nRead < nCount)
        file.ThrowIfFailed();
    return static_cast<UINT>(nRead);
} catch (const InternetFailure& failure) {
    return AfxInternetError(failure.nError);
}

BOOL CHttpFile::QueryInfo(DWORD dwInfoLevel, CString& str)
{
    str.Empty();
    const Impl& file = *m_pImpl;
    if (dwInfoLevel == HTTP_QUERY_CONTENT_LENGTH)
        return file.JoinedHeader("Content-Length", str);
    if (dwInfoLevel == HTTP_QUERY_LOCATION)
        return file.JoinedHeader("Location", str);
    if (dwInfoLevel == HTTP_QUERY_STATUS_CODE && file.nStatus > 0) {
        str.Format("%ld", file.nStatus);
        return TRUE;
    }
    return FALSE;
}

void CHttpFile::Close()
{
    m_pImpl->End();
}

CInternetSession::CInternetSession(LPCTSTR pstrAgent, DWORD_PTR, DWORD, LPCTSTR, LPCTSTR, DWORD)
    : m_pImpl(std::make_shared<Impl>(pstrAgent ? CString(pstrAgent) : AfxGetAppName()))
{
}

CInternetSession::~CInternetSession()
{
    Close();
}

CErrorOr<std::unique_ptr<CStdioFile>> CInternetSession::OpenURL(
    LPCTSTR pstrURL, DWORD_PTR, DWORD dwFlags, LPCTSTR pstrHeaders, DWORD dwHeadersLength,
    std::optional<std::chrono::steady_clock::time_point> limitFrom)
try {
    m_pImpl->ThrowIfEnded();
    if (!m_pImpl->pMulti)
        ThrowInternetError(CURLE_FAILED_INIT);
    auto pFile = std::make_unique<CHttpFile::Impl>(m_pImpl);
    pFile->limitFrom = limitFrom.value_or(std::chrono::steady_clock::now());
    pFile->Start(pstrURL, dwFlags, pstrHeaders, dwHeadersLength);
    CHttpFile::Impl& file = *pFile;
    m_pImpl->PumpUntil([&file] { return file.bHeadersDone || file.bDone; });
    if (!file.bHeadersDone)
        ThrowInternetError(file.result);
    return std::make_unique<CHttpFile>(std::move(pFile));
} catch (const InternetFailure& failure) {
    return AfxInternetError(failure.nError);
}

void CInternetSession::Close()
{
    m_pImpl->bClosed = true;
}

void CInternetSession::Abort()
{
    m_pImpl->bAborted.store(true);
    if (m_pImpl->pMulti)
        Curl().multi_wakeup(m_pImpl->pMulti);
}

void CInternetSession::SetTimeLimits(long nConnectMs, long nRequestMs, long nDownloadMs)
{
    g_nConnectMs.store(nConnectMs);
    g_nRequestMs.store(nRequestMs);
    g_nDownloadMs.store(nDownloadMs);
}

void CInternetSession::GetTimeLimits(long& nConnectMs, long& nRequestMs, long& nDownloadMs)
{
    nConnectMs = g_nConnectMs.load();
    nRequestMs = g_nRequestMs.load();
    nDownloadMs = g_nDownloadMs.load();
}

void CInternetSession::SetCertificateFile(const CString& strPemFile)
{
    std::lock_guard lock(g_certificateMutex);
    g_strCertificateFile = strPemFile.str();
}

DWORD_PTR AfxGetInternetError(CInternetRefusal refusal)
{
    // In the order of CInternetRefusal; an https redirect refused gets what libcurl gives a transfer
    // its own caller stopped at the headers.
    static constexpr DWORD_PTR kErrors[] = {CURLE_UNSUPPORTED_PROTOCOL, CURLE_TOO_MANY_REDIRECTS, CURLE_WRITE_ERROR,
                                            CURLE_WEIRD_SERVER_REPLY, CURLE_PARTIAL_FILE};
    static_assert(std::size(kErrors) == static_cast<size_t>(CInternetRefusal::partialBody) + 1);
    return kErrors[static_cast<size_t>(refusal)];
}
