// The main dialog: construction, data exchange, start-up and the close protocol.
#include "ui/brushwick_dlg.h"


#include "app/resource.h"
#include "platform/app.h"
#include "platform/desktop.h"
#include "ui/about_dlg.h"

namespace {
constexpr UINT kUnattendedPeriod = 100;
}  // namespace

CBrushwickDlg::CBrushwickDlg(CWnd* pParent) : CDialog(GetDialogTemplate(IDD_BRUSHWICK_DIALOG), pParent)
{
    m_hIcon = AfxLoadIcon(IDR_MAINFRAME);
}

CBrushwickDlg::~CBrushwickDlg()
{
    // The check may still post to this window: it ends before the window does.
    m_updater.Terminate();
    if (m_sweepThread.joinable())
        m_sweepThread.join();
    // Normally done when the window is destroyed; a dialog that never ran modally frees them here.
    FreeFolders();
}

void CBrushwickDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_CONFIG_FILE, m_strConfigFile);
    DDX_Check(pDX, IDC_TEST_MODE, m_bTestMode);
}

BOOL CBrushwickDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    if (CMenu* pSysMenu = GetSystemMenu(FALSE)) {
        const CString strAboutMenu = LoadResourceString(IDS_ABOUTBOX);
        if (!strAboutMenu.IsEmpty()) {
            pSysMenu->AppendMenu(MF_SEPARATOR);
            pSysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, strAboutMenu);
        }
    }
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);
    const BOOL bLoaded = LoadConfig();
    AfxNoteUnattendedStart(!bLoaded || (m_bAutoRun && m_bAutoExit));
    if (bLoaded && m_bAutoRun)
        OnRun();
    // A scheduled start that silently does nothing would look like a run that went well.
    else if (bLoaded && !AfxGetDesktop().CanAnswer())
        AfxGetDesktop().ReportFailure("nothing to do: " + m_strConfigFile +
                                      " has no AUTORUN=TRUE, and without a display nobody can press RUN");
    UpdateData(FALSE);
    m_updater.StartFromProfile();
    // Where nobody can answer or press a button, waiting would be for ever: the dialog closes as
    // soon as neither a run nor the update check is going.
    if (!AfxGetDesktop().CanAnswer())
        SetTimer(kUnattendedTimer, kUnattendedPeriod);
    return TRUE;
}

BOOL CBrushwickDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    switch (static_cast<int>(wParam & 0xFFFF)) {
    case IDC_RUN:
        OnRun();
        return TRUE;
    case IDC_SELECT:
        OnSelect();
        return TRUE;
    case IDC_EDIT:
        OnEdit();
        return TRUE;
    default:
        return CDialog::OnCommand(wParam, lParam);
    }
}

BOOL CBrushwickDlg::ConfirmStop()
{
    if (!m_bRunning) {
        KillTimer(kStatusTimer);
        return TRUE;
    }
    // A close that arrives while the question is open (posted, or the caption's button) is the
    // same request: it waits for the answer instead of asking again.
    if (m_bAskingToStop)
        return FALSE;
    m_bAskingToStop = true;
    const int nAnswer = MessageBox("Brushwick is running, are you sure you want to stop and exit ?", "Warnibg",
                                   MB_YESNO | MB_ICONWARNING);
    m_bAskingToStop = false;
    if (nAnswer != IDYES)
        return FALSE;
    m_bStopRequested = true;
    // The sweep may be waiting for an answer that this thread, waiting here, could never give.
    AfxWaitWithdrawingQuestions([this] { return !m_bRunning; });
    KillTimer(kStatusTimer);
    return TRUE;
}

int CBrushwickDlg::GetExitCode() const
{
    if (!m_bConfigLoaded)
        return kExitConfigError;
    if (m_bRunStopped)
        return kExitRunStopped;
    // Before a failed deletion: the log that would have named it is not whole.
    if (m_bLogIncomplete || m_bListIncomplete)
        return kExitLogIncomplete;
    if (m_bDeletionFailed)
        return kExitDeletionFailed;
    return m_bFolderMissing ? kExitFolderMissing : 0;
}

void CBrushwickDlg::OnUnattendedTick()
{
    // Each limit of the transfer alone still lets a service that drips its answer keep an unattended
    // start alive for many minutes: the whole check gets one limit, after which it is abandoned
    // (nothing it had not yet put in place is installed).
    if (m_updater.IsChecking() && m_updater.GetCheckMilliseconds() >= m_updater.m_nUnattendedLimitMs)
        m_updater.Terminate();
    if (m_bRunning || m_updater.IsChecking())
        return;
    KillTimer(kUnattendedTimer);
    PostMessage(WM_CLOSE, 0, 0);
}

void CBrushwickDlg::OnSelect()
{
    UpdateData(TRUE);
    CFileDialog dialog(TRUE, "txt", m_strConfigFile);
    if (dialog.DoModal() != IDOK)
        return;
    m_strConfigFile = dialog.GetPathName();
    UpdateData(FALSE);
}

void CBrushwickDlg::OnEdit()
{
    AfxGetDesktop().OpenDocument(m_strConfigFile);
}

void CBrushwickDlg::OnSysCommand(UINT nID, LPARAM lParam)
{
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
    } else {
        CDialog::OnSysCommand(nID, lParam);
    }
}

void CBrushwickDlg::OnClose()
{
    if (ConfirmStop())
        CDialog::OnClose();
}

void CBrushwickDlg::OnOK()
{
    if (ConfirmStop())
        CDialog::OnOK();
}

void CBrushwickDlg::OnCancel()
{
    if (ConfirmStop())
        CDialog::OnCancel();
}

void CBrushwickDlg::OnDestroy()
{
    FreeFolders();
    CDialog::OnDestroy();
}
