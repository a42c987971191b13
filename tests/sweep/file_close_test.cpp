// CFile::Close: a close the system refuses is reported; a good close, or one of a closed file, is not.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "temp_tree.h"

namespace {

// The descriptor of this process that holds path open, or -1.
int DescriptorOf(const std::string& path)
{
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) == path)
            return std::stoi(entry.path().filename().string());
    }
    return -1;
}

TEST(FileClose, ReportsACloseTheSystemRefuses)
{
    TempDir dir;
    const std::string path = dir / "log.txt";
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite));
    const int fd = DescriptorOf(path);
    ASSERT_GE(fd, 0);
    // Closed behind the file's back, so that its own close fails as a failed flush would.
    ASSERT_EQ(::close(fd), 0);
    EXPECT_FALSE(file.Close());
    EXPECT_EQ(errno, EBADF);
}

TEST(FileClose, ReportsNothingForAGoodCloseNorForAClosedFile)
{
    TempDir dir;
    const std::string path = dir / "log.txt";
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite));
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(DescriptorOf(path), -1);
    EXPECT_TRUE(file.Close());
}

}  // namespace
