// The state behind every window that no window system changes, and what each window system adds to it.
#pragma once

#include <memory>
#include <vector>

#include "platform/menu_impl.h"
#include "platform/window.h"

/// Each window system derives its own state from this and makes it in NewWindowImpl; the common
/// window code calls the hooks below at the same points whichever one is linked.
struct CWnd::Impl {
    virtual ~Impl() = default;

    /// The state behind a window, for the layer's own code: the program never sees it.
    static Impl& Of(const CWnd& wnd) { return *wnd.m_pImpl; }

    int nID = 0;
    std::vector<std::unique_ptr<CWnd>> children;
    CMenu::Impl menuItems;
    std::unique_ptr<CMenu> pSystemMenu;
    // A dialog's owner, as its constructor got it: null for the main window's own owner.
    CWnd* pParentWnd = nullptr;
    bool bEnded = false;
    int nResult = 0;

    /// Makes the dialog's window and one for each child, whose ids are already set, from the template.
    virtual void CreateDialogWindow(CDialog& dialog, const DialogTemplate& dialogTemplate) = 0;
    /// Undoes CreateDialogWindow while the dialog is still whole.
    virtual void DestroyDialogWindow() {}
    /// Before OnInitDialog: makes the dialog modal to its owner.
    virtual void PrepareModal() {}
    /// After OnInitDialog, unless that ended the dialog: puts it on the screen.
    virtual void ShowModal() {}
    /// Gives the first tab stop the keyboard focus as the dialog opens.
    virtual void SetInitialFocus(CWnd& control) = 0;
    /// Handles messages and timers until EndDialog.
    virtual void RunModalLoop(CDialog& dialog) = 0;
    /// Called by EndDialog: lets a running modal loop return.
    virtual void EndModalLoop() {}
    /// After the modal loop: takes the dialog off the screen.
    virtual void HideModal() {}
};

/// A new window's state, as the linked window system keeps it.
std::unique_ptr<CWnd::Impl> NewWindowImpl();
