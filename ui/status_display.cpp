// The status display: three lines painted over the status area every tick and every paint.
#include "app/resource.h"
#include "ui/brushwick_dlg.h"

namespace {
constexpr int kLineHeight = 20;
constexpr CRect kFallbackArea = {0, 200, 800, 400};
}  // namespace

void CBrushwickDlg::DrawStatus(CDC* pDC)
{
    // The lock is held for the two copies only, never while drawing.
    m_csStatus.Lock();
    const CString strPathLine = "Current Path:" + m_strCurrentPath;
    const CString strStatus = m_strStatus;
    m_csStatus.Unlock();

    CRect area = kFallbackArea;
    if (CWnd* pArea = GetDlgItem(IDC_STATUS)) {
        pArea->GetWindowRect(&area);
        ScreenToClient(&area);
    }
    pDC->FillRect(&area, CBrush::FromStock(LTGRAY_BRUSH));
    CRect line = {area.left, area.top, area.right, area.top + kLineHeight};
    pDC->SetBkMode(TRANSPARENT);
    pDC->DrawText(strPathLine, &line, DT_LEFT | DT_TOP);
    line.OffsetRect(0, kLineHeight);
    CString strCounts;
    if (m_bTestMode)
        strCounts.Format("%d files", m_nFileCount.load());
    else
        strCounts.Format("%d files %d errors ", m_nFileCount.load(), m_nErrorCount.load());
    pDC->DrawText(strCounts, &line, DT_LEFT | DT_TOP);
    line.OffsetRect(0, kLineHeight);
    pDC->DrawText(strStatus, &line, DT_LEFT | DT_TOP);
}

void CBrushwickDlg::OnTimer(UINT_PTR nIDEvent)
{
    if (nIDEvent == kUnattendedTimer) {
        OnUnattendedTick();
        return;
    }
    CDC* pDC = GetDC();
    DrawStatus(pDC);
    ReleaseDC(pDC);
    // RUN is refused during a run; showing it disabled says so, and the tick keeps it in step.
    if (CWnd* pRun = GetDlgItem(IDC_RUN))
        pRun->EnableWindow(!m_bRunning);
    CDialog::OnTimer(nIDEvent);
}

void CBrushwickDlg::OnPaint()
{
    if (IsIconic()) {
        CPaintDC dc(this);
        DrawStatus(&dc);
        SendMessage(WM_ICONERASEBKGND, 0, 0);
        const int cxIcon = GetSystemMetrics(SM_CXICON);
        const int cyIcon = GetSystemMetrics(SM_CYICON);
        CRect rect;
        GetClientRect(&rect);
        dc.DrawIcon((rect.Width() - cxIcon + 1) / 2, (rect.Height() - cyIcon + 1) / 2, m_hIcon);
    } else {
        CPaintDC dc(this);
        DrawStatus(&dc);
    }
}

HICON CBrushwickDlg::OnQueryDragIcon()
{
    return m_hIcon;
}
