// Files and folders over Win32 and, for opens relative to a folder's handle, the native API.
#include <algorithm>
#include <windows.h>
#include <winternl.h>

#include "platform/win32/sys.h"

namespace win32 {

namespace {

// The native API's constants that MinGW-w64's headers leave out, with their documented values.
constexpr ULONG kFileOpen = 0x00000001;                // FILE_OPEN
constexpr ULONG kFileDirectoryFile = 0x00000001;       // FILE_DIRECTORY_FILE
constexpr ULONG kFileSynchronousIo = 0x00000020;       // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG kFileNonDirectoryFile = 0x00000040;    // FILE_NON_DIRECTORY_FILE
constexpr ULONG kFileOpenForBackup = 0x00004000;       // FILE_OPEN_FOR_BACKUP_INTENT
constexpr ULONG kFileOpenReparsePoint = 0x00200000;    // FILE_OPEN_REPARSE_POINT
constexpr ULONG kObjCaseInsensitive = 0x00000040;      // OBJ_CASE_INSENSITIVE
constexpr size_t kListingBuffer = 64 * 1024;

HANDLE ToHandle(Handle h)
{
    return reinterpret_cast<HANDLE>(h);
}

Handle FromHandle(HANDLE h)
{
    return h == INVALID_HANDLE_VALUE || h == nullptr ? kNoHandle : reinterpret_cast<Handle>(h);
}

// NtCreateFile of name relative to hRoot; the name is one component, never a path, so ".." or a
// backslash in it is refused by the caller's listing rather than resolved here.
NTSTATUS OpenRelative(HANDLE hRoot, const std::wstring& name, ACCESS_MASK access, ULONG options, HANDLE& hOut)
{
    UNICODE_STRING objectName;
    objectName.Buffer = const_cast<PWSTR>(name.c_str());
    objectName.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    objectName.MaximumLength = objectName.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &objectName, kObjCaseInsensitive, hRoot, nullptr);
    IO_STATUS_BLOCK status{};
    hOut = nullptr;
    return ::NtCreateFile(&hOut, access | SYNCHRONIZE, &attributes, &status, nullptr, 0,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kFileOpen,
                          options | kFileSynchronousIo | kFileOpenReparsePoint, nullptr, 0);
}

// A name the native API would read as more than one entry of this folder.
bool IsOneComponent(const std::wstring& name)
{
    return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"\\/") == std::wstring::npos &&
           name.size() < 32768;
}

uint32_t AttributesOf(HANDLE hFile, uint32_t& nAttributes)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(hFile, &info))
        return ::GetLastError();
    nAttributes = info.dwFileAttributes;
    return 0;
}

// The entry goes once its last handle is closed; 0 or the error (a folder with entries may refuse).
uint32_t MarkForDeletion(HANDLE hEntry)
{
    FILE_DISPOSITION_INFO disposition{TRUE};
    return ::SetFileInformationByHandle(hEntry, FileDispositionInfo, &disposition, sizeof disposition)
               ? 0
               : ::GetLastError();
}

uint32_t SetAttributes(HANDLE hFile, uint32_t nAttributes)
{
    // Times left at zero stay as they are; attributes of zero would mean "unchanged" too.
    FILE_BASIC_INFO info{};
    info.FileAttributes = nAttributes != 0 ? nAttributes : FILE_ATTRIBUTE_NORMAL;
    return ::SetFileInformationByHandle(hFile, FileBasicInfo, &info, sizeof info) ? 0 : ::GetLastError();
}

}  // namespace

bool IsPlainFolder(uint32_t nAttributes)
{
    return (nAttributes & kAttributeDirectory) != 0 && (nAttributes & kAttributeReparsePoint) == 0;
}

bool MayDelete(uint32_t nAttributes)
{
    return !IsPlainFolder(nAttributes);
}

Handle OpenFile(const std::wstring& path, Access access, bool bCreate, uint32_t& nError)
{
    const DWORD desired = access == Access::read    ? GENERIC_READ
                          : access == Access::write ? GENERIC_WRITE
                                                    : GENERIC_READ | GENERIC_WRITE;
    // Share mode 0: while the program has the file open, nobody else may open, change or delete it.
    HANDLE hFile = ::CreateFileW(path.c_str(), desired, 0, nullptr, bCreate ? CREATE_ALWAYS : OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        nError = ::GetLastError();
        return kNoHandle;
    }
    // A pipe would make the program wait on another process; a device for reading never ends.
    const DWORD type = ::GetFileType(hFile);
    if (type != FILE_TYPE_DISK && !(type == FILE_TYPE_CHAR && access != Access::read)) {
        ::CloseHandle(hFile);
        nError = kErrorBadFileType;
        return kNoHandle;
    }
    nError = 0;
    return FromHandle(hFile);
}

namespace {

bool FileIdentity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info)
{
    HANDLE hFile = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return false;
    const bool bKnown = ::GetFileInformationByHandle(hFile, &info) != 0;
    ::CloseHandle(hFile);
    return bKnown;
}

}  // namespace

bool IsSameFile(const std::wstring& path, const std::wstring& other)
{
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    return FileIdentity(path, first) && FileIdentity(other, second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

uint32_t ReadFile(Handle hFile, void* pBuffer, uint32_t nCount, uint32_t& nRead)
{
    nRead = 0;
    auto* p = static_cast<char*>(pBuffer);
    while (nRead < nCount) {
        DWORD nDone = 0;
        if (!::ReadFile(ToHandle(hFile), p + nRead, nCount - nRead, &nDone, nullptr))
            return ::GetLastError();
        if (nDone == 0)
            break;
        nRead += nDone;
    }
    return 0;
}

uint32_t WriteFile(Handle hFile, const void* pBuffer, uint32_t nCount)
{
    const auto* p = static_cast<const char*>(pBuffer);
    uint32_t nWritten = 0;
    while (nWritten < nCount) {
        DWORD nDone = 0;
        if (!::WriteFile(ToHandle(hFile), p + nWritten, nCount - nWritten, &nDone, nullptr))
            return ::GetLastError();
        if (nDone == 0)
            return kErrorDiskFull;
        nWritten += nDone;
    }
    return 0;
}

uint32_t GetFileSize(Handle hFile, uint64_t& nSize)
{
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(ToHandle(hFile), &size))
        return ::GetLastError();
    nSize = static_cast<uint64_t>(size.QuadPart);
    return 0;
}

uint32_t CloseHandle(Handle hHandle)
{
    return ::CloseHandle(ToHandle(hHandle)) ? 0 : ::GetLastError();
}

std::wstring ErrorText(uint32_t nError)
{
    wchar_t* pText = nullptr;
    const DWORD nLength = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, nError,
        MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<LPWSTR>(&pText), 0, nullptr);
    std::wstring text = nLength > 0 ? std::wstring(pText, nLength) : L"error " + std::to_wstring(nError);
    ::LocalFree(pText);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    return text;
}

Handle OpenFolder(const std::wstring& path, uint32_t& nError)
{
    // FILE_FLAG_BACKUP_SEMANTICS opens a folder at all; the configured folder may be reached
    // through a link, as the user wrote it.
    HANDLE hFolder = ::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (hFolder == INVALID_HANDLE_VALUE) {
        nError = ::GetLastError();
        return kNoHandle;
    }
    uint32_t nAttributes = 0;
    nError = AttributesOf(hFolder, nAttributes);
    if (nError == 0 && (nAttributes & kAttributeDirectory) == 0)
        nError = kErrorDirectory;
    if (nError != 0) {
        ::CloseHandle(hFolder);
        return kNoHandle;
    }
    return FromHandle(hFolder);
}

Handle OpenSubfolder(Handle hParent, const std::wstring& name, uint32_t& nError)
{
    if (!IsOneComponent(name)) {
        nError = kErrorPathNotFound;
        return kNoHandle;
    }
    HANDLE hFolder = nullptr;
    const NTSTATUS status = OpenRelative(ToHandle(hParent), name, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                         kFileDirectoryFile | kFileOpenForBackup, hFolder);
    if (!NT_SUCCESS(status)) {
        nError = ::RtlNtStatusToDosError(status);
        return kNoHandle;
    }
    // Whatever was opened is asked what it is: a junction or link put in the folder's place since
    // it was listed is opened as itself, and refused here instead of being entered.
    uint32_t nAttributes = 0;
    nError = AttributesOf(hFolder, nAttributes);
    if (nError == 0 && !IsPlainFolder(nAttributes))
        nError = kErrorDirectory;
    if (nError != 0) {
        ::CloseHandle(hFolder);
        return kNoHandle;
    }
    return FromHandle(hFolder);
}

bool ReadListing(Handle hFolder, std::vector<Entry>& entries, uint32_t& nError)
{
    std::vector<unsigned char> buffer(kListingBuffer);
    if (!::GetFileInformationByHandleEx(ToHandle(hFolder), FileIdBothDirectoryInfo, buffer.data(),
                                        static_cast<DWORD>(buffer.size()))) {
        const DWORD nLast = ::GetLastError();
        nError = nLast == ERROR_NO_MORE_FILES ? 0 : nLast;
        return false;
    }
    for (size_t nOffset = 0;;) {
        const auto* pInfo = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + nOffset);
        Entry entry;
        entry.name.assign(pInfo->FileName, pInfo->FileNameLength / sizeof(wchar_t));
        entry.nAttributes = pInfo->FileAttributes;
        entry.nLastWrite = static_cast<uint64_t>(pInfo->LastWriteTime.QuadPart);
        // Windows keeps no POSIX change time: a copy or an unpacked file arrives with a new creation
        // time, and the NTFS change time follows renames and attribute changes, so the later of the
        // two says what ctime says.
        entry.nChanged = std::max(static_cast<uint64_t>(pInfo->CreationTime.QuadPart),
                                  static_cast<uint64_t>(pInfo->ChangeTime.QuadPart));
        entry.nLastAccess = static_cast<uint64_t>(pInfo->LastAccessTime.QuadPart);
        entry.nSize = static_cast<uint64_t>(pInfo->EndOfFile.QuadPart);
        entries.push_back(std::move(entry));
        if (pInfo->NextEntryOffset == 0)
            break;
        nOffset += pInfo->NextEntryOffset;
    }
    nError = 0;
    return true;
}

uint32_t DeleteEntry(Handle hFolder, const std::wstring& name, bool bClearReadOnly)
{
    if (!IsOneComponent(name))
        return kErrorPathNotFound;
    HANDLE hEntry = nullptr;
    const ACCESS_MASK access = DELETE | FILE_READ_ATTRIBUTES | (bClearReadOnly ? FILE_WRITE_ATTRIBUTES : 0);
    const NTSTATUS status = OpenRelative(ToHandle(hFolder), name, access, 0, hEntry);
    if (!NT_SUCCESS(status))
        return ::RtlNtStatusToDosError(status);
    // Opened without following a reparse point, so a link or junction is the entry itself; a plain
    // folder put in the file's place since it was listed is left alone.
    uint32_t nAttributes = 0;
    uint32_t nError = AttributesOf(hEntry, nAttributes);
    if (nError == 0 && !MayDelete(nAttributes))
        nError = kErrorAccessDenied;
    // The mark is taken off the very entry that is deleted, through its handle, never by its name.
    const bool bUnmarked = nError == 0 && bClearReadOnly && (nAttributes & kAttributeReadOnly) != 0;
    if (bUnmarked)
        nError = SetAttributes(hEntry, nAttributes & ~kAttributeReadOnly);
    if (nError == 0)
        nError = MarkForDeletion(hEntry);
    // A file that stays keeps the mark it had.
    if (bUnmarked && nError != 0)
        SetAttributes(hEntry, nAttributes);
    ::CloseHandle(hEntry);
    return nError;
}

uint32_t RemoveSubfolder(Handle hFolder, const std::wstring& name)
{
    if (!IsOneComponent(name))
        return kErrorPathNotFound;
    HANDLE hEntry = nullptr;
    const NTSTATUS status = OpenRelative(ToHandle(hFolder), name, DELETE | FILE_READ_ATTRIBUTES, kFileDirectoryFile, hEntry);
    if (!NT_SUCCESS(status))
        return ::RtlNtStatusToDosError(status);
    uint32_t nAttributes = 0;
    uint32_t nError = AttributesOf(hEntry, nAttributes);
    if (nError == 0 && !IsPlainFolder(nAttributes))
        nError = kErrorDirectory;
    if (nError == 0)
        nError = MarkForDeletion(hEntry);
    ::CloseHandle(hEntry);
    if (nError != 0)
        return nError;
    // The folder goes when its last handle closes; one that could not go then (Wine defers the
    // check for entries to that moment) is still there, and so was not empty.
    const NTSTATUS reopened = OpenRelative(ToHandle(hFolder), name, FILE_READ_ATTRIBUTES, kFileDirectoryFile, hEntry);
    if (!NT_SUCCESS(reopened))
        return 0;
    ::CloseHandle(hEntry);
    return kErrorDirNotEmpty;
}

Handle CreateNewFile(const std::wstring& path, uint32_t& nError)
{
    // CREATE_NEW fails on any existing entry, a link included, so nothing is written through a name
    // that someone else put there.
    HANDLE hFile = ::CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    nError = hFile == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    return FromHandle(hFile);
}

uint32_t FlushFile(Handle hFile)
{
    return ::FlushFileBuffers(ToHandle(hFile)) ? 0 : ::GetLastError();
}

uint32_t RefusedMoveOver(const std::wstring& to)
{
    // Windows refuses to replace a read-only file, Wine does not: the mark is honoured here alike. A
    // folder is never replaced, and the move says so with the same error.
    const DWORD nAttributes = ::GetFileAttributesW(to.c_str());
    return nAttributes != INVALID_FILE_ATTRIBUTES &&
                   (nAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0
               ? kErrorAccessDenied
               : 0;
}

uint32_t MoveOver(const std::wstring& from, const std::wstring& to)
{
    if (const uint32_t nError = RefusedMoveOver(to))
        return nError;
    return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : ::GetLastError();
}

uint32_t DeletePath(const std::wstring& path)
{
    return ::DeleteFileW(path.c_str()) ? 0 : ::GetLastError();
}

uint32_t ProbeWritableFolder(const std::wstring& path)
{
    unsigned char random[8];
    if (!RandomBytes(random))
        return kErrorAccessDenied;
    wchar_t name[40];
    ::swprintf(name, 40, L"\\.brushwick-probe-%02x%02x%02x%02x%02x%02x%02x%02x", random[0], random[1], random[2],
               random[3], random[4], random[5], random[6], random[7]);
    // Deleted on close, so not even a killed process leaves the probe behind.
    HANDLE hProbe = ::CreateFileW((path + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (hProbe == INVALID_HANDLE_VALUE)
        return ::GetLastError();
    ::CloseHandle(hProbe);
    return 0;
}

}  // namespace win32
