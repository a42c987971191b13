// The application's profile without a toolkit: an INI file for the organisation (the registry key)
// and the application (the executable's name), where Qt keeps its settings on Linux, one group per
// section. The format is the plain one that people write by hand: "[Group]" lines, "key=value"
// lines, a value plain (up to a ';' comment, blanks around it dropped) or in double quotes (holding
// anything but a line end, \" and \\ escaped); lines starting with ';' or '#' are comments.
//
// A value this reader cannot take (a typed "@Variant(...)" or an unended quote from the toolkit's
// format) reads as absent, the default; a write changes only the line of its key, so every other
// line stays as it was, understood or not.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"
#include "platform/module.h"
#include "platform/posix/retry.h"
#include "platform/posix/trusted_path.h"

namespace {

// ---- Where the profile lies --------------------------------------------------------------------

// As Qt's path cleaning: empty and "." names dropped, "name/.." removed by the text alone (a ".."
// above the root stays), no '/' at the end. strPath is absolute.
std::string CleanPath(const std::string& strPath)
{
    std::vector<std::string> names;
    size_t nBegin = 0;
    while (nBegin <= strPath.size()) {
        size_t nEnd = strPath.find('/', nBegin);
        if (nEnd == std::string::npos)
            nEnd = strPath.size();
        const std::string strName = strPath.substr(nBegin, nEnd - nBegin);
        if (strName == "..") {
            if (!names.empty() && names.back() != "..")
                names.pop_back();
            else
                names.push_back(strName);
        } else if (!strName.empty() && strName != ".") {
            names.push_back(strName);
        }
        nBegin = nEnd + 1;
    }
    std::string strClean;
    for (const std::string& strName : names)
        strClean += "/" + strName;
    return strClean.empty() ? "/" : strClean;
}

// The folder of users' settings as Qt 6 finds it: XDG_CONFIG_HOME when set and not empty (a relative
// one taken from the working folder, as Qt does), else $HOME/.config, with the root standing in for
// a home that is unset or empty. Read afresh each time, so that a changed environment counts.
std::string ConfigFolder()
{
    const char* pszConfig = std::getenv("XDG_CONFIG_HOME");
    std::string strFolder;
    if (pszConfig != nullptr && *pszConfig != '\0') {
        strFolder = pszConfig;
    } else {
        const char* pszHome = std::getenv("HOME");
        strFolder = std::string(pszHome != nullptr && *pszHome != '\0' ? pszHome : "/") + "/.config";
    }
    if (strFolder[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr)
            return {};
        strFolder = std::string(cwd) + "/" + strFolder;
    }
    return strFolder;
}

// The file QSettings names for the organisation and this application, absolute and clean; empty when
// the working folder a relative configuration folder needs cannot be known.
std::string ProfileFile(const CString& strRegistryKey)
{
    const std::string strFolder = ConfigFolder();
    if (strFolder.empty())
        return {};
    // QSettings' own stand-ins for a missing organisation or application.
    const std::string strOrganisation = strRegistryKey.IsEmpty() ? "Unknown Organization" : strRegistryKey.str();
    const std::string strApplication = AfxGetAppName().str();
    std::string strFile = strFolder + "/" + strOrganisation;
    if (!strApplication.empty())
        strFile += "/" + strApplication;
    return CleanPath(strFile + ".conf");
}

// ---- The file's lines --------------------------------------------------------------------------

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view Trimmed(std::string_view str)
{
    while (!str.empty() && IsBlank(str.front()))
        str.remove_prefix(1);
    while (!str.empty() && IsBlank(str.back()))
        str.remove_suffix(1);
    return str;
}

// Past a UTF-8 byte order mark, which editors on other systems may put first.
size_t BodyBegin(std::string_view str)
{
    return str.starts_with("\xEF\xBB\xBF") ? 3 : 0;
}

// One "key=value" line of a group, as offsets into the file's text; or a line of another kind.
struct Line {
    bool bEntry = false;
    bool bTopLevel = true;  // before any group
    std::string strGroup;
    std::string strKey;
    size_t nValueBegin = 0;  // past the '=' and the blanks after it
    size_t nValueEnd = 0;    // the value's end as written: a closing quote included, a comment not
    size_t nContentEnd = 0;  // before the line end
    size_t nEnd = 0;         // past the line end
    std::optional<std::string> value;  // none: a value this reader cannot take
};

// The value that starts at str: quoted, up to its closing quote, or plain, up to a ';' comment.
// nEnd is set to the value's end within str.
std::optional<std::string> ParseValue(std::string_view str, size_t& nEnd)
{
    if (!str.starts_with('"')) {
        nEnd = str.find(';');
        if (nEnd == std::string_view::npos)
            nEnd = str.size();
        while (nEnd > 0 && IsBlank(str[nEnd - 1]))
            --nEnd;
        // '@' marks a typed value of the toolkit's format, which is no text.
        if (str.starts_with('@'))
            return std::nullopt;
        return std::string(str.substr(0, nEnd));
    }
    std::string strValue;
    for (size_t i = 1; i < str.size(); ++i) {
        if (str[i] == '"') {
            nEnd = i + 1;
            const std::string_view rest = Trimmed(str.substr(nEnd));
            if (!rest.empty() && rest.front() != ';')
                return std::nullopt;
            return strValue;
        }
        if (str[i] == '\\' && i + 1 < str.size() && (str[i + 1] == '"' || str[i + 1] == '\\'))
            ++i;
        strValue += str[i];
    }
    return std::nullopt;
}

// Every line of the file, each with the group it lies in.
std::vector<Line> ParseLines(std::string_view str)
{
    std::vector<Line> lines;
    bool bTopLevel = true;
    std::string strGroup;
    for (size_t nBegin = BodyBegin(str); nBegin < str.size();) {
        Line line;
        line.nContentEnd = std::min(str.find_first_of("\r\n", nBegin), str.size());
        line.nEnd = line.nContentEnd;
        if (line.nEnd < str.size())
            line.nEnd += str.compare(line.nEnd, 2, "\r\n") == 0 ? 2 : 1;
        const std::string_view content = Trimmed(str.substr(nBegin, line.nContentEnd - nBegin));
        const size_t nEqual = content.find('=');
        const size_t nClose = content.find(']');
        const std::string_view afterGroup = nClose == std::string_view::npos ? "" : Trimmed(content.substr(nClose + 1));
        if (content.starts_with('[') && nClose != std::string_view::npos &&
            (afterGroup.empty() || afterGroup.starts_with(';') || afterGroup.starts_with('#'))) {
            bTopLevel = false;
            strGroup = Trimmed(content.substr(1, nClose - 1));
        } else if (!content.starts_with(';') && !content.starts_with('#') && nEqual != std::string_view::npos) {
            line.bEntry = true;
            line.strKey = Trimmed(content.substr(0, nEqual));
            const std::string_view rest = content.substr(nEqual + 1);
            const std::string_view value = Trimmed(rest);
            line.nValueBegin = static_cast<size_t>(value.data() - str.data());
            if (value.empty())
                line.nValueBegin = static_cast<size_t>(rest.data() - str.data()) + rest.size();
            size_t nValueLength = 0;
            line.value = ParseValue(value, nValueLength);
            line.nValueEnd = line.value ? line.nValueBegin + nValueLength : line.nValueBegin + value.size();
        }
        line.bTopLevel = bTopLevel;
        line.strGroup = strGroup;
        lines.push_back(std::move(line));
        nBegin = lines.back().nEnd;
    }
    return lines;
}

// The last line of the key in the group (the one read, as editors and the toolkit have it); -1 when
// there is none. An empty section is the lines before any group.
int FindEntry(const std::vector<Line>& lines, const std::string& strSection, const std::string& strEntry)
{
    int nFound = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (line.bEntry && line.bTopLevel == strSection.empty() && line.strGroup == strSection &&
            line.strKey == strEntry)
            nFound = static_cast<int>(i);
    }
    return nFound;
}

// ---- Values ------------------------------------------------------------------------------------

// The value as this reader takes it back whole: plain where it can be, else in double quotes; none
// for a text holding a line end or another control character, which no line can hold.
std::optional<std::string> EncodeValue(std::string_view str)
{
    for (const char c : str)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
            return std::nullopt;
    const bool bPlain = str.find_first_of(";\"") == std::string_view::npos && !str.starts_with('@') &&
                        Trimmed(str).size() == str.size();
    if (bPlain)
        return std::string(str);
    std::string strQuoted = "\"";
    for (const char c : str) {
        if (c == '"' || c == '\\')
            strQuoted += '\\';
        strQuoted += c;
    }
    return strQuoted + "\"";
}

// A decimal number in 64 bits, blanks around it allowed, then cut to its low 32 bits, as earlier
// versions read it; FALSE for anything else.
bool ToInt(const std::string& str, int& nValue)
{
    const std::string_view number = Trimmed(str);
    if (number.empty())
        return false;
    const std::string strNumber(number);
    char* pEnd = nullptr;
    errno = 0;
    const long long nLong = std::strtoll(strNumber.c_str(), &pEnd, 10);
    if (errno != 0 || *pEnd != '\0' || !(std::isdigit(static_cast<unsigned char>(strNumber.back()))))
        return false;
    nValue = static_cast<int>(static_cast<uint32_t>(nLong));
    return true;
}

// ---- Reading and writing the file ---------------------------------------------------------------

// The whole file; empty when it is missing, unreadable or not a regular file. Opened without waiting
// (a FIFO in its place must not hold the caller), and never locked: writers replace the file whole
// by renaming, so a reader sees one version or the other.
std::string ReadProfile(const std::string& strFile)
{
    if (strFile.empty())
        return {};
    const int fd = RetryAfterSignal(-1, ::open, strFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string strText;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buffer[16384];
        for (;;) {
            const ssize_t n = RetryAfterSignal(-1, [&] { return ::read(fd, buffer, sizeof buffer); });
            if (n <= 0) {
                if (n < 0)
                    strText.clear();
                break;
            }
            strText.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return strText;
}

bool WriteAll(int fd, std::string_view str)
{
    while (!str.empty()) {
        const ssize_t n = RetryAfterSignal(-1, ::write, fd, str.data(), str.size());
        if (n <= 0)
            return false;
        str.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool ReadAll(int fd, std::string& strText)
{
    strText.clear();
    char buffer[16384];
    for (off_t nOffset = 0;;) {
        const ssize_t n = RetryAfterSignal(-1, [&] { return ::pread(fd, buffer, sizeof buffer, nOffset); });
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        strText.append(buffer, static_cast<size_t>(n));
        nOffset += n;
    }
}

// Every missing folder on the way, made for this user alone (0700, as the XDG base directories ask
// for the configuration folder): the profile decides where updates come from.
bool MakeFolders(const std::string& strFolder)
{
    for (size_t nSlash = strFolder.find('/', 1);; nSlash = strFolder.find('/', nSlash + 1)) {
        const std::string strPart = strFolder.substr(0, nSlash);
        struct stat st {};
        if (::mkdir(strPart.c_str(), 0700) != 0 && errno != EEXIST &&
            !(::stat(strPart.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
            return false;
        if (nSlash == std::string::npos)
            return true;
    }
}

std::string FreshName(const std::string& strName)
{
    unsigned char random[8];
    size_t nFilled = 0;
    while (nFilled < sizeof random) {
        const ssize_t n = RetryAfterSignal(-1, [&] { return ::getrandom(random + nFilled, sizeof random - nFilled, 0); });
        if (n <= 0)
            return {};
        nFilled += static_cast<size_t>(n);
    }
    std::string strFresh = strName + ".";
    for (const unsigned char c : random) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", c);
        strFresh += hex;
    }
    return strFresh;
}

int64_t Milliseconds(const struct timespec& time)
{
    return static_cast<int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

// Gives the new version a modification time at least a millisecond past the old one's. A reader
// that keeps what it read of the file (QSettings, in a program of an earlier version) reads it
// again only when its size or its modification time to the millisecond has changed; two versions of
// the same size written within one tick of the file system's clock would look the same to it.
bool MakeNewer(int fd, const struct stat& old)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    const int64_t nOld = Milliseconds(old.st_mtim);
    if (Milliseconds(st.st_mtim) > nOld)
        return true;
    struct timespec times[2] {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>((nOld + 1) / 1000);
    times[1].tv_nsec = static_cast<long>((nOld + 1) % 1000 * 1000000);
    return ::futimens(fd, times) == 0;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { Reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return m_fd; }
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void Reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// Writers take turns by a lock on the profile itself. A writer that got the lock on a file another
// has since renamed over learns it from the inode at the name, and takes the new one. The lock dies
// with its holder, so none is ever left behind (unlike QSettings' lock file).
constexpr int kLockTries = 1000;
constexpr int kFreshNameTries = 100;

// The lock is an open-file-description write lock, which only a descriptor open for writing can take,
// and it is waited for only while such a lock is held: by one of this user's own starts. A user who
// may only read the profile can hold a read lock, or a BSD lock, for ever; with that, or any other
// read lock, the profile is written without the lock, since the rename puts it in place whole either
// way, rather than the start waiting for that user. false when the system refuses the lock outright.
bool LockForWriting(int fd)
{
    const auto wholeFile = [](short nType) {
        struct flock lock {};
        lock.l_type = nType;
        lock.l_whence = SEEK_SET;
        return lock;
    };
    for (int nTry = 0; nTry < kLockTries; ++nTry) {
        struct flock lock = wholeFile(F_WRLCK);
        if (RetryAfterSignal(-1, ::fcntl, fd, F_OFD_SETLK, &lock) == 0)
            return true;
        if (errno != EAGAIN && errno != EACCES)
            return false;
        // A read lock of this description's own conflicts with a writer's lock alone: taking it waits
        // for the writer, never for a reader.
        struct flock writers = wholeFile(F_RDLCK);
        if (RetryAfterSignal(-1, ::fcntl, fd, F_OFD_GETLK, &writers) != 0)
            return false;
        if (writers.l_type == F_UNLCK)
            return true;
        struct flock wait = wholeFile(F_RDLCK);
        if (RetryAfterSignal(-1, ::fcntl, fd, F_OFD_SETLKW, &wait) != 0)
            return false;
    }
    return false;
}

// Changes the file by edit(text) under the lock, then puts the whole new text in its place through
// a fresh file in the same folder (opened O_EXCL|O_NOFOLLOW, so nothing planted at its name is
// followed), flushed to the disk and renamed over the profile with its permissions.
template <typename Edit>
bool ChangeProfile(const std::string& strProfile, const Edit& edit)
{
    if (strProfile.empty())
        return false;
    // A profile that is a link is written where it leads, as QSettings does, so the link stays.
    std::string strFile = strProfile;
    struct stat st {};
    if (::lstat(strProfile.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char* pszTarget = ::realpath(strProfile.c_str(), nullptr);
        if (pszTarget == nullptr)
            return false;
        strFile = pszTarget;
        std::free(pszTarget);
    }
    const size_t nSlash = strFile.rfind('/');
    const std::string strFolder = nSlash == 0 ? "/" : strFile.substr(0, nSlash);
    const std::string strName = strFile.substr(nSlash + 1);
    if (!MakeFolders(strFolder))
        return false;
    const FileDescriptor folder(::open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() < 0)
        return false;

    FileDescriptor file;
    bool bCreated = false;
    struct stat locked {};
    for (int nTry = 0;; ++nTry) {
        if (nTry == kLockTries)
            return false;
        // Read and write, as a lock over NFS needs; without waiting, for a FIFO in the file's place.
        const int nFlags = O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
        bCreated = false;
        file.Reset(RetryAfterSignal(-1, ::openat, folder.Get(), strName.c_str(), nFlags));
        if (file.Get() < 0 && errno == ENOENT) {
            // A new profile is this user's alone: nobody else needs to read the installation's
            // identity or where it looks for updates, whatever the umask allows.
            file.Reset(RetryAfterSignal(-1, ::openat, folder.Get(), strName.c_str(), nFlags | O_CREAT | O_EXCL, 0600));
            bCreated = file.Get() >= 0;
            if (file.Get() < 0 && errno == EEXIST)
                continue;
        }
        if (file.Get() < 0 || ::fstat(file.Get(), &locked) != 0 || !S_ISREG(locked.st_mode))
            return false;
        if (!LockForWriting(file.Get()))
            return false;
        struct stat named {};
        if (::fstatat(folder.Get(), strName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == locked.st_dev &&
            named.st_ino == locked.st_ino && ::fstat(file.Get(), &locked) == 0)
            break;
    }

    std::string strText;
    if (!ReadAll(file.Get(), strText))
        return false;
    edit(strText);
    std::string strFresh;
    bool bReady = false;
    for (int nTry = 0; nTry < kFreshNameTries && strFresh.empty(); ++nTry) {
        const std::string strCandidate = FreshName(strName);
        if (strCandidate.empty())
            break;
        FileDescriptor fresh(RetryAfterSignal(-1, ::openat, folder.Get(), strCandidate.c_str(),
                                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fresh.Get() < 0) {
            if (errno == EEXIST)
                continue;
            break;
        }
        strFresh = strCandidate;
        // close() too can be where a write is found to have failed (a full disk over NFS).
        // Root writing a user's profile (sudo -E) leaves it the user's, or the user could no longer
        // change it; the owner first, since a change of owner clears set-id bits.
        if (::geteuid() == 0 && ::fchown(fresh.Get(), locked.st_uid, locked.st_gid) != 0)
            break;
        bReady = WriteAll(fresh.Get(), strText) && ::fchmod(fresh.Get(), locked.st_mode & 07777) == 0 &&
                 MakeNewer(fresh.Get(), locked) && ::fsync(fresh.Get()) == 0 && ::close(fresh.Release()) == 0;
    }
    const bool bRenamed =
        bReady && ::renameat(folder.Get(), strFresh.c_str(), folder.Get(), strName.c_str()) == 0;
    if (!bRenamed) {
        if (!strFresh.empty())
            ::unlinkat(folder.Get(), strFresh.c_str(), 0);
        // The empty file made only to be locked leaves no trace, unless another writer has already
        // put a profile in its place.
        struct stat named {};
        if (bCreated && ::fstatat(folder.Get(), strName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == locked.st_dev && named.st_ino == locked.st_ino)
            ::unlinkat(folder.Get(), strName.c_str(), 0);
        return false;
    }
    // The rename itself on the disk before the call returns.
    return ::fsync(folder.Get()) == 0;
}

// The line-end the file uses already, so that a line added matches its neighbours.
std::string LineEnd(std::string_view str)
{
    const size_t n = str.find_first_of("\r\n");
    if (n == std::string_view::npos || str[n] == '\n')
        return "\n";
    return n + 1 < str.size() && str[n + 1] == '\n' ? "\r\n" : "\r";
}

// Sets the key in the text: its last line (the one read) gets the new value and keeps its own
// comment; a new key goes after the last line of its group, or into a new group at the end (a key
// without a group at the start).
void SetEntry(std::string& str, const std::string& strSection, const std::string& strEntry,
              const std::string& strValue)
{
    const std::vector<Line> lines = ParseLines(str);
    const int nLine = FindEntry(lines, strSection, strEntry);
    if (nLine >= 0) {
        const Line& line = lines[static_cast<size_t>(nLine)];
        str.replace(line.nValueBegin, line.nValueEnd - line.nValueBegin, strValue);
        return;
    }
    const std::string strEnd = LineEnd(str);
    const std::string strLine = strEntry + "=" + strValue;
    const bool bTopLevel = strSection.empty();
    int nAfter = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (line.bEntry && line.bTopLevel == bTopLevel && line.strGroup == strSection)
            nAfter = static_cast<int>(i);
    }
    if (nAfter >= 0) {
        const Line& line = lines[static_cast<size_t>(nAfter)];
        const bool bEnded = line.nEnd > line.nContentEnd;
        str.insert(line.nEnd, (bEnded ? "" : strEnd) + strLine + strEnd);
        return;
    }
    if (bTopLevel) {
        str.insert(BodyBegin(str), strLine + strEnd);
        return;
    }
    std::string strAdded;
    if (str.size() > BodyBegin(str)) {
        if (str.back() != '\n' && str.back() != '\r')
            strAdded += strEnd;
        strAdded += strEnd;
    }
    str += strAdded + "[" + strSection + "]" + strEnd + strLine + strEnd;
}

BOOL WriteText(const CString& strRegistryKey, LPCTSTR lpszSection, LPCTSTR lpszEntry, const std::string& strValue)
{
    const std::string strSection = lpszSection != nullptr ? lpszSection : "";
    const std::string strEntry = lpszEntry != nullptr ? lpszEntry : "";
    // A name that a line could not hold, or that would read as something else.
    if (strEntry.empty() || strEntry.find_first_of("=;#[\r\n") != std::string::npos ||
        strSection.find_first_of("]\r\n") != std::string::npos)
        return FALSE;
    return ChangeProfile(ProfileFile(strRegistryKey),
                         [&](std::string& str) { SetEntry(str, strSection, strEntry, strValue); })
               ? TRUE
               : FALSE;
}

// The value of the key, or none when the profile lacks it or holds one this reader cannot take.
std::optional<std::string> ReadValue(const CString& strRegistryKey, LPCTSTR lpszSection, LPCTSTR lpszEntry)
{
    const std::vector<Line> lines = ParseLines(ReadProfile(ProfileFile(strRegistryKey)));
    const int nLine = FindEntry(lines, lpszSection != nullptr ? lpszSection : "", lpszEntry != nullptr ? lpszEntry : "");
    return nLine >= 0 ? lines[static_cast<size_t>(nLine)].value : std::nullopt;
}

}  // namespace

UINT CWinApp::GetProfileInt(LPCTSTR lpszSection, LPCTSTR lpszEntry, int nDefault)
{
    const std::optional<std::string> value = ReadValue(m_strRegistryKey, lpszSection, lpszEntry);
    int nValue = 0;
    if (!value || !ToInt(*value, nValue))
        nValue = nDefault;
    return static_cast<UINT>(nValue);
}

BOOL CWinApp::WriteProfileInt(LPCTSTR lpszSection, LPCTSTR lpszEntry, int nValue)
{
    return WriteText(m_strRegistryKey, lpszSection, lpszEntry, std::to_string(nValue));
}

BOOL CWinApp::WriteProfileString(LPCTSTR lpszSection, LPCTSTR lpszEntry, LPCTSTR lpszValue)
{
    const std::optional<std::string> value = EncodeValue(lpszValue != nullptr ? lpszValue : "");
    return value ? WriteText(m_strRegistryKey, lpszSection, lpszEntry, *value) : FALSE;
}

CString CWinApp::GetProfileString(LPCTSTR lpszSection, LPCTSTR lpszEntry, LPCTSTR lpszDefault)
{
    const std::optional<std::string> value = ReadValue(m_strRegistryKey, lpszSection, lpszEntry);
    return value ? CString(value->c_str()) : CString(lpszDefault);
}

CString CWinApp::GetProfilePath() const
{
    return CString(ProfileFile(m_strRegistryKey));
}

BOOL CWinApp::IsProfileTrusted(CString& strReason, BOOL* pbNoFile)
{
    // The file read and written, judged by its path before any of it is read.
    return AfxIsPathTrusted(CString(ProfileFile(m_strRegistryKey)), strReason, pbNoFile);
}
