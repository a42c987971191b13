// --check: each folder entry with its folder's state, its masks and switches, then the run options.
#include "app/config_check.h"

#include <cstdio>
#include <string>

#include "platform/filefind.h"
#include "ui/brushwick_dlg.h"

namespace {

const char* OnOff(BOOL bValue)
{
    return bValue ? "TRUE" : "FALSE";
}

// An age as the configuration would write it, in the largest unit that gives a whole number.
std::string AgeText(int64_t nSeconds)
{
    if (nSeconds == 0)
        return "any age (OLDERTHAN not set)";
    for (const auto& [nUnit, chUnit] : {std::pair<int64_t, char>{86400, 'd'}, {3600, 'h'}, {60, 'm'}})
        if (nSeconds % nUnit == 0)
            return std::to_string(nSeconds / nUnit) + chUnit;
    return std::to_string(nSeconds) + 's';
}

std::string FolderState(const CString& strPath)
{
    if (strPath.IsEmpty())
        return "not walked: an empty PATH names no folder";
    CFileFind finder;
    if (finder.FindFile(strPath))
        return "exists and can be opened";
    return "cannot be opened: " + AfxGetFileErrorText(finder.GetLastError()).str();
}

void PrintEntry(const CFolder& folder)
{
    std::printf("PATH=%s\n", folder.m_strPath.GetString());
    std::printf("  folder:     %s\n", FolderState(folder.m_strPath).c_str());
    std::string masks;
    for (INT_PTR i = 0; i < folder.m_filters.GetSize(); ++i)
        masks += (i > 0 ? " \"" : "\"") + folder.m_filters[i].str() + "\"";
    std::printf("  masks:      %s\n", masks.c_str());
    std::printf("  selects:    %s\n", folder.m_bInverseFilter ? "every file that fits no mask (INVERSEFILTER=TRUE)"
                                                              : "the files that fit a mask");
    std::printf("  subfolders: %s\n", folder.m_bProcessSubfolders ? "walked" : "not walked (PROCESSSUBFOLDERS=FALSE)");
    std::printf("  older than: %s\n", AgeText(folder.m_nOlderThan).c_str());
}

}  // namespace

int CheckConfiguration(CBrushwickDlg& dlg)
{
    if (!dlg.LoadConfig())
        return kExitConfigError;
    std::printf("Configuration file %s: %d folder entries\n", dlg.m_strConfigFile.GetString(),
                static_cast<int>(dlg.m_folders.GetSize()));
    for (INT_PTR i = 0; i < dlg.m_folders.GetSize(); ++i)
        PrintEntry(*dlg.m_folders[i]);
    std::printf("CREATELOG=%s\nLOGFILE=%s\nSHOWLOG=%s\nAUTORUN=%s\nAUTOEXIT=%s\n", OnOff(dlg.m_bCreateLog),
                dlg.m_strLogFile.GetString(), OnOff(dlg.m_bShowLog), OnOff(dlg.m_bAutoRun), OnOff(dlg.m_bAutoExit));
    for (INT_PTR i = 0; i < dlg.m_configNotes.GetSize(); ++i)
        std::printf("note: %s\n", dlg.m_configNotes[i].GetString());
    return 0;
}
