// What the Qt pieces of the layer share: the Qt state behind each CWnd and the one way to reach it.
#pragma once

#include <QEventLoop>
#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <map>

#include "platform/qt/qt_text.h"
#include "platform/window_backend_impl.h"

struct IconResource {
    QIcon icon;
};

struct QtWindow final : CBackendWindow {
    ~QtWindow() override;

    QPointer<QWidget> pWidget;
    // The bytes the program set last and the text the widget showed for them: paths are bytes that
    // Qt's text may not hold, so they come back as set until the user changes the text.
    CString strSetText;
    QString setTextShown;
    // Receives the calls queued for this window; lives on the window thread.
    std::unique_ptr<QObject> pContext = std::make_unique<QObject>();
    std::map<UINT_PTR, QTimer*> timers;
    // The client area's retained drawing: device contexts draw here, each paint composes it on top.
    QImage surface;
    bool bSurfaceFresh = false;
    QEventLoop* pLoop = nullptr;

    void CreateDialogWindow(CDialog& dialog, const DialogTemplate& dialogTemplate) override;
    void DestroyDialogWindow() override;
    void PrepareModal() override;
    void ShowModal() override;
    void SetInitialFocus(CWnd& control) override;
    void RunModalLoop(CDialog& dialog) override;
    void EndModalLoop() override;
    void HideModal() override;

    void SetText(LPCTSTR lpszString) override;
    void GetText(CString& rString) const override;
    int GetCheck() const override;
    void SetCheck(int nCheck) override;
    BOOL Enable(BOOL bEnable) override;
    BOOL IsEnabled() const override;
    BOOL Post(CWnd& wnd, UINT message, WPARAM wParam, LPARAM lParam) override;
    void PumpPosted(CWnd& wnd) override;
    void SetTimer(CWnd& wnd, UINT_PTR nIDEvent, UINT nElapse) override;
    BOOL KillTimer(UINT_PTR nIDEvent) override;
    HICON SetIcon(HICON hIcon, BOOL bBigIcon) override;
    BOOL IsIconic() const override;
    void GetClientRect(CRect* lpRect) const override;
    void GetWindowRect(CRect* lpRect) const override;
    void ScreenToClient(CRect* lpRect) const override;
    void Invalidate() override;
    void DrawingReleased() override;
    CRect MapDialogRect(const CRect& rect) const override;
    CWnd* GetFocus() const override;
    void FocusControl(CWnd& control) override;
};

/// The Qt state behind a window: its widget, retained surface and timers.
inline QtWindow& QtWindowOf(const CWnd& wnd)
{
    return static_cast<QtWindow&>(CWnd::Impl::Of(wnd));
}

/// Makes the window's retained surface match its size and its screen's pixel ratio, so that what
/// is drawn on it is as sharp as the screen; a surface made anew is empty.
void FitSurface(QtWindow& window);

/// The widget of the application's main window, to own boxes and dialogs; may be null.
QWidget* MainWindowWidget();

/// A device context that draws with QPainter on a window's surface.
std::unique_ptr<CDC::Impl> NewQtDC();
/// The icon resource nID in every size it comes in, or null.
HICON LoadQtIcon(UINT nID);
int QtSystemMetrics(int nIndex);

/// The Qt window system, whether linked into a program or loaded as its module.
CWindowSystem& QtWindowSystem();
