// Temporary folders and small file helpers for tests on real trees.
#pragma once

#include <filesystem>
#include <map>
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
    /// The folder's path joined with a relative name.
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }

private:
    fs::path m_path;
};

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
