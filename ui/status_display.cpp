// The status display: three lines painted over the status area every tick and every paint.
#include <iterator>
#include <string>

#include "app/resource.h"
#include "platform/app.h"
#include "platform/ctime.h"
#include "platform/module.h"
#include "ui/brushwick_dlg.h"

namespace {
constexpr int kLineHeight = 20;
constexpr CRect kFallbackArea = {0, 200, 800, 400};

// A number of bytes as a person reads it at a glance: whole bytes below a KiB, else one decimal.
CString BytesText(uint64_t nBytes)
{
    CString strText;
    if (nBytes < 1024) {
        strText.Format("%llu bytes", static_cast<unsigned long long>(nBytes));
        return strText;
    }
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double dValue = static_cast<double>(nBytes) / 1024;
    size_t nUnit = 0;
    while (dValue >= 1024 && nUnit + 1 < std::size(kUnits)) {
        dValue /= 1024;
        ++nUnit;
    }
    strText.Format("%.1f %s", dValue, kUnits[nUnit]);
    return strText;
}
}  // namespace

void CBrushwickDlg::SampleConsoleStatus(CString& strCounts, CString& strFolder)
{
    m_csStatus.Lock();
    const CString strPath = m_strCurrentPath;
    m_csStatus.Unlock();
    // The walk names each entry as it comes to it; the line shows the folder it is in.
    const size_t nSlash = strPath.str().find_last_of("/\\");
    strFolder = nSlash == std::string::npos ? strPath : CString(strPath.GetString(), nSlash == 0 ? 1 : static_cast<int>(nSlash));
    const uint64_t nFailed = m_metrics.nFailedFiles + m_metrics.nFailedFolders;
    if (m_bTestMode)
        strCounts.Format("%d files", m_nFileCount.load());
    else
        strCounts.Format("%d files  %llu failed  %s freed", m_nFileCount.load(), static_cast<unsigned long long>(nFailed),
                         BytesText(m_metrics.nBytesFreed).GetString());
}

CString CBrushwickDlg::ConsoleSummary() const
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const uint64_t nStart = AfxFileTimeTicks(m_runStart);
    const uint64_t nEnd = AfxFileTimeTicks(now);
    const double dSeconds = nEnd > nStart ? static_cast<double>(nEnd - nStart) / 1e7 : 0.0;
    CString strSummary;
    if (m_bTestMode) {
        strSummary.Format("%s: Test Mode: %d files, nothing deleted, %.1f s", AfxGetAppName().GetString(),
                          m_nFileCount.load(), dSeconds);
    } else {
        const uint64_t nBytes = m_metrics.nBytesFreed;
        strSummary.Format("%s: %d files, %llu failed, %s freed (%llu bytes), %llu folders removed, %.1f s",
                          AfxGetAppName().GetString(), m_nFileCount.load(),
                          static_cast<unsigned long long>(m_metrics.nFailedFiles + m_metrics.nFailedFolders),
                          BytesText(nBytes).GetString(), static_cast<unsigned long long>(nBytes),
                          static_cast<unsigned long long>(m_metrics.nFoldersRemoved.load()), dSeconds);
    }
    if (m_bStopRequested)
        strSummary += ", stopped";
    return strSummary;
}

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
