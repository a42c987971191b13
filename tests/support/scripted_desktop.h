// A desktop for tests: records every box and opened document and answers from a script.
#pragma once

#include <deque>
#include <mutex>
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

    int MessageBox(const CString& strText, const CString& strCaption, UINT nType) override
    {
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
    std::vector<RecordedBox> m_boxes;
    std::vector<CString> m_opened;
    CDesktop* m_pPrevious = nullptr;
};
