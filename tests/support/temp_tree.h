// Temporary folders and small file helpers for tests on real trees.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace fs = std::filesystem;

/// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return m_path; }
    /// The folder's path joined with a relative name, both UTF-8. Through u8 text, since a path's
    /// narrow text is the ANSI code page's on Windows and would turn each byte beyond ASCII into a
    /// letter of its own.
    std::string operator/(const std::string& name) const
    {
        const std::u8string joined = (m_path / fs::path(std::u8string(name.begin(), name.end()))).u8string();
        return std::string(joined.begin(), joined.end());
    }

private:
    fs::path m_path;
};

/// The folders a test process's session needs, of its own: a profile (XDG_CONFIG_HOME), since tests
/// run in parallel processes, and a runtime folder (XDG_RUNTIME_DIR) where the environment names
/// none (cron, CI, a bare environment), since Qt would make one in /tmp that outlives the tests. The
/// programs the tests start inherit both; both are removed at the end.
class SessionFolders {
public:
    SessionFolders();

private:
    TempDir m_profile;
    std::optional<TempDir> m_runtime;
};

/// The command prefix that runs what follows as an unprivileged user (uid and gid 65534, no groups),
/// the user tests take for permission failures.
inline constexpr const char* kAsUnprivilegedUser = "setpriv --reuid=65534 --regid=65534 --clear-groups env ";
/// The folder of this test process's own, in the temporary folder and open to every user, that holds
/// what the unprivileged user must reach; removed when the process ends.
const TempDir& FolderForUnprivilegedUser();
/// A copy, named name, of the file at path in that folder, made once per process: the build folder may
/// be closed to that user (a checkout under /root, which is 0700), and the program would not even start
/// from there. The test fails, saying why, when the user cannot reach the copy.
std::string CopyForUnprivilegedUser(const std::string& path, const std::string& name);

/// Writes bytes to a file, creating its folders.
void WriteFile(const std::string& path, const std::string& bytes = "");
/// The bytes of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
/// text in single quotes for a POSIX shell, each quote in it kept as a quote.
std::string Quoted(const std::string& text);

/// A descriptor of the file at path, open for writing and holding the lock a run takes on its log,
/// as another run writing to it would; -1 when either cannot be had.
int HoldLogLock(const std::string& path);

/// Every entry under root (links not followed): relative path to a description of its kind and
/// content, so two snapshots are equal exactly when nothing under root changed.
std::map<std::string, std::string> Snapshot(const fs::path& root);
