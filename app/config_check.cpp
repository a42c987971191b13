// --check: each folder entry with its folder's state, its masks and switches, then the run options,
// and on standard error what would make the run fail or do harm.
#include "app/config_check.h"

#include <cstdio>
#include <string>
#include <vector>

#include "config/config_keys.h"
#include "platform/app.h"
#include "platform/desktop.h"
#include "platform/file.h"
#include "platform/filefind.h"
#include "sweep/run_log.h"
#include "ui/brushwick_dlg.h"

namespace {

const char* OnOff(BOOL bValue)
{
    return bValue ? "TRUE" : "FALSE";
}

// Why a run would not walk the folder, in the run's words; empty when it would.
CString FolderProblem(const CString& strPath)
{
    if (strPath.IsEmpty())
        return "an empty PATH names no folder";
    CFileFind finder;
    return finder.FindFile(strPath) ? CString() : finder.GetLastErrorReason();
}

// No file's name fits the mask: an empty mask fits nothing, and no name holds a slash or is "." or "..".
bool FitsNoFile(const CString& strMask)
{
    return strMask.IsEmpty() || strMask == "." || strMask == ".." || strMask.str().find('/') != std::string::npos;
}

// Every name fits a mask of nothing but asterisks ("*", "**", ...).
bool FitsEveryFile(const CString& strMask)
{
    return !strMask.IsEmpty() && strMask.str().find_first_not_of('*') == std::string::npos;
}

bool SelectsEveryFile(const CFolder& folder)
{
    const CStringArray& masks = folder.m_filters;
    bool bNoFit = true;
    bool bEveryFit = false;
    for (INT_PTR i = 0; i < masks.GetSize(); ++i) {
        bNoFit = bNoFit && FitsNoFile(masks[i]);
        bEveryFit = bEveryFit || FitsEveryFile(masks[i]);
    }
    return folder.m_bInverseFilter ? bNoFit : bEveryFit;
}

void PrintEntry(const CFolder& folder, const CString& strProblem)
{
    AfxPrintOutput("PATH=%s\n", folder.m_strPath.GetString());
    AfxPrintOutput("  folder:     %s%s\n",
                   strProblem.IsEmpty()         ? "exists and can be opened"
                   : folder.m_strPath.IsEmpty() ? "not walked: "
                                                : "cannot be opened: ",
                   strProblem.GetString());
    for (const ConfigKey& key : GetConfigKeys())
        if (key.CarriesDown())
            AfxPrintOutput("  %-12s%s\n", key.pszCheckLabel, DescribeEntryValue(key, folder).c_str());
}

// An entry that empties a folder the system needs is almost always a mistake (PATH=/etc under a
// FILTER=* meant for the line below); a run would do it without a question.
bool WarnOfSystemFolder(const CFolder& folder)
{
    if (folder.m_strPath.IsEmpty() || !SelectsEveryFile(folder) || !AfxIsSystemFolder(folder.m_strPath))
        return false;
    const std::string age =
        folder.m_nOlderThan == 0 ? "" : " older than " + DescribeEntryValue(*FindConfigKey("OLDERTHAN"), folder);
    AfxGetDesktop().ReportFailure(CString("warning: PATH=") + folder.m_strPath + " selects every file" + age.c_str() +
                                  (folder.m_bProcessSubfolders ? " in it and its subfolders" : " in it") +
                                  ", and it is a folder of the system");
    return true;
}

// The log's folder when it is missing, which no run makes by itself; empty when it is there or the
// log names none.
CString MissingLogFolder(const CString& strLogFile)
{
    const std::string& path = strLogFile.str();
    const size_t nSlash = path.find_last_of("/\\");
    if (nSlash == std::string::npos || nSlash == 0)
        return CString();
    const CString strFolder(path.substr(0, nSlash).c_str());
    return FolderProblem(strFolder).IsEmpty() ? CString() : strFolder;
}

// The threads a run would start with now: the CPUs it may use, within --threads; a task limit met
// at the start may still leave it fewer.
void PrintThreads()
{
    const UINT nBeside = AfxGetDeleterCount();
    const UINT nLimit = AfxGetThreadLimit();
    const std::string limit = nLimit == 0 ? "" : " (at most " + std::to_string(nLimit) + " by --threads)";
    if (nBeside == 0)
        AfxPrintOutput("threads:    1: the walking thread alone%s\n", limit.c_str());
    else
        AfxPrintOutput("threads:    %u: the walking thread and %u beside it%s\n", nBeside + 1, nBeside, limit.c_str());
}

}  // namespace

int CheckConfiguration(CBrushwickDlg& dlg, bool bStrict, const CString& strMetricsFile)
{
    if (!dlg.LoadConfig())
        return kExitConfigError;
    const int nEntries = static_cast<int>(dlg.m_folders.GetSize());
    AfxPrintOutput("Configuration file %s: %d folder %s\n", dlg.m_strConfigFile.GetString(), nEntries,
                   nEntries == 1 ? "entry" : "entries");
    std::vector<CString> problems;
    for (INT_PTR i = 0; i < dlg.m_folders.GetSize(); ++i) {
        problems.push_back(FolderProblem(dlg.m_folders[i]->m_strPath));
        PrintEntry(*dlg.m_folders[i], problems.back());
    }
    // Checked as a run would open it, without creating, emptying or locking it.
    CString strLogProblem;
    if (dlg.m_bCreateLog) {
        CFileException logError;
        strLogProblem = WhyLogWouldOverwrite(dlg.m_strLogFile, dlg.m_strConfigFile);
        if (strLogProblem.IsEmpty() && !CFile::CheckCreate(dlg.m_strLogFile, &logError))
            strLogProblem = logError.GetReason();
    }
    const bool bLogFails = !strLogProblem.IsEmpty();
    // The file the numbers would go to at the run's end, and why they would not arrive there.
    const CString strMetrics = strMetricsFile.IsEmpty() ? dlg.m_strMetricsFile : strMetricsFile;
    const CString strMetricsProblem =
        strMetrics.IsEmpty() ? CString()
                             : WhyMetricsCannotBeWritten(strMetrics, dlg.m_strConfigFile,
                                                         dlg.m_bCreateLog ? dlg.m_strLogFile : CString());
    const bool bMetricsFail = !strMetricsProblem.IsEmpty();
    for (const ConfigKey& key : GetConfigKeys()) {
        if (key.pRunSwitch)
            AfxPrintOutput("%s=%s\n", key.pszName, OnOff(dlg.*key.pRunSwitch));
        if (key.pRunText)
            AfxPrintOutput("%s=%s\n", key.pszName, (dlg.*key.pRunText).GetString());
        if (key.pRunText == &CBrushwickDlg::m_strLogFile && dlg.m_bCreateLog) {
            AfxPrintOutput("  log:        %s\n",
                           bLogFails ? ("cannot be created: " + strLogProblem.str()).c_str() : "can be created");
            if (const CString strFolder = bLogFails ? MissingLogFolder(dlg.m_strLogFile) : CString();
                !strFolder.IsEmpty())
                AfxPrintOutput("  log folder: %s does not exist; make it first, or name a LOGFILE in a folder that "
                               "does\n",
                               strFolder.GetString());
        }
        if (key.pRunText == &CBrushwickDlg::m_strMetricsFile && !strMetrics.IsEmpty())
            AfxPrintOutput("  metrics:    %s %s\n", strMetrics.GetString(),
                           bMetricsFail ? ("cannot be written: " + strMetricsProblem.str()).c_str() : "can be written");
    }
    AfxPrintOutput("update:     %s\n", dlg.m_updater.DescribeCheck().GetString());
    PrintThreads();
    for (INT_PTR i = 0; i < dlg.m_configNotes.GetSize(); ++i)
        AfxPrintOutput("note: %s\n", dlg.m_configNotes[i].GetString());
    AfxFlushStandardOutput();

    // Standard error gets what the run itself would print for the same failures, in the order it
    // meets them, and the warnings after them.
    CDesktop& desktop = AfxGetDesktop();
    if (bLogFails)
        desktop.ReportFailure(dlg.m_strLogFile + ": " + strLogProblem);
    bool bFolderFails = false;
    for (INT_PTR i = 0; i < dlg.m_folders.GetSize(); ++i) {
        const CString& strPath = dlg.m_folders[i]->m_strPath;
        if (problems[i].IsEmpty())
            continue;
        desktop.ReportFailure(strPath.IsEmpty() ? problems[i] : strPath + ": " + problems[i]);
        bFolderFails = true;
    }
    if (bMetricsFail)
        desktop.ReportFailure(strMetrics + ": the metrics could not be written: " + strMetricsProblem);
    bool bWarned = dlg.m_configNotes.GetSize() > 0;
    for (INT_PTR i = 0; i < dlg.m_folders.GetSize(); ++i)
        bWarned = WarnOfSystemFolder(*dlg.m_folders[i]) || bWarned;
    bWarned = bWarned || !dlg.m_bAutoRun;
    if (!dlg.m_bAutoRun)
        desktop.ReportFailure("warning: " + dlg.m_strConfigFile +
                              " has no AUTORUN=TRUE: started without a display, as from cron or a service, it "
                              "runs nothing");
    // The status the run would end with, in the order the run's statuses rank.
    if (bLogFails)
        return kExitRunStopped;
    // Numbers that would not arrive outrank a missing folder, as at the run's end.
    if (bMetricsFail)
        return kExitLogIncomplete;
    if (bFolderFails)
        return kExitFolderMissing;
    // A gate on --strict stops at what a person reading the check would stop at; what a run would
    // fail with still says more, so it ranks first.
    return bStrict && bWarned ? kExitCheckWarned : 0;
}
