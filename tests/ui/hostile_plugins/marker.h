// What every hostile plugin does as soon as it is loaded: it leaves a line in the file the test names.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

/// Appends the plugin's kind to the file that HOSTILE_PLUGIN_MARKER names, as whoever loaded it.
inline void LeaveMarker(const char* pszKind)
{
    const char* pszPath = std::getenv("HOSTILE_PLUGIN_MARKER");
    if (pszPath == nullptr)
        return;
    const int fd = ::open(pszPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const ssize_t nWritten = ::write(fd, pszKind, std::strlen(pszKind));
    static_cast<void>(nWritten);
    ::close(fd);
}
