// What the program takes from the update service, whichever system carries the bytes: the redirects it
// follows, the schemes it speaks, the length a body must keep to.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/cstring.h"
#include "platform/internet.h"
#include "platform/types.h"

/// The most redirects one request follows; one more fails it.
constexpr int kMaxRedirects = 5;

/// The body length a Content-Length text announces: digits, or a list of one number repeated (what
/// a doubled header line gives, its lines joined by commas), blanks only around the commas; -1 for
/// anything else, a sign or a number that disagrees included. A number too large for any body
/// saturates, so that the body ends short of it.
int64_t ParseContentLength(std::string_view text);

/// The body length a final response of status nStatus has, by its Content-Length text (nullopt when
/// it has none): 0 for the statuses that never have a body, -1 when unknown until the connection's
/// end, nullopt when the text announces no length at all and the response must be refused.
std::optional<int64_t> BodyLength(long nStatus, const std::optional<std::string>& contentLength);

/// TRUE for a status that sends the request elsewhere when its response names a Location.
bool IsRedirectStatus(long nStatus);

/// The scheme of an address, lower case; empty when it has none.
std::string SchemeOf(std::string_view url);

/// reference resolved against the absolute address base, as a browser resolves a link; the
/// fragment is dropped, since it is never sent. Blanks and bytes beyond ASCII are percent-encoded;
/// nullopt when reference holds a control character or base is no absolute address.
std::optional<std::string> ResolveAddress(std::string_view base, std::string_view reference);

/// Why a request may not go out: nullopt when strTo may be asked, after nRedirects redirects,
/// from strFrom (empty for the first request). Only http and https with a host, never from https to
/// anything else, at most kMaxRedirects redirects.
std::optional<CInternetRefusal> WhyRefused(const std::string& strFrom, const std::string& strTo, int nRedirects);

/// The final response to a request of the update service, its redirects followed under the rules
/// above and its body held to its Content-Length, read like the layer's response.
class CServiceResponse {
public:
    /// Asks strUrl and every address its redirects lead to, each request refused before it goes
    /// out when WhyRefused says so. Fails when no final response arrives, with the number the
    /// transport gives for the refusal or the failure.
    static CErrorOr<std::unique_ptr<CServiceResponse>> Open(CInternetSession& session, const CString& strUrl,
                                                  DWORD dwFlags = INTERNET_FLAG_TRANSFER_ASCII);
    CServiceResponse(const CServiceResponse&) = delete;
    CServiceResponse& operator=(const CServiceResponse&) = delete;

    /// The final response's status.
    long GetStatusCode() const { return m_nStatus; }
    /// The body length announced; -1 when the body runs to the connection's end.
    int64_t GetContentLength() const { return m_nLength; }
    /// As CHttpFile::GetLength, within the announced length; fails once the body proves longer or
    /// shorter than announced.
    CErrorOr<UINT64> GetLength();
    /// As CHttpFile::Read: the bytes within the announced length are read, a read that would go
    /// past them fails once more bytes arrive, one that ends short of them fails.
    CErrorOr<UINT> Read(void* lpBuf, UINT nCount);
    /// A header of the final response, as CHttpFile::QueryInfo gives it.
    BOOL QueryInfo(DWORD dwInfoLevel, CString& str) { return m_pFile->QueryInfo(dwInfoLevel, str); }
    /// Ends the transfer; what has not been read is dropped.
    void Close() { m_pFile->Close(); }

private:
    CServiceResponse(std::unique_ptr<CStdioFile> pFile, long nStatus, int64_t nLength);
    static std::error_code Refusal(CInternetRefusal refusal);
    /// An error unless the transport's body has ended where the announced length does.
    std::error_code CheckEnded();

    std::unique_ptr<CStdioFile> m_pFile;
    long m_nStatus;
    int64_t m_nLength;
    int64_t m_nRead = 0;
};
