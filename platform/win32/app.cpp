// The application's run on Win32: the command line from GetCommandLineW, then the application object.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/win32/sys.h"
#include "platform/win32/win32_window.h"

namespace {

bool IsBlankOrControl(wchar_t ch)
{
    return ch <= L' ';
}

// Skips one word of the command line as the runtime's start-up code cuts the program name: it ends
// at the first blank or control character outside double quotes, each quote switching in and out.
const wchar_t* SkipWord(const wchar_t* pszLine)
{
    bool bInQuotes = false;
    for (; *pszLine != L'\0'; ++pszLine) {
        if (*pszLine == L'"')
            bInQuotes = !bInQuotes;
        else if (IsBlankOrControl(*pszLine) && !bInQuotes)
            break;
    }
    return pszLine;
}

const wchar_t* SkipBlanks(const wchar_t* pszLine)
{
    while (*pszLine != L'\0' && IsBlankOrControl(*pszLine))
        ++pszLine;
    return pszLine;
}

// A program with windows gets no console of its own. Started from one, what it prints (the options'
// output, failures reported on standard error) goes to that console; a stream that was redirected
// to a file or a pipe stays where it was sent.
// Started by the console companion, it joins the companion's console whatever its streams are, so
// that the console's Ctrl+C and its close reach it.
void UseTheParentsConsole()
{
    // Read first, so that the companion's mark is out of the environment before anything starts.
    const bool bCompanion = win32::StartedByCompanion();
    const bool bOut = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_UNKNOWN;
    const bool bErr = GetFileType(GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_UNKNOWN;
    if ((!bOut && !bErr && !bCompanion) || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (bOut)
        std::freopen("CONOUT$", "w", stdout);
    if (bErr)
        std::freopen("CONOUT$", "w", stderr);
}

// Before main, which prints --help and --version before the application object runs.
const bool g_bConsoleChosen = (UseTheParentsConsole(), true);

// Explorer, shortcuts and most scripts quote a path that they pass whole. A double quote can never
// be part of a Windows path, so one pair around the whole rest (blanks after it aside) is taken off;
// a lone quote or quotes around a part are left for the open to refuse as the user wrote them.
std::wstring WithoutQuotesAroundTheWhole(std::wstring rest)
{
    const size_t nClose = rest.find_last_not_of(L" \t");
    if (rest.size() < 2 || rest.front() != L'"' || nClose == 0 || rest[nClose] != L'"' ||
        rest.find(L'"', 1) != nClose)
        return rest;
    return rest.substr(1, nClose - 1);
}

// Ctrl+C, Ctrl+Break and the console window's close are a confirmed stop, as the end of the session
// is: the entry in progress is finished and logged, the count line written. Each one more is the
// same request (a console may pass one key on twice). Windows ends the process soon after a close's
// handler returns: this one never returns, and the process ends by itself once the run has stopped.
BOOL WINAPI StopOnConsoleEvent(DWORD nEvent)
{
    if (nEvent != CTRL_C_EVENT && nEvent != CTRL_BREAK_EVENT && nEvent != CTRL_CLOSE_EVENT)
        return FALSE;
    win32::RequestEnd();
    AfxPostEndRequest();
    if (nEvent == CTRL_CLOSE_EVENT)
        Sleep(INFINITE);
    return TRUE;
}

}  // namespace

CString CommandLineAfterOptions(const wchar_t* pszLine, int nOptions)
{
    const wchar_t* pszRest = SkipBlanks(SkipWord(pszLine));
    for (int i = 0; i < nOptions; ++i)
        pszRest = SkipBlanks(SkipWord(pszRest));
    return NarrowText(WithoutQuotesAroundTheWhole(pszRest).c_str());
}

int AfxWinMain(int argc, char**)
{
    CWinApp* pApp = AfxGetApp();
    if (pApp == nullptr)
        return 1;
    // The arguments the program received have passed through the system's code page, which cannot
    // hold every name: the line itself is read again in UTF-16. The options the program took off
    // its start are the runtime's words that did not reach argc.
    const int nOptions = std::max(__argc - argc, 0);
    pApp->m_strCmdLine = CommandLineAfterOptions(GetCommandLineW(), nOptions);
    pApp->m_lpCmdLine = const_cast<LayerText>(pApp->m_strCmdLine.GetString());
    // A start that ignores Ctrl+C (a parent's choice, which is inherited) would leave a run nothing
    // to stop it but a kill.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(StopOnConsoleEvent, TRUE);
    if (!pApp->InitInstance())
        return pApp->ExitInstance();
    // An application that stays after InitInstance runs the thread's message loop until WM_QUIT.
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    pApp->ExitInstance();
    return static_cast<int>(message.wParam);
}
