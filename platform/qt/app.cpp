// The application's run over QApplication: the window system, the desktop and the command line.
#include <QApplication>
#include <QSocketNotifier>
#include <cstdlib>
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

// The command line after the program name, as the platform's start-up code hands it over: the
// arguments joined by single blanks, with every blank or control character at its start skipped.
CString CommandLineAfterProgramName(int argc, char** argv)
{
    CString strLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            strLine += ' ';
        strLine += argv[i];
    }
    int nStart = 0;
    while (nStart < strLine.GetLength() && static_cast<unsigned char>(strLine[nStart]) <= ' ')
        ++nStart;
    return CString(strLine.GetString() + nStart, strLine.GetLength() - nStart);
}

// Without any display the window system would abort the program; it runs offscreen instead, where it
// answers every question No and closes by itself once idle. A platform the user chose is kept.
void ChooseOffscreenWithoutADisplay()
{
    const auto isSet = [](const char* pszName) {
        const char* pszValue = std::getenv(pszName);
        return pszValue != nullptr && pszValue[0] != '\0';
    };
    if (!isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY") && !isSet("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// The window system's own notices (a missing XDG_RUNTIME_DIR, fonts, the offscreen platform) are no
// concern of the person or the scheduler reading the program's error output: only its failures are.
void DropNotices(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        qt_message_output(type, context, message);
}

// A termination signal (a service manager's stop, Ctrl+C, a closed terminal) reaches the main window
// as the end of the session, in the window thread's own loop.
std::unique_ptr<QSocketNotifier> WatchStopSignals()
{
    // A second signal ends the program at once, with the status of a run that was stopped.
    constexpr int kExitStoppedAtOnce = 4;
    const int fd = CatchStopSignals(kExitStoppedAtOnce);
    if (fd < 0)
        return nullptr;
    auto pNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(pNotifier.get(), &QSocketNotifier::activated, [fd] {
        CWinApp* pApp = AfxGetApp();
        if (TakeStopSignals(fd) && pApp != nullptr && pApp->m_pMainWnd != nullptr)
            pApp->m_pMainWnd->PostMessage(WM_ENDSESSION, TRUE, 0);
    });
    return pNotifier;
}

}  // namespace

int AfxWinMain(int argc, char** argv)
{
    ChooseOffscreenWithoutADisplay();
    qInstallMessageHandler(DropNotices);
    // The window system sees only the program's name, so no path is ever taken for one of its options.
    static int nQtArgc = 1;
    static char* qtArgv[] = {argv[0], nullptr};
    QApplication application(nQtArgc, qtArgv);
    CQtDesktop desktop;
    const std::unique_ptr<QSocketNotifier> pStopSignals = WatchStopSignals();
    // On the offscreen platform nobody can answer a box: the platform's own desktop reports to
    // standard error and takes the answer that changes nothing.
    if (QGuiApplication::platformName() != "offscreen")
        AfxSetDesktop(&desktop);

    CWinApp* pApp = AfxGetApp();
    if (pApp == nullptr)
        return 1;
    if (pApp->m_pszAppID != nullptr)
        QGuiApplication::setDesktopFileName(QString::fromLocal8Bit(pApp->m_pszAppID));
    pApp->m_strCmdLine = CommandLineAfterProgramName(argc, argv);
    pApp->m_lpCmdLine = const_cast<LPTSTR>(pApp->m_strCmdLine.GetString());
    if (!pApp->InitInstance()) {
        const int nExitCode = pApp->ExitInstance();
        AfxSetDesktop(nullptr);
        return nExitCode;
    }
    const int nExitCode = application.exec();
    AfxSetDesktop(nullptr);
    pApp->ExitInstance();
    return nExitCode;
}
