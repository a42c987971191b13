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
#include "held_log.h"
#include "ui/brushwick_dlg.h"

/// The Qt widget behind a window, or null.
inline QWidget* WidgetOf(CWnd* pWnd)
{
    return pWnd != nullptr ? QtWindowOf(*pWnd).pWidget.data() : nullptr;
}

/// The surface a window's device contexts draw on.
inline const QImage& SurfaceOf(CWnd* pWnd)
{
    return QtWindowOf(*pWnd).surface;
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

/// A log whose run blocks at its first line until Release(), which then reads everything it writes.
class BlockingLog {
public:
    ~BlockingLog() { Content(); }
    const std::string& path() const { return m_log.path(); }
    void Release()
    {
        m_log.Resume();
        m_reader = std::thread([this] { m_content = m_log.ReadToEnd(); });
    }
    /// Everything the run wrote; the run must have ended.
    const std::string& Content()
    {
        m_log.Resume();
        m_log.CloseOwnEnd();
        if (m_reader.joinable())
            m_reader.join();
        return m_content;
    }

private:
    HeldLog m_log;
    std::string m_content;
    std::thread m_reader;
};
