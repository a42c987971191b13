// Signed downloads: VerifySignedDownload on signed buffers, and brushwick-sign on real files.
#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "temp_tree.h"
#include "update/signature.h"

extern char** environ;

namespace {

struct KeyPair {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    std::string strPublicHex;

    KeyPair()
    {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(publicKey, secretKey);
        char hex[2 * crypto_sign_PUBLICKEYBYTES + 1];
        strPublicHex = sodium_bin2hex(hex, sizeof hex, publicKey, sizeof publicKey);
    }

    std::string Signed(const std::string& strPayload) const
    {
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(strPayload.data()),
                             strPayload.size(), secretKey);
        return strPayload + std::string(reinterpret_cast<const char*>(signature), sizeof signature) +
               kSignatureMarker;
    }
};

BOOL Verify(const std::string& strData, const std::string& strKeyHex)
{
    return VerifySignedDownload(reinterpret_cast<const unsigned char*>(strData.data()), strData.size(),
                                CString(strKeyHex));
}

bool IsLowerHex(const std::string& str)
{
    return std::all_of(str.begin(), str.end(), [](char c) { return isdigit(c) || (c >= 'a' && c <= 'f'); });
}

const std::string kPayload = std::string("\x7f" "ELF\x02\x01\x01\0", 8) + "release bytes";

TEST(SignatureTest, AcceptsCorrectlySignedBuffers)
{
    const KeyPair key;
    std::string strUpperHex = key.strPublicHex;
    std::transform(strUpperHex.begin(), strUpperHex.end(), strUpperHex.begin(), ::toupper);
    ASSERT_NE(strUpperHex, key.strPublicHex);
    EXPECT_TRUE(Verify(key.Signed(kPayload), key.strPublicHex));
    EXPECT_TRUE(Verify(key.Signed(kPayload), strUpperHex));
    EXPECT_TRUE(Verify(key.Signed(""), key.strPublicHex));
}

TEST(SignatureTest, RejectsEveryDamagedBufferOrKey)
{
    const KeyPair key;
    const KeyPair other;
    const size_t nTrailer = kSignatureTrailerBytes;
    struct Case {
        const char* pszName;
        std::function<void(std::string& strData, std::string& strKey)> change;
    };
    const std::vector<Case> cases = {
        {"flipped payload byte", [](std::string& d, std::string&) { d[3] ^= 0x01; }},
        {"flipped signature byte", [&](std::string& d, std::string&) { d[d.size() - nTrailer + 5] ^= 0x80; }},
        {"wrong marker", [](std::string& d, std::string&) { d[d.size() - 2] = '2'; }},
        {"shorter than the trailer", [&](std::string& d, std::string&) { d = d.substr(d.size() - nTrailer + 1); }},
        {"empty buffer", [](std::string& d, std::string&) { d.clear(); }},
        {"wrong key", [&other](std::string&, std::string& k) { k = other.strPublicHex; }},
        {"key of 63 digits", [](std::string&, std::string& k) { k.pop_back(); }},
        {"key of 65 digits", [](std::string&, std::string& k) { k += '0'; }},
        {"non-hex digit in the key", [](std::string&, std::string& k) { k[10] = 'g'; }},
        {"key ending in a blank", [](std::string&, std::string& k) { k.back() = ' '; }},
        {"empty key", [](std::string&, std::string& k) { k.clear(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::string strData = key.Signed(kPayload);
        std::string strKey = key.strPublicHex;
        ASSERT_TRUE(Verify(strData, strKey));
        c.change(strData, strKey);
        EXPECT_FALSE(Verify(strData, strKey));
    }
    EXPECT_FALSE(VerifySignedDownload(nullptr, 0, CString(key.strPublicHex)));
}

struct ToolRun {
    int nExitCode;
    std::string strOut;
    std::string strErr;
};

// Spawned directly, without a shell, so no path needs quoting; the output goes to files.
ToolRun RunSign(const TempDir& dir, std::vector<std::string> args)
{
    args.insert(args.begin(), BRUSHWICK_SIGN);
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string strOutPath = dir / "tool.out";
    const std::string strErrPath = dir / "tool.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, strOutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, strErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int nSpawn = posix_spawn(&pid, BRUSHWICK_SIGN, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(nSpawn, 0) << BRUSHWICK_SIGN;
    int nStatus = 0;
    if (nSpawn != 0 || waitpid(pid, &nStatus, 0) != pid || !WIFEXITED(nStatus))
        return {-1, "", ""};
    return {WEXITSTATUS(nStatus), ReadFile(strOutPath), ReadFile(strErrPath)};
}

mode_t Mode(const std::string& strPath)
{
    struct stat st {};
    EXPECT_EQ(stat(strPath.c_str(), &st), 0) << strPath;
    return st.st_mode & 07777;
}

TEST(SignatureTest, ToolMakesKeysSignsAndVerifies)
{
    const TempDir dir;
    const std::string strKey = dir / "release key";
    const std::string strIn = dir / "in dir/brushwick";
    const std::string strOut = dir / "out's/brushwick";
    const ToolRun keygen = RunSign(dir, {"keygen", strKey});
    ASSERT_EQ(keygen.nExitCode, 0) << keygen.strErr;
    EXPECT_EQ(Mode(strKey), 0600u);
    ASSERT_EQ(keygen.strOut.size(), 65u);
    EXPECT_EQ(keygen.strOut.back(), '\n');
    const std::string strPublicHex = keygen.strOut.substr(0, 64);
    EXPECT_TRUE(IsLowerHex(strPublicHex)) << strPublicHex;
    const std::string strSecret = ReadFile(strKey);
    ASSERT_EQ(strSecret.size(), 129u);
    EXPECT_TRUE(IsLowerHex(strSecret.substr(0, 128)));
    EXPECT_EQ(strSecret.substr(64), strPublicHex + "\n");
    EXPECT_EQ(keygen.strErr, "");

    WriteFile(strIn, kPayload);
    fs::create_directories(dir / "out's");
    ASSERT_EQ(chmod(strIn.c_str(), 0755), 0);
    const ToolRun sign = RunSign(dir, {"sign", strKey, strIn, strOut});
    ASSERT_EQ(sign.nExitCode, 0) << sign.strErr;
    EXPECT_EQ(Mode(strOut), 0755u);
    const std::string strSigned = ReadFile(strOut);
    ASSERT_EQ(strSigned.size(), kPayload.size() + 72);
    EXPECT_EQ(strSigned.substr(0, kPayload.size()), kPayload);
    EXPECT_TRUE(Verify(strSigned, strPublicHex));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out's"), fs::directory_iterator()), 1)
        << "a temporary file was left beside OUT";

    const ToolRun good = RunSign(dir, {"verify", strPublicHex, strOut});
    EXPECT_EQ(good.nExitCode, 0) << good.strErr;
    EXPECT_EQ(good.strOut, "good signature\n");
    const ToolRun bad = RunSign(dir, {"verify", KeyPair().strPublicHex, strOut});
    EXPECT_EQ(bad.nExitCode, 1);
    EXPECT_NE(bad.strErr.find("bad signature"), std::string::npos) << bad.strErr;

    const ToolRun twice = RunSign(dir, {"sign", strKey, strOut, dir / "twice"});
    EXPECT_EQ(twice.nExitCode, 1);
    EXPECT_NE(twice.strErr.find("signature"), std::string::npos) << twice.strErr;
    EXPECT_FALSE(fs::exists(dir / "twice"));

    const ToolRun again = RunSign(dir, {"keygen", strKey});
    EXPECT_EQ(again.nExitCode, 1);
    EXPECT_NE(again.strErr.find(strKey), std::string::npos) << again.strErr;
    EXPECT_EQ(ReadFile(strKey), strSecret);
}

TEST(SignatureTest, ToolExplainsWrongArgumentsAndMissingFiles)
{
    const TempDir dir;
    const std::vector<std::vector<std::string>> wrongArguments = {
        {}, {"keygen"}, {"sign", "a", "b"}, {"verify", "k", "f", "x"}, {"frobnicate", "a"}};
    for (const std::vector<std::string>& args : wrongArguments) {
        const ToolRun run = RunSign(dir, args);
        EXPECT_EQ(run.nExitCode, 2) << args.size();
        EXPECT_NE(run.strErr.find("usage"), std::string::npos) << run.strErr;
    }
    const ToolRun missing = RunSign(dir, {"verify", KeyPair().strPublicHex, dir / "no such file"});
    EXPECT_EQ(missing.nExitCode, 1);
    EXPECT_NE(missing.strErr.find(dir / "no such file"), std::string::npos) << missing.strErr;
    EXPECT_NE(missing.strErr.find(strerror(ENOENT)), std::string::npos) << missing.strErr;
}

}  // namespace
