// Start-up: the profile's key, the main dialog with the command line as its configuration path.
#include "app/brushwick_app.h"

#include "app/config_check.h"
#include "platform/desktop.h"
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
    {
        CBrushwickDlg dlg;
        if (m_lpCmdLine[0] != '\0')
            dlg.m_strConfigFile = m_lpCmdLine;
        if (m_bCheckOnly) {
            // No window: the load's messages go to standard error, as where no window system runs.
            AfxSetDesktop(nullptr);
            m_nExitCode = CheckConfiguration(dlg, m_bStrictCheck, m_strMetricsFile);
            return FALSE;
        }
        m_pMainWnd = &dlg;
        dlg.m_bTestMode = m_bTestMode ? TRUE : FALSE;
        dlg.m_bListFiles = m_bListFiles;
        dlg.m_chListEnd = m_chListEnd;
        dlg.DoModal();
        m_nExitCode = dlg.GetExitCode();
        const CString strMetrics = m_strMetricsFile.IsEmpty() ? dlg.m_strMetricsFile : m_strMetricsFile;
        // Numbers that never arrived count as an incomplete log would: a watcher would go on seeing
        // the run before.
        const bool bOutranked = m_nExitCode == 0 || m_nExitCode == kExitDeletionFailed || m_nExitCode == kExitFolderMissing;
        if (!strMetrics.IsEmpty() && !dlg.WriteMetrics(strMetrics, m_nExitCode) && bOutranked)
            m_nExitCode = kExitLogIncomplete;
    }
    // Cleared only once the dialog is gone: its destructor ends the update check, which reads this
    // pointer to post its close request, so no thread reads it any more.
    m_pMainWnd = nullptr;
    return FALSE;
}

int CBrushwickApp::ExitInstance()
{
    return m_nExitCode;
}
