// Start-up: the profile's key, the main dialog with the command line as its configuration path.
#include "app/brushwick_app.h"

#include "ui/brushwick_dlg.h"

CBrushwickApp theApp;

CBrushwickApp::CBrushwickApp()
{
    EnableHtmlHelp();
    // The name of the desktop entry that packaging installs.
    SetAppID("org.orvelle.Brushwick");
}

BOOL CBrushwickApp::InitInstance()
{
    CWinApp::InitInstance();
    SetRegistryKey("Orvelle");
    CBrushwickDlg dlg;
    m_pMainWnd = &dlg;
    if (m_lpCmdLine[0] != '\0')
        dlg.m_strConfigFile = m_lpCmdLine;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    m_nExitCode = dlg.GetExitCode();
    return FALSE;
}

int CBrushwickApp::ExitInstance()
{
    return m_nExitCode;
}
