// Fuzzes LoadConfig: the input written as the configuration file, read by a dialog, then checked.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "ui/brushwick_dlg.h"

namespace {

// Message boxes go nowhere: every box is answered OK at once and nothing is started or opened.
class CSilentDesktop final : public CDesktop {
public:
    int MessageBox(const CString&, const CString&, UINT) override { return IDOK; }
    void OpenDocument(const CString&) override {}
    BOOL GetOpenFileName(CString&, const CString&) override { return FALSE; }
    BOOL Execute(const CString&, const CString&) override { return FALSE; }
};

std::string g_strDir;
std::string g_strFile;

void Require(bool bCondition)
{
    if (!bCondition)
        std::abort();
}

void RemoveScratch()
{
    std::remove(g_strFile.c_str());
    ::rmdir(g_strDir.c_str());
}

bool IsFolder(const char* pszPath)
{
    struct stat info {};
    return pszPath != nullptr && *pszPath != '\0' && ::stat(pszPath, &info) == 0 && S_ISDIR(info.st_mode);
}

// In memory when there is /dev/shm, since the file is rewritten for every input and a disk's file
// system makes that thirty times slower; else under $TMPDIR or /tmp.
void MakeScratch()
{
    const char* pszTemp = std::getenv("TMPDIR");
    const std::string strBase = IsFolder("/dev/shm") ? "/dev/shm" : IsFolder(pszTemp) ? pszTemp : "/tmp";
    std::string strTemplate = strBase + "/fuzz_config.XXXXXX";
    Require(::mkdtemp(strTemplate.data()) != nullptr);
    g_strDir = strTemplate;
    g_strFile = g_strDir + "/BrushwickCfg.txt";
    std::atexit(RemoveScratch);
}

void WriteConfig(const uint8_t* pData, size_t nSize)
{
    std::FILE* pFile = std::fopen(g_strFile.c_str(), "wb");
    Require(pFile != nullptr);
    Require(std::fwrite(pData, 1, nSize, pFile) == nSize);
    Require(std::fclose(pFile) == 0);
}

struct Entry {
    std::string strPath;
    std::vector<std::string> filters;
    BOOL bSubfolders;
    BOOL bInverse;
    bool operator==(const Entry&) const = default;
};

// The folder list, checked on the way: every entry has at least one mask, the current folder is the last.
std::vector<Entry> CheckedEntries(const CBrushwickDlg& dlg)
{
    std::vector<Entry> entries;
    for (INT_PTR i = 0; i < dlg.m_folders.GetSize(); ++i) {
        const CFolder* pFolder = dlg.m_folders[i];
        Require(pFolder != nullptr && pFolder->m_filters.GetSize() >= 1);
        Entry entry{pFolder->m_strPath.str(), {}, pFolder->m_bProcessSubfolders, pFolder->m_bInverseFilter};
        for (INT_PTR j = 0; j < pFolder->m_filters.GetSize(); ++j)
            entry.filters.push_back(pFolder->m_filters[j].str());
        entries.push_back(entry);
    }
    const CFolder* pLast = dlg.m_folders.IsEmpty() ? nullptr : dlg.m_folders[dlg.m_folders.GetSize() - 1];
    Require(dlg.m_pCurFolder == pLast);
    return entries;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static CSilentDesktop desktop;
    AfxSetDesktop(&desktop);
    MakeScratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    WriteConfig(pData, nSize);
    CBrushwickDlg dlg;
    dlg.m_strConfigFile = g_strFile.c_str();
    const BOOL bLoaded = dlg.LoadConfig();
    const std::vector<Entry> entries = CheckedEntries(dlg);

    // A reload of the same file starts from an empty list and ends with the same one.
    Require(dlg.LoadConfig() == bLoaded);
    Require(CheckedEntries(dlg) == entries);

    dlg.FreeFolders();
    Require(dlg.m_folders.IsEmpty());
    return 0;
}
