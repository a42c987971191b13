// The Win32 calls of the layer behind plain types. <windows.h> and the layer's own headers cannot
// meet in one source (both define TRUE, IDOK, DWORD, FILETIME, LPCTSTR and the A/W macros such as
// MessageBox), so the sources that implement the shapes include this header and the sys_*.cpp
// sources, which include <windows.h>, implement it. Error values are Win32 error codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace win32 {

using Handle = intptr_t;  // a kernel handle; kNoHandle when there is none
constexpr Handle kNoHandle = -1;

// The Win32 error codes the shapes name, with their documented values.
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorHandleDiskFull = 39;
constexpr uint32_t kErrorFileExists = 80;
constexpr uint32_t kErrorAlreadyExists = 183;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorDiskFull = 112;
constexpr uint32_t kErrorInvalidName = 123;
constexpr uint32_t kErrorBadFileType = 222;
constexpr uint32_t kErrorDirNotEmpty = 145;
constexpr uint32_t kErrorDirectory = 267;
constexpr uint32_t kErrorNoUnicodeTranslation = 1113;

// File attributes, as the system documents them.
constexpr uint32_t kAttributeReadOnly = 0x1;
constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kAttributeReparsePoint = 0x400;

/// How a file is opened: the access, and whether it is created or emptied.
enum class Access { read, write, readWrite };

/// Opens a file shared with nobody (CREATE_ALWAYS when bCreate, else OPEN_EXISTING); refuses what
/// is not a file on disk, except a character device for writing (NUL). kNoHandle with nError set.
Handle OpenFile(const std::wstring& path, Access access, bool bCreate, uint32_t& nError);
/// True when both paths name one file on one volume (its volume serial number and file index), both
/// being there; opened only to ask, shared with everybody.
bool IsSameFile(const std::wstring& path, const std::wstring& other);
/// 0 and the bytes read (fewer only at the end), or the error.
uint32_t ReadFile(Handle hFile, void* pBuffer, uint32_t nCount, uint32_t& nRead);
/// 0 once every byte is written, or the error.
uint32_t WriteFile(Handle hFile, const void* pBuffer, uint32_t nCount);
/// 0 and the file's size, or the error.
uint32_t GetFileSize(Handle hFile, uint64_t& nSize);
/// 0, or the error of closing (the handle is gone either way).
uint32_t CloseHandle(Handle hHandle);
/// The system's text for a Win32 error code, without the line end it ends with.
std::wstring ErrorText(uint32_t nError);

/// One entry of a folder listing, the name as the system gives it.
struct Entry {
    std::wstring name;
    uint32_t nAttributes = 0;
    uint64_t nLastWrite = 0;  // 100-nanosecond intervals since 1601
    uint64_t nChanged = 0;    // the later of its creation and its NTFS change time, as nLastWrite
    uint64_t nLastAccess = 0;
    uint64_t nSize = 0;  // bytes
};

/// Opens the folder at an absolute path, following a link there only, for listing; kNoHandle with
/// nError set when it is missing, not a folder or not accessible.
Handle OpenFolder(const std::wstring& path, uint32_t& nError);
/// Opens the subfolder strName of an open folder relative to its handle, without following a
/// reparse point, and keeps it only when it is a plain folder (IsPlainFolder); else kNoHandle and
/// nError (kErrorDirectory for a link or junction met in place of the folder).
Handle OpenSubfolder(Handle hParent, const std::wstring& name, uint32_t& nError);
/// The next entries of an open folder's listing, appended to entries; FALSE at its end (nError 0)
/// or on a failure (nError set).
bool ReadListing(Handle hFolder, std::vector<Entry>& entries, uint32_t& nError);
/// Deletes the entry strName of an open folder, relative to its handle: a link or junction itself,
/// never its target, and never a plain folder. 0 or the error (5 read-only, 32 shared, 2 missing).
/// With bClearReadOnly a read-only entry loses the mark through its handle first, and gets it back
/// when the deletion fails.
uint32_t DeleteEntry(Handle hFolder, const std::wstring& name, bool bClearReadOnly);
/// Removes the empty plain subfolder strName of an open folder, relative to its handle: never a link
/// or junction (kErrorDirectory), never a folder with anything in it (kErrorDirNotEmpty). 0 once it
/// is gone, or the error.
uint32_t RemoveSubfolder(Handle hFolder, const std::wstring& name);

/// TRUE for the attributes of a folder the walk may enter: a folder that is no reparse point.
bool IsPlainFolder(uint32_t nAttributes);
/// TRUE when an entry opened for deletion with these attributes may go: anything but a plain folder.
bool MayDelete(uint32_t nAttributes);

/// Creates a new file at path (never through an existing entry); kNoHandle with nError set.
Handle CreateNewFile(const std::wstring& path, uint32_t& nError);
/// 0 once the file's data is on disk, or the error.
uint32_t FlushFile(Handle hFile);
/// Moves from onto to, replacing what is there as an entry (a link is replaced, not followed), but
/// never a read-only file.
uint32_t MoveOver(const std::wstring& from, const std::wstring& to);
/// The error MoveOver gives at once for what stands at to (a read-only file, a folder), before
/// anything is written for it; 0 when it would try.
uint32_t RefusedMoveOver(const std::wstring& to);
/// Deletes a file by its path; 0 or the error.
uint32_t DeletePath(const std::wstring& path);
/// 0 when a file can be created in the folder at path (it is created and deleted again), or the error.
uint32_t ProbeWritableFolder(const std::wstring& path);
/// Eight random bytes from the system's generator; FALSE when it gives none.
bool RandomBytes(unsigned char (&bytes)[8]);

/// The system's time in 100-nanosecond intervals since 1601.
uint64_t SystemTimeTicks();

/// The running executable's full path; empty on failure.
std::wstring ModulePath();
/// The running program's own headers (DOS, PE and the rest of its first page) as the loader mapped
/// them, nSize bytes of them.
const void* OwnImageHeaders(size_t& nSize);
uint32_t ProcessId();
/// ShellExecuteW with the verb on the file, in the folder; TRUE when it was started.
bool ShellOpen(const std::wstring& verb, const std::wstring& file, const std::wstring& directory, int nShow);
/// MessageBoxW, owned by the program's dialog when bOwned and it has one, else by nobody; the box's
/// result, or 0 when WithdrawMessageBoxes closed it.
int ShowMessageBox(const std::wstring& text, const std::wstring& caption, uint32_t nType, bool bOwned);
/// Closes every message box that a thread other than the caller's is showing; each returns 0.
void WithdrawMessageBoxes();
/// GetOpenFileNameW starting at path, for files of the extension; TRUE with the chosen path there.
bool ChooseFile(std::wstring& path, const std::wstring& extension);
/// Writes UTF-8 bytes to standard error: a console takes them as UTF-16, anything else as bytes.
void WriteError(const std::string& text);
/// Names where the boxes asked on the program's behalf find their owner: the program dialog's own
/// window, or 0 while it has none. Without it no box has an owner.
void SetBoxOwner(Handle (*pOwner)());
/// FALSE when the process's window station is one nobody sees (a service's, or a scheduled task's that
/// runs whether a user is logged on or not, or session 0's), so that a box there waits for ever.
bool IsInteractiveStation();
/// TRUE when the console companion started this process; the mark it left in the environment is
/// taken out at the first call, so that no program this one starts inherits it.
bool StartedByCompanion();
/// Notes that the program is asked to end (a console's stop).
void RequestEnd();
/// TRUE once RequestEnd was called.
bool IsEndRequested();
/// Writes UTF-8 text to standard output: to a console as UTF-16, elsewhere as the bytes; false when
/// not all of it could be written.
bool WriteOutput(const std::string& text);
/// The UTF-8 text in the OEM code page; false when a character has no exact place in it.
bool ToOemCodePage(const std::string& utf8, std::string& oem);
/// The UTF-8 text of bytes in the ANSI code page; false when they are UTF-8 already (or the ANSI code
/// page is UTF-8), or begin as UTF-16 does.
bool FromAnsiCodePage(std::string_view bytes, std::string& utf8);

/// The registry key HKEY_CURRENT_USER\subkey: values read and written there.
bool ReadRegistryDword(const std::wstring& subkey, const std::wstring& name, uint32_t& nValue);
bool ReadRegistryString(const std::wstring& subkey, const std::wstring& name, std::wstring& value);
bool WriteRegistryDword(const std::wstring& subkey, const std::wstring& name, uint32_t nValue);
bool WriteRegistryString(const std::wstring& subkey, const std::wstring& name, const std::wstring& value);

}  // namespace win32

namespace win32 {

/// WinINet, behind plain types. A session handle closed by AbortInternet ends every call blocked
/// in it or its requests at once; its requests' handles are gone with it and are never closed again.
Handle OpenInternet(const std::wstring& agent, uint32_t nConnectMs, uint32_t nReceiveMs, uint32_t& nError);
/// Sends a GET for the address and waits for the response's headers, a redirect's too, which is
/// never followed; kNoHandle with nError.
Handle OpenInternetUrl(Handle hSession, const std::wstring& url, bool bBinary, const std::wstring& headers,
                       uint32_t& nError);
/// A header of the response (HttpQueryInfoW with the query id), its repeated lines joined by ", ";
/// FALSE when absent.
bool QueryInternetInfo(Handle hRequest, uint32_t nInfoLevel, std::wstring& value);
/// 0 and the bytes that can be read without waiting long (0 at the body's end), or the error.
uint32_t InternetAvailable(Handle hRequest, uint32_t& nAvailable);
/// 0 and the bytes read (0 at the body's end), or the error.
uint32_t ReadInternet(Handle hRequest, void* pBuffer, uint32_t nCount, uint32_t& nRead);
void CloseInternet(Handle hInternet);

}  // namespace win32
