// The running executable through GetModuleFileNameW, and "open" through the shell.
#include <cstring>

#include "platform/app.h"
#include "platform/desktop.h"
#include "platform/module.h"
#include "platform/win32/sys.h"
#include "platform/win32/text.h"

DWORD GetModuleFileName(HMODULE, LPTSTR lpFilename, DWORD nSize)
{
    if (nSize == 0)
        return 0;
    const std::string path = Narrow(win32::ModulePath());
    if (path.empty()) {
        lpFilename[0] = '\0';
        return 0;
    }
    if (path.size() >= nSize) {
        std::memcpy(lpFilename, path.data(), nSize - 1);
        lpFilename[nSize - 1] = '\0';
        return nSize;
    }
    std::memcpy(lpFilename, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

UINT AfxGetModuleFileMode()
{
    // Windows keeps no permission bits; what a file beside the executable is given stays unused.
    return 0755;
}

BOOL AfxStartDetached(const CString& strFile, const CString& strDirectory)
{
    if (!IsExactText(strFile.str()) || !IsExactText(strDirectory.str()))
        return FALSE;
    return win32::ShellOpen(L"open", Widen(strFile.str()), Widen(strDirectory.str()), SW_HIDE) ? TRUE : FALSE;
}

HINSTANCE ShellExecute(HWND, LPCTSTR, LPCTSTR lpFile, LPCTSTR, LPCTSTR lpDirectory, int)
{
    const BOOL bStarted = AfxGetDesktop().Execute(lpFile, lpDirectory != nullptr ? lpDirectory : ".");
    return reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(bStarted ? 33 : 2));
}

CString AfxGetAppName()
{
    static const CString strName = [] {
        const std::wstring path = win32::ModulePath();
        std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
        // The file name without its extension, as the framework names the application.
        const size_t dot = name.rfind(L'.');
        if (dot != std::wstring::npos && dot > 0)
            name.resize(dot);
        return CString(name.empty() ? std::string("brushwick") : Narrow(name));
    }();
    return strName;
}

DWORD GetCurrentProcessId()
{
    return win32::ProcessId();
}

char AfxGetPathSeparator()
{
    return '\\';
}

CString AfxGetOwnImageMachine()
{
    size_t nSize = 0;
    const void* pHeaders = win32::OwnImageHeaders(nSize);
    return AfxGetImageMachine(pHeaders, nSize);
}

CUpdaterKind AfxGetUpdaterKind()
{
    return CUpdaterKind::batchFile;
}

BOOL AfxToScriptCodePage(CString& strText)
{
    std::string bytes;
    if (!win32::ToOemCodePage(strText.str(), bytes))
        return FALSE;
    strText = bytes.c_str();
    return TRUE;
}

BOOL AfxIsEndRequested()
{
    // A console's Ctrl+C, Ctrl+Break or close; the end of the session arrives as WM_ENDSESSION.
    return win32::IsEndRequested() ? TRUE : FALSE;
}

BOOL AfxDecodeSystemCodePage(std::string_view bytes, std::string& text)
{
    return win32::FromAnsiCodePage(bytes, text) ? TRUE : FALSE;
}

void AfxPrepareProcess()
{
    // Windows has no signal for a broken pipe or a file-size limit, hands its children nothing the
    // program changed, and the program opens its files as handles, never as the C library's
    // descriptors, so none can take standard output's place.
}
