// Windows things the tests do to files, over Win32.
#include "windows_files.h"

#include <windows.h>
#include <tlhelp32.h>

#include "platform/win32/text.h"

// Turns plain strings and integers into Win32 calls and hands the outcome back as a bool, a text
// or a number. UTF-8 arguments pass through Widen on the way in, and system text through Narrow on
// the way out. The functions share no state; HeldFile alone keeps a handle, from its constructor
// to its destructor.
bool MakeReadOnly(const std::string& path)
{
    const std::wstring wide = Widen(path);
    const DWORD nAttributes = ::GetFileAttributesW(wide.c_str());
    // The failure value has every bit set, so it is ruled out before the OR, which keeps the other
    // attributes.
    return nAttributes != INVALID_FILE_ATTRIBUTES &&
           ::SetFileAttributesW(wide.c_str(), nAttributes | FILE_ATTRIBUTE_READONLY);
}

bool SetWriteAndAccessDaysAgo(const std::string& path, int nDays)
{
    const HANDLE hFile = ::CreateFileW(Widen(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return false;
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks{{now.dwLowDateTime, now.dwHighDateTime}};
    ticks.QuadPart -= static_cast<ULONGLONG>(nDays) * 864000000000ULL;
    const FILETIME back{ticks.LowPart, ticks.HighPart};
    const bool bSet = ::SetFileTime(hFile, nullptr, &back, &back) != FALSE;
    ::CloseHandle(hFile);
    return bSet;
}

bool EntryExists(const std::wstring& path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool CreateEmptyFile(const std::wstring& path)
{
    // CREATE_NEW fails on an existing file, so its content is never truncated.
    const HANDLE hFile = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return false;
    ::CloseHandle(hFile);
    return true;
}

unsigned AnsiCodePage()
{
    return ::GetACP();
}

std::string InAnsiCodePage(const std::string& utf8)
{
    const std::wstring wide = Widen(utf8);
    BOOL bDefaulted = FALSE;
    const int nBytes = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                             nullptr, 0, nullptr, &bDefaulted);
    std::string bytes(static_cast<size_t>(nBytes), '\0');
    ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), bytes.data(), nBytes,
                          nullptr, &bDefaulted);
    return bDefaulted ? std::string() : bytes;
}

std::string SystemErrorText(uint32_t nError)
{
    wchar_t buffer[512] = {};
    // No arguments are passed, so inserts such as %1 must stay unexpanded; on failure n is 0 and
    // the text empty.
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, nError,
                                     MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buffer, 512, nullptr);
    std::wstring text(buffer, n);
    // "Access is denied.\r\n" becomes "Access is denied".
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    return Narrow(text);
}

namespace {

/// Starts the command line in the folder (the test's own when null) and waits for it; its exit code,
/// or -1 when it could not be started.
int64_t StartAndWait(std::wstring line, const wchar_t* pszFolder)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, pszFolder,
                          &startup, &process))
        return -1;
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD nExit = 0;
    ::GetExitCodeProcess(process.hProcess, &nExit);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return nExit;
}

}  // namespace

int RunCommand(const std::string& commandLine, const std::string& folder)
{
    const int64_t nExit = StartAndWait(L"cmd.exe /c " + Widen(commandLine), Widen(folder).c_str());
    return nExit < 0 ? -1 : static_cast<int>(nExit);
}

int64_t RunProgram(const std::string& program)
{
    return StartAndWait(L"\"" + Widen(program) + L"\"", nullptr);
}

bool RunsUnderWine()
{
    const HMODULE hNtdll = ::GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function; the one in Windows does not.
    return hNtdll != nullptr && ::GetProcAddress(hNtdll, "wine_get_version") != nullptr;
}

std::string SystemFolder()
{
    wchar_t buffer[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(buffer, MAX_PATH);
    return Narrow(std::wstring(buffer, n));
}

HeldFile::HeldFile(const std::string& path)
{
    // Share mode 0 makes later opens fail with a sharing violation until the handle is closed.
    const HANDLE hFile = ::CreateFileW(Widen(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (hFile != INVALID_HANDLE_VALUE)
        m_hFile = reinterpret_cast<intptr_t>(hFile);
}

HeldFile::~HeldFile()
{
    if (IsOpen())
        ::CloseHandle(reinterpret_cast<HANDLE>(m_hFile));
}

size_t ThreadsOfThisProcess()
{
    const HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (hSnapshot == INVALID_HANDLE_VALUE)
        return 0;
    size_t nThreads = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL bMore = Thread32First(hSnapshot, &entry); bMore; bMore = Thread32Next(hSnapshot, &entry))
        nThreads += entry.th32OwnerProcessID == GetCurrentProcessId() ? 1 : 0;
    CloseHandle(hSnapshot);
    return nThreads;
}
