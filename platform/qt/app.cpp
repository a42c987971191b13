// The application object over QApplication; the profile over QSettings in the native format.
#include <QApplication>
#include <QSettings>

#include "platform/app.h"
#include "platform/qt/qt_desktop.h"
#include "platform/qt/qt_window.h"

namespace {

CWinApp* g_pApp = nullptr;

QSettings Profile(const CString& strRegistryKey)
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, ToQString(strRegistryKey),
                     ToQString(AfxGetAppName()));
}

QString Key(LPCTSTR lpszSection, LPCTSTR lpszEntry)
{
    return QString::fromLocal8Bit(lpszSection) + "/" + QString::fromLocal8Bit(lpszEntry);
}

}  // namespace

CWinApp::CWinApp(LPCTSTR)
{
    g_pApp = this;
}

CWinApp::~CWinApp()
{
    if (g_pApp == this)
        g_pApp = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }
int CWinApp::ExitInstance() { return 0; }

void CWinApp::SetRegistryKey(LPCTSTR lpszRegistryKey)
{
    m_strRegistryKey = lpszRegistryKey;
}

UINT CWinApp::GetProfileInt(LPCTSTR lpszSection, LPCTSTR lpszEntry, int nDefault)
{
    bool bOk = false;
    const int nValue = Profile(m_strRegistryKey).value(Key(lpszSection, lpszEntry)).toInt(&bOk);
    return static_cast<UINT>(bOk ? nValue : nDefault);
}

BOOL CWinApp::WriteProfileInt(LPCTSTR lpszSection, LPCTSTR lpszEntry, int nValue)
{
    QSettings settings = Profile(m_strRegistryKey);
    settings.setValue(Key(lpszSection, lpszEntry), nValue);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

CString CWinApp::GetProfileString(LPCTSTR lpszSection, LPCTSTR lpszEntry, LPCTSTR lpszDefault)
{
    const QVariant value = Profile(m_strRegistryKey).value(Key(lpszSection, lpszEntry));
    return value.isValid() ? FromQString(value.toString()) : CString(lpszDefault);
}

CWinApp* AfxGetApp()
{
    return g_pApp;
}

QWidget* MainWindowWidget()
{
    if (g_pApp != nullptr && g_pApp->m_pMainWnd != nullptr)
        return g_pApp->m_pMainWnd->m_pImpl->pWidget;
    return QApplication::activeWindow();
}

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
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            pApp->m_strCmdLine += ' ';
        pApp->m_strCmdLine += argv[i];
    }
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
