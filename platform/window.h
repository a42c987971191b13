// CWnd, CDialog and dialog data exchange: the window shapes the program is written against.
#pragma once

#include <atomic>
#include <memory>

#include "platform/cstring.h"
#include "platform/gdi.h"

class CWnd;

// Menu flags and system commands, with their documented values.
constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_SEPARATOR = 0x0800;
constexpr UINT SC_CLOSE = 0xF060;
constexpr UINT WM_ICONERASEBKGND = 0x0027;

/// A window's menu; the dialog's window menu is its context menu here.
class CMenu {
public:
    struct Impl;
    explicit CMenu(Impl* pImpl) : m_pImpl(pImpl) {}
    /// Appends a separator (MF_SEPARATOR) or a text item (MF_STRING) with the command id nIDNewItem.
    BOOL AppendMenu(UINT nFlags, UINT_PTR nIDNewItem = 0, LPCTSTR lpszNewItem = nullptr);
    /// The number of items, and the text and id of one, for tests and the window's menu.
    int GetMenuItemCount() const;
    CString GetMenuItemText(int nPos) const;
    UINT GetMenuItemID(int nPos) const;  ///< 0 for a separator

private:
    Impl* m_pImpl;
};

// Window and control styles of the dialog templates, with their documented values. The window layer
// takes a dialog's frame and buttons from them.
constexpr UINT WS_POPUP = 0x80000000;
constexpr UINT WS_VISIBLE = 0x10000000;
constexpr UINT WS_CAPTION = 0x00C00000;
constexpr UINT WS_BORDER = 0x00800000;
constexpr UINT WS_SYSMENU = 0x00080000;
constexpr UINT WS_MINIMIZEBOX = 0x00020000;
constexpr UINT WS_MAXIMIZEBOX = 0x00010000;
constexpr UINT WS_GROUP = 0x00020000;
constexpr UINT WS_TABSTOP = 0x00010000;
constexpr UINT DS_MODALFRAME = 0x0080;
constexpr UINT ES_AUTOHSCROLL = 0x0080;
constexpr UINT SS_NOPREFIX = 0x0080;

/// One control of a dialog template; positions and sizes in dialog units.
struct DialogControl {
    enum Kind { PushButton, DefPushButton, Edit, Static, Icon, CheckBox };
    int nID;
    Kind kind;
    const char* pszText;
    int x, y, cx, cy;
    UINT nStyle;
};

/// A dialog template: caption, size in dialog units, style and controls in tab order.
struct DialogTemplate {
    UINT nID;
    const char* pszCaption;
    int cx, cy;
    UINT nStyle;
    const DialogControl* pControls;
    int nControls;
};

class CDataExchange {
public:
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate) : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
};

/// Exchanges a control's text with a member: to the member when saving, to the control otherwise.
void DDX_Text(CDataExchange* pDX, int nIDC, CString& value);
/// Exchanges a check box's state (0 or 1) with a member.
void DDX_Check(CDataExchange* pDX, int nIDC, BOOL& value);
void DDX_Check(CDataExchange* pDX, int nIDC, std::atomic<BOOL>& value);

class CWnd {
public:
    CWnd();
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    int GetDlgCtrlID() const;
    void SetWindowText(LPCTSTR lpszString);
    void GetWindowText(CString& rString) const;
    int GetCheck() const;
    void SetCheck(int nCheck);
    BOOL EnableWindow(BOOL bEnable = TRUE);
    BOOL IsWindowEnabled() const;

    /// The child control with this id, or null; safe from any thread once the window exists.
    CWnd* GetDlgItem(int nID) const;
    /// Runs the data exchange: controls to members (TRUE) or members to controls (FALSE).
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
    virtual void DoDataExchange(CDataExchange* pDX);

    /// Queues a message for the window's thread and returns at once; callable from any thread.
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    /// Handles every message queued so far, on the calling (window) thread.
    void PumpPostedMessages();
    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, void* lpfnTimer = nullptr);
    BOOL KillTimer(UINT_PTR nIDEvent);
    /// A modal box owned by this window; no caption shows the application's name.
    int MessageBox(LPCTSTR lpszText, LPCTSTR lpszCaption = nullptr, UINT nType = MB_OK);
    /// Handles a message at once, on the window's thread.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    /// The window menu, with Close as its first item; null when the window has none.
    CMenu* GetSystemMenu(BOOL bRevert);
    HICON SetIcon(HICON hIcon, BOOL bBigIcon);
    BOOL IsIconic() const;
    void GetClientRect(CRect* lpRect) const;
    /// The window's rectangle in screen coordinates.
    void GetWindowRect(CRect* lpRect) const;
    void ScreenToClient(CRect* lpRect) const;
    /// A device context for the client area, to give back with ReleaseDC.
    CDC* GetDC();
    int ReleaseDC(CDC* pDC);
    void Invalidate(BOOL bErase = TRUE);

protected:
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual void OnClose();
    /// The session ends (on this platform: a termination signal arrived); bEnding is TRUE.
    virtual void OnEndSession(BOOL bEnding);
    virtual void OnDestroy();
    virtual void OnTimer(UINT_PTR nIDEvent);
    virtual void OnSysCommand(UINT nID, LPARAM lParam);
    virtual void OnPaint();
    /// The icon dragged for a minimised window.
    virtual HICON OnQueryDragIcon();

public:
    /// The window system's state behind this window: the platform layer's own, never the program's.
    struct Impl;

private:
    std::unique_ptr<Impl> m_pImpl;
};

class CDialog : public CWnd {
public:
    explicit CDialog(const DialogTemplate& dialogTemplate, CWnd* pParentWnd = nullptr);
    ~CDialog() override;

    /// Runs the dialog until it ends; returns the id it ended with.
    virtual INT_PTR DoModal();
    virtual BOOL OnInitDialog();
    void EndDialog(int nResult);
    /// Moves the keyboard focus to a control; queued, so it never waits for the window's thread.
    void GotoDlgCtrl(CWnd* pWndCtrl);
    /// The control that holds the keyboard focus, or null.
    CWnd* GetFocus() const;
    /// Dialog units to pixels of this dialog.
    CRect MapDialogRect(const CRect& rect) const;

protected:
    virtual void OnOK();
    virtual void OnCancel();
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    const DialogTemplate& m_template;

private:
    void FocusControl(CWnd* pWndCtrl);
};

/// The open-file dialog, shown through the desktop seam.
class CFileDialog {
public:
    CFileDialog(BOOL bOpenFileDialog, LPCTSTR lpszDefExt = nullptr, LPCTSTR lpszFileName = nullptr, DWORD dwFlags = 0,
                LPCTSTR lpszFilter = nullptr, CWnd* pParentWnd = nullptr, DWORD dwSize = 0, BOOL bVistaStyle = TRUE);
    /// IDOK when a file was chosen, IDCANCEL otherwise.
    INT_PTR DoModal();
    CString GetPathName() const { return m_strPathName; }

private:
    CString m_strDefExt;
    CString m_strPathName;
};
