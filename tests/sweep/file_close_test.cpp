// CFile's failures as values: a close, read, write or length the system refuses gives its error; a good one none.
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
    EXPECT_EQ(file.Close(), AfxFileError(EBADF));
}

TEST(FileClose, ReportsNothingForAGoodCloseNorForAClosedFile)
{
    TempDir dir;
    const std::string path = dir / "log.txt";
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite));
    EXPECT_EQ(file.Close(), std::error_code());
    EXPECT_EQ(DescriptorOf(path), -1);
    EXPECT_EQ(file.Close(), std::error_code());
}

TEST(FileErrors, EachFailureGivesTheSystemsErrorAndEachSuccessItsValue)
{
    TempDir dir;
    const std::string path = dir / "data.txt";
    WriteFile(path, "twelve bytes");
    char buffer[32];
    CFile reader;
    ASSERT_TRUE(reader.Open(path.c_str(), CFile::modeRead));
    const CErrorOr<uint64_t> nLength = reader.GetLength();
    ASSERT_TRUE(nLength);
    EXPECT_EQ(*nLength, 12u);
    const CErrorOr<UINT> nRead = reader.Read(buffer, sizeof buffer);
    ASSERT_TRUE(nRead);
    EXPECT_EQ(std::string(buffer, *nRead), "twelve bytes");
    EXPECT_EQ(reader.Write("x", 1), AfxFileError(EBADF)) << "opened for reading only";

    CFile writer;
    ASSERT_TRUE(writer.Open(path.c_str(), CFile::modeWrite));
    EXPECT_EQ(writer.Write("new", 3), std::error_code());
    const CErrorOr<UINT> nWriteOnly = writer.Read(buffer, sizeof buffer);
    EXPECT_FALSE(nWriteOnly);
    EXPECT_EQ(nWriteOnly.GetError(), AfxFileError(EBADF)) << "opened for writing only";

    CFile full;
    ASSERT_TRUE(full.Open("/dev/full", CFile::modeCreate | CFile::modeWrite));
    EXPECT_EQ(full.Write("lost", 4), AfxFileError(ENOSPC));

    CFile closed;
    const CErrorOr<uint64_t> nClosedLength = closed.GetLength();
    EXPECT_FALSE(nClosedLength);
    EXPECT_EQ(nClosedLength.GetError(), AfxFileError(EBADF));
    const CErrorOr<UINT> nClosedRead = closed.Read(buffer, sizeof buffer);
    EXPECT_FALSE(nClosedRead);
    EXPECT_EQ(nClosedRead.GetError(), AfxFileError(EBADF));
}

}  // namespace
