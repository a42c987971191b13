// The main dialog: construction, data exchange, start-up and the close protocol.
#include "ui/brushwick_dlg.h"

#include <chrono>

#include "app/resource.h"

namespace {
constexpr UINT_PTR kStatusTimer = 101;
}  // namespace

CBrushwickDlg::CBrushwickDlg(CWnd* pParent) : CDialog(GetDialogTemplate(IDD_BRUSHWICK_DIALOG), pParent) {}

CBrushwickDlg::~CBrushwickDlg()
{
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
    if (LoadConfig() && m_bAutoRun)
        OnRun();
    UpdateData(FALSE);
    return TRUE;
}

BOOL CBrushwickDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if ((wParam & 0xFFFF) == static_cast<WPARAM>(IDC_RUN)) {
        OnRun();
        return TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}

BOOL CBrushwickDlg::ConfirmStop()
{
    if (!m_bRunning) {
        KillTimer(kStatusTimer);
        return TRUE;
    }
    if (MessageBox("Brushwick is running, are you sure you want to stop and exit ?", "Warnibg",
                   MB_YESNO | MB_ICONWARNING) != IDYES)
        return FALSE;
    m_bStopRequested = true;
    while (m_bRunning)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    KillTimer(kStatusTimer);
    return TRUE;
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
