// The running executable: its path, its permission bits, and starting programs beside it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/cstring.h"
#include "platform/types.h"

using HMODULE = void*;
using HINSTANCE = void*;
using HWND = void*;

/// Writes the running executable's full path, terminated, into lpFilename; returns its length, or
/// nSize when it was cut to fit (nSize - 1 characters), or 0 on failure.
DWORD GetModuleFileName(HMODULE hModule, LPTSTR lpFilename, DWORD nSize);

/// The permission bits (0 to 07777) of the running executable, or 0755 when they cannot be read.
UINT AfxGetModuleFileMode();

/// Starts strFile detached from this process in the folder strDirectory: on Linux in a session of
/// its own, no terminal, standard streams on /dev/null, a ".sh" file under /bin/sh; on Windows through
/// the shell's "open", hidden, a ".bat" file under the command interpreter. FALSE when it could not
/// be started.
BOOL AfxStartDetached(const CString& strFile, const CString& strDirectory);

/// "open" on a script or program: started detached in lpDirectory through the desktop seam (files
/// to show go to the seam's OpenDocument instead). Returns a value above 32 when it was started.
HINSTANCE ShellExecute(HWND hWnd, LPCTSTR lpOperation, LPCTSTR lpFile, LPCTSTR lpParameters, LPCTSTR lpDirectory,
                       int nShowCmd);

/// The application's name: the executable's file name, whole on Linux (executables there have no
/// extension), without its extension on Windows.
CString AfxGetAppName();

/// This process's id.
DWORD GetCurrentProcessId();

/// The character that ends each folder's name in the paths the system gives: '/' here, '\\' on Windows.
char AfxGetPathSeparator();

/// The machine an executable image is for, as releases are signed for it: "linux-x86_64" for an
/// x86-64 ELF program, "windows-x86_64" for an x86-64 PE one, and so on (a machine without a name
/// of its own by its numbers, "linux-elf64le-258"); empty when the bytes do not begin as an ELF or
/// PE program (an object file, a DLL, a script, a cut header).
CString AfxGetImageMachine(const void* pData, size_t nSize);

/// The machine of the running program's own image, read from its header in memory, as
/// AfxGetImageMachine names it.
CString AfxGetOwnImageMachine();

/// TRUE when the bytes begin as a program for the machine this one runs on: the same kind of
/// header, class and machine as its own.
BOOL AfxIsExecutableImage(const void* pData, size_t nSize);

/// The script that puts a downloaded update in place once the program has ended: a POSIX shell
/// script here, a batch file run by the command interpreter on Windows.
enum class CUpdaterKind { shellScript, batchFile };
CUpdaterKind AfxGetUpdaterKind();

/// The script's text in the bytes its interpreter reads: on Windows the console's OEM code page,
/// which cmd reads batch files in; FALSE, the text unchanged, when a character does not fit it.
/// Elsewhere the text as it is (UTF-8), TRUE.
BOOL AfxToScriptCodePage(CString& strText);

/// A text file's bytes as the program's text. On Windows a file that is not UTF-8 was written in the
/// system's ANSI code page (Notepad's "ANSI"): TRUE, with its text in UTF-8 in text. FALSE where the
/// bytes are the text as they are: UTF-8 already, UTF-16 (left for the reader to refuse), a system
/// whose ANSI code page is UTF-8, and on Linux every file.
BOOL AfxDecodeSystemCodePage(std::string_view bytes, std::string& text);
