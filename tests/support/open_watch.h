// OpenWatch: whether anything opened a file or folder while a test ran (Linux, inotify).
#pragma once

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string>

// Whether anything opened a file or folder since the watch began; looking at its status is no open.
// The kernel queues the event in the opener's own open call, so it is there once the opener has ended.
class OpenWatch {
public:
    explicit OpenWatch(const std::string& strPath) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(m_fd, 0);
        EXPECT_GE(inotify_add_watch(m_fd, strPath.c_str(), IN_OPEN), 0) << strPath;
    }
    ~OpenWatch() { close(m_fd); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    bool WasOpened() const
    {
        alignas(inotify_event) char events[4096];
        return read(m_fd, events, sizeof events) > 0;
    }

private:
    int m_fd;
};
