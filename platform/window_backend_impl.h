// The window systems a program can choose as it starts: what each adds to a window and a device
// context, and how it runs the application. The window members are defined once, over these.
#pragma once

#include <chrono>
#include <memory>

#include "platform/gdi.h"
#include "platform/window_impl.h"

class CWinApp;

/// A window's state in a window system chosen at run time; the window members call these.
struct CBackendWindow : CWnd::Impl {
    /// The state behind a window whose window system is chosen at run time.
    static CBackendWindow& Of(const CWnd& wnd) { return static_cast<CBackendWindow&>(CWnd::Impl::Of(wnd)); }

    virtual void SetText(LPCTSTR lpszString) = 0;
    virtual void GetText(CString& rString) const = 0;
    virtual int GetCheck() const = 0;
    virtual void SetCheck(int nCheck) = 0;
    /// Returns TRUE when the window was disabled before.
    virtual BOOL Enable(BOOL bEnable) = 0;
    virtual BOOL IsEnabled() const = 0;
    /// Queues the message for wnd, whose state this is, on the window thread.
    virtual BOOL Post(CWnd& wnd, UINT message, WPARAM wParam, LPARAM lParam) = 0;
    virtual void PumpPosted(CWnd& wnd) = 0;
    virtual void SetTimer(CWnd& wnd, UINT_PTR nIDEvent, UINT nElapse) = 0;
    virtual BOOL KillTimer(UINT_PTR nIDEvent) = 0;
    /// Returns the icon the window had in that slot, where the window system keeps one.
    virtual HICON SetIcon(HICON hIcon, BOOL bBigIcon) = 0;
    virtual BOOL IsIconic() const = 0;
    virtual void GetClientRect(CRect* lpRect) const = 0;
    virtual void GetWindowRect(CRect* lpRect) const = 0;
    virtual void ScreenToClient(CRect* lpRect) const = 0;
    virtual void Invalidate() = 0;
    /// A device context of the window's was given back: what it drew is to reach the screen.
    virtual void DrawingReleased() {}
    virtual CRect MapDialogRect(const CRect& rect) const = 0;
    virtual CWnd* GetFocus() const = 0;
    virtual void FocusControl(CWnd& control) = 0;
};

/// What a device context draws with, in a window system chosen at run time.
struct CDC::Impl {
    virtual ~Impl() = default;
    /// The drawing state behind a device context.
    static Impl& Of(CDC& dc) { return *dc.m_pImpl; }

    /// Starts drawing on wnd's client area; drawing before it goes nowhere.
    virtual void Begin(CWnd& wnd) = 0;
    virtual void FillRect(const CRect* lpRect, CBrush* pBrush) = 0;
    virtual int SetBkMode(int nBkMode) = 0;
    virtual int DrawText(const CString& str, CRect* lpRect, UINT nFormat) = 0;
    virtual BOOL DrawIcon(int x, int y, HICON hIcon) = 0;
};

/// A window system: makes windows and device contexts, and runs the application on itself.
class CWindowSystem {
public:
    virtual ~CWindowSystem() = default;
    virtual std::unique_ptr<CWnd::Impl> NewWindow() = 0;
    virtual std::unique_ptr<CDC::Impl> NewDC() = 0;
    /// The icon resource nID, or null.
    virtual HICON LoadIcon(UINT nID) = 0;
    virtual int GetSystemMetrics(int nIndex) = 0;
    /// Runs the application, whose command line is already set, until it ends; returns the
    /// process's exit code. pszProgram is the program's name as it was started.
    virtual int Run(CWinApp& app, char* pszProgram) = 0;
};

/// The window system in use: the one installed, else the one without windows.
CWindowSystem& AfxGetWindowSystem();
/// Installs pSystem for every window made from now on; null puts the one without windows back.
void AfxSetWindowSystem(CWindowSystem* pSystem);
/// The window system without windows: controls keep their state in memory, boxes go to the console.
CWindowSystem& AfxGetConsoleWindowSystem();

/// Makes what waking the window thread needs, once: called as the first window is made, while
/// descriptors are plentiful, so that a run under a tight descriptor limit never lacks it.
void AfxPrepareWindowWake();
/// Wakes the window thread from AfxWaitForWindowWork: a message was posted. Any thread may call it.
void AfxWakeWindowThread();
/// Blocks the window thread until AfxWakeWindowThread has been called since the last wait, or the
/// time due has come, or, where the program watches for them, a stop signal has arrived. TRUE for a
/// stop signal, once for each time they arrived.
BOOL AfxWaitForWindowWork(std::chrono::steady_clock::time_point due);
