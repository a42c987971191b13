// The trust check walks the path itself, one entry at a time, so that a link anywhere on the way is
// judged where it lies as well as where it leads: a link in a folder another user can write could be
// pointed anywhere after the check.
#include "platform/posix/trusted_path.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "platform/file.h"

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit on links followed in one path

// A user's own group (Debian gives each user one, and a umask of 002 then leaves group write bits)
// lets nobody else write when nobody else is in it.
bool IsOwnersOwnGroup(uid_t uid, gid_t gid)
{
    std::vector<char> buffer(16384);
    passwd user{};
    passwd* pUser = nullptr;
    if (getpwuid_r(uid, &user, buffer.data(), buffer.size(), &pUser) != 0 || pUser == nullptr || user.pw_gid != gid)
        return false;
    const std::string strUser = user.pw_name;
    group members{};
    group* pGroup = nullptr;
    if (getgrgid_r(gid, &members, buffer.data(), buffer.size(), &pGroup) != 0 || pGroup == nullptr)
        return false;
    for (char** p = members.gr_mem; *p != nullptr; ++p)
        if (strUser != *p)
            return false;
    return true;
}

// Why another user could change the entry; empty when nobody but its owner, who is this process's
// user or root, can.
std::string Untrusted(const std::string& strPath, const struct stat& st)
{
    if (st.st_uid != 0 && st.st_uid != geteuid())
        return strPath + " is owned by another user (uid " + std::to_string(st.st_uid) + ")";
    // Links' own modes mean nothing; who can replace them is decided by the folder they lie in.
    if (S_ISLNK(st.st_mode))
        return {};
    const bool bSticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
    if ((st.st_mode & S_IWOTH) != 0 && !bSticky)
        return strPath + " can be written by every user";
    if ((st.st_mode & S_IWGRP) != 0 && !bSticky && !IsOwnersOwnGroup(st.st_uid, st.st_gid))
        return strPath + " can be written by its group (gid " + std::to_string(st.st_gid) + ")";
    return {};
}

// The path's names, last first, so that the walk pops them in order.
void PushNames(const std::string& strPath, std::vector<std::string>& names)
{
    std::vector<std::string> ordered;
    size_t nStart = 0;
    while (nStart <= strPath.size()) {
        const size_t nEnd = std::min(strPath.find('/', nStart), strPath.size());
        if (nEnd > nStart)
            ordered.push_back(strPath.substr(nStart, nEnd - nStart));
        nStart = nEnd + 1;
    }
    names.insert(names.end(), ordered.rbegin(), ordered.rend());
}

std::string Parent(const std::string& strPath)
{
    const size_t nSlash = strPath.rfind('/');
    return nSlash == 0 || nSlash == std::string::npos ? "/" : strPath.substr(0, nSlash);
}

std::string Joined(const std::string& strFolder, const std::string& strName)
{
    return strFolder == "/" ? "/" + strName : strFolder + "/" + strName;
}

}  // namespace

BOOL AfxIsPathTrusted(const CString& strPath, CString& strReason, BOOL* pbNoFile)
{
    strReason.Empty();
    if (pbNoFile != nullptr)
        *pbNoFile = FALSE;
    const std::string strWanted = strPath.str();
    if (strWanted.empty() || strWanted[0] != '/') {
        strReason = "\"" + strPath + "\" is not an absolute path";
        return FALSE;
    }
    std::string strFolder = "/";
    struct stat st {};
    if (lstat("/", &st) != 0) {
        strReason = "/: " + AfxGetFileErrorText(errno);
        return FALSE;
    }
    if (std::string strWhy = Untrusted("/", st); !strWhy.empty()) {
        strReason = strWhy.c_str();
        return FALSE;
    }
    std::vector<std::string> names;
    PushNames(strWanted, names);
    int nLinks = 0;
    while (!names.empty()) {
        const std::string strName = names.back();
        names.pop_back();
        if (strName == ".")
            continue;
        // The folder left was checked on the way in.
        if (strName == "..") {
            strFolder = Parent(strFolder);
            continue;
        }
        const std::string strEntry = Joined(strFolder, strName);
        if (lstat(strEntry.c_str(), &st) != 0) {
            // What does not exist yet would be made by this process, in a folder already judged.
            if (errno == ENOENT)
                return TRUE;
            strReason = (strEntry + ": ").c_str() + AfxGetFileErrorText(errno);
            return FALSE;
        }
        if (std::string strWhy = Untrusted(strEntry, st); !strWhy.empty()) {
            strReason = strWhy.c_str();
            return FALSE;
        }
        if (S_ISLNK(st.st_mode)) {
            std::string strTarget(PATH_MAX, '\0');
            const ssize_t nLength = readlink(strEntry.c_str(), strTarget.data(), strTarget.size());
            if (nLength <= 0 || static_cast<size_t>(nLength) >= strTarget.size() || ++nLinks > kMaxLinks) {
                strReason = (strEntry + ": ").c_str() + AfxGetFileErrorText(nLength < 0 ? errno : ELOOP);
                return FALSE;
            }
            strTarget.resize(static_cast<size_t>(nLength));
            if (strTarget[0] == '/')
                strFolder = "/";
            PushNames(strTarget, names);
            continue;
        }
        if (!names.empty() && !S_ISDIR(st.st_mode)) {
            strReason = (strEntry + ": ").c_str() + AfxGetFileErrorText(ENOTDIR);
            return FALSE;
        }
        strFolder = strEntry;
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        strReason = (strWanted + " is not a regular file").c_str();
        if (pbNoFile != nullptr)
            *pbNoFile = TRUE;
        return FALSE;
    }
    return TRUE;
}
