// The run log: a line per selected file, an error line per failed deletion, the count line.
#include <cstring>

#include "platform/desktop.h"
#include "ui/brushwick_dlg.h"

namespace {
const char kErrorPrefix[] = "-----------------------------ERROR:";
}  // namespace

BOOL CBrushwickDlg::OpenLog()
{
    CFileException error;
    if (m_logFile.Open(m_strLogFile, CFile::modeCreate | CFile::modeWrite, &error))
        return TRUE;
    const int nAnswer = MessageBox("Can not create Log file continue ?", nullptr, MB_YESNO);
    AfxGetDesktop().ReportFailure(m_strLogFile + ": " + AfxGetFileErrorText(error.m_lOsError));
    if (nAnswer != IDYES)
        return FALSE;
    m_bCreateLog = FALSE;
    return TRUE;
}

void CBrushwickDlg::WriteLog(LPCTSTR pszLine)
{
    if (!m_bCreateLog)
        return;
    // One write per line, so that the file never holds half a line between two writes; the line's
    // storage is kept from one line to the next.
    m_strLogLine = pszLine;
    m_strLogLine += "\r\n";
    try {
        m_logFile.Write(m_strLogLine.GetString(), static_cast<UINT>(m_strLogLine.GetLength()));
    } catch (CFileException* e) {
        // A log that cannot be written (a full disk) ends logging for this run, as if it could not
        // have been created and the user had gone on; the sweep itself is not affected.
        e->Delete();
        m_logFile.Close();
        m_bCreateLog = FALSE;
    }
}

void CBrushwickDlg::ReportDeletionFailure(const CFileException& e)
{
    AfxGetDesktop().ReportFailure(e.m_strFileName + ": " + AfxGetFileErrorText(e.m_lOsError));
}

void CBrushwickDlg::LogDeletionFailure(const CFileException& e)
{
    e.GetErrorMessage(m_szErrorText, sizeof m_szErrorText);
    CString strLine(kErrorPrefix);
    strLine += m_szErrorText;
    WriteLog(strLine);
}

void CBrushwickDlg::CloseLog()
{
    CString strCount;
    strCount.Format("%d files ", m_nFileCount.load());
    if (!m_bTestMode) {
        CString strErrors;
        strErrors.Format(" %d errors", m_nErrorCount.load());
        strCount += strErrors;
    }
    WriteLog(strCount);
    if (!m_bCreateLog)
        return;
    m_logFile.Close();
    if (m_bShowLog)
        AfxGetDesktop().OpenDocument(m_strLogFile);
}
