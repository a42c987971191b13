// A path taken one component at a time from descriptors, as systemd's chase() does with CHASE_SAFE:
// the name of a folder that another user owns can be made a link to anywhere between two runs, and a
// process that opens the whole path at once follows it there.
#include "platform/posix/safe_path.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <pwd.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/posix/retry.h"

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit on links followed in one path

// systemd's "unsafe transition": a step is safe out of a folder of root's, or to an entry of the same
// owner; from any other user's folder nothing of another owner's is reached, since that user could
// have put there a link to it.
bool IsUnsafeTransition(const struct stat& from, const struct stat& to)
{
    return from.st_uid != 0 && from.st_uid != to.st_uid;
}

// The names of a path, last first, so that the walk pops them in order.
void PushNames(std::string_view path, std::vector<std::string>& names)
{
    std::vector<std::string> ordered;
    while (!path.empty()) {
        const size_t slash = path.find('/');
        if (slash != 0)
            ordered.emplace_back(path.substr(0, slash));
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    names.insert(names.end(), ordered.rbegin(), ordered.rend());
}

// The text of a folder as the walk reached it; "" stands for "/", "." for the working folder.
std::string Joined(const std::string& strFolder, const std::string& strName)
{
    return strFolder == "." ? strName : strFolder + "/" + strName;
}

std::string Shown(const std::string& strFolder)
{
    return strFolder.empty() ? "/" : strFolder;
}

std::string Parent(const std::string& strFolder)
{
    const size_t slash = strFolder.rfind('/');
    if (strFolder.empty() || strFolder == "." || strFolder.ends_with(".."))
        return strFolder.empty() ? strFolder : Joined(strFolder, "..");
    return slash == std::string::npos ? "." : strFolder.substr(0, slash);
}

int Refused(CString& strReason, const std::string& strWhy)
{
    strReason = strWhy.c_str();
    errno = ENOLINK;
    return -1;
}

int RefusedStep(CString& strReason, const std::string& strEntry, const struct stat& entry, const std::string& strFrom,
                const struct stat& from)
{
    return Refused(strReason, strEntry + " is owned by " + AfxOwnerText(entry.st_uid) + " and is reached from " +
                                  strFrom + ", owned by " + AfxOwnerText(from.st_uid) +
                                  ": no way is followed from one user's folder to another owner's");
}

// Descriptors closed on every way out of the walk.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int descriptor = -1) : fd(descriptor) {}
    ~Descriptor() { Reset(-1); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    void Reset(int descriptor)
    {
        if (fd >= 0)
            ::close(fd);
        fd = descriptor;
    }
    int Release()
    {
        const int descriptor = fd;
        fd = -1;
        return descriptor;
    }
};

int OpenPath(int folder, const char* pszName, int flags)
{
    return RetryAfterSignal(-1, ::openat, folder, pszName, flags | O_PATH | O_CLOEXEC);
}

}  // namespace

std::string AfxOwnerText(unsigned int uid)
{
    std::vector<char> buffer(16384);
    passwd user{};
    passwd* pUser = nullptr;
    std::string text = "uid " + std::to_string(uid);
    if (::getpwuid_r(uid, &user, buffer.data(), buffer.size(), &pUser) == 0 && pUser != nullptr)
        text += std::string(" (") + user.pw_name + ")";
    return text;
}

int AfxOpenFolderSafely(const std::string& strPath, int nFlags, CString& strReason)
{
    strReason.Empty();
    if (strPath.empty()) {
        errno = ENOENT;
        return -1;
    }
    const bool bAbsolute = strPath[0] == '/';
    Descriptor folder(OpenPath(AT_FDCWD, bAbsolute ? "/" : ".", O_DIRECTORY));
    std::string strFolder = bAbsolute ? "" : ".";
    struct stat current {};
    if (folder.fd < 0 || RetryAfterSignal(-1, ::fstat, folder.fd, &current) != 0)
        return -1;
    std::vector<std::string> names;
    PushNames(strPath, names);
    int nLinks = 0;
    const uid_t self = ::geteuid();
    while (!names.empty()) {
        const std::string strName = std::move(names.back());
        names.pop_back();
        if (strName == ".")
            continue;
        const bool bUp = strName == "..";
        const std::string strEntry = bUp ? Parent(strFolder) : Joined(strFolder, strName);
        Descriptor entry(OpenPath(folder.fd, strName.c_str(), O_NOFOLLOW));
        struct stat st {};
        if (entry.fd < 0 || RetryAfterSignal(-1, ::fstat, entry.fd, &st) != 0)
            return -1;
        if (S_ISLNK(st.st_mode)) {
            if (st.st_uid != 0 && st.st_uid != self)
                return Refused(strReason, strEntry + " is a symbolic link owned by " + AfxOwnerText(st.st_uid) +
                                              ", who is neither root nor the running user: it is not followed");
            if (IsUnsafeTransition(current, st))
                return RefusedStep(strReason, strEntry, st, Shown(strFolder), current);
            std::string strTarget(PATH_MAX, '\0');
            const ssize_t nLength = RetryAfterSignal(-1, ::readlinkat, entry.fd, "", strTarget.data(), strTarget.size());
            if (nLength <= 0 || static_cast<size_t>(nLength) >= strTarget.size() || ++nLinks > kMaxLinks) {
                errno = nLength < 0 ? errno : ELOOP;
                return -1;
            }
            strTarget.resize(static_cast<size_t>(nLength));
            if (strTarget[0] == '/') {
                Descriptor root(OpenPath(AT_FDCWD, "/", O_DIRECTORY));
                struct stat rootStatus {};
                if (root.fd < 0 || RetryAfterSignal(-1, ::fstat, root.fd, &rootStatus) != 0)
                    return -1;
                if (IsUnsafeTransition(st, rootStatus))
                    return RefusedStep(strReason, "/", rootStatus, strEntry, st);
                folder.Reset(root.Release());
                current = rootStatus;
                strFolder.clear();
            }
            PushNames(strTarget, names);
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return -1;
        }
        if (IsUnsafeTransition(current, st))
            return RefusedStep(strReason, Shown(strEntry), st, Shown(strFolder), current);
        folder.Reset(entry.Release());
        current = st;
        strFolder = strEntry;
    }
    if ((nFlags & O_PATH) != 0)
        return folder.Release();
    // The folder reached, itself: no name is looked up again, so nothing can be swapped in between.
    return RetryAfterSignal(-1, ::openat, folder.fd, ".", nFlags | O_DIRECTORY | O_CLOEXEC);
}
