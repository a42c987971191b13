// What the Qt pieces of the layer share: the window state behind each CWnd, byte-string conversion.
#pragma once

#include <QEventLoop>
#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <map>
#include <vector>

#include "platform/menu_impl.h"
#include "platform/qt/qt_text.h"
#include "platform/window.h"

struct IconResource {
    QIcon icon;
};

struct CWnd::Impl {
    int nID = 0;
    QPointer<QWidget> pWidget;
    // The bytes the program set last and the text the widget showed for them: paths are bytes that
    // Qt's text may not hold, so they come back as set until the user changes the text.
    CString strSetText;
    QString setTextShown;
    // A dialog's owner, as its constructor got it: null for the main window's own owner.
    CWnd* pParentWnd = nullptr;
    // Receives the calls queued for this window; lives on the window thread.
    std::unique_ptr<QObject> pContext = std::make_unique<QObject>();
    std::vector<std::unique_ptr<CWnd>> children;
    std::map<UINT_PTR, QTimer*> timers;
    CMenu::Impl menuItems;
    std::unique_ptr<CMenu> pSystemMenu;
    // The client area's retained drawing: device contexts draw here, each paint composes it on top.
    QImage surface;
    bool bSurfaceFresh = false;
    QEventLoop* pLoop = nullptr;
    bool bEnded = false;
    int nResult = 0;
};

/// Makes the window's retained surface match its size and its screen's pixel ratio, so that what
/// is drawn on it is as sharp as the screen; a surface made anew is empty.
void FitSurface(CWnd::Impl& impl);

/// The widget of the application's main window, to own boxes and dialogs; may be null.
QWidget* MainWindowWidget();
