// A desktop for tests: records every box, opened document and started program, and answers from a script.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop.h"

struct RecordedBox {
    CString strText;
    CString strCaption;
    UINT nType;
};

class ScriptedDesktop final : public CDesktop {
public:
    ScriptedDesktop() { m_pPrevious = AfxSetDesktop(this); }
    ~ScriptedDesktop() override { AfxSetDesktop(m_pPrevious); }

    /// The answer to the next box; without one, a box answers IDOK or, for a question, IDNO.
    void SetNextAnswer(int nAnswer)
    {
        std::lock_guard lock(m_mutex);
        m_answers.push_back(nAnswer);
    }

    /// Runs while each box is "open", before its answer: what a person might do meanwhile.
    void SetWhileOpen(std::function<void(const RecordedBox&)> whileOpen) { m_whileOpen = std::move(whileOpen); }

    int MessageBox(const CString& strText, const CString& strCaption, UINT nType) override
    {
        if (m_whileOpen)
            m_whileOpen({strText, strCaption, nType});
        std::lock_guard lock(m_mutex);
        m_boxes.push_back({strText, strCaption, nType});
        if (!m_answers.empty()) {
            const int nAnswer = m_answers.front();
            m_answers.pop_front();
            return nAnswer;
        }
        return (nType & MB_TYPEMASK) == MB_YESNO ? IDNO : IDOK;
    }

    void OpenDocument(const CString& strPath) override
    {
        std::lock_guard lock(m_mutex);
        m_opened.push_back(strPath);
    }

    /// Records a failure report instead of printing it.
    void ReportFailure(const CString& strText) override
    {
        std::lock_guard lock(m_mutex);
        m_failures.push_back(strText.str());
    }
    /// Each failure reported, in order.
    std::vector<std::string> Failures() const
    {
        std::lock_guard lock(m_mutex);
        return m_failures;
    }

    /// Records a program start instead of making it.
    BOOL Execute(const CString& strFile, const CString& strDirectory) override
    {
        std::lock_guard lock(m_mutex);
        m_executed.push_back({strFile, strDirectory});
        return TRUE;
    }
    /// Each program started: its file and working folder.
    std::vector<std::pair<CString, CString>> Executed() const
    {
        std::lock_guard lock(m_mutex);
        return m_executed;
    }

    /// The file the next open-file dialog returns; without one, the dialog is cancelled.
    void SetNextFile(const CString& strPathName)
    {
        std::lock_guard lock(m_mutex);
        m_files.push_back(strPathName);
    }

    BOOL GetOpenFileName(CString& strPathName, const CString& strDefExt) override
    {
        std::lock_guard lock(m_mutex);
        m_fileDialogs.push_back({strPathName, strDefExt});
        if (m_files.empty())
            return FALSE;
        strPathName = m_files.front();
        m_files.pop_front();
        return TRUE;
    }

    /// Each open-file dialog shown: its initial name and default extension.
    std::vector<std::pair<CString, CString>> FileDialogs() const
    {
        std::lock_guard lock(m_mutex);
        return m_fileDialogs;
    }

    std::vector<RecordedBox> Boxes() const
    {
        std::lock_guard lock(m_mutex);
        return m_boxes;
    }
    std::vector<CString> Opened() const
    {
        std::lock_guard lock(m_mutex);
        return m_opened;
    }

private:
    mutable std::mutex m_mutex;
    std::deque<int> m_answers;
    std::deque<CString> m_files;
    std::vector<std::pair<CString, CString>> m_fileDialogs;
    std::vector<RecordedBox> m_boxes;
    std::vector<CString> m_opened;
    std::vector<std::pair<CString, CString>> m_executed;
    std::vector<std::string> m_failures;
    CDesktop* m_pPrevious = nullptr;
    std::function<void(const RecordedBox&)> m_whileOpen;
};
