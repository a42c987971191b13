// The process, the shell, message boxes, the clock, random bytes and the registry over Win32.
#include <windows.h>
#include <bcrypt.h>
#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>
#include <mutex>

#include "platform/win32/sys.h"

namespace win32 {

// Gives the program plain calls over Win32 for its process, shell, dialogs, error output and
// registry. Message boxes share state: ShowMessageBox lists its thread in g_boxes under
// g_boxesMutex, and WithdrawMessageBoxes, called from another thread, marks those entries and
// posts an answer to the boxes. The registry calls share OpenKey, work under the current user and
// close the key before they return.
bool RandomBytes(unsigned char (&bytes)[8])
{
    return BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

uint64_t SystemTimeTicks()
{
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    // The two halves join into one count of 100-nanosecond steps since 1601, in UTC.
    return static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
}

const void* OwnImageHeaders(size_t& nSize)
{
    // The image's base is its DOS header; the loader maps the headers whole, in at least one page.
    nSize = 4096;
    return ::GetModuleHandleW(nullptr);
}

std::wstring ModulePath()
{
    // The path may pass MAX_PATH; the buffer grows until the whole of it fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // A path that does not fit is cut and the buffer's full size returned, so only a length
        // below the size proves the path whole. The size doubles from 260 and reaches 33280 after
        // seven steps, where the loop gives up.
        const DWORD nLength = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (nLength == 0)
            return {};
        if (nLength < path.size()) {
            path.resize(nLength);
            return path;
        }
        if (path.size() >= 32768)
            return {};
        path.resize(path.size() * 2);
    }
}

uint32_t ProcessId()
{
    return ::GetCurrentProcessId();
}

bool ShellOpen(const std::wstring& verb, const std::wstring& file, const std::wstring& directory, int nShow)
{
    const HINSTANCE hResult = ::ShellExecuteW(nullptr, verb.c_str(), file.c_str(), nullptr,
                                              directory.empty() ? nullptr : directory.c_str(), nShow);
    // The result is a status in the shape of a handle: above 32 means success, and lower values
    // are error codes.
    return reinterpret_cast<INT_PTR>(hResult) > 32;
}

namespace {

// The threads showing a box, with the box's type; a thread's entry says whether it was withdrawn.
struct OpenBox {
    DWORD nThread;
    uint32_t nType;
    bool bWithdrawn;
};
// Guards g_boxes. It is not held while a box is on the screen, or a withdrawal would wait until
// the user had answered.
std::mutex g_boxesMutex;
std::vector<OpenBox> g_boxes;

// Set before main by the window layer; constant-initialised, so it is there before anyone asks.
Handle (*g_pBoxOwner)() = nullptr;

// The program's one dialog, which owns its boxes even while its About box or another box is on top
// of it; null while it has no window.
HWND ProgramDialog()
{
    const HWND hDialog = g_pBoxOwner != nullptr ? reinterpret_cast<HWND>(g_pBoxOwner()) : nullptr;
    return hDialog != nullptr && ::IsWindow(hDialog) ? hDialog : nullptr;
}

// Called for each top-level window of a thread that shows a box, with the button's id in lParam.
// The message is posted, not sent, so the withdrawing thread does not wait for the box's thread
// while it holds the mutex.
BOOL CALLBACK AnswerBox(HWND hWnd, LPARAM lParam)
{
    // The box ends as by its own button; the caller is told it was withdrawn, not answered.
    ::PostMessageW(hWnd, WM_COMMAND, static_cast<WPARAM>(lParam), 0);
    return TRUE;
}

}  // namespace

int ShowMessageBox(const std::wstring& text, const std::wstring& caption, uint32_t nType, bool bOwned)
{
    const DWORD nThread = ::GetCurrentThreadId();
    {
        std::lock_guard lock(g_boxesMutex);
        g_boxes.push_back({nThread, nType, false});
    }
    const HWND hOwner = bOwned ? ProgramDialog() : nullptr;
    // With the About box on top the dialog is already disabled; the box's end enables its owner
    // whatever it found, which would free the dialog behind the About box.
    const bool bOwnerHeld = hOwner != nullptr && !::IsWindowEnabled(hOwner);
    const int nResult = ::MessageBoxW(hOwner, text.c_str(), caption.c_str(), nType | (hOwner ? 0 : MB_TASKMODAL));
    if (bOwnerHeld)
        ::EnableWindow(hOwner, FALSE);
    std::lock_guard lock(g_boxesMutex);
    const auto it = std::find_if(g_boxes.begin(), g_boxes.end(), [&](const OpenBox& box) { return box.nThread == nThread; });
    const bool bWithdrawn = it != g_boxes.end() && it->bWithdrawn;
    if (it != g_boxes.end())
        g_boxes.erase(it);
    return bWithdrawn ? 0 : nResult;
}

void SetBoxOwner(Handle (*pOwner)())
{
    g_pBoxOwner = pOwner;
}

void WithdrawMessageBoxes()
{
    const DWORD nCaller = ::GetCurrentThreadId();
    std::lock_guard lock(g_boxesMutex);
    for (OpenBox& box : g_boxes) {
        if (box.nThread == nCaller)
            continue;
        box.bWithdrawn = true;
        // A box must be ended with a button it has, and a Yes/No box has no OK. The mask drops
        // icon and other bits: MB_YESNO with a warning icon is 0x34, which leaves 4, MB_YESNO, and
        // so IDNO.
        const WPARAM nAnswer = (box.nType & MB_TYPEMASK) == MB_YESNO ? IDNO : IDOK;
        ::EnumThreadWindows(box.nThread, AnswerBox, static_cast<LPARAM>(nAnswer));
    }
}

bool ChooseFile(std::wstring& path, const std::wstring& extension)
{
    std::wstring buffer = path;
    // The one buffer carries the suggested name in and the chosen path out; the zeros after the
    // name end it.
    buffer.resize(32768, L'\0');
    // Two filters, each a name and a pattern, the list ending in an empty name.
    const std::wstring filter = extension.empty() ? std::wstring(L"All files\0*.*\0\0", 15)
                                                  : L"*." + extension + L'\0' + L"*." + extension + L'\0' +
                                                        std::wstring(L"All files\0*.*\0\0", 15);
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = ::GetActiveWindow();
    // The explicit 15 above keeps the zeros inside the literal (9 + 1 + 3 + 1 + 1), where a plain
    // conversion would stop at the first. The string must outlive the dialog call, as only its
    // pointer is stored.
    dialog.lpstrFilter = filter.c_str();
    dialog.lpstrFile = buffer.data();
    dialog.nMaxFile = static_cast<DWORD>(buffer.size());
    dialog.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
    dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_EXPLORER;
    // Cancelling and failing both give false, and path keeps its old value.
    if (!::GetOpenFileNameW(&dialog))
        return false;
    // Assigning from a pointer stops at the first zero and so drops the rest of the 32768
    // characters.
    path = buffer.c_str();
    return true;
}

namespace {

std::atomic<bool> g_bEndRequested{false};

}  // namespace

void RequestEnd()
{
    g_bEndRequested = true;
}

bool IsEndRequested()
{
    return g_bEndRequested;
}

bool IsInteractiveStation()
{
    static const bool bInteractive = [] {
        // Since Vista no user sees session 0, whatever its window station says of itself.
        DWORD nSession = 0;
        if (::ProcessIdToSessionId(::GetCurrentProcessId(), &nSession) && nSession == 0)
            return false;
        USEROBJECTFLAGS flags{};
        DWORD nNeeded = 0;
        const HWINSTA hStation = ::GetProcessWindowStation();
        // A station that does not say is taken as a user's, where boxes are what the program shows.
        if (hStation == nullptr || !::GetUserObjectInformationW(hStation, UOI_FLAGS, &flags, sizeof flags, &nNeeded))
            return true;
        return (flags.dwFlags & WSF_VISIBLE) != 0;
    }();
    return bInteractive;
}

bool StartedByCompanion()
{
    // The same name as the companion's (sys_console_companion.cpp), which runs without this layer.
    static const bool bStarted = [] {
        constexpr wchar_t kCompanionMark[] = L"BRUSHWICK_CONSOLE_COMPANION";
        wchar_t value[2] = {};
        if (::GetEnvironmentVariableW(kCompanionMark, value, 2) == 0)
            return false;
        ::SetEnvironmentVariableW(kCompanionMark, nullptr);
        return true;
    }();
    return bStarted;
}

namespace {

// A console shows UTF-16 whatever its code page; the bytes would be read in the console's. Anything
// else (a file, a pipe) gets the UTF-8 bytes through the runtime's stream, in order with the rest.
bool WriteStandard(DWORD nHandle, std::FILE* pStream, const std::string& text)
{
    const HANDLE hStream = ::GetStdHandle(nHandle);
    DWORD nMode = 0;
    if (hStream != nullptr && hStream != INVALID_HANDLE_VALUE && ::GetConsoleMode(hStream, &nMode)) {
        std::fflush(pStream);
        const int nWide = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
        std::wstring wide(static_cast<size_t>(nWide), L'\0');
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), nWide);
        DWORD nWritten = 0;
        return ::WriteConsoleW(hStream, wide.data(), static_cast<DWORD>(wide.size()), &nWritten, nullptr) &&
               nWritten == wide.size();
    }
    const bool bWritten = std::fwrite(text.data(), 1, text.size(), pStream) == text.size();
    return std::fflush(pStream) == 0 && bWritten;
}

}  // namespace

void WriteError(const std::string& text)
{
    WriteStandard(STD_ERROR_HANDLE, stderr, text);
}

bool WriteOutput(const std::string& text)
{
    return WriteStandard(STD_OUTPUT_HANDLE, stdout, text);
}

bool ToOemCodePage(const std::string& utf8, std::string& oem)
{
    const int nWide = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                            nullptr, 0);
    std::wstring wide(static_cast<size_t>(nWide), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), nWide);
    // No best fit: "e" for "é" would name another file.
    BOOL bDefaulted = FALSE;
    const int nBytes = ::WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS, wide.data(), nWide, nullptr, 0, nullptr,
                                             &bDefaulted);
    if (bDefaulted || (nBytes == 0 && !utf8.empty()))
        return false;
    oem.assign(static_cast<size_t>(nBytes), '\0');
    ::WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS, wide.data(), nWide, oem.data(), nBytes, nullptr, &bDefaulted);
    return !bDefaulted;
}

bool FromAnsiCodePage(std::string_view bytes, std::string& utf8)
{
    const int nSize = static_cast<int>(bytes.size());
    if (bytes.empty() || ::GetACP() == CP_UTF8 ||
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), nSize, nullptr, 0) > 0)
        return false;
    // Its byte-order mark tells UTF-16, which is no text of a code page.
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"))
        return false;
    const int nWide = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), nSize, nullptr, 0);
    if (nWide <= 0)
        return false;
    std::wstring wide(static_cast<size_t>(nWide), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), nSize, wide.data(), nWide);
    const int nBytes = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), nWide, nullptr, 0, nullptr, nullptr);
    utf8.assign(static_cast<size_t>(std::max(nBytes, 0)), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), nWide, utf8.data(), nBytes, nullptr, nullptr);
    return nBytes > 0;
}

namespace {

// Writing creates a missing key, while reading fails on one. The caller must close the key it
// gets; null means it could not be opened.
HKEY OpenKey(const std::wstring& subkey, bool bWrite)
{
    HKEY hKey = nullptr;
    const LSTATUS status =
        bWrite ? ::RegCreateKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                   nullptr, &hKey, nullptr)
               : ::RegOpenKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, KEY_READ, &hKey);
    return status == ERROR_SUCCESS ? hKey : nullptr;
}

}  // namespace

bool ReadRegistryDword(const std::wstring& subkey, const std::wstring& name, uint32_t& nValue)
{
    const HKEY hKey = OpenKey(subkey, false);
    if (hKey == nullptr)
        return false;
    DWORD nType = 0;
    DWORD nData = 0;
    DWORD nSize = sizeof nData;
    // Type and size are both checked, so a value of another type is refused and nValue stays
    // unchanged.
    const bool bRead = ::RegQueryValueExW(hKey, name.c_str(), nullptr, &nType, reinterpret_cast<BYTE*>(&nData),
                                          &nSize) == ERROR_SUCCESS &&
                       nType == REG_DWORD && nSize == sizeof nData;
    ::RegCloseKey(hKey);
    if (bRead)
        nValue = nData;
    return bRead;
}

bool ReadRegistryString(const std::wstring& subkey, const std::wstring& name, std::wstring& value)
{
    const HKEY hKey = OpenKey(subkey, false);
    if (hKey == nullptr)
        return false;
    DWORD nType = 0;
    DWORD nSize = 0;
    // The first query passes no buffer and learns only the type and the size in bytes.
    // REG_EXPAND_SZ text is returned with its %names% unexpanded.
    bool bRead = ::RegQueryValueExW(hKey, name.c_str(), nullptr, &nType, nullptr, &nSize) == ERROR_SUCCESS &&
                 (nType == REG_SZ || nType == REG_EXPAND_SZ);
    // The extra character leaves room for an odd byte count: 7 bytes give 3 + 1 characters, or 8
    // bytes.
    std::wstring data(nSize / sizeof(wchar_t) + 1, L'\0');
    if (bRead) {
        nSize = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        bRead = ::RegQueryValueExW(hKey, name.c_str(), nullptr, &nType, reinterpret_cast<BYTE*>(data.data()), &nSize) ==
                ERROR_SUCCESS;
    }
    ::RegCloseKey(hKey);
    if (bRead) {
        // The stored text may or may not end in its terminating zero.
        data.resize(nSize / sizeof(wchar_t));
        while (!data.empty() && data.back() == L'\0')
            data.pop_back();
        value = data;
    }
    return bRead;
}

bool WriteRegistryDword(const std::wstring& subkey, const std::wstring& name, uint32_t nValue)
{
    const HKEY hKey = OpenKey(subkey, true);
    if (hKey == nullptr)
        return false;
    const DWORD nData = nValue;
    const bool bWritten = ::RegSetValueExW(hKey, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&nData),
                                           sizeof nData) == ERROR_SUCCESS;
    ::RegCloseKey(hKey);
    return bWritten;
}

bool WriteRegistryString(const std::wstring& subkey, const std::wstring& name, const std::wstring& value)
{
    const HKEY hKey = OpenKey(subkey, true);
    if (hKey == nullptr)
        return false;
    // The size is in bytes and includes the terminating zero: "abc" is stored as 8 bytes.
    const bool bWritten =
        ::RegSetValueExW(hKey, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    ::RegCloseKey(hKey);
    return bWritten;
}

}  // namespace win32
