// The desktop seam: every message box and "open with the default application" passes through here.
#pragma once

#include <functional>

#include "platform/cstring.h"

class CDesktop {
public:
    virtual ~CDesktop() = default;
    /// Shows a modal box and returns IDOK, IDYES or IDNO; callable from any thread, the caller waits.
    virtual int MessageBox(const CString& strText, const CString& strCaption, UINT nType) = 0;
    /// Opens a file with the desktop's default application; a failure is not reported.
    virtual void OpenDocument(const CString& strPath) = 0;
    /// Asks for a file to open, starting at strPathName; TRUE with its full path there when chosen.
    virtual BOOL GetOpenFileName(CString& strPathName, const CString& strDefExt) = 0;
    /// Shows a box that belongs to no window, so that every window stays usable while the caller
    /// waits for the answer; otherwise as MessageBox.
    virtual int MessageBoxWithoutOwner(const CString& strText, const CString& strCaption, UINT nType)
    {
        return MessageBox(strText, strCaption, nType);
    }
    /// Starts a program or script detached, with strDirectory as its working folder; FALSE when it
    /// could not be started.
    virtual BOOL Execute(const CString& strFile, const CString& strDirectory);
    /// Tells of a failure that a person or a script reading the program's error output should see:
    /// the program's name, ": " and the text, on standard error.
    virtual void ReportFailure(const CString& strText);
    /// FALSE where nobody can answer a box or press a button (no window system).
    virtual BOOL CanAnswer() const { return TRUE; }
    /// Closes every box that a thread other than the window thread is waiting on; each of those
    /// calls returns 0, an answer that is neither Yes nor No. Called on the window thread.
    virtual void WithdrawQuestions() {}
};

/// strText with each control character written as an escape (\\n, \\r, \\t, else \\xHH), so that a name
/// holding one still makes one line of a message; every other byte as it is.
CString AfxEscapeControls(const CString& strText);

/// The desktop in use: the one installed last, or the platform's own.
CDesktop& AfxGetDesktop();
/// Installs pDesktop (null puts the platform's own back) and returns the one it replaces.
CDesktop* AfxSetDesktop(CDesktop* pDesktop);

/// Waits, testing every 10 ms, until done() holds, withdrawing meanwhile every question of other
/// threads: a worker waiting for an answer can then never keep the window thread waiting for ever.
/// Called on the window thread.
void AfxWaitWithdrawingQuestions(const std::function<bool()>& done);
