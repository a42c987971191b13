// UTF-8 <-> UTF-16 with the system's converters, and the "\\?\" form of long paths.
#include "platform/win32/text.h"

#include <windows.h>

// Converts text between UTF-8 and UTF-16 and paths between their plain and "\\?\" forms. Widen and
// Narrow call the system's converter twice, first to measure and then to fill, and give empty text
// when measuring fails. LongPath and ShortForm work on UTF-16 only, so a UTF-8 path goes through
// Widen first.
std::wstring Widen(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    const int nSize = static_cast<int>(utf8.size());
    const int nWide = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), nSize, nullptr, 0);
    std::wstring wide(static_cast<size_t>(nWide > 0 ? nWide : 0), L'\0');
    if (nWide > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), nSize, wide.data(), nWide);
    return wide;
}

std::string Narrow(std::wstring_view utf16)
{
    if (utf16.empty())
        return {};
    const int nSize = static_cast<int>(utf16.size());
    const int nBytes = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), nSize, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(nBytes > 0 ? nBytes : 0), '\0');
    if (nBytes > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), nSize, utf8.data(), nBytes, nullptr, nullptr);
    return utf8;
}

bool IsExactText(std::string_view utf8)
{
    if (utf8.find('\0') != std::string_view::npos)
        return false;
    // The flag makes bad bytes fail the call instead of being replaced, so 0xFF alone gives 0 and
    // false. Empty text is let through first because the converter rejects a length of 0.
    return utf8.empty() || ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                                 static_cast<int>(utf8.size()), nullptr, 0) > 0;
}

std::wstring LongPath(const std::wstring& path)
{
    if (path.rfind(L"\\\\?\\", 0) == 0)
        return path;
    // GetFullPathNameW tidies ".", ".." and "/" as the system would; the "\\?\" form that follows
    // is taken literally, so it must already be tidy.
    DWORD nSize = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (nSize == 0)
        return {};
    std::wstring full(nSize, L'\0');
    // The measured size counts the terminating zero and this result does not: 5, then 4 for
    // "C:\a". A result as large as the buffer means the path grew between the calls.
    nSize = ::GetFullPathNameW(path.c_str(), nSize, full.data(), nullptr);
    if (nSize == 0 || nSize >= full.size())
        return {};
    full.resize(nSize);
    if (full.rfind(L"\\\\.\\", 0) == 0)
        return full;  // a device, which has no long form
    // Devices also start with two backslashes, so they had to be ruled out before this test.
    if (full.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::wstring ShortForm(const std::wstring& path)
{
    // The UNC form is tested first because it also matches the shorter prefix below.
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
        return L"\\\\" + path.substr(8);
    if (path.rfind(L"\\\\?\\", 0) == 0)
        return path.substr(4);
    return path;
}
