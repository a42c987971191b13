// CWnd, CDialog and dialog data exchange: the window shapes the program is written against.
#pragma once

#include <atomic>
#include <memory>

#include "platform/cstring.h"

class CWnd;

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

protected:
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual void OnClose();
    virtual void OnDestroy();
    virtual void OnTimer(UINT_PTR nIDEvent);

    struct Impl;
    std::unique_ptr<Impl> m_pImpl;

    friend class CDialog;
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

protected:
    virtual void OnOK();
    virtual void OnCancel();
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    const DialogTemplate& m_template;
};
