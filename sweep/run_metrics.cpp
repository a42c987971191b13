// WriteMetrics: the run's numbers for node_exporter's textfile collector, put in place whole.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/ctime.h"
#include "platform/desktop.h"
#include "platform/file.h"
#include "platform/folder_writer.h"
#include "platform/module.h"
#include "sweep/run_log.h"
#include "ui/brushwick_dlg.h"

namespace {

constexpr char kLastSuccess[] = "brushwick_last_success_timestamp_seconds";

// A label value in the exposition format's quoting. Bytes outside printable ASCII become '?': a
// name that is not UTF-8 would make the collector refuse the whole file.
std::string LabelValue(const CString& strText)
{
    std::string value;
    for (const unsigned char ch : strText.str()) {
        if (ch == '\\' || ch == '"')
            value += '\\';
        value += ch >= 0x20 && ch < 0x7f ? static_cast<char>(ch) : '?';
    }
    return value;
}

// The last success an earlier run put in the file, or 0 when there is none to read.
int64_t EarlierSuccess(const CString& strFile)
{
    CFile file;
    if (!file.Open(strFile, CFile::modeRead))
        return 0;
    std::string text(64 * 1024, '\0');
    const CErrorOr<UINT> nRead = file.Read(text.data(), static_cast<UINT>(text.size()));
    if (!nRead)
        return 0;
    text.resize(*nRead);
    const size_t at = text.find(std::string("\n") + kLastSuccess + "{");
    const size_t value = at == std::string::npos ? std::string::npos : text.find("} ", at);
    return value == std::string::npos ? 0 : std::strtoll(text.c_str() + value + 2, nullptr, 10);
}

void AddMetric(std::string& text, const char* pszName, const char* pszHelp, const std::string& label,
               const std::string& value)
{
    text += std::string("# HELP ") + pszName + " " + pszHelp + "\n# TYPE " + pszName + " gauge\n" + pszName +
            "{config=\"" + label + "\"} " + value + "\n";
}

// Why the numbers cannot go to strFile before anything is written; empty when writer is open on its
// folder and strName is the name in it.
CString OpenMetricsFolder(const CString& strFile, const CString& strConfigFile, const CString& strLogFile,
                          CFolderWriter& writer, CString& strName)
{
    // The numbers would take the place of what the run cannot lose, and every later start would fail.
    if (CString strWhy = WhyWriteWouldOverwrite(strFile, "the metrics", strConfigFile, strLogFile); !strWhy.IsEmpty())
        return strWhy;
    const std::string path = strFile.str();
    const size_t slash = path.find_last_of(std::string("/") + AfxGetPathSeparator());
    const CString strFolder = slash == std::string::npos ? CString(".") : CString(path.substr(0, slash + (slash == 0)).c_str());
    strName = slash == std::string::npos ? strFile : CString(path.substr(slash + 1).c_str());
    if (const std::error_code error = writer.Open(strFolder))
        return !writer.Refusal().IsEmpty() ? writer.Refusal() : AfxGetFileErrorText(error.value());
    return CString();
}

}  // namespace

CString WhyMetricsCannotBeWritten(const CString& strFile, const CString& strConfigFile, const CString& strLogFile)
{
    CFolderWriter writer;
    CString strName;
    CString strWhy = OpenMetricsFolder(strFile, strConfigFile, strLogFile, writer, strName);
    if (strWhy.IsEmpty())
        if (const std::error_code error = writer.CheckPut(strName))
            strWhy = AfxGetFileErrorText(error.value());
    return strWhy;
}

BOOL CBrushwickDlg::WriteMetrics(const CString& strFile, int nExitCode) const
{
    FILETIME end;
    GetSystemTimeAsFileTime(&end);
    const uint64_t nStart = AfxFileTimeTicks(m_runStart);
    const uint64_t nEnd = AfxFileTimeTicks(end);
    const int64_t nEndSeconds = static_cast<int64_t>(std::time(nullptr));
    const int64_t nSuccess = nExitCode == 0 ? nEndSeconds : EarlierSuccess(strFile);
    const uint64_t nSelected = static_cast<uint64_t>(m_nFileCount.load());
    const uint64_t nDeleted = m_runLog.Deletes() && nSelected >= m_metrics.nFailedFiles ? nSelected - m_metrics.nFailedFiles : 0;
    char szDuration[32];
    std::snprintf(szDuration, sizeof szDuration, "%.3f", nStart == 0 || nEnd < nStart ? 0.0 : (nEnd - nStart) / 1e7);
    const std::string label = LabelValue(m_strConfigFile);
    std::string text;
    AddMetric(text, "brushwick_files_selected", "Files the last run selected (in Test Mode: would delete).", label,
              std::to_string(nSelected));
    AddMetric(text, "brushwick_files_deleted", "Files the last run deleted.", label, std::to_string(nDeleted));
    AddMetric(text, "brushwick_files_failed", "Files whose deletion failed in the last run.", label,
              std::to_string(m_metrics.nFailedFiles));
    AddMetric(text, "brushwick_folders_failed", "Emptied folders whose removal failed in the last run.", label,
              std::to_string(m_metrics.nFailedFolders));
    AddMetric(text, "brushwick_bytes_freed", "Bytes of the files the last run deleted.", label,
              std::to_string(m_metrics.nBytesFreed));
    AddMetric(text, "brushwick_folders_removed", "Emptied folders the last run removed.", label,
              std::to_string(m_metrics.nFoldersRemoved));
    AddMetric(text, "brushwick_run_duration_seconds", "How long the last run took.", label, szDuration);
    AddMetric(text, "brushwick_run_end_timestamp_seconds", "When the last run ended, in seconds since 1970.", label,
              std::to_string(nEndSeconds));
    AddMetric(text, kLastSuccess, "When the last run that exited 0 ended, in seconds since 1970; 0: never.", label,
              std::to_string(nSuccess));
    AddMetric(text, "brushwick_exit_status", "The exit status of the last run.", label, std::to_string(nExitCode));

    CFolderWriter writer;
    CString strName;
    CString strWhy = OpenMetricsFolder(strFile, m_strConfigFile, m_bCreateLog || m_bLogIncomplete ? m_strLogFile : CString(),
                                       writer, strName);
    if (strWhy.IsEmpty()) {
        const std::error_code error = writer.PutFile(strName, text.data(), text.size(), 0644);
        if (!error)
            return TRUE;
        strWhy = AfxGetFileErrorText(error.value());
    }
    AfxGetDesktop().ReportFailure(strFile + ": the metrics could not be written: " + strWhy);
    return FALSE;
}
