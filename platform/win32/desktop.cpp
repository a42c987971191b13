// The platform's own desktop on Windows: message boxes, the file-open dialog, "open" through the shell.
#include <atomic>
#include <cstdio>

#include "platform/app.h"
#include "platform/desktop_impl.h"
#include "platform/module.h"
#include "platform/win32/sys.h"
#include "platform/win32/text.h"

namespace {

// Text is widened to UTF-16 on its way into the win32 calls, and a chosen path is narrowed on its
// way back. The class keeps no state of its own, so one shared instance serves whoever asks for
// the platform's desktop.
class CWindowsDesktop final : public CDesktop {
public:
    int MessageBox(const CString& strText, const CString& strCaption, UINT nType) override
    {
        return win32::ShowMessageBox(Widen(strText.str()), Widen(strCaption.str()), nType, true);
    }
    int MessageBoxWithoutOwner(const CString& strText, const CString& strCaption, UINT nType) override
    {
        return win32::ShowMessageBox(Widen(strText.str()), Widen(strCaption.str()), nType, false);
    }
    void OpenDocument(const CString& strPath) override
    {
        // Bytes that are not UTF-8 would widen into another name, so such a path opens nothing,
        // and the caller is not told.
        if (IsExactText(strPath.str()))
            win32::ShellOpen(L"open", Widen(strPath.str()), std::wstring(), kShowNormal);
    }
    BOOL GetOpenFileName(CString& strPathName, const CString& strDefExt) override
    {
        std::wstring path = Widen(strPathName.str());
        // The caller's path goes in as the starting value and is replaced only after a choice; on
        // FALSE it stays untouched.
        if (!win32::ChooseFile(path, Widen(strDefExt.str())))
            return FALSE;
        strPathName = Narrow(path);
        return TRUE;
    }
    void WithdrawQuestions() override { win32::WithdrawMessageBoxes(); }

private:
    static constexpr int kShowNormal = 1;  // SW_SHOWNORMAL
};

CWindowsDesktop g_windowsDesktop;

// Where nobody can answer a box it would wait for ever: each message goes to standard error, each
// question takes the answer that changes nothing, as on Linux without a display.
class CUnattendedDesktop final : public CDesktop {
public:
    int MessageBox(const CString& strText, const CString& strCaption, UINT nType) override
    {
        win32::WriteError(AfxEscapeControls(strCaption + ": " + strText).str() + "\n");
        return (nType & MB_TYPEMASK) == MB_YESNO ? IDNO : IDOK;
    }
    void OpenDocument(const CString&) override {}
    BOOL GetOpenFileName(CString&, const CString&) override { return FALSE; }
    BOOL CanAnswer() const override { return FALSE; }
};

CUnattendedDesktop g_unattendedDesktop;

// Until its configuration says otherwise, a start through the console companion may be a script's.
std::atomic<bool> g_bCompanionUnattended{true};

bool NobodyAnswers()
{
    const CWinApp* pApp = AfxGetApp();
    if (pApp != nullptr && pApp->m_bWithoutWindow)
        return true;
    if (!win32::IsInteractiveStation())
        return true;
    return win32::StartedByCompanion() && g_bCompanionUnattended;
}

}  // namespace

CDesktop& AfxGetPlatformDesktop()
{
    return NobodyAnswers() ? static_cast<CDesktop&>(g_unattendedDesktop) : g_windowsDesktop;
}

void AfxNoteUnattendedStart(BOOL bUnattended)
{
    g_bCompanionUnattended = bUnattended != FALSE;
}

void CDesktop::ReportFailure(const CString& strText)
{
    win32::WriteError(AfxEscapeControls(AfxGetAppName() + ": " + strText).str() + "\n");
}

bool AfxWriteStandardOutput(const std::string& text)
{
    return win32::WriteOutput(text);
}

bool AfxFinishStandardOutput()
{
    // Every write is flushed as it is made, so this delivers only what the list wrote; the stream is
    // left open: a program without a console has none to close.
    return std::fflush(stdout) == 0;
}
