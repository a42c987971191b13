// The window system's environment judged before Qt reads it: whose home and XDG folders it names, and
// which of Qt's plugin folders may be searched.
#include "platform/posix/window_environment.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/trusted_path.h"

namespace {

// The folders whose settings and data the window system reads: a theme, a style, a platform plugin's
// own settings there can name code to load.
constexpr const char* kOwnFolders[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                       "XDG_STATE_HOME", "XDG_RUNTIME_DIR"};
constexpr const char* kOwnFolderLists[] = {"XDG_CONFIG_DIRS", "XDG_DATA_DIRS"};

// Qt searches these for plugins before its own folder; each is a list but the platform one, which
// Qt takes as one path whatever it holds.
struct PluginFolders {
    const char* pszName;
    bool bList;
};
constexpr PluginFolders kPluginFolders[] = {{"QT_PLUGIN_PATH", true}, {"QT_QPA_PLATFORM_PLUGIN_PATH", false}};

std::vector<std::string> Entries(std::string_view text, bool bList)
{
    std::vector<std::string> entries;
    while (bList && !text.empty()) {
        const size_t nColon = std::min(text.find(':'), text.size());
        entries.emplace_back(text.substr(0, nColon));
        text.remove_prefix(std::min(nColon + 1, text.size()));
    }
    if (!bList)
        entries.emplace_back(text);
    return entries;
}

// A relative folder is taken from the working folder, as Qt and the XDG readers take it; empty when
// that cannot be known.
std::string Absolute(const std::string& strFolder)
{
    if (strFolder.starts_with('/'))
        return strFolder;
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr)
        return {};
    return std::string(cwd) + "/" + strFolder;
}

bool IsTrustedFolder(const std::string& strFolder, CString& strReason)
{
    const std::string strAbsolute = Absolute(strFolder);
    if (strAbsolute.empty()) {
        strReason = CString(strFolder) + ": the working folder cannot be known";
        return false;
    }
    return AfxIsPathTrusted(CString(strAbsolute), strReason) != FALSE;
}

// FALSE, with strReason, when an entry of the variable names a folder another user could change.
bool IsOwnVariable(const char* pszName, bool bList, CString& strReason)
{
    const char* pszValue = std::getenv(pszName);
    if (pszValue == nullptr)
        return true;
    for (const std::string& strFolder : Entries(pszValue, bList)) {
        if (!strFolder.empty() && !IsTrustedFolder(strFolder, strReason)) {
            strReason = CString("the environment is another user's (") + pszName + "): " + strReason;
            return false;
        }
    }
    return true;
}

}  // namespace

bool AfxIsEnvironmentOwn(CString& strReason)
{
    for (const char* pszName : kOwnFolders)
        if (!IsOwnVariable(pszName, false, strReason))
            return false;
    for (const char* pszName : kOwnFolderLists)
        if (!IsOwnVariable(pszName, true, strReason))
            return false;
    return true;
}

void AfxDropForeignPluginFolders()
{
    for (const PluginFolders& variable : kPluginFolders) {
        const char* pszValue = std::getenv(variable.pszName);
        if (pszValue == nullptr)
            continue;
        std::string strKept;
        for (const std::string& strFolder : Entries(pszValue, variable.bList)) {
            CString strReason;
            if (strFolder.empty() || !IsTrustedFolder(strFolder, strReason))
                continue;
            strKept += (strKept.empty() ? "" : ":") + strFolder;
        }
        if (strKept.empty())
            ::unsetenv(variable.pszName);
        else
            ::setenv(variable.pszName, strKept.c_str(), 1);
    }
}
