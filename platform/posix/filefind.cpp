// CFileFind over openat/getdents64/unlinkat: d_type trusted, links never followed below the top, no
// other mount entered, a bounded number of folder descriptors held whatever the depth; folders shared
// with deleting threads.
#include "platform/filefind.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

#include "platform/ctime.h"
#include "platform/file.h"
#include "platform/filefind_impl.h"
#include "platform/posix/cpus.h"
#include "platform/posix/open_files.h"
#include "platform/posix/retry.h"
#include "platform/posix/safe_path.h"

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

bool IsOutOfDescriptors(int err)
{
    return err == EMFILE || err == ENFILE;
}

// The mount a folder lies on: the mount's own id where the kernel tells it, which also tells apart
// two mounts of one device (a bind mount); the device number where it does not.
struct Mount {
    dev_t device = 0;
    uint64_t nId = 0;
    bool bIdKnown = false;

    bool operator==(const Mount& other) const
    {
        return bIdKnown && other.bIdKnown ? nId == other.nId : device == other.device;
    }
};

#ifndef STATX_MNT_ID
constexpr unsigned int STATX_MNT_ID = 0x00001000U;
#endif

/// The mount of the open folder fd; 0, or the errno of the failed call.
int MountOf(int fd, Mount& mount)
{
    struct statx st;
    if (RetryAfterSignal(-1, ::statx, fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_MNT_ID, &st) != 0)
        return errno;
    mount.device = makedev(st.stx_dev_major, st.stx_dev_minor);
    mount.bIdKnown = (st.stx_mask & STATX_MNT_ID) != 0;
    mount.nId = st.stx_mnt_id;
    return 0;
}

/// Keeps fd, a subfolder just opened, only when it lies on the walk's mount: another file system
/// mounted inside the tree is not the tree's, and as a cleaner of the system's own folders does, it
/// is left alone (EXDEV tells the walk so). A mount that cannot be told is not entered either.
/// Returns fd, or -1 with errno set.
int KeepOnMount(int fd, const Mount& walkMount)
{
    if (fd < 0)
        return fd;
    Mount mount;
    int nMountError = MountOf(fd, mount);
    if (nMountError == 0 && !(mount == walkMount))
        nMountError = EXDEV;
    if (nMountError == 0)
        return fd;
    ::close(fd);
    errno = nMountError;
    return -1;
}

// A folder another program holds a BSD lock on is in use: by the convention systemd-tmpfiles keeps, a
// cleaner stays out of it. The lock is taken, not only tried, and kept for as long as the walk or a
// deletion queued there has the folder open, so a program that takes its lock before it uses the
// folder waits until nothing of it is being deleted, instead of starting in the instant after a
// test. 0, or EWOULDBLOCK when another open of the folder holds a lock.
int LockAgainstUse(int fd)
{
    if (RetryAfterSignal(-1, ::flock, fd, LOCK_EX | LOCK_NB) == 0)
        return 0;
    // A file system without BSD locks (NFS turns them into record locks, which a folder opened for
    // reading cannot take) has no holder to respect: the folder is walked as before.
    return errno == EWOULDBLOCK ? EWOULDBLOCK : 0;
}

/// Keeps fd, a subfolder just opened, only when it is the tree's (KeepOnMount) and nobody else
/// uses it (LockAgainstUse); fd, or -1 with errno set.
int KeepSubfolder(int fd, const Mount& walkMount)
{
    fd = KeepOnMount(fd, walkMount);
    if (fd >= 0 && (errno = LockAgainstUse(fd)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The kind of an entry the listing left unknown (some file systems do), asked once; DT_UNKNOWN when
// the entry cannot be examined, so that its deletion or age reports why; DT_WHT, a kind the walk
// skips, when it has gone since it was listed.
unsigned char KindOf(int folder, const char* pszName)
{
    struct stat st;
    if (RetryAfterSignal(-1, ::fstatat, folder, pszName, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? DT_WHT : DT_UNKNOWN;
    return S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
}

// Only files, links and folders are entries of the walk. A FIFO, socket or device node is a live
// end of some running program (a server's socket under /tmp), not a file to be emptied away.
bool IsWalked(unsigned char type)
{
    return type == DT_REG || type == DT_LNK || type == DT_DIR || type == DT_UNKNOWN;
}

// A listing is read in batches this large: one call for a folder of a thousand entries, and none of
// the status calls that fdopendir would make first.
constexpr size_t kListingBuffer = 64 * 1024;

// The deletion of one entry of an open folder, given the entry's own status; 0 or the errno of the
// failure. The entry's own identity, never the listing's inode number: on an overlay mount the two
// differ once a file has been copied up, and the run's own log would be taken for another file.
int RemoveEntry(int folder, const char* pszName, const struct stat& status, bool bDeleteReadOnly)
{
    if ((status.st_mode & 0222) == 0 && !bDeleteReadOnly)
        return EACCES;  // the read-only mark: its deletion fails for every user, as on Windows
    if (IsOpenFile(status.st_dev, status.st_ino))
        return EBUSY;
    return RetryAfterSignal(-1, ::unlinkat, folder, pszName, 0) == 0 ? 0 : errno;
}

struct Entry {
    std::string name;
    unsigned char type;
    ino_t ino;
};

// File systems whose listing gives every file the inode number its status shows. Elsewhere (an
// overlay over two file systems, FUSE without its own inode numbers) the two may differ for the same
// file, and comparing them would leave every file of the tree alone.
bool ListsTheFilesInode(int fd)
{
    struct statfs fs;
    if (RetryAfterSignal(-1, ::fstatfs, fd, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case F2FS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

// The time of a stat that is the file's age: the same look that judged it gives every time, so no
// second look can see another file.
uint64_t AgeTicks(EAgeBy ageBy, const struct stat& status)
{
    const auto ticks = [](const struct timespec& time) {
        return AfxFileTimeTicks(AfxFileTimeFromUnix(time.tv_sec, time.tv_nsec));
    };
    return AfxAgeTime(ageBy, ticks(status.st_mtim), ticks(status.st_ctim), ticks(status.st_atim),
                      S_ISDIR(status.st_mode));
}

// The entry standing at a listed file's name is still that file: a file or a link (never a socket or
// a folder put there since), and the same one where the listing's identity can be trusted.
bool IsTheFileListed(const struct stat& status, const CListedFile& listed)
{
    if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode))
        return false;
    return listed.nId == 0 || static_cast<uint64_t>(status.st_ino) == listed.nId;
}

}  // namespace

struct CFolderHandle::Folder {
    explicit Folder(int descriptor) : fd(descriptor) {}
    ~Folder() { ::close(fd); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const int fd;
};

// What a folder and the subfolders opened from it share: the path text and the open levels.
struct CFileFind::Walk {
    CString strPath;
    // The configured folder, held for the whole walk: a folder taken up again is found from it, never
    // by its path, which may lead elsewhere by now.
    CFolderHandle top;
    int nTopLength = 0;              // bytes of strPath that name it, its "/" included
    std::vector<CFileFind*> levels;  // outermost first; the last one is the folder being walked
    size_t nFirstOpen = 0;           // levels before this one have let go of their descriptors
    size_t nBudget = LevelBudget();
    Mount mount;                     // the configured folder's; no subfolder on another is entered
    bool bInodesListed = false;      // the mount's listing gives each file's own inode number

    size_t OpenLevels() const { return levels.size() - nFirstOpen; }
    /// The folder at strPath, a folder of the tree, opened down from the configured folder one name
    /// at a time and never through a link; -1 with errno when it cannot be.
    int OpenWithin(const std::string& strPath) const;
    /// Lets the outermost open level go; FALSE when only nKeep and the levels after it are open.
    bool ReleaseOutermost(size_t nKeep);
};

struct CFileFind::Impl {
    std::shared_ptr<Walk> pWalk;
    size_t nLevel = 0;
    int fd = -1;              // the folder, owned by handle
    CFolderHandle handle;     // shared with deletions still queued, which keep the folder open
    // The listing as the system gives it, a batch at a time; the entry read ahead lets FindNextFile
    // tell the last one.
    std::unique_ptr<char[]> pListing;
    size_t nListed = 0;
    size_t nRead = 0;
    const dirent64* pNext = nullptr;
    // Once the level has let go of its descriptor: the entries it had not fetched yet, and the
    // folder's identity, which the descriptor taken back through ".." must show again.
    bool bDetached = false;
    std::vector<Entry> rest;
    size_t nRest = 0;
    dev_t device = 0;
    ino_t inode = 0;
    // errno of the last FindFile that failed, or of the listing or the re-entry that failed since:
    // then some entries of the folder were never fetched.
    int nError = 0;
    CString strErrorReason;   // why the configured folder was refused, where the errno does not say
    // The subfolder just closed while no descriptor was left to re-enter this folder through it:
    // kept open for another try once descriptors are free again.
    CFolderHandle below;
    // The folder this level let go of, while queued deletions still hold it open (and its lock).
    std::weak_ptr<const CFolderHandle::Folder> pLetGo;
    int nRootLength = 0;      // bytes of the path before the current name
    mutable unsigned char type = DT_UNKNOWN;
    ino_t ino = 0;            // the current entry's inode number as listed
    CString strFileName;
    // The current entry's own status, once asked for: the age check and the deletion share one call.
    mutable struct stat status {};
    mutable int nStatusError = -1;  // -1: not asked yet; 0: status holds it; else the errno
    bool bUnfetched = false;  // the listing held an entry of a kind that is never fetched

    /// The current entry's status (a link's own); 0, or the errno of the failed call.
    int Status() const;

    bool HasNext() const { return bDetached ? nRest < rest.size() : pNext != nullptr; }
    void SetDescriptor(int descriptor);
    /// The next entry of the listing, or null at its end or on an error, which ends this folder too.
    const dirent64* ReadEntry();
    void Detach();
    /// Takes the descriptor back through child's "..", or else through the folder's path, and
    /// checks that it is the same folder; FALSE with nError set when it could not be had.
    bool Reattach(const CFolderHandle& child, const std::string& strPath);
    void CloseDescriptor();
};

int CFileFind::Impl::Status() const
{
    if (nStatusError < 0)
        nStatusError = fd < 0 ? EBADF
                     : RetryAfterSignal(-1, ::fstatat, fd, strFileName.GetString(), &status, AT_SYMLINK_NOFOLLOW) == 0 ? 0
                                                                                    : errno;
    return nStatusError;
}

int CFileFind::Walk::OpenWithin(const std::string& strPath) const
{
    const int fdTop = top.m_pFolder != nullptr ? top.m_pFolder->fd : -1;
    if (fdTop < 0) {
        errno = EBADF;
        return -1;
    }
    const size_t nTop = static_cast<size_t>(nTopLength);
    std::string_view rest = strPath.size() > nTop ? std::string_view(strPath).substr(nTop) : std::string_view();
    int folder = OpenAt(fdTop, ".", O_PATH | O_DIRECTORY);
    while (folder >= 0 && !rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string name(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        const int next = OpenAt(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
        const int err = errno;
        ::close(folder);
        folder = next;
        errno = err;
    }
    if (folder < 0)
        return -1;
    const int fd = OpenAt(folder, ".", O_RDONLY | O_DIRECTORY);
    const int err = errno;
    ::close(folder);
    errno = err;
    return fd;
}

bool CFileFind::Walk::ReleaseOutermost(size_t nKeep)
{
    if (nFirstOpen >= nKeep)
        return false;
    levels[nFirstOpen++]->m_pImpl->Detach();
    return true;
}

void CFileFind::Impl::SetDescriptor(int descriptor)
{
    fd = descriptor;
    handle = descriptor < 0 ? CFolderHandle() : CFolderHandle(std::make_shared<const CFolderHandle::Folder>(descriptor));
}

const dirent64* CFileFind::Impl::ReadEntry()
{
    for (;;) {
        if (nRead >= nListed) {
            if (pListing == nullptr)
                pListing.reset(new char[kListingBuffer]);  // not zeroed: the system fills what is read
            errno = 0;
            const ssize_t n = RetryAfterSignal(-1, ::getdents64, fd, pListing.get(), kListingBuffer);
            if (n < 0)
                nError = errno;  // the rest of the folder is unread: the walk must say so
            if (n <= 0)
                return nullptr;
            nListed = static_cast<size_t>(n);
            nRead = 0;
        }
        auto* pEntry = reinterpret_cast<dirent64*>(pListing.get() + nRead);
        nRead += pEntry->d_reclen;
        if (pEntry->d_type == DT_UNKNOWN)
            pEntry->d_type = KindOf(fd, pEntry->d_name);
        if (IsWalked(pEntry->d_type))
            return pEntry;
        bUnfetched = bUnfetched || pEntry->d_type != DT_WHT;
    }
}

void CFileFind::Impl::Detach()
{
    struct stat st;
    if (fd >= 0 && RetryAfterSignal(-1, ::fstat, fd, &st) == 0) {
        device = st.st_dev;
        inode = st.st_ino;
    }
    if (fd >= 0 && !bDetached) {
        // The listing is read to its end now, as the descriptor that reads it is given back.
        for (const dirent64* pEntry = pNext; pEntry != nullptr; pEntry = ReadEntry())
            rest.push_back({pEntry->d_name, pEntry->d_type, pEntry->d_ino});
        bDetached = true;
    }
    pLetGo = handle.m_pFolder;
    CloseDescriptor();
    pListing.reset();
}

bool CFileFind::Impl::Reattach(const CFolderHandle& child, const std::string& strPath)
{
    // The child is still open: its ".." is this folder, unless the tree was moved meanwhile; then the
    // rest of this folder is left alone rather than walked somewhere else. A child that cannot be
    // gone up from (no search right, or lost itself) leaves the way down from the configured folder,
    // checked the same way.
    // Deletions still queued there may keep the folder open: it is the folder itself, with the lock
    // this walk holds on it, which a second open would find taken.
    if (const std::shared_ptr<const CFolderHandle::Folder> pHeld = pLetGo.lock()) {
        fd = pHeld->fd;
        handle = CFolderHandle(pHeld);
        below = CFolderHandle();
        nError = 0;
        return true;
    }
    const int childFd = child.m_pFolder != nullptr ? child.m_pFolder->fd : -1;
    int newFd = childFd < 0 ? -1 : OpenAt(childFd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    int err = childFd < 0 ? EBADF : errno;
    if (newFd < 0 && !IsOutOfDescriptors(err)) {
        newFd = pWalk->OpenWithin(strPath);
        err = errno;
    }
    struct stat st;
    if (newFd >= 0 && (RetryAfterSignal(-1, ::fstat, newFd, &st) != 0 || st.st_dev != device || st.st_ino != inode)) {
        ::close(newFd);
        newFd = -1;
        err = ENOENT;  // the folder is no longer where the walk left it
    }
    // Its lock went with the descriptor; a program that has taken it since keeps the rest of it.
    if (newFd >= 0 && (err = LockAgainstUse(newFd)) != 0) {
        ::close(newFd);
        newFd = -1;
    }
    SetDescriptor(newFd);
    if (newFd >= 0) {
        below = CFolderHandle();
        nError = 0;
        return true;
    }
    nError = err;
    // Out of descriptors is a matter of waiting for others to give theirs back; anything else ends
    // the folder here.
    below = IsOutOfDescriptors(err) ? child : CFolderHandle();
    if (!IsOutOfDescriptors(err))
        rest.clear();
    return false;
}

void CFileFind::Impl::CloseDescriptor()
{
    // A deletion still queued for this folder keeps it open until it is done.
    SetDescriptor(-1);
    pNext = nullptr;
    nListed = 0;
    nRead = 0;
}

CFileFind::CFileFind() : m_pImpl(std::make_unique<Impl>()) {}

CFileFind::~CFileFind()
{
    Close();
}

BOOL CFileFind::FindFile(const CString& strFolder, UINT nWalks)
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
    // Each walk that may run at once keeps to its share, and a walk needs a few levels to go down.
    impl.pWalk->nBudget = std::max<size_t>(4, LevelBudget() / std::max<UINT>(nWalks, 1));
    // The text is resolved once, safely; from here on only descriptors lead the walk.
    int fd = AfxOpenFolderSafely(strAbsolute.str(), O_RDONLY, impl.strErrorReason);
    // The configured folder may itself be a mount point: its mount is the one the walk keeps to.
    if (fd >= 0 && (errno = MountOf(fd, impl.pWalk->mount)) != 0) {
        ::close(fd);
        fd = -1;
    }
    // No other mount is entered: what this one's listing tells holds for the whole walk.
    if (fd >= 0)
        impl.pWalk->bInodesListed = ListsTheFilesInode(fd);
    const int nOpenError = errno;
    impl.SetDescriptor(fd);
    impl.pWalk->top = impl.handle;
    errno = nOpenError;
    return Start();
}

BOOL CFileFind::FindFile(CFileFind& parent)
{
    return FindFile(parent, 0);
}

BOOL CFileFind::FindFile(CFileFind& parent, UINT nFlags)
{
    Close();
    Impl& impl = *m_pImpl;
    const Impl& parentImpl = *parent.m_pImpl;
    impl.nError = EBADF;
    if (parentImpl.fd < 0 || parentImpl.pWalk == nullptr)
        return FALSE;
    Walk& walk = *parentImpl.pWalk;
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
    if ((nFlags & kSeparateWalk) != 0) {
        auto pWalk = std::make_shared<Walk>();
        pWalk->strPath = walk.strPath;  // the parent's path and the subfolder's name
        pWalk->nBudget = walk.nBudget;
        pWalk->mount = walk.mount;
        pWalk->bInodesListed = walk.bInodesListed;
        const int fd = KeepSubfolder(OpenAt(parentImpl.fd, parentImpl.strFileName, flags), walk.mount);
        const int nOpenError = errno;
        impl.pWalk = std::move(pWalk);
        impl.SetDescriptor(fd);
        // Its own top: folders taken up again are found from it, as from the configured folder.
        impl.pWalk->top = impl.handle;
        errno = nOpenError;
        return Start();
    }
    impl.pWalk = parentImpl.pWalk;
    impl.nLevel = parentImpl.nLevel + 1;
    while (walk.OpenLevels() >= walk.nBudget && walk.ReleaseOutermost(parentImpl.nLevel)) {
    }
    int fd = OpenAt(parentImpl.fd, parentImpl.strFileName, flags);
    // Another part of the process may hold more descriptors than the budget allowed for.
    while (fd < 0 && IsOutOfDescriptors(errno) && walk.ReleaseOutermost(parentImpl.nLevel))
        fd = OpenAt(parentImpl.fd, parentImpl.strFileName, flags);
    fd = KeepSubfolder(fd, walk.mount);
    const int nOpenError = errno;
    impl.SetDescriptor(fd);
    errno = nOpenError;
    return Start();
}

BOOL CFileFind::Start()
{
    Impl& impl = *m_pImpl;
    impl.nError = errno;
    if (impl.fd < 0)
        return FALSE;
    impl.nError = 0;
    impl.pNext = impl.ReadEntry();
    if (impl.pNext == nullptr) {
        // Even an empty folder lists "." and "..": nothing at all is a failure to read it.
        impl.nError = impl.nError != 0 ? impl.nError : EIO;
        impl.CloseDescriptor();
        return FALSE;
    }
    impl.nError = 0;
    Walk& walk = *impl.pWalk;
    walk.strPath += '/';
    impl.nRootLength = walk.strPath.GetLength();
    if (walk.levels.empty())
        walk.nTopLength = impl.nRootLength;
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
        impl.ino = entry.ino;
        std::string().swap(entry.name);
    } else {
        // Copy the entry before the next batch may overwrite it.
        const char* pszName = impl.pNext->d_name;
        impl.strFileName.SetString(pszName, static_cast<int>(std::strlen(pszName)));
        impl.type = impl.pNext->d_type;
        impl.ino = impl.pNext->d_ino;
        impl.pNext = impl.ReadEntry();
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
                Impl& parent = *walk.levels[nLevel - 1]->m_pImpl;
                const size_t nParentPath = parent.nRootLength > 1 ? static_cast<size_t>(parent.nRootLength - 1) : 1;
                parent.Reattach(impl.handle, std::string(walk.strPath.GetString(), nParentPath));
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
    impl.below = CFolderHandle();
    impl.strErrorReason.Empty();
    impl.bDetached = false;
    impl.bUnfetched = false;
    impl.rest.clear();
    impl.nRest = 0;
    impl.nRootLength = 0;
}

BOOL CFileFind::Reenter()
{
    Impl& impl = *m_pImpl;
    if (impl.fd >= 0)
        return TRUE;
    if (impl.below == CFolderHandle() || impl.pWalk == nullptr)
        return FALSE;
    const CString& strPath = impl.pWalk->strPath;
    const size_t nPath = impl.nRootLength > 1 ? static_cast<size_t>(impl.nRootLength - 1) : 1;
    const CFolderHandle below = impl.below;
    return impl.Reattach(below, std::string(strPath.GetString(), nPath)) ? TRUE : FALSE;
}

CString CFileFind::GetRoot() const
{
    const Impl& impl = *m_pImpl;
    if (impl.pWalk == nullptr || impl.nRootLength == 0)
        return CString();
    return CString(impl.pWalk->strPath.GetString(), impl.nRootLength > 1 ? impl.nRootLength - 1 : 1);
}

BOOL CFileFind::IsDots() const
{
    const char* pszName = m_pImpl->strFileName;
    return pszName[0] == '.' && (pszName[1] == '\0' || (pszName[1] == '.' && pszName[2] == '\0'));
}

BOOL CFileFind::IsDirectory() const
{
    const Impl& impl = *m_pImpl;
    // The listing settled every kind it could; an entry left unknown could not be examined, and is
    // taken as a file whose age or deletion then reports why.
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

CString CFileFind::GetLastErrorReason() const
{
    const Impl& impl = *m_pImpl;
    return impl.strErrorReason.IsEmpty() ? AfxGetFileErrorText(impl.nError) : impl.strErrorReason;
}

const CString& CFileFind::GetFileName() const
{
    return m_pImpl->strFileName;
}

CErrorOr<FILETIME> CFileFind::GetAgeTime(EAgeBy ageBy) const
{
    const Impl& impl = *m_pImpl;
    if (const int nStatusError = impl.Status())
        return AfxFileError(nStatusError);
    const uint64_t nTicks = AgeTicks(ageBy, impl.status);
    return FILETIME{static_cast<DWORD>(nTicks), static_cast<DWORD>(nTicks >> 32)};
}

uint64_t CFileFind::GetLength() const
{
    const Impl& impl = *m_pImpl;
    return impl.Status() == 0 ? static_cast<uint64_t>(impl.status.st_size) : 0;
}

BOOL CFileFind::IsReadOnly() const
{
    const Impl& impl = *m_pImpl;
    return impl.Status() == 0 && (impl.status.st_mode & 0222) == 0 ? TRUE : FALSE;
}

const CFolderHandle& CFileFind::GetFolder() const
{
    return m_pImpl->handle;
}

BOOL CFileFind::HoldsUnfetchedEntries() const
{
    return m_pImpl->bUnfetched ? TRUE : FALSE;
}

CListedFile CFileFind::GetListedFile() const
{
    const Impl& impl = *m_pImpl;
    const bool bTrusted = impl.pWalk != nullptr && impl.pWalk->bInodesListed;
    return {bTrusted ? static_cast<uint64_t>(impl.ino) : 0, 0};
}

CTaking CFolderHandle::TakeFile(LPCTSTR pszName, const CListedFile& listed, const CTakeTerms& terms) const
{
    CTaking taking;
    const bool bDelete = (terms.flags & CTakeTerms::kDelete) != 0;
    if (!bDelete && !terms.newestWrite)
        return taking;
    // The one look at the file, as late as it can be: what stands at the name now is what goes.
    const int fd = m_pFolder != nullptr ? m_pFolder->fd : -1;
    struct stat status {};
    const int nStatusError = fd < 0 ? EBADF
                           : RetryAfterSignal(-1, ::fstatat, fd, pszName, &status, AT_SYMLINK_NOFOLLOW) == 0 ? 0
                                                                                              : errno;
    if (nStatusError != 0) {
        // A file whose age cannot be read is kept, and said so, unless it has simply gone; without an
        // age asked the look is the deletion's, which fails for it.
        if (terms.newestWrite)
            taking.eFound = AfxIsEntryGone(nStatusError) ? CTaking::kLeft : CTaking::kUnreadable;
        taking.error = std::error_code(nStatusError, std::system_category());
        return taking;
    }
    if (!IsTheFileListed(status, listed) ||
        (terms.newestWrite &&
         !AfxIsOldEnough(terms, AgeTicks(terms.ageBy, status), listed.nId, static_cast<uint64_t>(status.st_size)))) {
        taking.eFound = CTaking::kLeft;
        return taking;
    }
    taking.nSize = static_cast<uint64_t>(status.st_size);
    if (bDelete) {
        const int err = RemoveEntry(fd, pszName, status, (terms.flags & CTakeTerms::kDeleteReadOnly) != 0);
        if (err != 0)
            taking.error = std::error_code(err, std::system_category());
    }
    return taking;
}

CErrorOr<bool> CFolderHandle::RemoveFolder(LPCTSTR pszName) const
{
    const int fd = m_pFolder != nullptr ? m_pFolder->fd : -1;
    // AT_REMOVEDIR removes only an empty folder, never a link (ENOTDIR) and never a mount point
    // (EBUSY): the kernel, not a look beforehand, decides, so nothing can change in between.
    if (fd >= 0 && RetryAfterSignal(-1, ::unlinkat, fd, pszName, AT_REMOVEDIR) == 0)
        return true;
    const int err = fd < 0 ? EBADF : errno;
    // Refilled since the walk, or holding what the walk keeps: it stays, and that is no failure.
    if (err == ENOTEMPTY || err == EEXIST || AfxIsEntryGone(err))
        return false;
    return AfxFileError(err);
}

BOOL AfxIsEntryGone(long lOsError)
{
    // ELOOP: a link put where a folder was, which O_NOFOLLOW refuses to open.
    return lOsError == ENOENT || lOsError == ENOTDIR || lOsError == ELOOP || lOsError == EXDEV ? TRUE : FALSE;
}

BOOL AfxIsFolderLocked(long lOsError)
{
    return lOsError == EWOULDBLOCK ? TRUE : FALSE;
}

UINT AfxSystemDeleterCount()
{
    // On one CPU a hand-off only costs; from two up, one thread per CPU deletes and walks, beside
    // the thread of the configured folder, which mostly waits for them once they are busy.
    const unsigned nCpus = AfxUsableCpus();
    return nCpus >= 2 ? nCpus : 0;
}

UINT AfxGetFolderBudget()
{
    RaiseDescriptorLimit();
    return static_cast<UINT>(LevelBudget());
}
