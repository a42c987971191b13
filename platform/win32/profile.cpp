// The application's profile in the registry: HKEY_CURRENT_USER\Software\<registry key>\<application
// name>\<section>, numbers as REG_DWORD and texts as REG_SZ.
#include "platform/app.h"
#include "platform/module.h"
#include "platform/win32/sys.h"
#include "platform/win32/text.h"

namespace {

std::wstring SectionKey(const CString& strRegistryKey, LPCTSTR lpszSection)
{
    return L"Software\\" + Widen(strRegistryKey.str()) + L"\\" + Widen(AfxGetAppName().str()) + L"\\" +
           Widen(lpszSection);
}

}  // namespace

UINT CWinApp::GetProfileInt(LPCTSTR lpszSection, LPCTSTR lpszEntry, int nDefault)
{
    uint32_t nValue = 0;
    if (!win32::ReadRegistryDword(SectionKey(m_strRegistryKey, lpszSection), Widen(lpszEntry), nValue))
        return static_cast<UINT>(nDefault);
    return nValue;
}

BOOL CWinApp::WriteProfileInt(LPCTSTR lpszSection, LPCTSTR lpszEntry, int nValue)
{
    return win32::WriteRegistryDword(SectionKey(m_strRegistryKey, lpszSection), Widen(lpszEntry),
                                     static_cast<uint32_t>(nValue))
               ? TRUE
               : FALSE;
}

BOOL CWinApp::WriteProfileString(LPCTSTR lpszSection, LPCTSTR lpszEntry, LPCTSTR lpszValue)
{
    return win32::WriteRegistryString(SectionKey(m_strRegistryKey, lpszSection), Widen(lpszEntry),
                                      Widen(lpszValue != nullptr ? lpszValue : ""))
               ? TRUE
               : FALSE;
}

CString CWinApp::GetProfileString(LPCTSTR lpszSection, LPCTSTR lpszEntry, LPCTSTR lpszDefault)
{
    std::wstring value;
    if (!win32::ReadRegistryString(SectionKey(m_strRegistryKey, lpszSection), Widen(lpszEntry), value))
        return CString(lpszDefault);
    return Narrow(value);
}

BOOL CWinApp::IsProfileTrusted(CString& strReason, BOOL* pbNoFile)
{
    // The profile lies under HKEY_CURRENT_USER, a hive that only this user's sessions and the
    // administrators load and write: there is no other user's copy to be steered by.
    strReason.Empty();
    if (pbNoFile != nullptr)
        *pbNoFile = FALSE;
    return TRUE;
}

CString CWinApp::GetProfilePath() const
{
    return CString();
}
