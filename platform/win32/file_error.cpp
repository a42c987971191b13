// Win32 error codes to the framework's file-error causes, and the system's own texts for them.
#include "platform/file.h"

#include "platform/win32/sys.h"
#include "platform/win32/text.h"

namespace {

struct CauseOf {
    long lOsError;
    int cause;
};

// The Win32 errors a file operation meets, by their documented numbers; any other is cause 1.
constexpr CauseOf kCauses[] = {
    {0, CFileException::none},
    {2, CFileException::fileNotFound},         // ERROR_FILE_NOT_FOUND
    {3, CFileException::badPath},              // ERROR_PATH_NOT_FOUND
    {4, CFileException::tooManyOpenFiles},     // ERROR_TOO_MANY_OPEN_FILES
    {5, CFileException::accessDenied},         // ERROR_ACCESS_DENIED
    {6, CFileException::invalidFile},          // ERROR_INVALID_HANDLE
    {15, CFileException::badPath},             // ERROR_INVALID_DRIVE
    {16, CFileException::removeCurrentDir},    // ERROR_CURRENT_DIRECTORY
    {18, CFileException::fileNotFound},        // ERROR_NO_MORE_FILES
    {19, CFileException::accessDenied},        // ERROR_WRITE_PROTECT
    {21, CFileException::hardIO},              // ERROR_NOT_READY
    {23, CFileException::hardIO},              // ERROR_CRC
    {25, CFileException::badSeek},             // ERROR_SEEK
    {29, CFileException::hardIO},              // ERROR_WRITE_FAULT
    {30, CFileException::hardIO},              // ERROR_READ_FAULT
    {32, CFileException::sharingViolation},    // ERROR_SHARING_VIOLATION
    {33, CFileException::lockViolation},       // ERROR_LOCK_VIOLATION
    {36, CFileException::tooManyOpenFiles},    // ERROR_SHARING_BUFFER_EXCEEDED
    {38, CFileException::endOfFile},           // ERROR_HANDLE_EOF
    {39, CFileException::diskFull},            // ERROR_HANDLE_DISK_FULL
    {53, CFileException::badPath},             // ERROR_BAD_NETPATH
    {65, CFileException::accessDenied},        // ERROR_NETWORK_ACCESS_DENIED
    {67, CFileException::badPath},             // ERROR_BAD_NET_NAME
    {80, CFileException::accessDenied},        // ERROR_FILE_EXISTS
    {82, CFileException::accessDenied},        // ERROR_CANNOT_MAKE
    {108, CFileException::lockViolation},      // ERROR_DRIVE_LOCKED
    {112, CFileException::diskFull},           // ERROR_DISK_FULL
    {123, CFileException::badPath},            // ERROR_INVALID_NAME
    {145, CFileException::removeCurrentDir},   // ERROR_DIR_NOT_EMPTY
    {161, CFileException::badPath},            // ERROR_BAD_PATHNAME
    {167, CFileException::lockViolation},      // ERROR_LOCK_FAILED
    {183, CFileException::accessDenied},       // ERROR_ALREADY_EXISTS
    {206, CFileException::badPath},            // ERROR_FILENAME_EXCED_RANGE
    {267, CFileException::badPath},            // ERROR_DIRECTORY
    {1113, CFileException::badPath},           // ERROR_NO_UNICODE_TRANSLATION
};

}  // namespace

int CFileException::OsErrorToException(long lOsError)
{
    for (const CauseOf& entry : kCauses)
        if (entry.lOsError == lOsError)
            return entry.cause;
    return genericException;
}

CString AfxGetFileErrorText(long lOsError)
{
    // CFile::Open refuses a pipe or a device for reading with this error, which the system's own
    // text describes as a blocked file type.
    if (lOsError == static_cast<long>(win32::kErrorBadFileType))
        return "not a regular file";
    return Narrow(win32::ErrorText(static_cast<uint32_t>(lOsError)));
}
