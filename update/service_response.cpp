// The update service's responses held to one set of rules on every system: the transport below only
// carries one request's bytes, and everything a hostile service could bend is decided here.
#include "update/service_response.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view Trim(std::string_view text)
{
    const size_t nFirst = text.find_first_not_of(kBlanks);
    if (nFirst == std::string_view::npos)
        return {};
    return text.substr(nFirst, text.find_last_not_of(kBlanks) - nFirst + 1);
}

std::string Lower(std::string_view text)
{
    std::string strLower(text);
    std::transform(strLower.begin(), strLower.end(), strLower.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return strLower;
}

// An address split as RFC 3986 splits one; a part that is absent is nullopt, one that is present
// may be empty ("http://h?" has an empty query).
struct CAddress {
    std::optional<std::string_view> scheme;
    std::optional<std::string_view> authority;
    std::string_view path;
    std::optional<std::string_view> query;
};

bool IsSchemeText(std::string_view text)
{
    return !text.empty() && std::isalpha(static_cast<unsigned char>(text[0])) &&
           std::all_of(text.begin(), text.end(), [](unsigned char ch) {
               return std::isalnum(ch) || ch == '+' || ch == '-' || ch == '.';
           });
}

CAddress Split(std::string_view url)
{
    CAddress address;
    url = url.substr(0, url.find('#'));
    const size_t nColon = url.find(':');
    if (nColon != std::string_view::npos && nColon < url.find_first_of("/?") && IsSchemeText(url.substr(0, nColon))) {
        address.scheme = url.substr(0, nColon);
        url.remove_prefix(nColon + 1);
    }
    if (url.starts_with("//")) {
        url.remove_prefix(2);
        const size_t nEnd = std::min(url.find_first_of("/?"), url.size());
        address.authority = url.substr(0, nEnd);
        url.remove_prefix(nEnd);
    }
    const size_t nQuery = url.find('?');
    address.path = url.substr(0, nQuery);
    if (nQuery != std::string_view::npos)
        address.query = url.substr(nQuery + 1);
    return address;
}

// "/a/b/../c/./d" is "/a/c/d": what a server would make of the path anyway, so that the check and
// the request see one address.
std::string WithoutDotSegments(std::string_view input)
{
    std::string strOutput;
    auto dropLastSegment = [&strOutput] { strOutput.erase(std::min(strOutput.rfind('/'), strOutput.size())); };
    while (!input.empty()) {
        if (input.starts_with("../"))
            input.remove_prefix(3);
        else if (input.starts_with("./"))
            input.remove_prefix(2);
        else if (input.starts_with("/./"))
            input.remove_prefix(2);
        else if (input == "/.")
            input = "/";
        else if (input.starts_with("/../")) {
            input.remove_prefix(3);
            dropLastSegment();
        } else if (input == "/..") {
            input = "/";
            dropLastSegment();
        } else if (input == "." || input == "..")
            input = {};
        else {
            const size_t nEnd = std::min(input.find('/', 1), input.size());
            strOutput.append(input.substr(0, nEnd));
            input.remove_prefix(nEnd);
        }
    }
    return strOutput;
}

std::string Join(const CAddress& address)
{
    std::string strUrl;
    if (address.scheme)
        strUrl.append(*address.scheme).append(":");
    if (address.authority)
        strUrl.append("//").append(*address.authority);
    strUrl.append(address.path);
    if (address.query)
        strUrl.append("?").append(*address.query);
    return strUrl;
}

// Blanks and bytes beyond ASCII as a browser sends them; nullopt for a control character, which
// would end the request line early.
std::optional<std::string> Encoded(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string strEncoded;
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x20 || byte == 0x7F)
            return std::nullopt;
        if (byte == ' ' || byte >= 0x80)
            strEncoded.append({'%', kHex[byte >> 4], kHex[byte & 0xF]});
        else
            strEncoded.push_back(ch);
    }
    return strEncoded;
}

}  // namespace

int64_t ParseContentLength(std::string_view text)
{
    int64_t nLength = -1;
    for (;;) {
        const size_t nComma = std::min(text.find(','), text.size());
        const std::string_view item = Trim(text.substr(0, nComma));
        if (item.empty() || item.find_first_not_of("0123456789") != std::string_view::npos)
            return -1;
        int64_t nItem = 0;
        for (const char ch : item)
            nItem = nItem > (INT64_MAX - 9) / 10 ? INT64_MAX : nItem * 10 + (ch - '0');
        if (nLength >= 0 && nItem != nLength)
            return -1;
        nLength = nItem;
        if (nComma == text.size())
            return nLength;
        text.remove_prefix(nComma + 1);
    }
}

std::optional<int64_t> BodyLength(long nStatus, const std::optional<std::string>& contentLength)
{
    // These never have a body: a Content-Length they carry describes another response's.
    if (nStatus == 204 || nStatus == 304 || (nStatus >= 100 && nStatus < 200))
        return 0;
    if (!contentLength)
        return -1;
    const int64_t nLength = ParseContentLength(*contentLength);
    if (nLength < 0)
        return std::nullopt;
    return nLength;
}

bool IsRedirectStatus(long nStatus)
{
    return nStatus == 301 || nStatus == 302 || nStatus == 303 || nStatus == 307 || nStatus == 308;
}

std::string SchemeOf(std::string_view url)
{
    const CAddress address = Split(url);
    return address.scheme ? Lower(*address.scheme) : std::string();
}

std::optional<std::string> ResolveAddress(std::string_view base, std::string_view reference)
{
    const std::optional<std::string> encoded = Encoded(Trim(reference));
    const CAddress from = Split(base);
    if (!encoded || !from.scheme || !from.authority)
        return std::nullopt;
    const CAddress ref = Split(*encoded);
    CAddress to = ref;
    std::string strPath;
    if (ref.scheme) {
        strPath = WithoutDotSegments(ref.path);
    } else if (ref.authority) {
        to.scheme = from.scheme;
        strPath = WithoutDotSegments(ref.path);
    } else {
        to.scheme = from.scheme;
        to.authority = from.authority;
        if (ref.path.empty()) {
            strPath = from.path;
            if (!ref.query)
                to.query = from.query;
        } else if (ref.path.starts_with('/')) {
            strPath = WithoutDotSegments(ref.path);
        } else {
            // Merged with the base's folder; a base without a path is the root's.
            const std::string strFolder =
                from.path.empty() ? std::string("/") : std::string(from.path.substr(0, from.path.rfind('/') + 1));
            strPath = WithoutDotSegments(strFolder + std::string(ref.path));
        }
    }
    to.path = strPath;
    return Join(to);
}

std::optional<CInternetRefusal> WhyRefused(const std::string& strFrom, const std::string& strTo, int nRedirects)
{
    if (nRedirects > kMaxRedirects)
        return CInternetRefusal::tooManyRedirects;
    // Only the web's own schemes: an address must never make the program read a local file or talk
    // another protocol, and an address without a host names nothing to ask.
    const CAddress to = Split(strTo);
    const std::string strScheme = SchemeOf(strTo);
    if ((strScheme != "http" && strScheme != "https") || !to.authority || to.authority->empty())
        return CInternetRefusal::unsupportedScheme;
    // What was asked over an authenticated connection must not be answered over one anybody on the
    // way can forge.
    if (!strFrom.empty() && SchemeOf(strFrom) == "https" && strScheme != "https")
        return CInternetRefusal::leavesHttps;
    return std::nullopt;
}

CErrorOr<std::unique_ptr<CServiceResponse>> CServiceResponse::Open(CInternetSession& session,
                                                                   const CString& strUrl, DWORD dwFlags)
{
    std::string strFrom;
    std::string strTo = strUrl.str();
    // A chain of redirects has the time of one request, as a single request that followed them would.
    const auto started = std::chrono::steady_clock::now();
    for (int nRedirects = 0;; ++nRedirects) {
        if (const auto refusal = WhyRefused(strFrom, strTo, nRedirects))
            return Refusal(*refusal);
        auto opened = session.OpenURL(strTo.c_str(), 1, dwFlags | INTERNET_FLAG_NO_AUTO_REDIRECT, nullptr, 0, started);
        if (!opened)
            return opened.GetError();
        std::unique_ptr<CStdioFile> pFile = std::move(*opened);
        CString strText;
        const long nStatus = pFile->QueryInfo(HTTP_QUERY_STATUS_CODE, strText) ? std::atol(strText.GetString()) : 0;
        CString strLocation;
        if (IsRedirectStatus(nStatus) && pFile->QueryInfo(HTTP_QUERY_LOCATION, strLocation) &&
            !Trim(strLocation.str()).empty()) {
            // The redirect's own body is nobody's: it is dropped unread, whatever its length.
            pFile->Close();
            const std::optional<std::string> next = ResolveAddress(strTo, strLocation.str());
            if (!next)
                return Refusal(CInternetRefusal::invalidResponse);
            strFrom = std::move(strTo);
            strTo = *next;
            continue;
        }
        std::optional<std::string> contentLength;
        if (pFile->QueryInfo(HTTP_QUERY_CONTENT_LENGTH, strText))
            contentLength = strText.str();
        // A length that is no number, or two that disagree, leave the body's end unknown.
        const std::optional<int64_t> nLength = BodyLength(nStatus, contentLength);
        if (!nLength)
            return Refusal(CInternetRefusal::invalidResponse);
        return std::unique_ptr<CServiceResponse>(new CServiceResponse(std::move(pFile), nStatus, *nLength));
    }
}

CServiceResponse::CServiceResponse(std::unique_ptr<CStdioFile> pFile, long nStatus, int64_t nLength)
    : m_pFile(std::move(pFile)), m_nStatus(nStatus), m_nLength(nLength)
{
}

std::error_code CServiceResponse::Refusal(CInternetRefusal refusal)
{
    return AfxInternetError(AfxGetInternetError(refusal));
}

std::error_code CServiceResponse::CheckEnded()
{
    const CErrorOr<UINT64> nAvailable = m_pFile->GetLength();
    if (!nAvailable)
        return nAvailable.GetError();
    return *nAvailable > 0 ? Refusal(CInternetRefusal::invalidResponse) : std::error_code();
}

CErrorOr<UINT64> CServiceResponse::GetLength()
{
    const CErrorOr<UINT64> nAvailable = m_pFile->GetLength();
    if (!nAvailable || m_nLength < 0)
        return nAvailable;
    const auto nLeft = static_cast<UINT64>(m_nLength - m_nRead);
    // Bytes past the announced length make the whole body suspect; a body that ends before it is
    // cut short.
    if (nLeft == 0 && *nAvailable > 0)
        return Refusal(CInternetRefusal::invalidResponse);
    if (nLeft > 0 && *nAvailable == 0)
        return Refusal(CInternetRefusal::partialBody);
    return std::min(*nAvailable, nLeft);
}

CErrorOr<UINT> CServiceResponse::Read(void* lpBuf, UINT nCount)
{
    if (m_nLength < 0)
        return m_pFile->Read(lpBuf, nCount);
    const auto nLeft = static_cast<UINT64>(m_nLength - m_nRead);
    const UINT nWanted = static_cast<UINT>(std::min<UINT64>(nCount, nLeft));
    UINT nRead = 0;
    if (nWanted > 0) {
        const CErrorOr<UINT> read = m_pFile->Read(lpBuf, nWanted);
        if (!read)
            return read;
        nRead = *read;
    }
    m_nRead += nRead;
    if (nRead < nWanted)
        return Refusal(CInternetRefusal::partialBody);
    // A read past the announced end learns whether the body ends there.
    if (nCount > nWanted) {
        if (const std::error_code error = CheckEnded())
            return error;
    }
    return nRead;
}
