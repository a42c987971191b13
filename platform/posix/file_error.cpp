// errno to the framework's file-error causes, along the lines of the Windows system errors.
#include <cerrno>
#include <cstring>

#include "platform/file.h"

int CFileException::OsErrorToException(long lOsError)
{
    switch (lOsError) {
    case 0:
        return none;
    case ENOENT:
        return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return badPath;
    case EMFILE:
    case ENFILE:
        return tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
        return accessDenied;
    case EBUSY:
    case ETXTBSY:
        return sharingViolation;
    case ENOSPC:
    case EDQUOT:
        return diskFull;
    case EIO:
        return hardIO;
    default:
        return genericException;
    }
}

CString AfxGetFileErrorText(long lOsError)
{
    // CFile::Open refuses what is not a regular file with EINVAL, an error open itself never gives
    // for the flags it is passed.
    if (lOsError == EINVAL)
        return "not a regular file";
    char buffer[256];
    return ::strerror_r(static_cast<int>(lOsError), buffer, sizeof buffer);
}
