// What the Win32 window pieces share: Win32's headers beside the layer's, the state behind each CWnd
// and the one way to reach it.
#pragma once

// Win32 names many of the layer's own shapes: Win32's headers come first, then every macro that would
// rename a member of the layer (MessageBox, PostMessage, DrawText ...) or a constant the layer
// defines with the same documented value is taken back, and the few types that both define
// differently (DWORD, FILETIME, HICON, the handles, the text pointers that UNICODE makes wide,
// GetSystemMetrics, GetCurrentProcessId) get other names while the layer's headers
// are read. A type alias keeps its meaning under another name, so the program's code and this code
// agree on every signature.
#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef TRUE
#undef FALSE
#undef IDOK
#undef IDCANCEL
#undef IDYES
#undef IDNO
#undef MB_OK
#undef MB_YESNO
#undef MB_ICONQUESTION
#undef MB_ICONWARNING
#undef MB_TYPEMASK
#undef MB_ICONMASK
#undef WM_DESTROY
#undef WM_PAINT
#undef WM_CLOSE
#undef WM_ENDSESSION
#undef WM_QUERYDRAGICON
#undef WM_NEXTDLGCTL
#undef WM_COMMAND
#undef WM_SYSCOMMAND
#undef WM_TIMER
#undef WM_ICONERASEBKGND
#undef SW_HIDE
#undef MF_STRING
#undef MF_SEPARATOR
#undef SC_CLOSE
#undef WS_POPUP
#undef WS_VISIBLE
#undef WS_CAPTION
#undef WS_BORDER
#undef WS_SYSMENU
#undef WS_MINIMIZEBOX
#undef WS_MAXIMIZEBOX
#undef WS_GROUP
#undef WS_TABSTOP
#undef DS_MODALFRAME
#undef ES_AUTOHSCROLL
#undef SS_NOPREFIX
#undef LTGRAY_BRUSH
#undef TRANSPARENT
#undef OPAQUE
#undef SM_CXICON
#undef SM_CYICON
#undef DT_LEFT
#undef DT_TOP
#undef AppendMenu
#undef DrawText
#undef GetModuleFileName
#undef GetOpenFileName
#undef GetProfileInt
#undef GetProfileString
#undef WriteProfileString
#undef GetWindowText
#undef SetWindowText
#undef MessageBox
#undef PostMessage
#undef SendMessage
#undef ShellExecute
#undef GetCurrentTime
#undef FindNextFile

#define DWORD LayerDword
#define LPCTSTR LayerConstText
#define LPTSTR LayerText
#define FILETIME LayerFileTime
#define HICON LayerIcon
#define GetSystemMetrics LayerGetSystemMetrics
#define HMODULE LayerModule
#define HINSTANCE LayerInstance
#define HWND LayerWindow
#define GetCurrentProcessId LayerGetCurrentProcessId
#include "platform/app.h"
#include "platform/desktop.h"
#include "platform/module.h"
#include "platform/window_impl.h"
#include "platform/win32/system_metric.h"
#include "platform/win32/text.h"
#undef DWORD
#undef LPCTSTR
#undef LPTSTR
#undef FILETIME
#undef HICON
#undef GetSystemMetrics
#undef HMODULE
#undef HINSTANCE
#undef HWND
#undef GetCurrentProcessId

/// One icon resource as the window system keeps it: the big and the small image.
struct IconResource {
    HICON hBig = nullptr;
    HICON hSmall = nullptr;
};

/// The state behind a window: its handle while the window system has one, and what the program set
/// before (or after) it existed, so that a dialog can be filled before DoModal and read after it.
struct Win32Window final : CWnd::Impl {
    // Read from any thread (an owner for a worker's box, a posted message); set on the window thread.
    std::atomic<HWND> hWnd = nullptr;
    DialogControl::Kind kind = DialogControl::Static;

    // Controls: the bytes the program set last and the text shown for them, so that text the user
    // did not change comes back as the bytes it was, even bytes that are not UTF-8.
    CString strText;
    std::wstring shownText;
    int nCheck = 0;
    bool bEnabled = true;

    // Dialogs.
    CDialog* pDialog = nullptr;
    const DialogTemplate* pTemplate = nullptr;
    std::vector<WORD> dialogTemplate;
    CRect templateRect;  // in pixels of the dialog font, for use before the window exists
    std::map<UINT_PTR, UINT> timers;
    LayerIcon hBigIcon = nullptr;
    LayerIcon hSmallIcon = nullptr;
    CWnd* pInitialFocus = nullptr;
    CWnd* pFocus = nullptr;  // the focus the program asked for while no window existed
    size_t nMenuItemsShown = 0;

    // Messages posted from any thread; the window's handle is read under the same lock, since it
    // comes and goes on the window thread.
    std::mutex postedMutex;
    std::deque<std::array<intptr_t, 3>> posted;

    void CreateDialogWindow(CDialog& dialog, const DialogTemplate& dialogTemplate) override;
    void DestroyDialogWindow() override;
    void SetInitialFocus(CWnd& control) override;
    void RunModalLoop(CDialog& dialog) override;
    void EndModalLoop() override;

    /// Takes the dialog's new window and its controls' handles, and gives them what the program set.
    void AttachWindow(HWND hDialog);
    /// Keeps what the controls show and forgets the handles, as the window is destroyed.
    void DetachWindow();
};

/// The Win32 state behind a window.
inline Win32Window& Win32WindowOf(const CWnd& wnd)
{
    return static_cast<Win32Window&>(CWnd::Impl::Of(wnd));
}

/// The window handle of wnd, or null while it has none.
HWND AfxGetHwnd(const CWnd* pWnd);

/// The handle of the application's main window, to own boxes and dialogs; null when there is none.
HWND AfxGetMainHwnd();

/// Hands a stop that arrived on another thread (a console's Ctrl+C) to the program dialog as the end
/// of the session, now or once its window exists. Callable from any thread.
void AfxPostEndRequest();

/// UTF-16 for Win32 from the program's UTF-8 bytes; bytes that are not UTF-8 become U+FFFD.
inline std::wstring WidenText(const CString& str)
{
    return Widen(str.str());
}

/// The program's UTF-8 bytes from Win32's UTF-16; a lone surrogate becomes U+FFFD.
inline CString NarrowText(const std::wstring& text)
{
    return CString(Narrow(text));
}

/// The command line pszLine after the program name and the nOptions words of options that were
/// taken off its start, in UTF-8 and unchanged from there on: quotes kept, blanks inside and at the
/// end kept, leading blanks and control characters skipped.
CString CommandLineAfterOptions(const wchar_t* pszLine, int nOptions);
