// The application object's registration and the parts of it that need no window system.
#include "platform/app.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/desktop_impl.h"

namespace {

CWinApp* g_pApp = nullptr;

}  // namespace

CWinApp::CWinApp(LPCTSTR)
{
    g_pApp = this;
}

CWinApp::~CWinApp()
{
    if (g_pApp == this)
        g_pApp = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }
int CWinApp::ExitInstance() { return 0; }

void CWinApp::SetRegistryKey(LPCTSTR lpszRegistryKey)
{
    m_strRegistryKey = lpszRegistryKey;
}

CWinApp* AfxGetApp()
{
    return g_pApp;
}

void AfxPrintOutput(const char* pszFormat, ...)
{
    std::va_list arguments;
    va_start(arguments, pszFormat);
    std::va_list again;
    va_copy(again, arguments);
    const int nLength = std::vsnprintf(nullptr, 0, pszFormat, arguments);
    va_end(arguments);
    std::string text(nLength > 0 ? static_cast<size_t>(nLength) : 0, '\0');
    if (nLength > 0)
        std::vsnprintf(text.data(), text.size() + 1, pszFormat, again);
    va_end(again);
    AfxWriteStandardOutput(text);
}
