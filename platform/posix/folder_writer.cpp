// CFolderWriter over a folder descriptor: openat with O_EXCL|O_NOFOLLOW, fsync, renameat.
#include "platform/folder_writer.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/retry.h"
#include "platform/posix/safe_path.h"

namespace {

// Each try draws a new random name, so a file planted at one name costs one try; a hundred taken
// names in a row means the folder is being filled faster than names can be guessed.
constexpr int kFreshNameTries = 100;

// 0, or the errno of the write that failed; a write that takes nothing is a full disk.
int WriteAll(int fd, const void* pData, size_t nSize)
{
    const char* p = static_cast<const char*>(pData);
    while (nSize > 0) {
        const ssize_t n = RetryAfterSignal(-1, ::write, fd, p, nSize);
        if (n < 0)
            return errno;
        if (n == 0)
            return ENOSPC;
        p += n;
        nSize -= static_cast<size_t>(n);
    }
    return 0;
}

/// ".brushwick-" and 16 random hexadecimal digits; empty when the system gives no random bytes.
CString FreshName()
{
    unsigned char random[8];
    size_t nFilled = 0;
    while (nFilled < sizeof random) {
        const ssize_t n = RetryAfterSignal(-1, ::getrandom, random + nFilled, sizeof random - nFilled, 0);
        if (n <= 0)
            return {};
        nFilled += static_cast<size_t>(n);
    }
    char name[32];
    std::snprintf(name, sizeof name, ".brushwick-%02x%02x%02x%02x%02x%02x%02x%02x", random[0], random[1], random[2],
                  random[3], random[4], random[5], random[6], random[7]);
    return name;
}

// A device node or a socket at the name is every user's way to a device or a service (/dev/null,
// /dev/log), not a file: a root run that renamed over it would cut them all off. EINVAL ("not a
// regular file") for those; 0 for anything else, which a rename may replace or itself refuses (a
// folder). A FIFO is a file some writer left there to be read, and is replaced like one.
int RefuseToReplace(int folder, const char* pszName)
{
    struct stat st {};
    if (RetryAfterSignal(-1, ::fstatat, folder, pszName, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : errno;
    return S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISSOCK(st.st_mode) ? EINVAL : 0;
}

}  // namespace

CFolderWriter::~CFolderWriter()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::error_code CFolderWriter::Open(const CString& strDirectory)
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Resolved as the log's folder is: a root run never puts a file where another user's link leads.
    m_fd = AfxOpenFolderSafely(strDirectory.str(), O_RDONLY, m_strRefusal);
    if (m_fd < 0)
        return AfxFileError(errno);
    // Asked of the kernel, so that modes, ACLs and a read-only mount all count, as they would for
    // the create itself.
    if (::faccessat(m_fd, ".", W_OK | X_OK, 0) != 0) {
        const int err = errno;
        ::close(m_fd);
        m_fd = -1;
        return AfxFileError(err);
    }
    return {};
}

CErrorOr<intptr_t> CFolderWriter::CreateFresh(CString& strFresh) const
{
    for (int i = 0; i < kFreshNameTries; ++i) {
        strFresh = FreshName();
        if (strFresh.IsEmpty())
            return AfxFileError(errno != 0 ? errno : EIO);
        const int fd = ::openat(m_fd, strFresh.GetString(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            return AfxFileError(errno);
    }
    return AfxFileError(EEXIST);
}

std::error_code CFolderWriter::CheckPut(const CString& strName) const
{
    if (m_fd < 0)
        return AfxFileError(EBADF);
    // No name is a name of the folder itself.
    if (strName.IsEmpty())
        return AfxFileError(EISDIR);
    if (strName.str().find('/') != std::string::npos)
        return AfxFileError(EINVAL);
    if (const int err = RefuseToReplace(static_cast<int>(m_fd), strName.GetString()))
        return AfxFileError(err);
    // The rename would refuse a folder too, once a fresh file had been written for nothing.
    struct stat st {};
    if (RetryAfterSignal(-1, ::fstatat, static_cast<int>(m_fd), strName.GetString(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode))
        return AfxFileError(EISDIR);
    return {};
}

std::error_code CFolderWriter::PutFile(const CString& strName, const void* pData, size_t nSize, UINT nMode)
{
    if (const std::error_code error = CheckPut(strName))
        return error;
    CString strFresh;
    const CErrorOr<intptr_t> fresh = CreateFresh(strFresh);
    if (!fresh)
        return fresh.GetError();
    const int fd = static_cast<int>(*fresh);
    // The mode is set on the descriptor, so no name is followed to set it; the umask cannot strip it.
    int err = ::fchmod(fd, static_cast<mode_t>(nMode)) == 0 ? 0 : errno;
    if (err == 0)
        err = WriteAll(fd, pData, nSize);
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    // A failing close can be the first report of a failed write-back: what was written is then unsure.
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && ::renameat(m_fd, strFresh.GetString(), m_fd, strName.GetString()) == 0) {
        // The new name is on disk only once the folder is; a failure here risks only losing it in a
        // crash, which leaves the old state, so the file stays in place.
        ::fsync(m_fd);
        return {};
    }
    if (err == 0)
        err = errno;
    ::unlinkat(m_fd, strFresh.GetString(), 0);
    return AfxFileError(err);
}
