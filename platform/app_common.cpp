// The application object's registration and the parts of it that need no window system.
#include "platform/app.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/desktop_impl.h"

namespace {

CWinApp* g_pApp = nullptr;
// The reason the first write to standard output failed (-1: none known), for the report at the end.
std::atomic<int> g_nOutputError{0};
std::atomic<bool> g_bOutputFailureReported{false};

void NoteOutputError(int nError)
{
    int nNone = 0;
    g_nOutputError.compare_exchange_strong(nNone, nError != 0 ? nError : -1);
}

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
    if (!AfxWriteStandardOutput(text))
        NoteOutputError(errno);
}

void AfxFlushStandardOutput()
{
    errno = 0;
    if (std::fflush(stdout) != 0)
        NoteOutputError(errno);
}

void AfxReportStandardOutputFailure(int nError)
{
    if (g_bOutputFailureReported.exchange(true))
        return;
    AfxGetDesktop().ReportFailure(CString("standard output: ") +
                                  (nError > 0 ? std::strerror(nError) : "what was written to it was not written whole"));
}

BOOL AfxCloseStandardOutput()
{
    // The stream's error stays set after a failed write whose reason went with it (the list's).
    const bool bWhole = g_nOutputError.load() == 0 && std::ferror(stdout) == 0;
    errno = 0;
    const bool bFinished = AfxFinishStandardOutput();
    const int nError = g_nOutputError.load() != 0 ? g_nOutputError.load() : errno;
    if (bWhole && bFinished)
        return TRUE;
    AfxReportStandardOutputFailure(nError);
    return FALSE;
}
