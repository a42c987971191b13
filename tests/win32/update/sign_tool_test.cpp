// brushwick-sign.exe on real files under Windows: the program signed for its own version still runs
// and verifies; a key is never overwritten; a device, a folder or a file the program would not install
// is refused.
#include <gtest/gtest.h>

#include <string>

#include "temp_tree.h"
#include "update/signature.h"
#include "windows_files.h"

namespace {

/// brushwick-sign with the arguments, through the command interpreter in folder; its exit code.
int Sign(const std::string& arguments, const std::string& folder)
{
    // The interpreter takes away the first and the last quote of such a line, so the whole command
    // gets a pair of its own: ""C:\a b\sign.exe" verify k out.exe" runs as "C:\a b\sign.exe"
    // verify k out.exe. Without it the quotes round the program's path would be lost.
    return RunCommand("\"\"" BRUSHWICK_SIGN "\" " + arguments + "\"", folder);
}

std::string FirstLine(const std::string& text)
{
    // Cuts at CR or LF, whichever comes first; a text without either is returned whole, since npos
    // as a count means the rest.
    return text.substr(0, text.find_first_of("\r\n"));
}

// The Windows program is signed for the version it reports and no other, as the machine its header
// names; signed, it still runs beside its console companion and reports that version.
TEST(WindowsSignToolTest, ASignedExecutableStillRunsAndVerifiesForItsVersion)
{
    TempDir dir;
    const std::string folder = dir.path().string();
    WriteFile(folder + "\\in.exe", ReadFile(BRUSHWICK_EXE));
    WriteFile(folder + "\\brushwick.com", ReadFile(BRUSHWICK_COM));
    ASSERT_EQ(Sign("keygen key.txt >public.txt", folder), 0);
    const std::string publicKey = FirstLine(ReadFile(folder + "\\public.txt"));
    ASSERT_EQ(publicKey.size(), 64u);
    EXPECT_NE(Sign("sign --version 9.9.9.9 key.txt in.exe brushwick.exe 2>err.txt", folder), 0);
    EXPECT_NE(ReadFile(folder + "\\err.txt").find("is version " BRUSHWICK_PROJECT_VERSION ", not 9.9.9.9"),
              std::string::npos) << ReadFile(folder + "\\err.txt");
    EXPECT_FALSE(fs::exists(dir.path() / "brushwick.exe"));
    ASSERT_EQ(Sign("sign --version " BRUSHWICK_PROJECT_VERSION " key.txt in.exe brushwick.exe", folder), 0);
    EXPECT_EQ(Sign("verify " + publicKey + " brushwick.exe >good.txt", folder), 0);
    EXPECT_EQ(FirstLine(ReadFile(folder + "\\good.txt")),
              "good signature for version \"" BRUSHWICK_PROJECT_VERSION "\" of brushwick for windows-x86_64 (Windows PE "
              "executable)");
    EXPECT_NE(Sign("verify " + publicKey + " in.exe", folder), 0);

    const std::string signedBytes = ReadFile(folder + "\\brushwick.exe");
    CSignedRelease release;
    EXPECT_TRUE(VerifySignedDownload(reinterpret_cast<const unsigned char*>(signedBytes.data()), signedBytes.size(),
                                     publicKey.c_str(), release));
    EXPECT_EQ(release.strProgram, "brushwick");
    EXPECT_EQ(release.strMachine, "windows-x86_64");
    EXPECT_EQ(release.strVersion, BRUSHWICK_PROJECT_VERSION);
    // The loader ignores the bytes after the image: the signed program runs as the unsigned one did.
    EXPECT_EQ(RunCommand("brushwick --version >version.txt", folder), 0);
    EXPECT_EQ(ReadFile(folder + "\\version.txt"), "brushwick " BRUSHWICK_PROJECT_VERSION "\r\n");
}

TEST(WindowsSignToolTest, AKeyIsNeverOverwritten)
{
    TempDir dir;
    const std::string folder = dir.path().string();
    ASSERT_EQ(Sign("keygen key.txt >nul", folder), 0);
    const std::string key = ReadFile(folder + "\\key.txt");
    EXPECT_NE(Sign("keygen key.txt >nul 2>nul", folder), 0);
    EXPECT_EQ(ReadFile(folder + "\\key.txt"), key);
    // A file that holds no key is protected in the same way: what counts is that the name is
    // taken.
    WriteFile(folder + "\\other.txt", "somebody's notes");
    EXPECT_NE(Sign("keygen other.txt >nul 2>nul", folder), 0);
    EXPECT_EQ(ReadFile(folder + "\\other.txt"), "somebody's notes");
}

TEST(WindowsSignToolTest, RefusesWhatIsNotARegularFileOrNotARelease)
{
    TempDir dir;
    const std::string folder = dir.path().string();
    WriteFile(folder + "\\in.exe", ReadFile(BRUSHWICK_EXE));
    WriteFile(folder + "\\hostname.exe", ReadFile(SystemFolder() + "\\hostname.exe"));
    WriteFile(folder + "\\script.cmd", "@echo installed\r\n");
    ASSERT_EQ(Sign("keygen key.txt >public.txt", folder), 0);
    const std::string publicKey = FirstLine(ReadFile(folder + "\\public.txt"));
    struct Case {
        const char* pszArguments;
        std::string strReason;
    };
    const Case cases[] = {
        {"sign --version " BRUSHWICK_PROJECT_VERSION " key.txt NUL out.exe", "not a regular file"},
        {"sign --version " BRUSHWICK_PROJECT_VERSION " NUL in.exe out.exe", "not a regular file"},
        {"verify KEY NUL", "not a regular file"},
        {"sign --version " BRUSHWICK_PROJECT_VERSION " key.txt . out.exe", ".: not a regular file but a folder"},
        {"sign --version " BRUSHWICK_PROJECT_VERSION " . in.exe out.exe", ".: not a regular file but a folder"},
        {"verify KEY .", ".: not a regular file but a folder"},
        {"sign --version 9.9.9.9 key.txt script.cmd out.exe", "not an executable Brushwick installs"},
        {"sign --version 9.9.9.9 key.txt hostname.exe out.exe", "names no program and version of its own"},
        {"sign --version \"1.3 \" key.txt in.exe out.exe", "not a release version"},
    };
    for (const Case& c : cases) {
        std::string arguments = c.pszArguments;
        if (const size_t nKey = arguments.find("KEY"); nKey != std::string::npos)
            arguments.replace(nKey, 3, publicKey);
        SCOPED_TRACE(arguments);
        EXPECT_GT(Sign(arguments + " >out.txt 2>err.txt", folder), 0);
        EXPECT_EQ(ReadFile(folder + "\\out.txt"), "");
        const std::string err = ReadFile(folder + "\\err.txt");
        EXPECT_NE(err.find(c.strReason), std::string::npos) << err;
        EXPECT_FALSE(fs::exists(dir.path() / "out.exe"));
    }
}

}  // namespace
