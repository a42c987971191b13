// Drives the main dialog modally: steps run one by one on the window thread while it is open.
#pragma once

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "platform/qt/qt_window.h"
#include "scripted_desktop.h"
#include "temp_tree.h"
#include "ui/brushwick_dlg.h"

inline QWidget* WidgetOf(CWnd* pWnd)
{
    return pWnd != nullptr ? pWnd->m_pImpl->pWidget.data() : nullptr;
}

/// Runs dlg modally; each step runs once the previous one is done, as long as the dialog is open.
/// Returns how many steps ran.
inline int RunModal(CBrushwickDlg& dlg, const std::vector<std::function<void()>>& steps)
{
    QObject context;
    size_t nRan = 0;
    std::function<void()> next = [&] {
        if (nRan == steps.size())
            return;
        steps[nRan++]();
        QTimer::singleShot(0, &context, next);
    };
    QTimer::singleShot(0, &context, next);
    dlg.DoModal();
    return static_cast<int>(nRan);
}

/// Handles window events until cond holds; a test that never sees it fails on its own timeout.
template <class Condition>
void WaitFor(Condition cond)
{
    while (!cond()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::yield();
    }
}

/// A log that is a pipe: a run blocks in creating it until Release() opens the reading end, and
/// Release() then reads until the run closes its log.
class BlockingLog {
public:
    explicit BlockingLog(std::string path) : m_path(std::move(path)) { ::mkfifo(m_path.c_str(), 0600); }
    ~BlockingLog() { Join(); }
    const std::string& path() const { return m_path; }
    void Release()
    {
        m_reader = std::thread([this] { m_content = ReadFile(m_path); });
    }
    /// Everything the run wrote, once it has closed the log.
    const std::string& Content()
    {
        Join();
        return m_content;
    }

private:
    void Join()
    {
        if (m_reader.joinable())
            m_reader.join();
    }
    std::string m_path;
    std::string m_content;
    std::thread m_reader;
};
