// CString::Format over vsnprintf.
#include "platform/cstring.h"

#include <cstdarg>
#include <cstdio>

void CString::Format(LPCTSTR pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, pszFormat, args);
    va_end(args);
    if (n < 0) {
        m_str.clear();
        va_end(again);
        return;
    }
    m_str.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(m_str.data(), m_str.size(), pszFormat, again);
    va_end(again);
    m_str.resize(static_cast<size_t>(n));
}
