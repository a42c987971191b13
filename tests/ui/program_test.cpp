// The real program, started as a user or a scheduler would: unattended runs and the command line.
#include <gtest/gtest.h>

#include <cstdlib>

#include "temp_tree.h"

namespace {

std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char ch : text)
        quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return quoted + "'";
}

/// Runs the program offscreen in folder with the given arguments; its exit status.
int RunProgram(const fs::path& folder, const std::string& arguments)
{
    const std::string command = "cd " + Quoted(folder.string()) + " && QT_QPA_PLATFORM=offscreen " +
                                Quoted(BRUSHWICK_BINARY) + " " + arguments + " >stdout.txt 2>stderr.txt";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProgramTest, UnattendedRunSweepsLogsAndEndsByItself)
{
    TempDir dir;
    WriteFile(dir / "t/a.tmp");
    WriteFile(dir / "t/b.txt");
    WriteFile(dir / "t/sub/c.tmp");
    // A path with blanks is given unquoted: everything after the program name is the path.
    WriteFile(dir / "my config.txt", "AUTORUN=TRUE\r\nAUTOEXIT=TRUE\r\nCREATELOG=TRUE\r\nFILTER=*.tmp\r\nPATH=t\r\n");
    EXPECT_EQ(RunProgram(dir.path(), "my config.txt"), 0);
    EXPECT_FALSE(fs::exists(dir / "t/a.tmp"));
    EXPECT_FALSE(fs::exists(dir / "t/sub/c.tmp"));
    EXPECT_TRUE(fs::exists(dir / "t/b.txt"));
    const std::string log = ReadFile(dir / "BrushwickLog.txt");
    EXPECT_NE(log.find((dir / "t/a.tmp") + "\r\n"), std::string::npos);
    EXPECT_TRUE(log.ends_with("2 files  0 errors\r\n")) << log;
}

}  // namespace
