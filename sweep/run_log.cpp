// The run log: a line per selected file, an error line per failed deletion, the count line; one maker of them.
#include <cstring>

#include "sweep/run_log.h"

#include "platform/app.h"
#include "platform/desktop.h"
#include "platform/module.h"
#include "ui/brushwick_dlg.h"

namespace {
const char kErrorPrefix[] = "-----------------------------ERROR:";
const char kLineEnd[] = "\r\n";
}  // namespace

void CRunLog::AddFile(CString& strLog, CString& strList, const char* pszPath, size_t nLength) const
{
    if (m_bLog) {
        strLog.Append(pszPath, static_cast<int>(nLength));
        strLog += kLineEnd;
    }
    if (m_bList) {
        strList.Append(pszPath, static_cast<int>(nLength));
        strList += m_chListEnd;
    }
}

void CRunLog::AddFolder(CString& strLog, LPCTSTR pszFolderPath) const
{
    if (!m_bLog)
        return;
    strLog += pszFolderPath;
    strLog += AfxGetPathSeparator();
    strLog += kLineEnd;
}

void CRunLog::AddError(CString& strLog, const CFileException& e) const
{
    if (!m_bLog)
        return;
    char szErrorText[sizeof CBrushwickDlg::m_szErrorText];
    e.GetErrorMessage(szErrorText, sizeof szErrorText);
    strLog += kErrorPrefix;
    strLog += szErrorText;
    strLog += kLineEnd;
}

CString CRunLog::CountLine(int nFiles, int nErrors) const
{
    CString strCount;
    strCount.Format("%d files ", nFiles);
    if (!m_bTestMode) {
        CString strErrors;
        strErrors.Format(" %d errors", nErrors);
        strCount += strErrors;
    }
    return strCount;
}

CString WhyLogWouldOverwrite(const CString& strLogFile, const CString& strConfigFile)
{
    return WhyWriteWouldOverwrite(strLogFile, "a log", strConfigFile, CString());
}

CString WhyWriteWouldOverwrite(const CString& strFile, const char* pszWritten, const CString& strConfigFile,
                               const CString& strLogFile)
{
    char szProgram[4096];
    const DWORD nProgram = GetModuleFileName(nullptr, szProgram, sizeof szProgram);
    const CString strProgram = nProgram > 0 && nProgram < sizeof szProgram ? CString(szProgram) : CString();
    const CWinApp* pApp = AfxGetApp();
    const CString strProfile = pApp != nullptr ? pApp->GetProfilePath() : CString();
    const struct {
        const CString& strPath;
        const char* pszWhat;
    } kept[] = {{strConfigFile, "the configuration file"}, {strProgram, "the program itself"},
                {strProfile, "the program's profile"}, {strLogFile, "the run's log"}};
    for (const auto& file : kept) {
        const CErrorOr<bool> bSame = AfxIsSameFile(strFile, file.strPath);
        // What cannot be told apart from them is not written either.
        if (!bSame)
            return AfxGetFileErrorText(bSame.GetError().value());
        if (*bSame)
            return CString("the same file as ") + file.pszWhat + " (" + file.strPath + "), which " + pszWritten +
                   " would overwrite";
    }
    return CString();
}

BOOL CBrushwickDlg::OpenLog()
{
    CFileException error;
    CString strReason = WhyLogWouldOverwrite(m_strLogFile, m_strConfigFile);
    if (strReason.IsEmpty()) {
        if (m_logFile.Open(m_strLogFile, CFile::modeCreate | CFile::modeWrite, &error))
            return TRUE;
        strReason = error.GetReason();
    }
    const int nAnswer = MessageBox("Can not create Log file continue ?", nullptr, MB_YESNO);
    AfxGetDesktop().ReportFailure(m_strLogFile + ": " + strReason);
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
    WriteLogLines(m_strLogLine);
}

void CBrushwickDlg::WriteLogLines(const CString& strLines)
{
    if (!m_bCreateLog || strLines.IsEmpty())
        return;
    if (const std::error_code error = m_logFile.Write(strLines.GetString(), static_cast<UINT>(strLines.GetLength()))) {
        // A log that cannot be written (a full disk) ends logging for this run, as if it could not
        // have been created and the user had gone on; the sweep itself is not affected. The file
        // stays open to the run's end, so that it stays the run's own and no mask deletes it.
        ReportIncompleteLog(error.value());
        m_bCreateLog = FALSE;
    }
}

void CBrushwickDlg::WriteSegment(const CRunLines& lines)
{
    ListFiles(lines.strList);
    for (const CString& strReason : lines.unreadable)
        ReportMissingFolder(strReason);
    for (const CFileException& e : lines.failures) {
        m_bDeletionFailed = true;
        ReportDeletionFailure(e);
    }
    // Failures count while a log is written: a log that breaks in this write counts none of them.
    WriteLogLines(lines.strLog);
    if (m_bCreateLog)
        m_nErrorCount += static_cast<int32_t>(lines.failures.size());
    // Counted once logged and tried, in the walk's order whichever thread deleted them.
    m_nFileCount += lines.nFiles;
    m_metrics.nFailedFiles += lines.failures.size() - static_cast<size_t>(lines.nFolderFailures);
    m_metrics.nFailedFolders += static_cast<uint64_t>(lines.nFolderFailures);
    m_metrics.nBytesFreed += lines.nBytes;
    m_metrics.nFoldersRemoved += static_cast<uint64_t>(lines.nFolders);
}

void CBrushwickDlg::ReportDeletionFailure(const CFileException& e)
{
    AfxGetDesktop().ReportFailure(e.m_strFileName + ": " + AfxGetFileErrorText(e.m_lOsError));
}

void CBrushwickDlg::CloseLog()
{
    WriteLog(m_runLog.CountLine(m_nFileCount.load(), m_nErrorCount.load()));
    // A failed close can be the first news of written lines that never reached the disk (NFS, a
    // quota), so the log is not whole either.
    if (const std::error_code error = m_logFile.Close(); error && m_bCreateLog) {
        ReportIncompleteLog(error.value());
        m_bCreateLog = FALSE;
    }
    if (m_bCreateLog && m_bShowLog)
        AfxGetDesktop().OpenDocument(m_strLogFile);
}

void CBrushwickDlg::ReportIncompleteLog(long lOsError)
{
    m_bLogIncomplete = true;
    AfxGetDesktop().ReportFailure(m_strLogFile + ": " + AfxGetFileErrorText(lOsError));
}
