// Windows things the tests do to files and ask of the system, behind plain types: <windows.h> cannot
// meet the program's headers in one source.
#pragma once

#include <cstdint>
#include <string>

// Win32 error codes the tests expect, with their documented values.
constexpr uint32_t kTestErrorFileNotFound = 2;
constexpr uint32_t kTestErrorPathNotFound = 3;
constexpr uint32_t kTestErrorAccessDenied = 5;
constexpr uint32_t kTestErrorSharingViolation = 32;
constexpr uint32_t kTestErrorInvalidName = 123;

/// Sets the read-only attribute of a file (a UTF-8 path); FALSE when the system refuses.
bool MakeReadOnly(const std::string& path);
/// Sets a file's last write and last access (a UTF-8 path) nDays days back, leaving its creation and
/// change times as they are, as a copy that keeps the times does; FALSE when the system refuses.
bool SetWriteAndAccessDaysAgo(const std::string& path, int nDays);
/// TRUE when an entry exists at the path (UTF-16, any form).
bool EntryExists(const std::wstring& path);
/// Creates an empty file at the path (UTF-16, any form); FALSE when it exists or cannot be made.
bool CreateEmptyFile(const std::wstring& path);
/// The system's ANSI code page, which Wine takes from the locale the process started in (LC_ALL).
unsigned AnsiCodePage();
/// The bytes of UTF-8 text in the ANSI code page, as Notepad saves "ANSI"; empty when a character
/// has no place in it.
std::string InAnsiCodePage(const std::string& utf8);
/// The system's own text for a Win32 error code, without its closing full stop and line end.
std::string SystemErrorText(uint32_t nError);

/// Runs a command line through the command interpreter (cmd.exe /c) in the folder and waits for it;
/// its exit code, or -1 when it could not be started.
int RunCommand(const std::string& commandLine, const std::string& folder);
/// Starts the program (a UTF-8 path) without arguments and waits for it; its exit code, or -1 when it
/// could not be started.
int64_t RunProgram(const std::string& program);
/// TRUE under Wine, where junctions cannot be made and a Linux link reads as its target.
bool RunsUnderWine();
/// The system folder (C:\windows\system32).
std::string SystemFolder();
/// The number of threads this process has, the ending ones included until they have ended.
size_t ThreadsOfThisProcess();

/// A file held open by the test with no sharing at all, as another program might hold it.
class HeldFile {
public:
    explicit HeldFile(const std::string& path);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    bool IsOpen() const { return m_hFile != -1; }

private:
    intptr_t m_hFile = -1;
};
