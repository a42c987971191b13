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


/// The widget of the application's main window, to own boxes and dialogs; may be null.
QWidget* MainWindowWidget();
