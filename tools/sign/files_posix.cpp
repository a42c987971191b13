// brushwick-sign's files over POSIX: only regular files read, O_CLOEXEC, EINTR retried, O_EXCL for keys, a
// rename for releases.
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "update/signature.h"
#include "update/version.h"

namespace {

constexpr mode_t kPermissionBits = S_IRWXU | S_IRWXG | S_IRWXO;

int Fail(const std::string& strPath, int nError)
{
    fprintf(stderr, "brushwick-sign: %s: %s\n", strPath.c_str(), strerror(nError));
    return kExitFailure;
}

/// true when every byte was written; false with errno set otherwise.
bool WriteAll(int fd, const void* pData, size_t nSize)
{
    const char* p = static_cast<const char*>(pData);
    while (nSize > 0) {
        const ssize_t n = write(fd, p, nSize);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        p += n;
        nSize -= static_cast<size_t>(n);
    }
    return true;
}

/// The number of bytes read, at most nSize (fewer only at the end of the file); -1 with errno set on failure.
ssize_t ReadUpTo(int fd, void* pBuffer, size_t nSize)
{
    size_t nDone = 0;
    while (nDone < nSize) {
        const ssize_t n = read(fd, static_cast<char*>(pBuffer) + nDone, nSize - nDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        nDone += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(nDone);
}

// Closes a descriptor only read from, where a failing close loses nothing.
class ReadDescriptor {
public:
    explicit ReadDescriptor(int fd) : m_fd(fd) {}
    ~ReadDescriptor() { close(m_fd); }
    ReadDescriptor(const ReadDescriptor&) = delete;
    ReadDescriptor& operator=(const ReadDescriptor&) = delete;

private:
    int m_fd;
};

/// What a file of the given mode is, for a refusal of anything but a regular file.
const char* NotRegularText(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "not a regular file but a FIFO";
    if (S_ISDIR(mode))
        return "not a regular file but a folder";
    if (S_ISCHR(mode))
        return "not a regular file but a character device";
    if (S_ISBLK(mode))
        return "not a regular file but a block device";
    if (S_ISSOCK(mode))
        return "not a regular file but a socket";
    return "not a regular file";
}

/// 0 with fd open for reading on the regular file at strPath (links followed) and st its status; an
/// exit code after a message otherwise, with nothing left open.
int OpenRegularForReading(const std::string& strPath, int& fd, struct stat& st)
{
    // Looked at before it is opened: opening a device can already act on it (a tape rewinds, a modem
    // hangs up), and a FIFO opened for reading waits for a writer for ever.
    if (stat(strPath.c_str(), &st) != 0)
        return Fail(strPath, errno);
    if (!S_ISREG(st.st_mode))
        return Refuse(strPath, NotRegularText(st.st_mode));
    // Without waiting all the same, for whatever took the name between the look and the open.
    do
        fd = open(strPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return Fail(strPath, errno);
    int nResult = 0;
    const int nFlags = fstat(fd, &st) == 0 ? fcntl(fd, F_GETFL) : -1;
    if (nFlags == -1 || fcntl(fd, F_SETFL, nFlags & ~O_NONBLOCK) == -1)
        nResult = Fail(strPath, errno);
    else if (!S_ISREG(st.st_mode))
        nResult = Refuse(strPath, NotRegularText(st.st_mode));
    if (nResult != 0)
        close(fd);
    return nResult;
}

/// TRUE when fd, given mode, holds all the bytes on disk and closed cleanly; fd is closed either way,
/// and nError holds the cause of a failure.
bool FinishFile(int fd, mode_t mode, const void* pData, size_t nSize, int& nError)
{
    bool bDone = fchmod(fd, mode) == 0 && WriteAll(fd, pData, nSize) && fsync(fd) == 0;
    nError = errno;
    if (close(fd) != 0 && bDone) {
        bDone = false;
        nError = errno;
    }
    return bDone;
}

}  // namespace

int Refuse(const std::string& strPath, const char* pszWhy)
{
    fprintf(stderr, "brushwick-sign: %s: %s\n", strPath.c_str(), pszWhy);
    return kExitFailure;
}

int ReadInput(const std::string& strPath, std::vector<unsigned char>& data, unsigned& nMode)
{
    int fd = -1;
    struct stat st {};
    if (const int nResult = OpenRegularForReading(strPath, fd, st); nResult != 0)
        return nResult;
    const ReadDescriptor file(fd);
    nMode = st.st_mode & kPermissionBits;
    data.clear();
    data.reserve(static_cast<size_t>(st.st_size) + kMaxReleaseVersionLength + kSignatureTrailerBytes);
    unsigned char chunk[65536];
    ssize_t n = 0;
    while ((n = ReadUpTo(fd, chunk, sizeof chunk)) > 0)
        data.insert(data.end(), chunk, chunk + n);
    return n < 0 ? Fail(strPath, errno) : 0;
}

int WriteNewSecretFile(const std::string& strPath, const char* pText, size_t nSize)
{
    // O_EXCL: an existing key is never replaced, since whatever it signed would stop verifying.
    const int fd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST)
        return Refuse(strPath, "already exists; a key file is never overwritten");
    if (fd < 0)
        return Fail(strPath, errno);
    // The umask may have left fewer bits than asked; the owner must still be able to read the key.
    int nError = 0;
    if (FinishFile(fd, S_IRUSR | S_IWUSR, pText, nSize, nError))
        return 0;
    unlink(strPath.c_str());
    return Fail(strPath, nError);
}

int WriteReplacing(const std::string& strPath, const std::vector<unsigned char>& data, unsigned nMode)
{
    const size_t nSlash = strPath.rfind('/');
    const std::string strFolder = nSlash == std::string::npos ? "./" : strPath.substr(0, nSlash + 1);
    const std::string strName = nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
    // Beside OUT, so that the rename stays on one file system.
    std::string strTemporary = strFolder + "." + strName + ".XXXXXX";
    const int fd = mkostemp(strTemporary.data(), O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "brushwick-sign: %s: cannot create a temporary file in %s: %s\n", strPath.c_str(),
                strFolder.c_str(), strerror(errno));
        return kExitFailure;
    }
    int nError = 0;
    bool bDone = FinishFile(fd, static_cast<mode_t>(nMode), data.data(), data.size(), nError);
    if (bDone && rename(strTemporary.c_str(), strPath.c_str()) != 0) {
        bDone = false;
        nError = errno;
    }
    if (bDone)
        return 0;
    unlink(strTemporary.c_str());
    return Fail(strPath, nError);
}

int ReadSecretText(const std::string& strPath, char* pBuffer, size_t nSize, size_t& nRead)
{
    int fd = -1;
    struct stat st {};
    if (const int nResult = OpenRegularForReading(strPath, fd, st); nResult != 0)
        return nResult;
    const ReadDescriptor file(fd);
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        fprintf(stderr, "brushwick-sign: warning: %s is open to other users (mode %03o); chmod 600 it\n",
                strPath.c_str(), static_cast<unsigned>(st.st_mode & kPermissionBits));
    const ssize_t n = ReadUpTo(fd, pBuffer, nSize);
    if (n < 0)
        return Fail(strPath, errno);
    nRead = static_cast<size_t>(n);
    return 0;
}
