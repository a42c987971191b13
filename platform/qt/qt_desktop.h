// The desktop over Qt, installed by the application at start.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/desktop.h"

class QDialog;

class CQtDesktop final : public CDesktop {
public:
    int MessageBox(const CString& strText, const CString& strCaption, UINT nType) override;
    int MessageBoxWithoutOwner(const CString& strText, const CString& strCaption, UINT nType) override;
    void OpenDocument(const CString& strPath) override;
    BOOL GetOpenFileName(CString& strPathName, const CString& strDefExt) override;
    void WithdrawQuestions() override;
    /// Closes every box and file dialog the window thread waits on, each of those calls returning as
    /// if nothing was chosen (0, FALSE), and withdraws the other threads' questions. Called on the
    /// window thread.
    void WithdrawAll();

private:
    int Ask(const CString& strText, const CString& strCaption, UINT nType, bool bOwned);
    /// The dialog's result, shown modal on the window thread; a withdrawn one's is kWithdrawn.
    int Exec(QDialog& dialog);

    std::vector<QDialog*> m_waitedOn;  // on the window thread, innermost last

    struct Question;
    std::mutex m_mutex;
    // Guarded by m_mutex; each asker removes its own question after waking.
    std::vector<std::shared_ptr<Question>> m_questions;
};

/// What a termination signal does on the window thread: whatever the window thread waits on in
/// desktop is withdrawn, since a stop waits for no answer, and the main window gets the end of the
/// session, a stop as confirmed as the close question answered Yes.
void EndSessionOnStopSignal(CQtDesktop& desktop);
