// The application's run over QApplication: the window system, the desktop and the stop signals.
#include <QApplication>
#include <QSocketNotifier>
#include <memory>

#include "platform/app.h"
#include "platform/posix/stop_signals.h"
#include "platform/qt/qt_desktop.h"
#include "platform/qt/qt_window.h"

QWidget* MainWindowWidget()
{
    CWinApp* pApp = AfxGetApp();
    if (pApp != nullptr && pApp->m_pMainWnd != nullptr)
        return QtWindowOf(*pApp->m_pMainWnd).pWidget;
    return QApplication::activeWindow();
}

namespace {

// The window system's own notices (a missing XDG_RUNTIME_DIR, fonts, the offscreen platform) are no
// concern of the person or the scheduler reading the program's error output: only its failures are.
void DropNotices(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        qt_message_output(type, context, message);
}

// A termination signal (a service manager's stop, Ctrl+C, a closed terminal) reaches the main window
// as the end of the session, in the window thread's own loop.
std::unique_ptr<QSocketNotifier> WatchStopSignals(CQtDesktop& desktop)
{
    const int fd = StopSignalDescriptor();
    if (fd < 0)
        return nullptr;
    auto pNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(pNotifier.get(), &QSocketNotifier::activated, [fd, &desktop] {
        if (TakeStopSignals(fd))
            EndSessionOnStopSignal(desktop);
    });
    return pNotifier;
}

class CQtWindowSystem final : public CWindowSystem {
public:
    std::unique_ptr<CWnd::Impl> NewWindow() override { return std::make_unique<QtWindow>(); }
    std::unique_ptr<CDC::Impl> NewDC() override { return NewQtDC(); }
    HICON LoadIcon(UINT nID) override { return LoadQtIcon(nID); }
    int GetSystemMetrics(int nIndex) override { return QtSystemMetrics(nIndex); }
    int Run(CWinApp& app, char* pszProgram) override;
};

int CQtWindowSystem::Run(CWinApp& app, char* pszProgram)
{
    qInstallMessageHandler(DropNotices);
    // The window system sees only the program's name, so no path is ever taken for one of its options.
    static int nQtArgc = 1;
    static char* qtArgv[] = {pszProgram, nullptr};
    QApplication application(nQtArgc, qtArgv);
    CQtDesktop desktop;
    const std::unique_ptr<QSocketNotifier> pStopSignals = WatchStopSignals(desktop);
    // On the offscreen platform nobody can answer a box: the platform's own desktop reports to
    // standard error and takes the answer that changes nothing.
    if (QGuiApplication::platformName() != "offscreen")
        AfxSetDesktop(&desktop);
    if (app.m_pszAppID != nullptr)
        QGuiApplication::setDesktopFileName(QString::fromLocal8Bit(app.m_pszAppID));
    if (!app.InitInstance()) {
        const int nExitCode = app.ExitInstance();
        AfxSetDesktop(nullptr);
        return nExitCode;
    }
    const int nExitCode = application.exec();
    AfxSetDesktop(nullptr);
    app.ExitInstance();
    return nExitCode;
}

}  // namespace

CWindowSystem& QtWindowSystem()
{
    static CQtWindowSystem system;
    return system;
}
