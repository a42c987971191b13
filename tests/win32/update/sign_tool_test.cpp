// brushwick-sign.exe on real files under Windows: a signed executable still runs and verifies for its
// version; a key is never overwritten; a device, a folder or a file the program would not install is
// refused.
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

TEST(WindowsSignToolTest, ASignedExecutableStillRunsAndVerifiesForItsVersion)
{
    TempDir dir;
    const std::string folder = dir.path().string();
    WriteFile(folder + "\\in.exe", ReadFile(SystemFolder() + "\\hostname.exe"));
    ASSERT_EQ(Sign("keygen key.txt >public.txt", folder), 0);
    const std::string publicKey = FirstLine(ReadFile(folder + "\\public.txt"));
    // An Ed25519 public key has 32 bytes, written as 64 hex digits.
    ASSERT_EQ(publicKey.size(), 64u);
    ASSERT_EQ(Sign("sign --version 2.0.0.0 key.txt in.exe out.exe", folder), 0);
    EXPECT_EQ(Sign("verify " + publicKey + " out.exe >good.txt", folder), 0);
    EXPECT_EQ(FirstLine(ReadFile(folder + "\\good.txt")),
              "good signature for version \"2.0.0.0\" (Windows MZ executable)");
    // The same key and the same program without a signature: verify must fail, or the success
    // above would prove nothing.
    EXPECT_NE(Sign("verify " + publicKey + " in.exe", folder), 0);

    const std::string signedBytes = ReadFile(folder + "\\out.exe");
    CString strVersion;
    // The tool and the program's own check must agree on the format, so the bytes the tool wrote
    // also go through the function the program uses. It hands back the version found in the
    // signature.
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
    WriteFile(folder + "\\in.exe", ReadFile(SystemFolder() + "\\hostname.exe"));
    WriteFile(folder + "\\script.cmd", "@echo installed\r\n");
    ASSERT_EQ(Sign("keygen key.txt >public.txt", folder), 0);
    const std::string publicKey = FirstLine(ReadFile(folder + "\\public.txt"));
    // Signing a script succeeds, so the later refusal by verify comes from the file's format and
    // not from a bad signature.
    ASSERT_EQ(Sign("sign --version 9.9.9.9 key.txt script.cmd signed.cmd", folder), 0);
    struct Case {
        const char* pszArguments;
        std::string strReason;
    };
    // Each reason is a part of the expected message, not all of it. In the last row the quotes
    // carry the blank after 1.3 to the tool as part of the version.
    const Case cases[] = {
        {"sign --version 1.3 key.txt NUL out.exe", "not a regular file"},
        {"sign --version 1.3 NUL in.exe out.exe", "not a regular file"},
        {"verify KEY NUL", "not a regular file"},
        {"sign --version 1.3 key.txt . out.exe", ".: not a regular file but a folder"},
        {"sign --version 1.3 . in.exe out.exe", ".: not a regular file but a folder"},
        {"verify KEY .", ".: not a regular file but a folder"},
        {"verify KEY signed.cmd", "neither ELF (Linux) nor MZ (Windows)"},
        {"sign --version \"1.3 \" key.txt in.exe out.exe", "not a release version"},
    };
    for (const Case& c : cases) {
        std::string arguments = c.pszArguments;
        // The search minds case, so KEY is replaced by the real public key while key.txt is left
        // alone.
        if (const size_t nKey = arguments.find("KEY"); nKey != std::string::npos)
            arguments.replace(nKey, 3, publicKey);
        SCOPED_TRACE(arguments);
        // Greater than 0 rather than just not 0: a crash gives a negative code on Windows, such as
        // 0xC0000005 read as an int, and must not pass for a refusal.
        EXPECT_GT(Sign(arguments + " >out.txt 2>err.txt", folder), 0);
        EXPECT_EQ(ReadFile(folder + "\\out.txt"), "");
        const std::string err = ReadFile(folder + "\\err.txt");
        EXPECT_NE(err.find(c.strReason), std::string::npos) << err;
        // A refused command must not leave an output file behind, not even a partial one.
        EXPECT_FALSE(fs::exists(dir.path() / "out.exe"));
    }
}

}  // namespace
