// CFile over open/read/write/fstat with O_CLOEXEC; EINTR retried, errno kept as the cause.
#include "platform/file.h"

#include "platform/posix/open_files.h"
#include "platform/posix/retry.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void ThrowFileError(int err, const CString& strFileName)
{
    throw new CFileException(CFileException::OsErrorToException(err), err, strFileName);
}

// A path with an embedded NUL would silently name a different, shorter path.
bool HasEmbeddedNul(const CString& str)
{
    return std::strlen(str) != static_cast<size_t>(str.GetLength());
}

// What may be opened by a name the user gave: a regular file; for writing also a character device
// such as /dev/null or /dev/full, which takes the bytes and never waits. A FIFO or socket would make
// the program wait on another process, a block device would have its data overwritten, and a folder
// is not a file at all.
bool IsFileKind(mode_t mode, int flags)
{
    return S_ISREG(mode) || (S_ISCHR(mode) && (flags & O_ACCMODE) != O_RDONLY);
}

}  // namespace

CFile::~CFile()
{
    Close();
}

BOOL CFile::Open(const CString& strFileName, UINT nOpenFlags, CFileException* pError)
{
    Close();
    m_strFileName = strFileName;
    int flags = O_CLOEXEC;
    if (nOpenFlags & modeReadWrite)
        flags |= O_RDWR;
    else if (nOpenFlags & modeWrite)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    if (nOpenFlags & modeCreate)
        flags |= O_CREAT | O_TRUNC;
    int fd = -1;
    int err = ENOENT;
    if (!m_strFileName.IsEmpty() && !HasEmbeddedNul(m_strFileName)) {
        // Without waiting: a FIFO opened for reading would wait for a writer, and for writing for a
        // reader, for ever. What is not a file is refused below, once the open has returned. A
        // terminal given as the log never becomes the program's controlling terminal.
        fd = RetryAfterSignal(-1, ::open, m_strFileName.GetString(), flags | O_NONBLOCK | O_NOCTTY, 0666);
        err = errno;
    }
    struct stat st;
    const bool bKnown = fd >= 0 && ::fstat(fd, &st) == 0;
    if (fd >= 0 && !(bKnown && IsFileKind(st.st_mode, flags))) {
        ::close(fd);
        fd = -1;
        err = bKnown && S_ISDIR(st.st_mode) ? EISDIR : EINVAL;  // EINVAL: not a regular file
    }
    if (fd >= 0) {
        const int status = ::fcntl(fd, F_GETFL);
        if (status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) {
            err = errno;
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        if (pError) {
            pError->m_lOsError = err;
            pError->m_cause = CFileException::OsErrorToException(err);
            pError->m_strFileName = m_strFileName;
        }
        return FALSE;
    }
    m_fd = fd;
    if (bKnown && (flags & O_ACCMODE) != O_RDONLY) {
        m_nDevice = st.st_dev;
        m_nInode = st.st_ino;
        m_bRegistered = true;
        RegisterOpenFile(m_nDevice, m_nInode);
    }
    return TRUE;
}

UINT CFile::Read(void* lpBuf, UINT nCount)
{
    auto* p = static_cast<char*>(lpBuf);
    UINT nDone = 0;
    while (nDone < nCount) {
        const ssize_t n = RetryAfterSignal(-1, ::read, m_fd, p + nDone, nCount - nDone);
        if (n < 0)
            ThrowFileError(errno, m_strFileName);
        if (n == 0)
            break;
        nDone += static_cast<UINT>(n);
    }
    return nDone;
}

void CFile::Write(const void* lpBuf, UINT nCount)
{
    const auto* p = static_cast<const char*>(lpBuf);
    UINT nDone = 0;
    while (nDone < nCount) {
        const ssize_t n = RetryAfterSignal(-1, ::write, m_fd, p + nDone, nCount - nDone);
        if (n < 0)
            ThrowFileError(errno, m_strFileName);
        if (n == 0)
            ThrowFileError(ENOSPC, m_strFileName);
        nDone += static_cast<UINT>(n);
    }
}

uint64_t CFile::GetLength() const
{
    struct stat st;
    if (::fstat(m_fd, &st) != 0)
        ThrowFileError(errno, m_strFileName);
    return static_cast<uint64_t>(st.st_size);
}

BOOL CFile::Close()
{
    if (m_bRegistered) {
        UnregisterOpenFile(m_nDevice, m_nInode);
        m_bRegistered = false;
    }
    if (m_fd < 0)
        return TRUE;
    // close() is not retried on EINTR: on Linux the descriptor is gone either way. A failure here
    // can be the first news of a write that never reached the disk (NFS, quotas), so it is reported.
    const int result = ::close(m_fd);
    m_fd = -1;
    return result == 0 ? TRUE : FALSE;
}
