// HTTP and HTTPS over WinINet: the system's proxy settings, one request at a time, never redirected.
#include <windows.h>
#include <wininet.h>

#include "platform/win32/sys.h"

namespace win32 {

namespace {

// Wraps WinINet handles in the program's own Handle type. Work runs in one order: OpenInternet
// gives a session, OpenInternetUrl opens a request on it, and that request is then asked for
// headers, waiting bytes and data. Both kinds of handle are released through CloseInternet. Errors
// come back as GetLastError codes with 0 for success, while QueryInternetInfo answers only true or
// false.
HINTERNET ToInternet(Handle h)
{
    return reinterpret_cast<HINTERNET>(h);
}

Handle FromInternet(HINTERNET h)
{
    return h == nullptr ? kNoHandle : reinterpret_cast<Handle>(h);
}

}  // namespace

Handle OpenInternet(const std::wstring& agent, uint32_t nConnectMs, uint32_t nReceiveMs, uint32_t& nError)
{
    HINTERNET hSession = ::InternetOpenW(agent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (hSession == nullptr) {
        nError = ::GetLastError();
        return kNoHandle;
    }
    DWORD nConnect = nConnectMs;
    // The receive limit serves for sending as well; only connecting has a limit of its own.
    DWORD nReceive = nReceiveMs;
    ::InternetSetOptionW(hSession, INTERNET_OPTION_CONNECT_TIMEOUT, &nConnect, sizeof nConnect);
    ::InternetSetOptionW(hSession, INTERNET_OPTION_SEND_TIMEOUT, &nReceive, sizeof nReceive);
    ::InternetSetOptionW(hSession, INTERNET_OPTION_RECEIVE_TIMEOUT, &nReceive, sizeof nReceive);
    nError = 0;
    return FromInternet(hSession);
}

Handle OpenInternetUrl(Handle hSession, const std::wstring& url, bool bBinary, const std::wstring& headers,
                       uint32_t& nError)
{
    // Never from the cache, never a cookie, never a dialog: each check asks the service itself.
    // A redirect is given back as it came, for the caller to follow under its own rules.
    DWORD nFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE |
                   INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_AUTO_REDIRECT;
    nFlags |= bBinary ? INTERNET_FLAG_TRANSFER_BINARY : INTERNET_FLAG_TRANSFER_ASCII;
    HINTERNET hRequest = ::InternetOpenUrlW(ToInternet(hSession), url.c_str(), headers.empty() ? nullptr : headers.c_str(),
                                            static_cast<DWORD>(headers.size()), nFlags, 0);
    nError = hRequest == nullptr ? ::GetLastError() : 0;
    return FromInternet(hRequest);
}

bool QueryInternetInfo(Handle hRequest, uint32_t nInfoLevel, std::wstring& value)
{
    value.clear();
    std::wstring buffer(256, L'\0');
    bool bFound = false;
    // Each call gives the next line of the header and moves nIndex on, every line read however many
    // there are: a line left out could be the one that disagrees. A header that is not a line of its
    // own (the status) has no second one.
    for (DWORD nIndex = 0;;) {
        const DWORD nAsked = nIndex;
        DWORD nSize = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        bool bRead = ::HttpQueryInfoW(ToInternet(hRequest), nInfoLevel, buffer.data(), &nSize, &nIndex);
        if (!bRead && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER && nSize / sizeof(wchar_t) >= buffer.size()) {
            buffer.resize(nSize / sizeof(wchar_t) + 1);
            nIndex = nAsked;
            nSize = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
            bRead = ::HttpQueryInfoW(ToInternet(hRequest), nInfoLevel, buffer.data(), &nSize, &nIndex);
        }
        if (!bRead)
            return bFound;
        value += (bFound ? L", " : L"") + buffer.substr(0, nSize / sizeof(wchar_t));
        bFound = true;
        if (nIndex == nAsked)
            return true;
    }
}

uint32_t InternetAvailable(Handle hRequest, uint32_t& nAvailable)
{
    DWORD nBytes = 0;
    if (!::InternetQueryDataAvailable(ToInternet(hRequest), &nBytes, 0, 0))
        return ::GetLastError();
    nAvailable = nBytes;
    return 0;
}

uint32_t ReadInternet(Handle hRequest, void* pBuffer, uint32_t nCount, uint32_t& nRead)
{
    DWORD nDone = 0;
    // Success with no bytes read means the end of the data, so a reading loop must test nRead as
    // well as the result.
    if (!::InternetReadFile(ToInternet(hRequest), pBuffer, nCount, &nDone))
        return ::GetLastError();
    nRead = nDone;
    return 0;
}

void CloseInternet(Handle hInternet)
{
    ::InternetCloseHandle(ToInternet(hInternet));
}

}  // namespace win32
