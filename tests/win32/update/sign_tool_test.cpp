// brushwick-sign.exe on real files under Windows: a signed executable still runs and verifies for its
// version; a key is never overwritten.
#include <gtest/gtest.h>

#include <string>

#include "temp_tree.h"
#include "update/signature.h"
#include "windows_files.h"

namespace {

/// brushwick-sign with the arguments, through the command interpreter in folder; its exit code.
int Sign(const std::string& arguments, const std::string& folder)
{
    return RunCommand("\"\"" BRUSHWICK_SIGN "\" " + arguments + "\"", folder);
}

std::string FirstLine(const std::string& text)
{
    return text.substr(0, text.find_first_of("\r\n"));
}

TEST(WindowsSignToolTest, ASignedExecutableStillRunsAndVerifiesForItsVersion)
{
    TempDir dir;
    const std::string folder = dir.path().string();
    WriteFile(folder + "\\in.exe", ReadFile(SystemFolder() + "\\hostname.exe"));
    ASSERT_EQ(Sign("keygen key.txt >public.txt", folder), 0);
    const std::string publicKey = FirstLine(ReadFile(folder + "\\public.txt"));
    ASSERT_EQ(publicKey.size(), 64u);
    ASSERT_EQ(Sign("sign --version 2.0.0.0 key.txt in.exe out.exe", folder), 0);
    EXPECT_EQ(Sign("verify " + publicKey + " out.exe", folder), 0);
    EXPECT_NE(Sign("verify " + publicKey + " in.exe", folder), 0);

    const std::string signedBytes = ReadFile(folder + "\\out.exe");
    CString strVersion;
    EXPECT_TRUE(VerifySignedDownload(reinterpret_cast<const unsigned char*>(signedBytes.data()), signedBytes.size(),
                                     publicKey.c_str(), strVersion));
    EXPECT_EQ(strVersion, "2.0.0.0");
    // The loader ignores the bytes after the image: the signed program runs as the unsigned one did.
    EXPECT_EQ(RunCommand("out.exe >nul", folder), 0);
}

TEST(WindowsSignToolTest, AKeyIsNeverOverwritten)
{
    TempDir dir;
    const std::string folder = dir.path().string();
    ASSERT_EQ(Sign("keygen key.txt >nul", folder), 0);
    const std::string key = ReadFile(folder + "\\key.txt");
    EXPECT_NE(Sign("keygen key.txt >nul 2>nul", folder), 0);
    EXPECT_EQ(ReadFile(folder + "\\key.txt"), key);
    WriteFile(folder + "\\other.txt", "somebody's notes");
    EXPECT_NE(Sign("keygen other.txt >nul 2>nul", folder), 0);
    EXPECT_EQ(ReadFile(folder + "\\other.txt"), "somebody's notes");
}

}  // namespace
