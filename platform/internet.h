// CInternetSession and its response objects: HTTP and HTTPS requests read like files.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "platform/cstring.h"
#include "platform/error_or.h"
#include "platform/types.h"

// Access types, request flags and query ids, with the values the platform documents.
constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;
constexpr DWORD INTERNET_FLAG_TRANSFER_ASCII = 0x00000001;
constexpr DWORD INTERNET_FLAG_TRANSFER_BINARY = 0x00000002;
constexpr DWORD INTERNET_FLAG_NO_AUTO_REDIRECT = 0x00200000;
constexpr DWORD HTTP_QUERY_CONTENT_LENGTH = 5;
constexpr DWORD HTTP_QUERY_STATUS_CODE = 19;
constexpr DWORD HTTP_QUERY_LOCATION = 33;

/// The errors of failed requests and transfers: each value is the transport's own error number
/// (libcurl's CURLcode on Linux, WinINet's error on Windows).
inline const std::error_category& AfxInternetCategory()
{
    class Category final : public std::error_category {
    public:
        const char* name() const noexcept override { return "internet"; }
        std::string message(int nError) const override { return "internet error " + std::to_string(nError); }
    };
    static const Category category;
    return category;
}

/// The error of a failed request or transfer from the transport's error number.
inline std::error_code AfxInternetError(DWORD_PTR nError)
{
    return {static_cast<int>(nError), AfxInternetCategory()};
}

/// The reasons a caller of the layer refuses a response itself.
enum class CInternetRefusal {
    unsupportedScheme,  // an address of another scheme than http or https, or without a host
    tooManyRedirects,
    leavesHttps,      // a redirect from https to anything else
    invalidResponse,  // a Content-Length that is no number, a body past it, a Location that is no address
    partialBody,      // a body that ended short of its Content-Length
};

/// The transport's error number for a refusal, the one its own refusal of the same would carry.
DWORD_PTR AfxGetInternetError(CInternetRefusal refusal);

/// A response being received: its body is read like a file while the transfer goes on.
class CHttpFile {
public:
    struct Impl;
    explicit CHttpFile(std::unique_ptr<Impl> pImpl);
    virtual ~CHttpFile();
    CHttpFile(const CHttpFile&) = delete;
    CHttpFile& operator=(const CHttpFile&) = delete;

    /// The number of body bytes that can be read at once; waits until there is at least one or
    /// the body has ended. Fails when the transfer fails or is aborted.
    CErrorOr<UINT64> GetLength();
    /// Reads up to nCount bytes, waiting for them; fewer only at the body's end. Fails when the
    /// transfer fails or is aborted. Holding a body to its Content-Length
    /// is the caller's: on Linux the body runs to the connection's end, past that length too; WinINet
    /// ends a body at its Content-Length by itself, so on Windows bytes past it are seen only when
    /// they arrive with the body's last ones, if at all.
    CErrorOr<UINT> Read(void* lpBuf, UINT nCount);
    /// The text of a header of the response (empty when it has none), the values of its repeated
    /// lines joined by ", "; FALSE when absent.
    BOOL QueryInfo(DWORD dwInfoLevel, CString& str);
    /// Ends the transfer; what has not been read is dropped.
    void Close();

private:
    std::unique_ptr<Impl> m_pImpl;
};

using CStdioFile = CHttpFile;

/// One client of the internet layer: each request asks one http or https address and never follows
/// a redirect (a redirect is a response like any other, which the caller follows or not), uses the
/// system's proxy settings, and gives up after the session's time limits.
class CInternetSession {
public:
    CInternetSession(LPCTSTR pstrAgent = nullptr, DWORD_PTR dwContext = 1,
                     DWORD dwAccessType = INTERNET_OPEN_TYPE_PRECONFIG, LPCTSTR pstrProxyName = nullptr,
                     LPCTSTR pstrProxyBypass = nullptr, DWORD dwFlags = 0);
    virtual ~CInternetSession();
    CInternetSession(const CInternetSession&) = delete;
    CInternetSession& operator=(const CInternetSession&) = delete;

    /// Sends the request and returns once the response's headers have arrived (those of an interim
    /// 1xx response are skipped). Fails when no response arrives (no connection, an unsupported scheme, a time limit, Abort). An http error
    /// status or a redirect is a response like any other. The request's time limit counts from
    /// limitFrom (by default, now): a caller that follows redirects itself passes its first request's
    /// time, so that the whole chain has the time of one request.
    CErrorOr<std::unique_ptr<CStdioFile>> OpenURL(LPCTSTR pstrURL, DWORD_PTR dwContext = 1, DWORD dwFlags = INTERNET_FLAG_TRANSFER_ASCII,
                        LPCTSTR pstrHeaders = nullptr, DWORD dwHeadersLength = 0,
                        std::optional<std::chrono::steady_clock::time_point> limitFrom = std::nullopt);
    /// Ends the session; responses still open fail from then on.
    void Close();

    /// Makes every wait of this session's requests and responses, present and future, fail at once. Callable from any thread.
    void Abort();

    /// Time limits of the sessions created from now on, in milliseconds: to connect, for the whole
    /// of a text request (INTERNET_FLAG_TRANSFER_ASCII) and for the whole of a binary download.
    /// Defaults 10 s, 25 s and 10 min; a download also fails when it stalls for 30 s. Tests
    /// shorten them.
    static void SetTimeLimits(long nConnectMs, long nRequestMs, long nDownloadMs);
    /// The time limits SetTimeLimits set last (or the defaults), in milliseconds.
    static void GetTimeLimits(long& nConnectMs, long& nRequestMs, long& nDownloadMs);
    /// The certificate authorities (a PEM file) that https servers of the sessions created from now
    /// on must be certified by; empty, the default, is the system's. Tests use their own.
    static void SetCertificateFile(const CString& strPemFile);

    struct Impl;

private:
    std::shared_ptr<Impl> m_pImpl;
};
