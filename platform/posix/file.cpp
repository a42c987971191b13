// CFile over open/read/write/fstat: O_CLOEXEC, files written locked, EINTR retried, errno kept as the cause.
#include "platform/file.h"

#include "platform/posix/open_files.h"
#include "platform/posix/retry.h"
#include "platform/posix/safe_path.h"
#include "platform/posix/trusted_path.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

// A path with an embedded NUL would silently name a different, shorter path.
bool HasEmbeddedNul(const CString& str)
{
    return std::strlen(str) != static_cast<size_t>(str.GetLength());
}

// The devices that take every byte at once and never make a writer wait: /dev/null, /dev/zero and
// /dev/full. They are known by their numbers, since a node of any name with these numbers is the
// same device and a node named "null" may be anything.
bool IsMemoryDevice(dev_t device)
{
    return major(device) == 1 && (minor(device) == 3 || minor(device) == 5 || minor(device) == 7);
}

// Why a file of this kind is not opened, as an error number and, where the system's text for it
// would not say why, a reason; 0 when it may be opened. Read: only a regular file. Written: a
// regular file with no other name, or a memory device; anything else could make the program wait
// for ever (a FIFO, a terminal nobody reads), overwrite data (a disk) or write through a name an
// attacker planted (a link, a second name of somebody else's file).
int Refuse(const struct stat& st, bool bWrite, CString& strReason)
{
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (!bWrite)
        return S_ISREG(st.st_mode) ? 0 : EINVAL;  // EINVAL: "not a regular file"
    if (S_ISREG(st.st_mode)) {
        if (st.st_nlink <= 1)
            return 0;
        strReason.Format("the file has %lu names (hard links), and only a file with one name is written",
                         static_cast<unsigned long>(st.st_nlink));
        return EMLINK;
    }
    if (S_ISCHR(st.st_mode) && IsMemoryDevice(st.st_rdev))
        return 0;
    if (S_ISLNK(st.st_mode))
        strReason = "a symbolic link, which is never written through";
    else if (S_ISCHR(st.st_mode))
        strReason = "a device other than /dev/null, /dev/zero or /dev/full: writing to it could make the program "
                    "wait for ever";
    else if (S_ISFIFO(st.st_mode))
        strReason = "a FIFO, which could make the program wait for ever";
    else
        strReason = "not a regular file";
    return S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
}

// Where a file to be written lies: its folder, reached as the walk reaches a configured folder (no
// link another user could have put on the way is followed), and its name there.
struct Place {
    int folder = -1;
    std::string name;
    ~Place()
    {
        if (folder >= 0)
            ::close(folder);
    }
};

/// 0 with place's folder open, or the errno, with strReason where a way was refused.
int OpenPlace(const std::string& strPath, Place& place, CString& strReason)
{
    const size_t slash = strPath.rfind('/');
    place.name = slash == std::string::npos ? strPath : strPath.substr(slash + 1);
    // open() with O_CREAT refuses a name ending in a slash as a folder.
    if (place.name.empty())
        return EISDIR;
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : strPath.substr(0, slash);
    place.folder = AfxOpenFolderSafely(folder, O_PATH, strReason);
    return place.folder >= 0 ? 0 : errno;
}

// A regular file of another user's would be written with this process's rights: that user could have
// made it for the run to fill with what root may read, or to be emptied in that user's place.
int RefuseOwner(const struct stat& st, CString& strReason)
{
    if (!S_ISREG(st.st_mode) || st.st_uid == ::geteuid())
        return 0;
    strReason = ("owned by another user (" + AfxOwnerText(st.st_uid) + ")").c_str();
    return EACCES;
}

// Whether a writer holds a lock on the file (another run writing to it), asked without taking one,
// which would for an instant keep out a run that starts just then. A reader's lock is no run's:
// runs only ever take write locks, which nobody can hold beside another's lock.
bool IsHeldByWriter(int fd)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return RetryAfterSignal(-1, ::fcntl, fd, F_OFD_GETLK, &lock) == 0 && lock.l_type == F_WRLCK;
}

// An open-file-description write lock, which only a descriptor open for writing can take (an flock
// can be taken through any descriptor, so any reader of the log could keep every run out). 0, or the
// errno; EWOULDBLOCK when a writer holds the file. A reader's read lock keeps out the write lock
// but no run: the run goes on without it.
int LockForWriting(int fd)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (RetryAfterSignal(-1, ::fcntl, fd, F_OFD_SETLK, &lock) == 0)
        return 0;
    const int err = errno;
    if (err != EAGAIN)
        return err;
    return IsHeldByWriter(fd) ? EWOULDBLOCK : 0;
}

const char kLockedReason[] = "another process holds it locked, such as another run writing to this log";

// The file opened for writing as Open promises it, or -1 with errno, and strReason where the
// system's text would not say why. Opened without O_TRUNC and locked before it is emptied, so that
// a second run refused by the lock has not already emptied the first run's log.
int OpenForWriting(const CString& strFileName, int nAccess, bool bCreate, struct stat& st, CString& strReason)
{
    Place place;
    if (const int err = OpenPlace(strFileName.str(), place, strReason)) {
        errno = err;
        return -1;
    }
    const char* pszName = place.name.c_str();
    // Looked at before it is opened: opening a device can already act on it (a modem hangs up, a
    // tape rewinds). What cannot be looked at is not opened either; only a name that is not there
    // yet is created.
    if (RetryAfterSignal(-1, ::fstatat, place.folder, pszName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (const int err = Refuse(st, true, strReason)) {
            errno = err;
            return -1;
        }
    } else if (errno != ENOENT) {
        return -1;
    }
    // Without waiting: a FIFO opened for writing would wait for a reader. A terminal never becomes
    // the program's controlling terminal.
    const int flags = nAccess | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = RetryAfterSignal(-1, ::openat, place.folder, pszName, flags);
    bool bCreated = false;
    // A new file names files of folders others may not read: it is its owner's alone, whatever the
    // umask; a file that is there already keeps the mode it was given.
    if (fd < 0 && errno == ENOENT && bCreate) {
        fd = RetryAfterSignal(-1, ::openat, place.folder, pszName, flags | O_CREAT | O_EXCL, 0600);
        bCreated = fd >= 0;
    }
    if (fd < 0) {
        const int err = errno;
        // A link planted after the look above.
        if (err == ELOOP && RetryAfterSignal(-1, ::fstatat, place.folder, pszName, &st, AT_SYMLINK_NOFOLLOW) == 0)
            Refuse(st, true, strReason);
        errno = err;
        return -1;
    }
    int err = RetryAfterSignal(-1, ::fstat, fd, &st) == 0 ? Refuse(st, true, strReason) : errno;
    if (err == 0)
        err = RefuseOwner(st, strReason);
    if (err == 0 && bCreated && RetryAfterSignal(-1, ::fchmod, fd, 0600) != 0)
        err = errno;
    if (err == 0 && S_ISREG(st.st_mode)) {
        err = LockForWriting(fd);
        if (err == EWOULDBLOCK)
            strReason = kLockedReason;
        else if (err == 0 && bCreate && RetryAfterSignal(-1, ::ftruncate, fd, 0) != 0)
            err = errno;
    }
    if (err == 0)
        return fd;
    ::close(fd);
    errno = err;
    return -1;
}

// The file opened for reading, or -1 with errno: only a regular file, opened without waiting, since a
// FIFO opened for reading would wait for a writer for ever. What is no regular file is not even
// opened, since opening a device can act on it; the look after the open is the one that counts.
int OpenForReading(const CString& strFileName, struct stat& st)
{
    CString strUnused;
    if (RetryAfterSignal(-1, ::stat, strFileName.GetString(), &st) == 0) {
        if (const int err = Refuse(st, false, strUnused)) {
            errno = err;
            return -1;
        }
    }
    const int fd = RetryAfterSignal(-1, ::open, strFileName.GetString(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const int err = RetryAfterSignal(-1, ::fstat, fd, &st) == 0 ? Refuse(st, false, strUnused) : errno;
    if (err == 0)
        return fd;
    ::close(fd);
    errno = err;
    return -1;
}

// What CheckCreate finds for a name that stands for a file already: 0 when a run could open it.
int CheckExisting(const Place& place, const struct stat& named, CString& strReason)
{
    if (const int err = Refuse(named, true, strReason))
        return err;
    // Opened for writing only to learn whether it may be: no O_CREAT, no O_TRUNC, no lock.
    const int fd = RetryAfterSignal(-1, ::openat, place.folder, place.name.c_str(),
                                    O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    struct stat st;
    int err = RetryAfterSignal(-1, ::fstat, fd, &st) == 0 ? Refuse(st, true, strReason) : errno;
    if (err == 0)
        err = RefuseOwner(st, strReason);
    if (err == 0 && S_ISREG(st.st_mode) && IsHeldByWriter(fd)) {
        err = EWOULDBLOCK;
        strReason = kLockedReason;
    }
    ::close(fd);
    return err;
}

// What CheckCreate finds for a name that stands for nothing yet: 0 when a run could create it.
int CheckNew(const Place& place)
{
    return RetryAfterSignal(-1, ::faccessat, place.folder, ".", W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// The path made absolute and tidied lexically, as the walk opens a configured folder.
std::string Tidied(const std::string& strPath)
{
    std::string path = strPath;
    if (path.empty() || path[0] != '/') {
        char* pCwd = ::getcwd(nullptr, 0);
        if (pCwd == nullptr)
            return path;
        path = std::string(pCwd) + "/" + path;
        std::free(pCwd);
    }
    std::vector<std::string_view> parts;
    for (size_t at = 0; at <= path.size();) {
        const size_t slash = std::min(path.find('/', at), path.size());
        const std::string_view part(path.data() + at, slash - at);
        at = slash + 1;
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
    }
    std::string tidy;
    for (const std::string_view part : parts)
        tidy.append("/").append(part);
    return tidy.empty() ? "/" : tidy;
}

// The top-level folders the system lives in; /tmp is not one, and of /var the temporary files and
// caches are not.
bool IsSystemPath(const std::string& strPath)
{
    if (strPath == "/")
        return true;
    const auto isUnder = [&strPath](std::string_view folder) {
        return strPath.starts_with(folder) && (strPath.size() == folder.size() || strPath[folder.size()] == '/');
    };
    if (isUnder("/var/tmp") || isUnder("/var/cache"))
        return false;
    const std::string_view top = std::string_view(strPath).substr(1, strPath.find('/', 1) - 1);
    for (const std::string_view folder :
         {"bin", "boot", "dev", "etc", "proc", "run", "sbin", "srv", "sys", "usr", "var"})
        if (top == folder)
            return true;
    return top.starts_with("lib");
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
    const bool bWrite = (nOpenFlags & (modeWrite | modeReadWrite)) != 0;
    int fd = -1;
    int err = ENOENT;
    CString strReason;
    struct stat st;
    if (!m_strFileName.IsEmpty() && !HasEmbeddedNul(m_strFileName)) {
        const int nAccess = nOpenFlags & modeReadWrite ? O_RDWR : O_WRONLY;
        fd = bWrite ? OpenForWriting(m_strFileName, nAccess, (nOpenFlags & modeCreate) != 0, st, strReason)
                    : OpenForReading(m_strFileName, st);
        err = errno;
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
            pError->m_strReason = strReason;
        }
        return FALSE;
    }
    m_fd = fd;
    if (bWrite) {
        m_nDevice = st.st_dev;
        m_nInode = st.st_ino;
        m_bRegistered = true;
        RegisterOpenFile(m_nDevice, m_nInode);
    }
    return TRUE;
}

BOOL CFile::CheckCreate(const CString& strFileName, CFileException* pError)
{
    int err = ENOENT;
    CString strReason;
    Place place;
    if (!strFileName.IsEmpty() && !HasEmbeddedNul(strFileName) &&
        (err = OpenPlace(strFileName.str(), place, strReason)) == 0) {
        struct stat st;
        if (RetryAfterSignal(-1, ::fstatat, place.folder, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            err = CheckExisting(place, st, strReason);
        else
            err = errno == ENOENT ? CheckNew(place) : errno;
    }
    if (err == 0)
        return TRUE;
    if (pError) {
        pError->m_lOsError = err;
        pError->m_cause = CFileException::OsErrorToException(err);
        pError->m_strFileName = strFileName;
        pError->m_strReason = strReason;
    }
    return FALSE;
}

CErrorOr<UINT> CFile::Read(void* lpBuf, UINT nCount)
{
    auto* p = static_cast<char*>(lpBuf);
    UINT nDone = 0;
    while (nDone < nCount) {
        const ssize_t n = RetryAfterSignal(-1, ::read, m_fd, p + nDone, nCount - nDone);
        if (n < 0)
            return AfxFileError(errno);
        if (n == 0)
            break;
        nDone += static_cast<UINT>(n);
    }
    return nDone;
}

std::error_code CFile::Write(const void* lpBuf, UINT nCount)
{
    const auto* p = static_cast<const char*>(lpBuf);
    UINT nDone = 0;
    while (nDone < nCount) {
        const ssize_t n = RetryAfterSignal(-1, ::write, m_fd, p + nDone, nCount - nDone);
        if (n < 0)
            return AfxFileError(errno);
        if (n == 0)
            return AfxFileError(ENOSPC);
        nDone += static_cast<UINT>(n);
    }
    return {};
}

CErrorOr<uint64_t> CFile::GetLength() const
{
    struct stat st;
    if (::fstat(m_fd, &st) != 0)
        return AfxFileError(errno);
    return static_cast<uint64_t>(st.st_size);
}

std::error_code CFile::Close()
{
    if (m_bRegistered) {
        UnregisterOpenFile(m_nDevice, m_nInode);
        m_bRegistered = false;
    }
    if (m_fd < 0)
        return {};
    // close() is not retried on EINTR: on Linux the descriptor is gone either way. A failure here
    // can be the first news of a write that never reached the disk (NFS, quotas), so it is reported.
    const int result = ::close(static_cast<int>(m_fd));
    m_fd = -1;
    return result == 0 ? std::error_code() : AfxFileError(errno);
}

BOOL AfxIsSystemFolder(const CString& strFolder)
{
    // The text as the walk takes it, and where its links lead: either may be the system's.
    const std::string tidy = Tidied(strFolder.str());
    if (IsSystemPath(tidy))
        return TRUE;
    char* pResolved = ::realpath(tidy.c_str(), nullptr);
    const bool bSystem = pResolved != nullptr && IsSystemPath(pResolved);
    std::free(pResolved);
    return bSystem ? TRUE : FALSE;
}

BOOL AfxIsFileTrusted(const CString& strPath, CString& strReason)
{
    std::string path = strPath.str();
    if (!path.empty() && path[0] != '/')
        path = Tidied(path);
    return AfxIsPathTrusted(CString(path), strReason);
}

CErrorOr<bool> AfxIsSameFile(const CString& strPath, const CString& strOther)
{
    struct stat st;
    struct stat other;
    if (strPath.IsEmpty() || HasEmbeddedNul(strPath))
        return false;
    if (RetryAfterSignal(-1, ::stat, strPath.GetString(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        return AfxFileError(errno);
    }
    return !strOther.IsEmpty() && RetryAfterSignal(-1, ::stat, strOther.GetString(), &other) == 0 &&
           st.st_dev == other.st_dev && st.st_ino == other.st_ino;
}
