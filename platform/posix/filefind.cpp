// CFileFind over openat/fdopendir/readdir/unlinkat: d_type trusted, links never followed below the top.
#include "platform/filefind.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/file.h"
#include "platform/posix/open_files.h"

namespace {

// The folder made absolute and tidied lexically ("." and empty components dropped, ".." taken back),
// as the full path of every entry is shown and logged; the walk itself never uses this text.
CString MakeAbsolute(const CString& strFolder)
{
    std::string path = strFolder.str();
    if (path.empty() || path[0] != '/') {
        std::vector<char> cwd(4096);
        const char* pCwd;
        while ((pCwd = ::getcwd(cwd.data(), cwd.size())) == nullptr && errno == ERANGE)
            cwd.resize(cwd.size() * 2);
        if (pCwd == nullptr)
            return strFolder;  // the current folder has no name any more; show the path as written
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
    return CString(std::move(result));
}

DIR* Dir(void* p)
{
    return static_cast<DIR*>(p);
}

dirent* ReadEntry(DIR* pDir)
{
    // readdir returns null both at the end and on an error; either ends this folder.
    errno = 0;
    return ::readdir(pDir);
}

}  // namespace

CFileFind::~CFileFind()
{
    Close();
}

BOOL CFileFind::FindFile(const CString& strFolder)
{
    Close();
    if (strFolder.IsEmpty() || std::strlen(strFolder) != static_cast<size_t>(strFolder.GetLength()))
        return FALSE;
    int fd;
    do
        fd = ::open(strFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return Start(fd, MakeAbsolute(strFolder));
}

BOOL CFileFind::FindFile(const CFileFind& parent)
{
    Close();
    if (parent.m_pDir == nullptr)
        return FALSE;
    int fd;
    do
        fd = ::openat(::dirfd(Dir(parent.m_pDir)), parent.m_strFileName,
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return Start(fd, parent.m_strFilePath);
}

BOOL CFileFind::Start(int fd, const CString& strAbsoluteFolder)
{
    if (fd < 0)
        return FALSE;
    DIR* pDir = ::fdopendir(fd);
    if (pDir == nullptr) {
        ::close(fd);
        return FALSE;
    }
    m_pDir = pDir;
    m_strFilePath = strAbsoluteFolder;
    if (m_strFilePath == "/")
        m_strFilePath.Empty();
    m_strFilePath += '/';
    m_nRootLength = m_strFilePath.GetLength();
    m_pNext = ReadEntry(pDir);
    if (m_pNext == nullptr) {
        Close();
        return FALSE;
    }
    return TRUE;
}

BOOL CFileFind::FindNextFile()
{
    if (m_pNext == nullptr)
        return FALSE;
    // Copy the entry before the next readdir may reuse its buffer.
    const auto* pEntry = static_cast<const dirent*>(m_pNext);
    const size_t nLength = std::strlen(pEntry->d_name);
    m_strFileName.SetString(pEntry->d_name, static_cast<int>(nLength));
    m_strFilePath.Truncate(m_nRootLength);
    m_strFilePath.Append(pEntry->d_name, static_cast<int>(nLength));
    m_nType = pEntry->d_type;
    m_nInode = pEntry->d_ino;
    m_pNext = ReadEntry(Dir(m_pDir));
    return m_pNext != nullptr;
}

void CFileFind::Close()
{
    if (m_pDir != nullptr) {
        ::closedir(Dir(m_pDir));
        m_pDir = nullptr;
    }
    m_pNext = nullptr;
}

BOOL CFileFind::IsDots() const
{
    const char* pszName = m_strFileName;
    return pszName[0] == '.' && (pszName[1] == '\0' || (pszName[1] == '.' && pszName[2] == '\0'));
}

BOOL CFileFind::IsDirectory() const
{
    if (m_nType == DT_UNKNOWN && m_pDir != nullptr) {
        // Only some file systems leave the kind unknown; then one lstat-like call settles it.
        struct stat st;
        if (::fstatat(::dirfd(Dir(m_pDir)), m_strFileName, &st, AT_SYMLINK_NOFOLLOW) == 0)
            m_nType = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    return m_nType == DT_DIR;
}

void CFileFind::RemoveFile() const
{
    int err = 0;
    if (m_pDir == nullptr)
        err = EBADF;
    else if (IsOpenForWriting())
        err = EBUSY;
    else if (::unlinkat(::dirfd(Dir(m_pDir)), m_strFileName, 0) != 0)
        err = errno;
    if (err != 0)
        throw new CFileException(CFileException::OsErrorToException(err), err, m_strFilePath);
}

bool CFileFind::IsOpenForWriting() const
{
    if (!MayBeOpenFile(m_nInode))
        return false;
    struct stat st;
    return ::fstatat(::dirfd(Dir(m_pDir)), m_strFileName, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           IsOpenFile(st.st_dev, st.st_ino);
}
