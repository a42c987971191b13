// The running executable through /proc/self/exe, and detached starts of scripts and programs.
#include <cerrno>
#include <climits>
#include <cstring>
#include <elf.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/desktop.h"
#include "platform/app.h"
#include "platform/module.h"
#include "platform/posix/child_process.h"

DWORD GetModuleFileName(HMODULE, LPTSTR lpFilename, DWORD nSize)
{
    if (nSize == 0)
        return 0;
    const ssize_t n = ::readlink("/proc/self/exe", lpFilename, nSize);
    if (n <= 0) {
        lpFilename[0] = '\0';
        return 0;
    }
    if (static_cast<DWORD>(n) >= nSize) {
        lpFilename[nSize - 1] = '\0';
        return nSize;
    }
    lpFilename[n] = '\0';
    return static_cast<DWORD>(n);
}

UINT AfxGetModuleFileMode()
{
    struct stat status {};
    if (::stat("/proc/self/exe", &status) != 0)
        return 0755;
    return status.st_mode & 07777;
}

namespace {

bool IsScript(const CString& strFile)
{
    return strFile.GetLength() > 3 && std::strcmp(strFile.GetString() + strFile.GetLength() - 3, ".sh") == 0;
}

}  // namespace

BOOL AfxStartDetached(const CString& strFile, const CString& strDirectory)
{
    const char* const shellArgv[] = {"sh", "--", strFile.GetString(), nullptr};
    const char* const programArgv[] = {strFile.GetString(), nullptr};
    const bool bScript = IsScript(strFile);
    return StartDetachedProgram(bScript ? "/bin/sh" : strFile.GetString(), bScript ? shellArgv : programArgv,
                                strDirectory.GetString());
}

CString AfxGetAppName()
{
    static const CString strName = [] {
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        std::string path(buffer, n > 0 ? static_cast<size_t>(n) : 0);
        // The whole base name: executables here carry no extension, so a dot is part of the name
        // (brushwick-1.2.1.1 is not brushwick-1.2.1).
        const std::string name = path.substr(path.rfind('/') + 1);
        return CString(name.empty() ? std::string("brushwick") : name);
    }();
    return strName;
}

HINSTANCE ShellExecute(HWND, LPCTSTR, LPCTSTR lpFile, LPCTSTR, LPCTSTR lpDirectory, int)
{
    const BOOL bStarted = AfxGetDesktop().Execute(lpFile, lpDirectory != nullptr ? lpDirectory : ".");
    return reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(bStarted ? 33 : 2));
}

DWORD GetCurrentProcessId()
{
    return static_cast<DWORD>(::getpid());
}

char AfxGetPathSeparator()
{
    return '/';
}

// The linker's name for the ELF header of the image this code is linked into, mapped with it.
extern "C" const ElfW(Ehdr) __ehdr_start __attribute__((visibility("hidden")));

CString AfxGetOwnImageMachine()
{
    return AfxGetImageMachine(&__ehdr_start, sizeof __ehdr_start);
}

CUpdaterKind AfxGetUpdaterKind()
{
    return CUpdaterKind::shellScript;
}

BOOL AfxToScriptCodePage(CString&)
{
    return TRUE;
}

void AfxNoteUnattendedStart(BOOL)
{
    // Whether anybody can answer is known from the start here: a display, or none.
}

BOOL AfxDecodeSystemCodePage(std::string_view, std::string&)
{
    // Names on Linux are bytes: a file's bytes name what they name, whatever they encode.
    return FALSE;
}
