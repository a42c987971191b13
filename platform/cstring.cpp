// CString::Format over vsnprintf.
#include "platform/cstring.h"

#include <cstdarg>
#include <cstdio>

// Runs vsnprintf twice: the first call, with no buffer, only measures, and the second writes. A
// formatting error leaves the string empty.
void CString::Format(LPCTSTR pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    va_list again;
    // The first pass uses up args, so the second needs a copy taken beforehand.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, pszFormat, args);
    va_end(args);
    if (n < 0) {
        m_str.clear();
        va_end(again);
        return;
    }
    // One byte extra for the terminator vsnprintf writes: "%d" with 42 gives n = 2, so the size
    // goes to 3 and then back to 2.
    m_str.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(m_str.data(), m_str.size(), pszFormat, again);
    va_end(again);
    m_str.resize(static_cast<size_t>(n));
}

int CString::CompareNoCase(LPCTSTR psz) const
{
    // Folded by hand: the C library's tolower follows the locale, and file names must not.
    const auto fold = [](unsigned char ch) { return ch >= 'A' && ch <= 'Z' ? ch + ('a' - 'A') : ch; };
    const unsigned char* p = reinterpret_cast<const unsigned char*>(m_str.c_str());
    const unsigned char* q = reinterpret_cast<const unsigned char*>(psz != nullptr ? psz : "");
    for (;; ++p, ++q) {
        const int nDifference = fold(*p) - fold(*q);
        // A shorter string stops the loop at its terminator: "AB" against "abc" returns 0 - 99 =
        // -99.
        if (nDifference != 0 || *p == '\0')
            return nDifference;
    }
}
