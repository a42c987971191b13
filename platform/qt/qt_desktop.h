// The desktop over Qt, installed by the application at start.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/desktop.h"

// Shows boxes asked on the window thread directly; for other threads it queues the box there and
// blocks the asker until an answer or WithdrawQuestions.
class CQtDesktop final : public CDesktop {
public:
    int MessageBox(const CString& strText, const CString& strCaption, UINT nType) override;
    int MessageBoxWithoutOwner(const CString& strText, const CString& strCaption, UINT nType) override;
    void OpenDocument(const CString& strPath) override;
    BOOL GetOpenFileName(CString& strPathName, const CString& strDefExt) override;
    void WithdrawQuestions() override;

private:
    int Ask(const CString& strText, const CString& strCaption, UINT nType, bool bOwned);

    struct Question;
    std::mutex m_mutex;
    // Guarded by m_mutex; each asker removes its own question after waking.
    std::vector<std::shared_ptr<Question>> m_questions;
};
