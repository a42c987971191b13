// TmpfsMount: a tmpfs mounted for a test's length, where the test may mount (as root).
#pragma once

#include <sys/mount.h>

#include <filesystem>
#include <string>

/// A tmpfs mounted for the life of the object, read-only unless nFlags say otherwise.
class TmpfsMount {
public:
    explicit TmpfsMount(const std::string& path, unsigned long nFlags = MS_RDONLY) : m_path(path)
    {
        std::filesystem::create_directories(path);
        m_bMounted = ::mount("tmpfs", path.c_str(), "tmpfs", nFlags, nullptr) == 0;
    }
    /// Makes the mount read-only from now on; FALSE when the system refuses.
    bool MakeReadOnly() const
    {
        return ::mount("tmpfs", m_path.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    ~TmpfsMount()
    {
        if (m_bMounted)
            ::umount2(m_path.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return m_bMounted; }

private:
    std::string m_path;
    bool m_bMounted = false;
};
