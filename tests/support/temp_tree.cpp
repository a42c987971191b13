// Temporary folders and file helpers for tests.
#include "temp_tree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

// Gives tests a folder of their own on the real file system, helpers to fill it and a picture of a
// tree that can be compared. mkdtemp picks an unused name and creates the folder in one step; the
// destructor removes it and ignores errors, since it must not throw. Files are read and written as
// raw bytes, and Snapshot stores what ReadFile returns.
TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "brushwick-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Folders a test made unreadable are opened up first, so that everything can go.
    for (auto it = fs::recursive_directory_iterator(m_path, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_path, ec);
}

SessionFolders::SessionFolders()
{
    ::setenv("XDG_CONFIG_HOME", m_profile.path().c_str(), 1);
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
        m_runtime.emplace();
        ::setenv("XDG_RUNTIME_DIR", m_runtime->path().c_str(), 1);
    }
}

const TempDir& FolderForUnprivilegedUser()
{
    static const TempDir folder;
    static const bool bOpened = [] {
        fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
        return true;
    }();
    (void)bOpened;
    return folder;
}

std::string CopyForUnprivilegedUser(const std::string& path, const std::string& name)
{
    static std::mutex mutex;
    static std::set<std::string> copied;
    const std::string copy = FolderForUnprivilegedUser() / name;
    const std::lock_guard lock(mutex);
    if (copied.insert(name).second) {
        fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
        const std::string probe = std::string(kAsUnprivilegedUser) + "test -r " + Quoted(copy);
        if (std::system(probe.c_str()) != 0)
            ADD_FAILURE() << "user 65534 cannot reach " << copy << ": the temporary folder ("
                          << fs::temp_directory_path().string()
                          << ") must be one every user can enter; set TMPDIR to such a folder";
    }
    return copy;
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::map<std::string, std::string> Snapshot(const fs::path& root)
{
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = fs::relative(it->path(), root).string();
        // Links are tested first because is_directory follows them: a link to a folder would
        // otherwise be entered as "dir" and its target lost.
        if (it->is_symlink())
            entries[name] = "link:" + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            entries[name] = "dir";
        else
            entries[name] = "file:" + ReadFile(it->path().string());
    }
    return entries;
}

std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char ch : text)
        quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return quoted + "'";
}

int HoldLogLock(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
