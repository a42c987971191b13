// The application's start: the command line, the stop signals, and the window system it runs on:
// the Qt window where a display can show it, else none.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>

#include "platform/app.h"
#include "platform/desktop.h"
#include "platform/module.h"
#include "platform/posix/stop_signals.h"
#include "platform/posix/trusted_path.h"
#include "platform/posix/window_environment.h"
#include "platform/window_backend_impl.h"
#include "platform/posix/window_module.h"

namespace {

// A second stop signal ends the program at once, with the status of a run that was stopped.
constexpr int kExitStoppedAtOnce = 4;

// The command line after the program name, as the platform's start-up code hands it over: the
// arguments joined by single blanks, with every blank or control character at its start skipped.
CString CommandLineAfterProgramName(int argc, char** argv)
{
    CString strLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            strLine += ' ';
        strLine += argv[i];
    }
    int nStart = 0;
    while (nStart < strLine.GetLength() && static_cast<unsigned char>(strLine[nStart]) <= ' ')
        ++nStart;
    return CString(strLine.GetString() + nStart, strLine.GetLength() - nStart);
}

bool IsSet(const char* pszName)
{
    const char* pszValue = std::getenv(pszName);
    return pszValue != nullptr && pszValue[0] != '\0';
}

// A window needs a display; a window system the user named (Qt's offscreen one, for tests) is
// asked for all the same.
bool WantsWindow()
{
    return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM");
}

CString ExecutableFolder()
{
    char szPath[4096];
    const DWORD n = GetModuleFileName(nullptr, szPath, sizeof szPath);
    if (n == 0 || n >= sizeof szPath)
        return CString();
    const char* pszSlash = std::strrchr(szPath, '/');
    return CString(szPath, static_cast<int>(pszSlash - szPath));
}

// A local X display (":N", "unix:N") that has no socket is a server long gone, as a variable left
// from an ended session names it: Qt would abort on it. Displays on other hosts are left to Qt, and
// no connection is made, so that a server started for this program alone is not reset by one.
bool LocalDisplayIsGone(CString& strReason)
{
    const char* pszDisplay = std::getenv("DISPLAY");
    if (pszDisplay == nullptr || pszDisplay[0] == '\0' || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM"))
        return false;
    const std::string display = pszDisplay;
    const size_t nColon = display.rfind(':');
    const std::string host = nColon == std::string::npos ? display : display.substr(0, nColon);
    if (nColon == std::string::npos || !(host.empty() || host == "unix"))
        return false;
    const std::string number = display.substr(nColon + 1, display.find('.', nColon) - nColon - 1);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const std::string socket = "/tmp/.X11-unix/X" + number;
    struct stat status {};
    if (::stat(socket.c_str(), &status) == 0)
        return false;
    strReason = CString("the display ") + pszDisplay + " is not there (" + socket + ": " + std::strerror(errno) + ")";
    return true;
}

// Beside the program, as a build leaves it, else where the installation puts the program's own
// libraries relative to it.
CString WindowModulePath()
{
    const CString strFolder = ExecutableFolder();
    const CString strBeside = strFolder + "/" + kWindowModuleName;
    struct stat status {};
    if (::lstat(strBeside.GetString(), &status) == 0)
        return strBeside;
    return strFolder + "/" + kWindowModuleInstalledPath;
}

// The Qt window, or null with strReason saying why it cannot be had. The module runs with the
// program's rights, so it is loaded only from where nobody but root and this user can change it.
CWindowSystem* LoadWindowModule(CString& strReason)
{
    const CString strPath = WindowModulePath();
    struct stat status {};
    if (::stat(strPath.GetString(), &status) != 0) {
        strReason = strPath + ": " + std::strerror(errno);
        return nullptr;
    }
    // Opening a FIFO would wait for a writer for ever.
    if (!S_ISREG(status.st_mode)) {
        strReason = strPath + ": not a regular file";
        return nullptr;
    }
    if (!AfxIsPathTrusted(strPath, strReason))
        return nullptr;
    void* hModule = ::dlopen(strPath.GetString(), RTLD_NOW | RTLD_LOCAL);
    if (hModule == nullptr) {
        strReason = ::dlerror();
        return nullptr;
    }
    auto entry = reinterpret_cast<WindowModuleEntry>(::dlsym(hModule, kWindowModuleEntryName));
    CWindowSystem* pSystem = entry != nullptr ? entry(kWindowModuleVersion) : nullptr;
    if (pSystem == nullptr)
        strReason = strPath + ": built for another build of the program";
    // Never unloaded: the window system's code runs until the process ends.
    return pSystem;
}

CWindowSystem& ChooseWindowSystem(const CWinApp& app)
{
    if (app.m_bWithoutWindow || !WantsWindow())
        return AfxGetConsoleWindowSystem();
    CString strReason;
    // The window system runs what the environment's folders and Qt's variables lead it to, with the
    // program's rights.
    if (LocalDisplayIsGone(strReason) || !AfxIsEnvironmentOwn(strReason)) {
        AfxGetDesktop().ReportFailure("no window, running without one: " + strReason);
        return AfxGetConsoleWindowSystem();
    }
    AfxDropForeignPluginFolders();
    if (CWindowSystem* pSystem = LoadWindowModule(strReason))
        return *pSystem;
    AfxGetDesktop().ReportFailure("no window, running without one: " + strReason);
    return AfxGetConsoleWindowSystem();
}

}  // namespace

int AfxWinMain(int argc, char** argv)
{
    CWinApp* pApp = AfxGetApp();
    if (pApp == nullptr)
        return 1;
    pApp->m_strCmdLine = CommandLineAfterProgramName(argc, argv);
    pApp->m_lpCmdLine = const_cast<LPTSTR>(pApp->m_strCmdLine.GetString());
    // Caught before anything else starts, so a stop asked for while the window system loads is
    // taken as soon as its loop runs.
    CatchStopSignals(kExitStoppedAtOnce);
    CWindowSystem& system = ChooseWindowSystem(*pApp);
    AfxSetWindowSystem(&system);
    return system.Run(*pApp, argv[0]);
}
