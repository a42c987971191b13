// CInternetSession and CHttpFile over libcurl's multi interface, pulled by the thread that uses them.
//
// Nothing runs in the background: OpenURL, GetLength and Read drive every transfer of their session
// until what they wait for has arrived, and Abort wakes that wait from any thread. A Read that waits
// has the transfer write straight into its buffer; other body bytes are kept until read, and a
// response that nobody reads is paused once about 1 MiB of it is kept, so memory stays bounded
// however large the download and however slow the reader.
//
// Every response is read to its connection's end and held to its Content-Length by the layer itself:
// libcurl, left to it, stops at the announced length and drops what follows unseen, so a body that goes
// on past its length would pass for the whole of it.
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

constexpr long kMaxRedirects = 5;
constexpr long kStallMs = 30000;
// Abort wakes the poll at once, so this only bounds how long one poll may take.
constexpr int kPollMs = 200;
// A response nobody reads holds at most about this much: beyond it its transfer is paused until read.
constexpr size_t kPendingLimit = size_t{1} << 20;
// What a wait throws once the program itself ended the session or the response (Abort, Close).
constexpr DWORD_PTR kEndedByProgram = CURLE_ABORTED_BY_CALLBACK;

[[noreturn]] void ThrowInternetError(DWORD_PTR nError)
{
    throw new CInternetException(nError);
}

// The libcurl functions this layer calls. Named without the prefix: under GCC, curl.h makes
// curl_easy_setopt and curl_easy_getinfo type-checking macros, which would take over a call by
// those names.
struct CurlFunctions {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_free) free;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_url) url;
    decltype(&::curl_url_cleanup) url_cleanup;
    decltype(&::curl_url_get) url_get;
    decltype(&::curl_url_set) url_set;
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
           Bind(pLibrary, "curl_free", curl.free) &&
           Bind(pLibrary, "curl_slist_append", curl.slist_append) &&
           Bind(pLibrary, "curl_slist_free_all", curl.slist_free_all) &&
           Bind(pLibrary, "curl_url", curl.url) &&
           Bind(pLibrary, "curl_url_cleanup", curl.url_cleanup) &&
           Bind(pLibrary, "curl_url_get", curl.url_get) &&
           Bind(pLibrary, "curl_url_set", curl.url_set) &&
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

// The body length a Content-Length value announces: digits only, or a list of one number repeated
// (what some servers send for a doubled header); -1 when it is anything else. A number too large for
// any body saturates, so that the body ends short of it.
int64_t ParseContentLength(std::string_view value)
{
    int64_t nLength = -1;
    while (!value.empty()) {
        const size_t nComma = std::min(value.find(','), value.size());
        const std::string_view item = Trim(value.substr(0, nComma));
        value.remove_prefix(std::min(nComma + 1, value.size()));
        if (item.empty() || item.find_first_not_of("0123456789") != std::string_view::npos)
            return -1;
        int64_t nItem = 0;
        for (const char ch : item)
            nItem = nItem > (INT64_MAX - 9) / 10 ? INT64_MAX : nItem * 10 + (ch - '0');
        if (nLength >= 0 && nItem != nLength)
            return -1;
        nLength = nItem;
    }
    return nLength;
}

std::string CertificateFile()
{
    std::lock_guard lock(g_certificateMutex);
    return g_strCertificateFile;
}

// The scheme of pUrl, lower case; empty when it has none.
std::string SchemeOf(CURLU* pUrl)
{
    char* pszScheme = nullptr;
    if (Curl().url_get(pUrl, CURLUPART_SCHEME, &pszScheme, 0) != CURLUE_OK)
        return {};
    std::string strScheme(pszScheme);
    Curl().free(pszScheme);
    std::transform(strScheme.begin(), strScheme.end(), strScheme.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return strScheme;
}

// TRUE when a redirect to location from pszCurrent would leave https: what was asked over an
// authenticated connection must not be answered over one anybody on the way can forge. A location
// that does not resolve counts as leaving.
bool LeavesHttps(const char* pszCurrent, std::string_view location)
{
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> pUrl(Curl().url(), Curl().url_cleanup);
    if (!pUrl || Curl().url_set(pUrl.get(), CURLUPART_URL, pszCurrent, 0) != CURLUE_OK)
        return true;
    if (SchemeOf(pUrl.get()) != "https")
        return false;
    // Resolved as libcurl resolves the redirect it follows: relative to the current address.
    const std::string strLocation(location);
    if (Curl().url_set(pUrl.get(), CURLUPART_URL, strLocation.c_str(),
                       CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK)
        return true;
    return SchemeOf(pUrl.get()) != "https";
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
    /// FALSE when the response must be refused.
    bool OnHeaderLine(std::string_view line);
    size_t OnBody(const char* pData, size_t nSize);
    void OnFinished(CURLcode code);
    bool IsFinalResponse() const { return nStatus >= 200 && !(nStatus >= 300 && nStatus < 400 && bHasLocation); }
    /// The body length the final response announced; -1 when it announced none.
    int64_t AnnouncedLength() const
    {
        // These never have a body: a Content-Length they carry describes another response's.
        if (nStatus == 204 || nStatus == 304)
            return 0;
        return bHasContentLength ? nContentLength : -1;
    }
    size_t PendingSize() const { return pending.size() - nPendingStart; }
    size_t TakePending(char* pDest, size_t nCount);

    // Declared first so that the session outlives the transfer's removal from it.
    const std::shared_ptr<CInternetSession::Impl> pSession;
    CURL* pEasy = nullptr;
    curl_slist* pRequestHeaders = nullptr;

    // The response being received; a redirect or interim response is replaced by the next one.
    long nStatus = 0;
    bool bHasLocation = false;
    bool bHasContentLength = false;
    std::string strContentLength;
    int64_t nContentLength = -1;
    bool bHeadersDone = false;
    // Body bytes of the final response taken so far.
    int64_t nReceived = 0;

    bool bDone = false;
    CURLcode result = CURLE_OK;
    // Why the layer itself refused the response, which libcurl only knows as a failed write.
    CURLcode refusal = CURLE_OK;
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

// A count other than the line's length makes libcurl fail the transfer (CURLE_WRITE_ERROR).
size_t OnHeaderData(char* pData, size_t nSize, size_t nItems, void* pUser)
{
    const bool bTaken = static_cast<CHttpFile::Impl*>(pUser)->OnHeaderLine(std::string_view(pData, nSize * nItems));
    return bTaken ? nSize * nItems : 0;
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
    // Only the web's own schemes: a redirect must never make the program read a local file or
    // talk another protocol.
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, kMaxRedirects);
    // A proxy tunnel's own reply must not pass for the server's response.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!session.strCertificateFile.empty())
        set(CURLOPT_CAINFO, session.strCertificateFile.c_str());
    set(CURLOPT_CONNECTTIMEOUT_MS, session.nConnectMs);
    set(CURLOPT_TIMEOUT_MS, bDownload ? session.nDownloadMs : session.nRequestMs);
    if (bDownload) {
        set(CURLOPT_LOW_SPEED_LIMIT, 1L);
        set(CURLOPT_LOW_SPEED_TIME, StallSeconds(session.nDownloadMs));
    }
    set(CURLOPT_HTTPHEADER, pRequestHeaders);
    // The body runs to the connection's end and OnBody holds it to its Content-Length; a connection
    // the server keeps open anyway ends by the time limits. Never reused, since what a server sent past
    // one response must not be read as the start of the next.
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

bool CHttpFile::Impl::OnHeaderLine(std::string_view line)
{
    // Lines after the final header are trailers of a chunked body.
    if (bHeadersDone)
        return true;
    if (line.starts_with("HTTP/")) {
        nStatus = ParseStatusCode(line);
        bHasLocation = false;
        bHasContentLength = false;
        strContentLength.clear();
        nContentLength = -1;
        nReceived = 0;
        return true;
    }
    line = Trim(line);
    if (line.empty()) {
        bHeadersDone = IsFinalResponse();
        return true;
    }
    const size_t nColon = line.find(':');
    if (nColon == std::string_view::npos)
        return true;
    const std::string_view name = Trim(line.substr(0, nColon));
    const std::string_view value = Trim(line.substr(nColon + 1));
    if (EqualsNoCase(name, "Content-Length")) {
        // A second header must agree with the first: two lengths leave the body's end unknown.
        const int64_t nLength = ParseContentLength(value);
        if (nLength < 0 || (bHasContentLength && nLength != nContentLength)) {
            refusal = CURLE_WEIRD_SERVER_REPLY;
            return false;
        }
        bHasContentLength = true;
        strContentLength = value;
        nContentLength = nLength;
    } else if (EqualsNoCase(name, "Location")) {
        bHasLocation = !value.empty();
        // Refused before libcurl follows it, so not even the request goes out in the clear.
        char* pszCurrent = nullptr;
        if (bHasLocation && nStatus >= 300 && nStatus < 400 &&
            (Curl().easy_getinfo(pEasy, CURLINFO_EFFECTIVE_URL, &pszCurrent) != CURLE_OK || pszCurrent == nullptr ||
             LeavesHttps(pszCurrent, value)))
            return false;
    }
    return true;
}

size_t CHttpFile::Impl::OnBody(const char* pData, size_t nSize)
{
    // libcurl skips the bodies of the redirects it follows, so a body byte belongs to the final response.
    bHeadersDone = true;
    // Bytes past the announced length fail the transfer once those up to it are kept: a Read within
    // the announced body gets them, a Read past it throws.
    const int64_t nAnnounced = AnnouncedLength();
    const size_t nBody = nAnnounced < 0 ? nSize
                                        : static_cast<size_t>(std::min<uint64_t>(
                                              nSize, static_cast<uint64_t>(nAnnounced - nReceived)));
    const size_t nToTarget = pTarget ? std::min(nBody, nTargetSize - nTargetFilled) : 0;
    if (nBody > 0 && nToTarget == 0 && PendingSize() >= kPendingLimit) {
        bPaused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (nToTarget > 0) {
        std::memcpy(pTarget + nTargetFilled, pData, nToTarget);
        nTargetFilled += nToTarget;
    }
    pending.insert(pending.end(), pData + nToTarget, pData + nBody);
    nReceived += static_cast<int64_t>(nBody);
    if (nBody == nSize)
        return nSize;
    refusal = CURLE_WEIRD_SERVER_REPLY;
    return 0;
}

void CHttpFile::Impl::OnFinished(CURLcode code)
{
    bDone = true;
    result = refusal != CURLE_OK ? refusal : code;
    // libcurl, told to ignore the length, takes the connection's end for the body's.
    if (result == CURLE_OK && AnnouncedLength() > nReceived)
        result = CURLE_PARTIAL_FILE;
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

UINT64 CHttpFile::GetLength()
{
    Impl& file = *m_pImpl;
    file.ThrowIfEnded();
    if (file.PendingSize() == 0 && !file.bDone) {
        file.Resume();
        file.pSession->PumpUntil([&file] { return file.PendingSize() > 0 || file.bDone; });
    }
    if (file.PendingSize() > 0)
        return file.PendingSize();
    file.ThrowIfFailed();
    return 0;
}

UINT CHttpFile::Read(void* lpBuf, UINT nCount)
{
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
}

BOOL CHttpFile::QueryInfo(DWORD dwInfoLevel, CString& str)
{
    str.Empty();
    const Impl& file = *m_pImpl;
    if (dwInfoLevel == HTTP_QUERY_CONTENT_LENGTH && file.bHasContentLength) {
        str = CString(file.strContentLength);
        return TRUE;
    }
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

CStdioFile* CInternetSession::OpenURL(LPCTSTR pstrURL, DWORD_PTR, DWORD dwFlags, LPCTSTR pstrHeaders,
                                      DWORD dwHeadersLength)
{
    m_pImpl->ThrowIfEnded();
    if (!m_pImpl->pMulti)
        ThrowInternetError(CURLE_FAILED_INIT);
    auto pFile = std::make_unique<CHttpFile::Impl>(m_pImpl);
    pFile->Start(pstrURL, dwFlags, pstrHeaders, dwHeadersLength);
    CHttpFile::Impl& file = *pFile;
    m_pImpl->PumpUntil([&file] { return file.bHeadersDone || file.bDone; });
    if (!file.bHeadersDone)
        ThrowInternetError(file.result);
    return new CHttpFile(std::move(pFile));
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
