// CString: a byte string that is never converted, trimmed or folded; Format is printf-style.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

class CString {
public:
    CString() = default;
    CString(const char* psz) : m_str(psz ? psz : "") {}
    CString(const char* pch, int nLength) : m_str(pch, static_cast<size_t>(nLength)) {}
    CString(std::string str) : m_str(std::move(str)) {}
    CString(std::string_view str) : m_str(str) {}

    int GetLength() const { return static_cast<int>(m_str.size()); }
    BOOL IsEmpty() const { return m_str.empty(); }
    void Empty() { m_str.clear(); }
    char GetAt(int nIndex) const { return m_str[static_cast<size_t>(nIndex)]; }
    char operator[](int nIndex) const { return GetAt(nIndex); }
    LPCTSTR GetString() const { return m_str.c_str(); }
    operator LPCTSTR() const { return m_str.c_str(); }

    /// Formats like printf; the previous content is replaced.
    void Format(LPCTSTR pszFormat, ...) __attribute__((format(printf, 2, 3)));

    CString& operator+=(const CString& str) { m_str += str.m_str; return *this; }
    CString& operator+=(const char* psz) { m_str += psz; return *this; }
    CString& operator+=(char ch) { m_str += ch; return *this; }
    /// Replaces the content with nLength bytes, reusing the storage.
    void SetString(const char* pch, int nLength) { m_str.assign(pch, static_cast<size_t>(nLength)); }
    void Append(const char* pch, int nLength) { m_str.append(pch, static_cast<size_t>(nLength)); }
    /// Keeps the first nLength bytes.
    void Truncate(int nLength) { m_str.resize(static_cast<size_t>(nLength)); }

    friend CString operator+(CString a, const CString& b) { a += b; return a; }
    friend CString operator+(CString a, const char* b) { a += b; return a; }
    friend CString operator+(const char* a, const CString& b) { return CString(a) += b; }
    friend bool operator==(const CString& a, const CString& b) { return a.m_str == b.m_str; }
    friend bool operator==(const CString& a, const char* b) { return a.m_str == b; }
    friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
    friend bool operator!=(const CString& a, const char* b) { return !(a == b); }

    /// 0 when the two are equal with ASCII letters folded, as MFC compares file names; otherwise the
    /// sign of the first difference after folding.
    int CompareNoCase(LPCTSTR psz) const;

    /// The bytes, for the platform layer and for tests.
    const std::string& str() const { return m_str; }

private:
    std::string m_str;
};
