// The application's run over QApplication: the window system, the desktop and the command line.
#include <QApplication>

#include "platform/app.h"
#include "platform/qt/qt_desktop.h"
#include "platform/qt/qt_window.h"

QWidget* MainWindowWidget()
{
    CWinApp* pApp = AfxGetApp();
    if (pApp != nullptr && pApp->m_pMainWnd != nullptr)
        return pApp->m_pMainWnd->m_pImpl->pWidget;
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

}  // namespace

int AfxWinMain(int argc, char** argv)
{
    // The window system sees only the program's name, so no path is ever taken for one of its options.
    static int nQtArgc = 1;
    static char* qtArgv[] = {argv[0], nullptr};
    QApplication application(nQtArgc, qtArgv);
    CQtDesktop desktop;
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
