// CFileFind over openat/fdopendir/readdir/unlinkat: d_type trusted, links never followed below the top,
// a bounded number of folder descriptors held whatever the depth.
#include "platform/filefind.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/ctime.h"
#include "platform/file.h"
#include "platform/posix/open_files.h"
#include "platform/posix/retry.h"

namespace {

// The folder made absolute and tidied lexically ("." and empty components dropped, ".." taken back).
// The walk opens this text, not the path as written, so that every logged path names exactly the
// file that is deleted: the kernel would resolve "link/.." from the link's target instead.
CString MakeAbsolute(const CString& strFolder)
{
    std::string path = strFolder.str();
    if (path.empty() || path[0] != '/') {
        std::vector<char> cwd(4096);
        const char* pCwd;
        while ((pCwd = ::getcwd(cwd.data(), cwd.size())) == nullptr && errno == ERANGE)
            cwd.resize(cwd.size() * 2);
        if (pCwd == nullptr)
            return strFolder;  // the current folder has no name any more; use the path as written
        path = std::string(pCwd) + "/" + path;
    }
    std::vector<std::string_view> parts;
    std::string_view rest(path);
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string result;
    for (const std::string_view part : parts) {
        result += '/';
        result += part;
    }
    return result.empty() ? CString("/") : CString(std::move(result));
}

// A walk may hold a descriptor per level only up to the soft limit; the usual soft limit (1024) is
// far below the hard one, so it is raised before every walk.
void RaiseDescriptorLimit()
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Open levels a walk keeps: a quarter of the soft limit leaves the rest of the process (the log, the
// window system, the update check) its descriptors; more than a thousand would buy nothing.
size_t LevelBudget()
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 1024;
    return std::clamp<size_t>(limit.rlim_cur / 4, 16, 1024);
}

int OpenAt(int folder, const char* pszName, int flags)
{
    return RetryAfterSignal(-1, ::openat, folder, pszName, flags | O_CLOEXEC);
}

dirent* ReadEntry(DIR* pDir)
{
    // readdir returns null both at the end and on an error; either ends this folder.
    errno = 0;
    return ::readdir(pDir);
}

struct Entry {
    std::string name;
    unsigned char type;
};

}  // namespace

// What a folder and the subfolders opened from it share: the path text and the open levels.
struct CFileFind::Walk {
    CString strPath;
    std::vector<CFileFind*> levels;  // outermost first; the last one is the folder being walked
    size_t nFirstOpen = 0;           // levels before this one have let go of their descriptors
    size_t nBudget = LevelBudget();

    size_t OpenLevels() const { return levels.size() - nFirstOpen; }
    /// Lets the outermost open level go; FALSE when only nKeep and the levels after it are open.
    bool ReleaseOutermost(size_t nKeep);
};

struct CFileFind::Impl {
    std::shared_ptr<Walk> pWalk;
    size_t nLevel = 0;
    int fd = -1;              // the folder; owned by pDir while the listing is read from the system
    DIR* pDir = nullptr;
    const dirent* pNext = nullptr;  // the entry read ahead, so FindNextFile can tell the last one
    // Once the level has let go of its descriptor: the entries it had not fetched yet, and the
    // folder's identity, which the descriptor taken back through ".." must show again.
    bool bDetached = false;
    std::vector<Entry> rest;
    size_t nRest = 0;
    dev_t device = 0;
    ino_t inode = 0;
    int nError = 0;           // errno of the last FindFile that failed
    int nRootLength = 0;      // bytes of the path before the current name
    mutable unsigned char type = DT_UNKNOWN;
    CString strFileName;
    // The current entry's own status, once asked for: the age check and the deletion share one call.
    mutable struct stat status {};
    mutable int nStatusError = -1;  // -1: not asked yet; 0: status holds it; else the errno

    /// The current entry's status (a link's own); 0, or the errno of the failed call.
    int Status() const;

    bool HasNext() const { return bDetached ? nRest < rest.size() : pNext != nullptr; }
    void Detach();
    void Reattach(int childFd);
    void CloseDescriptor();
};

int CFileFind::Impl::Status() const
{
    if (nStatusError < 0)
        nStatusError = fd < 0 ? EBADF
                     : ::fstatat(fd, strFileName, &status, AT_SYMLINK_NOFOLLOW) == 0 ? 0
                                                                                    : errno;
    return nStatusError;
}

bool CFileFind::Walk::ReleaseOutermost(size_t nKeep)
{
    if (nFirstOpen >= nKeep)
        return false;
    levels[nFirstOpen++]->m_pImpl->Detach();
    return true;
}

void CFileFind::Impl::Detach()
{
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0) {
        device = st.st_dev;
        inode = st.st_ino;
    }
    if (pDir != nullptr) {
        // The listing is read to its end now, as the descriptor that reads it is given back.
        for (const dirent* pEntry = pNext; pEntry != nullptr; pEntry = ReadEntry(pDir))
            rest.push_back({pEntry->d_name, pEntry->d_type});
        pNext = nullptr;
        bDetached = true;
    }
    CloseDescriptor();
}

void CFileFind::Impl::Reattach(int childFd)
{
    // The child is still open: its ".." is this folder, unless the tree was moved meanwhile; then the
    // rest of this folder is left alone rather than walked somewhere else.
    fd = childFd < 0 ? -1 : OpenAt(childFd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_dev != device || st.st_ino != inode))
        CloseDescriptor();
    if (fd < 0)
        rest.clear();
}

void CFileFind::Impl::CloseDescriptor()
{
    if (pDir != nullptr)
        ::closedir(pDir);
    else if (fd >= 0)
        ::close(fd);
    pDir = nullptr;
    fd = -1;
    pNext = nullptr;
}

CFileFind::CFileFind() : m_pImpl(std::make_unique<Impl>()) {}

CFileFind::~CFileFind()
{
    Close();
}

BOOL CFileFind::FindFile(const CString& strFolder)
{
    Close();
    m_pImpl->nError = ENOENT;
    if (strFolder.IsEmpty() || std::strlen(strFolder) != static_cast<size_t>(strFolder.GetLength()))
        return FALSE;
    RaiseDescriptorLimit();
    const CString strAbsolute = MakeAbsolute(strFolder);
    Impl& impl = *m_pImpl;
    impl.pWalk = std::make_shared<Walk>();
    impl.pWalk->strPath = strAbsolute == "/" ? CString() : strAbsolute;
    impl.fd = OpenAt(AT_FDCWD, strAbsolute, O_RDONLY | O_DIRECTORY);
    return Start();
}

BOOL CFileFind::FindFile(CFileFind& parent)
{
    Close();
    Impl& impl = *m_pImpl;
    const Impl& parentImpl = *parent.m_pImpl;
    impl.nError = EBADF;
    if (parentImpl.fd < 0 || parentImpl.pWalk == nullptr)
        return FALSE;
    Walk& walk = *parentImpl.pWalk;
    impl.pWalk = parentImpl.pWalk;
    impl.nLevel = parentImpl.nLevel + 1;
    while (walk.OpenLevels() >= walk.nBudget && walk.ReleaseOutermost(parentImpl.nLevel)) {
    }
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
    impl.fd = OpenAt(parentImpl.fd, parentImpl.strFileName, flags);
    // Another part of the process may hold more descriptors than the budget allowed for.
    while (impl.fd < 0 && (errno == EMFILE || errno == ENFILE) && walk.ReleaseOutermost(parentImpl.nLevel))
        impl.fd = OpenAt(parentImpl.fd, parentImpl.strFileName, flags);
    return Start();
}

BOOL CFileFind::Start()
{
    Impl& impl = *m_pImpl;
    impl.nError = errno;
    if (impl.fd < 0)
        return FALSE;
    impl.pDir = ::fdopendir(impl.fd);
    if (impl.pDir != nullptr)
        impl.pNext = ReadEntry(impl.pDir);
    if (impl.pNext == nullptr) {
        // Even an empty folder lists "." and "..": nothing at all is a failure to read it.
        impl.nError = errno != 0 ? errno : EIO;
        impl.CloseDescriptor();
        return FALSE;
    }
    impl.nError = 0;
    Walk& walk = *impl.pWalk;
    walk.strPath += '/';
    impl.nRootLength = walk.strPath.GetLength();
    impl.nLevel = walk.levels.size();
    walk.levels.push_back(this);
    return TRUE;
}

BOOL CFileFind::FindNextFile()
{
    Impl& impl = *m_pImpl;
    if (!impl.HasNext())
        return FALSE;
    if (impl.bDetached) {
        Entry& entry = impl.rest[impl.nRest++];
        impl.strFileName.SetString(entry.name.data(), static_cast<int>(entry.name.size()));
        impl.type = entry.type;
        std::string().swap(entry.name);
    } else {
        // Copy the entry before the next readdir may reuse its buffer.
        const char* pszName = impl.pNext->d_name;
        impl.strFileName.SetString(pszName, static_cast<int>(std::strlen(pszName)));
        impl.type = impl.pNext->d_type;
        impl.pNext = ReadEntry(impl.pDir);
    }
    impl.nStatusError = -1;
    CString& strPath = impl.pWalk->strPath;
    strPath.Truncate(impl.nRootLength);
    strPath.Append(impl.strFileName, impl.strFileName.GetLength());
    return impl.HasNext();
}

void CFileFind::Close()
{
    Impl& impl = *m_pImpl;
    if (impl.pWalk != nullptr) {
        Walk& walk = *impl.pWalk;
        // A level knows its place: no search along a chain that may be thousands of levels long.
        const size_t nLevel = impl.nLevel;
        if (nLevel < walk.levels.size() && walk.levels[nLevel] == this) {
            const auto it = walk.levels.begin() + static_cast<std::ptrdiff_t>(nLevel);
            // Back in the parent: it takes its descriptor again through this folder's "..".
            if (nLevel + 1 == walk.levels.size() && nLevel > 0 && nLevel - 1 < walk.nFirstOpen) {
                walk.levels[nLevel - 1]->m_pImpl->Reattach(impl.fd);
                walk.nFirstOpen = nLevel - 1;
            }
            // Levels below one closed out of turn are left to enumerate on their own.
            walk.levels.erase(it, walk.levels.end());
            walk.nFirstOpen = std::min(walk.nFirstOpen, walk.levels.size());
            if (impl.nRootLength > 0)
                walk.strPath.Truncate(impl.nRootLength - 1);
        }
    }
    impl.CloseDescriptor();
    impl.bDetached = false;
    impl.rest.clear();
    impl.nRest = 0;
    impl.nRootLength = 0;
}

BOOL CFileFind::IsDots() const
{
    const char* pszName = m_pImpl->strFileName;
    return pszName[0] == '.' && (pszName[1] == '\0' || (pszName[1] == '.' && pszName[2] == '\0'));
}

BOOL CFileFind::IsDirectory() const
{
    const Impl& impl = *m_pImpl;
    // Only some file systems leave the kind unknown; then one lstat-like call settles it, and the
    // age check or the deletion of the same entry reuses it.
    if (impl.type == DT_UNKNOWN && impl.Status() == 0)
        impl.type = S_ISDIR(impl.status.st_mode) ? DT_DIR : DT_REG;
    return impl.type == DT_DIR;
}

const CString& CFileFind::GetFilePath() const
{
    static const CString strNone;
    return m_pImpl->pWalk != nullptr ? m_pImpl->pWalk->strPath : strNone;
}

long CFileFind::GetLastError() const
{
    return m_pImpl->nError;
}

const CString& CFileFind::GetFileName() const
{
    return m_pImpl->strFileName;
}

BOOL CFileFind::GetLastWriteTime(FILETIME* pTimeStamp) const
{
    const Impl& impl = *m_pImpl;
    if (impl.Status() != 0)
        return FALSE;
    *pTimeStamp = AfxFileTimeFromUnix(impl.status.st_mtim.tv_sec, impl.status.st_mtim.tv_nsec);
    return TRUE;
}

void CFileFind::RemoveFile() const
{
    const Impl& impl = *m_pImpl;
    // The entry's own identity, never the listing's inode number: on an overlay mount the two differ
    // once a file has been copied up, and the run's own log would be taken for another file.
    int err = impl.Status();
    if (err == 0 && (impl.status.st_mode & 0222) == 0)
        err = EACCES;  // the read-only mark: its deletion fails for every user, as on Windows
    else if (err == 0 && IsOpenFile(impl.status.st_dev, impl.status.st_ino))
        err = EBUSY;
    else if (err == 0 && ::unlinkat(impl.fd, impl.strFileName, 0) != 0)
        err = errno;
    if (err != 0)
        throw new CFileException(CFileException::OsErrorToException(err), err, GetFilePath());
}
