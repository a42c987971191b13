// brushwick.com: the console companion that runs the windowed program beside it and waits for it.
//
// cmd and batch files do not wait for a program with windows, so its status and output would come
// after the prompt has moved on. cmd prefers .com to .exe for a bare name: this console program
// stands in, starts the .exe of the same name with the same command line and standard handles, and
// ends with its status. It needs nothing beyond kernel32, so it is linked without any runtime.
#include <windows.h>

namespace {

constexpr DWORD kPathCapacity = 32768;  // the longest path the system's wide calls accept, plus one
constexpr UINT kExitNotStarted = 1;

wchar_t* Allocate(size_t nCharacters)
{
    return static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, nCharacters * sizeof(wchar_t)));
}

size_t Length(const wchar_t* pszText)
{
    size_t nLength = 0;
    while (pszText[nLength] != L'\0')
        ++nLength;
    return nLength;
}

wchar_t* Append(wchar_t* pszEnd, const wchar_t* pszText)
{
    while (*pszText != L'\0')
        *pszEnd++ = *pszText++;
    *pszEnd = L'\0';
    return pszEnd;
}

// The rest of the command line after the program name, cut as the runtime's start-up code cuts it:
// the name ends at the first blank or control character outside double quotes.
const wchar_t* AfterProgramName(const wchar_t* pszLine)
{
    bool bInQuotes = false;
    for (; *pszLine != L'\0'; ++pszLine) {
        if (*pszLine == L'"')
            bInQuotes = !bInQuotes;
        else if (*pszLine <= L' ' && !bInQuotes)
            break;
    }
    return pszLine;
}

// This companion's own path with its extension made ".exe": a renamed pair keeps working.
bool ProgramBeside(wchar_t* pszPath)
{
    const DWORD nLength = GetModuleFileNameW(nullptr, pszPath, kPathCapacity - 4);
    if (nLength == 0 || nLength >= kPathCapacity - 4)
        return false;
    wchar_t* pszExtension = pszPath + nLength;
    for (wchar_t* p = pszPath + nLength; p > pszPath && p[-1] != L'\\' && p[-1] != L'/'; --p)
        if (p[-1] == L'.') {
            pszExtension = p - 1;
            break;
        }
    Append(pszExtension, L".exe");
    return true;
}

// The program's process once started, for the handler below.
HANDLE g_hProgram = nullptr;

// Ctrl+C, Ctrl+Break and the console window's close reach every process of the console, the
// program too (it attaches to this console): the program stops its run, and the companion waits to
// pass on its status. Windows ends a process soon after its handler returns from a close, so the
// companion ends itself with the program's status as soon as the program has ended.
BOOL WINAPI LeaveStopsToTheProgram(DWORD nEvent)
{
    if (nEvent == CTRL_CLOSE_EVENT && g_hProgram != nullptr) {
        WaitForSingleObject(g_hProgram, INFINITE);
        DWORD nExitCode = kExitNotStarted;
        GetExitCodeProcess(g_hProgram, &nExitCode);
        ExitProcess(nExitCode);
    }
    return nEvent == CTRL_C_EVENT || nEvent == CTRL_BREAK_EVENT;
}

void ReportNotStarted(const wchar_t* pszProgram)
{
    const HANDLE hError = GetStdHandle(STD_ERROR_HANDLE);
    wchar_t* pszText = Allocate(Length(pszProgram) + 64);
    if (pszText == nullptr)
        return;
    Append(Append(Append(pszText, L"brushwick: can not start "), pszProgram), L"\r\n");
    DWORD nWritten = 0;
    DWORD nMode = 0;
    if (GetConsoleMode(hError, &nMode)) {
        WriteConsoleW(hError, pszText, static_cast<DWORD>(Length(pszText)), &nWritten, nullptr);
        return;
    }
    char* pszBytes = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, Length(pszText) * 3 + 1));
    if (pszBytes == nullptr)
        return;
    const int nBytes = WideCharToMultiByte(CP_UTF8, 0, pszText, -1, pszBytes, static_cast<int>(Length(pszText) * 3 + 1),
                                           nullptr, nullptr);
    if (nBytes > 1)
        WriteFile(hError, pszBytes, static_cast<DWORD>(nBytes - 1), &nWritten, nullptr);
}

UINT RunProgram()
{
    wchar_t* pszProgram = Allocate(kPathCapacity);
    if (pszProgram == nullptr || !ProgramBeside(pszProgram))
        return kExitNotStarted;
    const wchar_t* pszRest = AfterProgramName(GetCommandLineW());
    wchar_t* pszLine = Allocate(Length(pszProgram) + Length(pszRest) + 3);
    if (pszLine == nullptr)
        return kExitNotStarted;
    Append(Append(Append(Append(pszLine, L"\""), pszProgram), L"\""), pszRest);

    STARTUPINFOW startup;
    SecureZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process;
    SecureZeroMemory(&process, sizeof process);
    // A start that ignores Ctrl+C (a parent's choice, which is inherited) would leave the program
    // without its stop: both take it again.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(LeaveStopsToTheProgram, TRUE);
    // Tells the program that a console is there, whose Ctrl+C and close it is to take as a stop, and
    // that an unattended configuration may be a script's; the program takes the mark out again.
    SetEnvironmentVariableW(L"BRUSHWICK_CONSOLE_COMPANION", L"1");
    if (!CreateProcessW(pszProgram, pszLine, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        ReportNotStarted(pszProgram);
        return kExitNotStarted;
    }
    g_hProgram = process.hProcess;
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD nExitCode = kExitNotStarted;
    GetExitCodeProcess(process.hProcess, &nExitCode);
    // The program's handle stays open: a close's handler may be reading its status at this moment,
    // and a handle closed under it would end the companion with 1 instead. The end closes it.
    return nExitCode;
}

}  // namespace

/// The companion's entry point, in place of a runtime's: ends the process with the program's status.
extern "C" void __stdcall CompanionStart()
{
    ExitProcess(RunProgram());
}
