// Signed downloads: VerifySignedDownload on signed buffers, and brushwick-sign on real files.
#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "open_watch.h"
#include "platform/module.h"
#include "temp_tree.h"
#include "update/signature.h"

// Builds signed files byte by byte in memory and checks that the verifier and the command-line
// tool agree on which of them count as genuine. KeyPair makes a fresh key and lays out the
// trailer, Verify passes such a buffer to the library function, and RunSign starts the tool as a
// child process and collects its exit code and both output streams. The tool tests cross over: a
// file the tool signed goes through Verify, and buffers signed by KeyPair are written to disk for
// the tool. FifoWithLateWriter and OpenWatch serve the test of irregular files, where their order
// of creation and end matters. The environ declaration lets RunSign hand this process's
// environment to the child.
extern char** environ;

namespace {

struct KeyPair {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    std::string strPublicHex;

    KeyPair()
    {
        // sodium_init gives 0 the first time, 1 when the library is already set up and -1 on
        // failure. Many pairs are made in one process, so 1 must pass as well.
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(publicKey, secretKey);
        // Two digits for each of the 32 key bytes and one place for the terminating NUL, 65
        // characters in all.
        char hex[2 * crypto_sign_PUBLICKEYBYTES + 1];
        strPublicHex = sodium_bin2hex(hex, sizeof hex, publicKey, sizeof publicKey);
    }

    /// bytes followed by their signature.
    std::string SignedRaw(const std::string& strBytes) const
    {
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(strBytes.data()),
                             strBytes.size(), secretKey);
        return strBytes + std::string(reinterpret_cast<const char*>(signature), sizeof signature);
    }
    /// payload | statement | its length (nLength when given) | signature over all three | marker.
    std::string SignedStatement(const std::string& strPayload, const std::string& strStatement, int nLength = -1) const
    {
        const size_t nSize = nLength < 0 ? strStatement.size() : static_cast<size_t>(nLength);
        return SignedRaw(strPayload + strStatement + static_cast<char>(nSize >> 8) + static_cast<char>(nSize & 0xFF)) +
               "BWSIGv3\n";
    }
    /// A release of this program for this machine in strVersion.
    std::string Signed(const std::string& strPayload, const std::string& strVersion) const
    {
        return SignedStatement(strPayload, Statement("brushwick", AfxGetOwnImageMachine().str(), strVersion));
    }
    static std::string Statement(const std::string& strProgram, const std::string& strMachine,
                                 const std::string& strVersion)
    {
        return "program=" + strProgram + "\nmachine=" + strMachine + "\nversion=" + strVersion + "\n";
    }
};

/// The signed version when strData verifies under strKeyHex; nothing otherwise, and then the version
/// given back must be empty.
std::optional<std::string> Verify(const std::string& strData, const std::string& strKeyHex)
{
    CSignedRelease release{"stale", "stale", "stale"};
    const BOOL bVerified = VerifySignedDownload(reinterpret_cast<const unsigned char*>(strData.data()), strData.size(),
                                                CString(strKeyHex), release);
    if (!bVerified) {
        EXPECT_EQ(release.strProgram + release.strMachine + release.strVersion, "");
        return std::nullopt;
    }
    EXPECT_EQ(release.strProgram, "brushwick");
    EXPECT_EQ(release.strMachine, AfxGetOwnImageMachine());
    return release.strVersion.str();
}

/// The first bytes of this test program's own file: the header of a program for this machine.
std::string OwnHeader()
{
    const std::string strOwn = ReadFile("/proc/self/exe");
    return strOwn.substr(0, 64);
}

/// The headers of an x86-64 Windows program: a DOS header pointing at the PE header, which marks an
/// executable image.
std::string WindowsHeader()
{
    std::string strHeader(0x40, '\0');
    strHeader[0] = 'M';
    strHeader[1] = 'Z';
    strHeader[0x3C] = 0x40;
    strHeader += std::string("PE\0\0\x64\x86", 6) + std::string(18, '\0');
    strHeader[0x40 + 22] = 0x22;  // IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_LARGE_ADDRESS_AWARE
    return strHeader;
}

/// What a build names itself as, somewhere in its bytes, for brushwick-sign.
std::string Identity(const std::string& strVersion)
{
    return std::string(1, '\0') + "BWRELEASE program=brushwick version=" + strVersion + std::string(1, '\0');
}

// True for an empty string as well, so callers check the length first.
bool IsLowerHex(const std::string& str)
{
    return std::all_of(str.begin(), str.end(), [](char c) { return isdigit(c) || (c >= 'a' && c <= 'f'); });
}

// Seven bytes ending in '0'. The damage test writes '1' over the last one, so another ending must
// still differ from '1' for that case to change anything.
const std::string kVersion = "1.3.0.0";

// A build of this program for this machine in kVersion, as far as the signature and the tool look.
const std::string kPayload = OwnHeader() + "release bytes" + Identity(kVersion) + "more bytes";

TEST(SignatureTest, AcceptsCorrectlySignedBuffersAndGivesTheirVersion)
{
    const KeyPair key;
    std::string strUpperHex = key.strPublicHex;
    std::transform(strUpperHex.begin(), strUpperHex.end(), strUpperHex.begin(), ::toupper);
    // Guards against a key made of decimal digits alone: upper case would then change nothing and
    // the check of the upper-case key would prove nothing.
    ASSERT_NE(strUpperHex, key.strPublicHex);
    EXPECT_EQ(Verify(key.Signed(kPayload, kVersion), key.strPublicHex), kVersion);
    EXPECT_EQ(Verify(key.Signed(kPayload, kVersion), strUpperHex), kVersion);
    EXPECT_EQ(Verify(key.Signed("", kVersion), key.strPublicHex), kVersion);
    // Any printable ASCII but ";" may be signed, 1 to 64 bytes of it.
    for (const std::string& strVersion : {std::string("1"), std::string(64, '9'), std::string("2.0 beta (x86-64) ~!@#$%^&*")}) {
        SCOPED_TRACE(strVersion);
        EXPECT_EQ(Verify(key.Signed(kPayload, strVersion), key.strPublicHex), strVersion);
    }
}

TEST(SignatureTest, RejectsMalformedVersionsEvenWhenSigned)
{
    const KeyPair key;
    struct Case {
        const char* pszName;
        std::string strSigned;
    };
    const std::string strMachine = AfxGetOwnImageMachine().str();
    const std::string strStatement = KeyPair::Statement("brushwick", strMachine, kVersion);
    const Case cases[] = {
        {"empty version", key.Signed(kPayload, "")},
        {"version of 65 bytes", key.Signed(kPayload, std::string(65, '1'))},
        {"version holding a separator", key.Signed(kPayload, "1.3;0")},
        {"version holding a line feed", key.Signed(kPayload, "1.3\n")},
        {"version holding a byte above ASCII", key.Signed(kPayload, "1.3\xC3\xA9")},
        {"version holding a NUL", key.Signed(kPayload, std::string("1.3\0", 4))},
        {"empty program", key.SignedStatement(kPayload, KeyPair::Statement("", strMachine, kVersion))},
        {"machine holding a separator", key.SignedStatement(kPayload, KeyPair::Statement("brushwick", "linux;x", kVersion))},
        {"fields in another order",
         key.SignedStatement(kPayload, "machine=" + strMachine + "\nprogram=brushwick\nversion=" + kVersion + "\n")},
        {"no machine", key.SignedStatement(kPayload, "program=brushwick\nversion=" + kVersion + "\n")},
        {"a line more", key.SignedStatement(kPayload, KeyPair::Statement("brushwick", strMachine, kVersion) + "x=y\n")},
        {"no last line feed", key.SignedStatement(kPayload, strStatement.substr(0, strStatement.size() - 1))},
        {"length longer than the file", key.SignedStatement("", strStatement, 4096)},
        {"length 0 after a statement", key.SignedStatement(kPayload, strStatement, 0)},
        {"the first format", key.SignedRaw(kPayload) + "BWSIGv1\n"},
        {"the format that names a version only", key.SignedRaw(kPayload + kVersion + static_cast<char>(kVersion.size())) +
                                                  "BWSIGv2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(Verify(c.strSigned, key.strPublicHex), std::nullopt);
    }
}

TEST(SignatureTest, RejectsEveryDamagedBufferOrKey)
{
    const KeyPair key;
    const KeyPair other;
    const size_t nSignatureFromEnd = 8 + 64;
    const size_t nLengthFromEnd = nSignatureFromEnd + 2;
    struct Case {
        const char* pszName;
        std::function<void(std::string& strData, std::string& strKey)> change;
    };
    const std::vector<Case> cases = {
        {"flipped payload byte", [](std::string& d, std::string&) { d[3] ^= 0x01; }},
        {"flipped version byte", [&](std::string& d, std::string&) { d[d.size() - nLengthFromEnd - 2] = '1'; }},
        {"flipped machine byte", [&](std::string& d, std::string&) { d[d.size() - nLengthFromEnd - 20] ^= 0x01; }},
        {"length one more", [&](std::string& d, std::string&) { ++d[d.size() - nLengthFromEnd + 1]; }},
        {"length one less", [&](std::string& d, std::string&) { --d[d.size() - nLengthFromEnd + 1]; }},
        {"length 256 more", [&](std::string& d, std::string&) { ++d[d.size() - nLengthFromEnd]; }},
        {"flipped signature byte", [&](std::string& d, std::string&) { d[d.size() - nSignatureFromEnd + 5] ^= 0x80; }},
        {"wrong marker", [](std::string& d, std::string&) { d[d.size() - 2] = '4'; }},
        {"marker only", [](std::string& d, std::string&) { d = "BWSIGv3\n"; }},
        {"shorter than the trailer", [&](std::string& d, std::string&) { d = d.substr(d.size() - nLengthFromEnd + 1); }},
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
        std::string strData = key.Signed(kPayload, kVersion);
        std::string strKey = key.strPublicHex;
        ASSERT_EQ(Verify(strData, strKey), kVersion);
        c.change(strData, strKey);
        EXPECT_EQ(Verify(strData, strKey), std::nullopt);
    }
    CSignedRelease release{"stale", "stale", "stale"};
    EXPECT_FALSE(VerifySignedDownload(nullptr, 0, CString(key.strPublicHex), release));
    EXPECT_EQ(release.strProgram + release.strMachine + release.strVersion, "");
}

struct ToolRun {
    // The tool's own exit code, or -1 when it could not be started or did not exit normally. The
    // tests expect 0 for success, 1 for a refused or failed operation and 2 for wrong arguments.
    int nExitCode;
    std::string strOut;
    std::string strErr;
};

// Spawned directly, without a shell, so no path needs quoting; the output goes to files.
ToolRun RunSign(const TempDir& dir, std::vector<std::string> args)
{
    // By convention the first argument is the program itself. It has to go in before the pointers
    // are taken, since an insertion can move the strings.
    args.insert(args.begin(), BRUSHWICK_SIGN);
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which is this function's own copy, so they stay
    // valid through the spawn as long as args is not changed again.
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string strOutPath = dir / "tool.out";
    const std::string strErrPath = dir / "tool.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Truncating matters because runs in the same folder share these two files: text from a longer
    // earlier run would otherwise remain behind the new output.
    posix_spawn_file_actions_addopen(&actions, 1, strOutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, strErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int nSpawn = posix_spawn(&pid, BRUSHWICK_SIGN, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(nSpawn, 0) << BRUSHWICK_SIGN;
    int nStatus = 0;
    // The order of the tests matters: after a failed spawn pid is still 0, and waitpid with 0
    // would wait for any child in the process group. The output files are read only after the
    // child has ended, when they are complete.
    if (nSpawn != 0 || waitpid(pid, &nStatus, 0) != pid || !WIFEXITED(nStatus))
        return {-1, "", ""};
    return {WEXITSTATUS(nStatus), ReadFile(strOutPath), ReadFile(strErrPath)};
}

mode_t Mode(const std::string& strPath)
{
    // Zeroed first, so a failed stat reports an error and gives mode 0 rather than an undefined
    // value.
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
    const ToolRun sign = RunSign(dir, {"sign", "--version", kVersion, strKey, strIn, strOut});
    ASSERT_EQ(sign.nExitCode, 0) << sign.strErr;
    EXPECT_EQ(Mode(strOut), 0755u);
    const std::string strSigned = ReadFile(strOut);
    const std::string strStatement = KeyPair::Statement("brushwick", AfxGetOwnImageMachine().str(), kVersion);
    ASSERT_EQ(strSigned.size(), kPayload.size() + strStatement.size() + 2 + 64 + 8);
    EXPECT_EQ(strSigned.substr(0, kPayload.size() + strStatement.size() + 2),
              kPayload + strStatement + '\0' + static_cast<char>(strStatement.size()));
    EXPECT_EQ(strSigned.substr(strSigned.size() - 8), "BWSIGv3\n");
    EXPECT_EQ(Verify(strSigned, strPublicHex), kVersion);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out's"), fs::directory_iterator()), 1)
        << "a temporary file was left beside OUT";

    const ToolRun good = RunSign(dir, {"verify", strPublicHex, strOut});
    EXPECT_EQ(good.nExitCode, 0) << good.strErr;
    EXPECT_EQ(good.strOut, "good signature for version \"" + kVersion + "\" of brushwick for " +
                               AfxGetOwnImageMachine().str() + " (Linux ELF executable)\n");
    const ToolRun bad = RunSign(dir, {"verify", KeyPair().strPublicHex, strOut});
    EXPECT_EQ(bad.nExitCode, 1);
    EXPECT_NE(bad.strErr.find("bad signature"), std::string::npos) << bad.strErr;

    // A file signed in any format is refused as input, whatever version it is to be signed for.
    WriteFile(dir / "first format", kPayload + std::string(64, 's') + "BWSIGv1\n");
    WriteFile(dir / "second format", kPayload + kVersion + static_cast<char>(kVersion.size()) + std::string(64, 's') +
                                         "BWSIGv2\n");
    for (const std::string& strSignedIn : {strOut, dir / "first format", dir / "second format"}) {
        SCOPED_TRACE(strSignedIn);
        const ToolRun twice = RunSign(dir, {"sign", "--version", "1.4", strKey, strSignedIn, dir / "twice"});
        EXPECT_EQ(twice.nExitCode, 1);
        EXPECT_NE(twice.strErr.find("signature"), std::string::npos) << twice.strErr;
        EXPECT_FALSE(fs::exists(dir / "twice"));
    }

    const ToolRun again = RunSign(dir, {"keygen", strKey});
    EXPECT_EQ(again.nExitCode, 1);
    EXPECT_NE(again.strErr.find(strKey), std::string::npos) << again.strErr;
    EXPECT_EQ(ReadFile(strKey), strSecret);
}

TEST(SignatureTest, ToolExplainsWrongArgumentsAndMissingFiles)
{
    const TempDir dir;
    // Among these are a sign without a version, with its option misspelled and with its option
    // after the files: the version is required, and its option must come directly after the
    // command.
    const std::vector<std::vector<std::string>> wrongArguments = {
        {},
        {"keygen"},
        {"sign", "a", "b"},
        {"sign", "k", "in", "out"},
        {"sign", "--version", "1.3", "k", "in"},
        {"sign", "-v", "1.3", "k", "in", "out"},
        {"sign", "k", "in", "out", "--version", "1.3"},
        {"verify", "k", "f", "x"},
        {"frobnicate", "a"}};
    for (const std::vector<std::string>& args : wrongArguments) {
        const ToolRun run = RunSign(dir, args);
        EXPECT_EQ(run.nExitCode, 2) << args.size();
        EXPECT_NE(run.strErr.find("usage"), std::string::npos) << run.strErr;
    }
    // Versions the program would never install are refused before anything is read or written.
    WriteFile(dir / "in", kPayload);
    // The tool's rule is narrower than the verifier's: "1.3-rc1" is printable ASCII, which a
    // signed buffer may carry, but not a dotted number. The key path names no existing file, so a
    // tool that read the key first would fail with another message and not with exit code 2.
    for (const std::string& strVersion :
         {std::string(), std::string("v1.3"), std::string("1.3;"), std::string("1..3"), std::string("1.3."),
          std::string(" 1.3"), std::string("1.3 "), std::string("1.3\n"), std::string(65, '1'),
          std::string("1.3-rc1")}) {
        SCOPED_TRACE(strVersion);
        const ToolRun run = RunSign(dir, {"sign", "--version", strVersion, dir / "no key", dir / "in", dir / "out"});
        EXPECT_EQ(run.nExitCode, 2);
        EXPECT_NE(run.strErr.find("not a release version"), std::string::npos) << run.strErr;
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
    const ToolRun missing = RunSign(dir, {"verify", KeyPair().strPublicHex, dir / "no such file"});
    EXPECT_EQ(missing.nExitCode, 1);
    EXPECT_NE(missing.strErr.find(dir / "no such file"), std::string::npos) << missing.strErr;
    // The message has to give the system's reason as well as the path. strerror is asked for the
    // text instead of spelling it out, as its wording can depend on the system.
    EXPECT_NE(missing.strErr.find(strerror(ENOENT)), std::string::npos) << missing.strErr;
}

// A FIFO that gets a writer only once a reader has opened it. Until then it has none, so a program
// that opens it for reading without O_NONBLOCK waits in open; the writer then lets that open return
// and the program go on, and the end of the object lets the writer's own open return when nobody
// opened the FIFO at all. Either way nothing waits for ever.
class FifoWithLateWriter {
public:
    explicit FifoWithLateWriter(const std::string& strPath) : m_strPath(strPath)
    {
        // The FIFO must exist before the thread starts; its open has no O_CREAT and would fail at
        // once if the path were missing.
        EXPECT_EQ(mkfifo(strPath.c_str(), 0600), 0) << strPath;
        m_writer = std::thread([this] {
            // Blocks until something opens the other end for reading.
            const int fd = open(m_strPath.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd >= 0)
                close(fd);
        });
    }
    ~FifoWithLateWriter()
    {
        // With O_NONBLOCK a read-only open of a FIFO succeeds without a writer, so the destructor
        // cannot hang here, and it releases a thread still waiting in its own open. The path must
        // still exist, so the object has to end before the FIFO is removed.
        const int fd = open(m_strPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // Joined while the read end is still open. Closed earlier, it could be gone before the
        // thread reached its open, which would then wait for ever.
        m_writer.join();
        if (fd >= 0)
            close(fd);
    }
    // The thread holds a pointer to this object, so a copy or a move to another place must not be
    // possible.
    FifoWithLateWriter(const FifoWithLateWriter&) = delete;
    FifoWithLateWriter& operator=(const FifoWithLateWriter&) = delete;

private:
    std::string m_strPath;
    std::thread m_writer;
};

TEST(SignatureTest, ToolRefusesEveryFileToReadThatIsNotRegular)
{
    const TempDir dir;
    const ToolRun keygen = RunSign(dir, {"keygen", dir / "key"});
    ASSERT_EQ(keygen.nExitCode, 0) << keygen.strErr;
    const std::string strPublicHex = keygen.strOut.substr(0, 64);
    WriteFile(dir / "in", kPayload);
    fs::create_directories(dir / "folder");
    // Five kinds of target in three roles give 15 runs, with the tool's other arguments valid in
    // each, so the refusal must concern the odd file. The devices matter because their contents
    // mislead: /dev/null reads as an empty file and /dev/zero never ends.
    enum class Target { fifo, linkToFifo, folder, devNull, devZero };
    enum class Role { input, key, verified };
    const std::pair<Target, const char*> targets[] = {{Target::fifo, "FIFO"},
                                                      {Target::linkToFifo, "link to a FIFO"},
                                                      {Target::folder, "folder"},
                                                      {Target::devNull, "/dev/null"},
                                                      {Target::devZero, "/dev/zero"}};
    const std::pair<Role, const char*> roles[] = {
        {Role::input, "as IN"}, {Role::key, "as the key"}, {Role::verified, "as the file verified"}};
    for (const auto& [target, pszTarget] : targets) {
        for (const auto& [role, pszRole] : roles) {
            SCOPED_TRACE(std::string(pszTarget) + " " + pszRole);
            const std::string strFifo = dir / "fifo";
            std::string strPath = target == Target::folder ? dir / "folder"
                                  : target == Target::devNull ? "/dev/null"
                                  : target == Target::devZero ? "/dev/zero"
                                                              : strFifo;
            // Optional, so that the object exists just for the FIFO targets and can be ended at a
            // chosen point further down rather than at the end of the loop body.
            std::optional<FifoWithLateWriter> fifo;
            if (target == Target::fifo || target == Target::linkToFifo)
                fifo.emplace(strFifo);
            if (target == Target::linkToFifo) {
                strPath = dir / "link";
                ASSERT_EQ(symlink(strFifo.c_str(), strPath.c_str()), 0);
            }
            // Opening a device can act on it, so what is not a regular file is not even opened; only
            // the ones in this folder can be watched, since anyone may open a device meanwhile.
            std::optional<OpenWatch> watch;
            if (target != Target::devNull && target != Target::devZero)
                watch.emplace(strPath);
            const std::string strKey = role == Role::key ? strPath : dir / "key";
            const std::string strIn = role == Role::input ? strPath : dir / "in";
            const ToolRun run = role == Role::verified
                                    ? RunSign(dir, {"verify", strPublicHex, strPath})
                                    : RunSign(dir, {"sign", "--version", kVersion, strKey, strIn, dir / "out"});
            // Asked after the tool has ended but before fifo is reset, because the destructor of
            // the FIFO object opens the FIFO itself and would be counted as an open.
            if (watch) {
                EXPECT_FALSE(watch->WasOpened());
            }
            fifo.reset();
            EXPECT_EQ(run.nExitCode, 1);
            // The path must be the one passed to the tool: for the link that is the link's own
            // name, not the FIFO it leads to.
            EXPECT_NE(run.strErr.find(strPath + ": not a regular file"), std::string::npos) << run.strErr;
            EXPECT_EQ(run.strOut, "");
            EXPECT_FALSE(fs::exists(dir / "out"));
            // Both names are used again in the next round, where mkfifo and symlink would fail on
            // an existing path. Removing a name that is not there is no error, so this also serves
            // the targets that made neither.
            fs::remove(dir / "link");
            fs::remove(strFifo);
        }
    }
}

TEST(SignatureTest, ToolVerifiesOnlyWhatTheProgramWouldInstall)
{
    const TempDir dir;
    const KeyPair key;
    const std::string strScript = "#!/bin/sh\necho installed\n";
    const std::string strWindows = WindowsHeader() + "release bytes";
    const std::string strOwnMachine = AfxGetOwnImageMachine().str();
    // The installer's own test on this platform agrees with the tool's on these bytes.
    ASSERT_TRUE(AfxIsExecutableImage(kPayload.data(), kPayload.size()));
    ASSERT_FALSE(AfxIsExecutableImage(strScript.data(), strScript.size()));
    ASSERT_EQ(AfxGetImageMachine(strWindows.data(), strWindows.size()), "windows-x86_64");
    const std::string kNotExecutable = "not an executable Brushwick installs";
    const std::string kNotDotted = "which is not a dotted decimal version";
    const auto signedFor = [&](const std::string& strPayload, const std::string& strMachine, const std::string& strVersion) {
        return key.SignedStatement(strPayload, KeyPair::Statement("brushwick", strMachine, strVersion));
    };
    struct Case {
        const char* pszName;
        std::string strSigned;
        int nExitCode;
        std::string strOut;
        std::vector<std::string> reasons;
    };
    const Case cases[] = {
        {"ELF", signedFor(kPayload, strOwnMachine, "1.3.0.0"), 0,
         "good signature for version \"1.3.0.0\" of brushwick for " + strOwnMachine + " (Linux ELF executable)\n", {}},
        {"PE", signedFor(strWindows, "windows-x86_64", "2"), 0,
         "good signature for version \"2\" of brushwick for windows-x86_64 (Windows PE executable)\n", {}},
        {"shell script", signedFor(strScript, strOwnMachine, "9.9.9.9"), 1, "", {kNotExecutable}},
        {"signed for another machine than its header's", signedFor(kPayload, "linux-aarch64", "1.3.0.0"), 1, "",
         {"signed for linux-aarch64, but its header is a program for " + strOwnMachine}},
        {"version with a trailing blank", signedFor(kPayload, strOwnMachine, "1.3.0.0 "), 1, "",
         {"\"1.3.0.0 \", " + kNotDotted}},
        {"version not a number", signedFor(strWindows, "windows-x86_64", "2.0 beta"), 1, "", {"\"2.0 beta\", " + kNotDotted}},
        {"both", signedFor(strScript, strOwnMachine, "9.9.9.9 "), 1, "", {kNotExecutable, kNotDotted}},
        {"the format that names a version only",
         key.SignedRaw(kPayload + kVersion + static_cast<char>(kVersion.size())) + "BWSIGv2\n", 1, "",
         {"BWSIGv2 format, which names no program or machine"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        WriteFile(dir / "signed", c.strSigned);
        const ToolRun run = RunSign(dir, {"verify", key.strPublicHex, dir / "signed"});
        EXPECT_EQ(run.nExitCode, c.nExitCode) << run.strErr;
        EXPECT_EQ(run.strOut, c.strOut);
        for (const std::string& strReason : c.reasons)
            EXPECT_NE(run.strErr.find(strReason), std::string::npos) << run.strErr;
        if (c.reasons.empty()) {
            EXPECT_EQ(run.strErr, "");
        } else {
            EXPECT_EQ(run.strErr.find("good"), std::string::npos) << run.strErr;
        }
    }
}

// What is signed is what the file says it is: its own header's machine, the program and version it
// names itself. A version other than its own is refused, so that an installed release is never
// offered itself again; so is a file that is no build of the program. Windows builds alike.
TEST(SignatureTest, ToolSignsAFileOnlyForTheProgramMachineAndVersionItIs)
{
    const TempDir dir;
    const ToolRun keygen = RunSign(dir, {"keygen", dir / "key"});
    ASSERT_EQ(keygen.nExitCode, 0) << keygen.strErr;
    const std::string strPublicHex = keygen.strOut.substr(0, 64);
    const std::string strOwnMachine = AfxGetOwnImageMachine().str();
    const std::string strWindows = WindowsHeader() + "bytes" + Identity("2.0.0.0");
    struct Case {
        const char* pszName;
        std::string strIn;
        std::string strVersion;
        std::string strMachine;  // signed for; empty when refused
        std::string strReason;
    };
    const Case cases[] = {
        {"this machine's build", kPayload, kVersion, strOwnMachine, ""},
        {"a Windows build", strWindows, "2.0.0.0", "windows-x86_64", ""},
        {"an AArch64 build", OwnHeader().replace(18, 1, 1, '\xB7') + Identity("1.0"), "1.0", "linux-aarch64", ""},
        {"an identity kept twice alike", kPayload + Identity(kVersion), kVersion, strOwnMachine, ""},
        {"another version than its own", kPayload, "1.3.0.1", "", "is version 1.3.0.0, not 1.3.0.1"},
        {"the version spelled shorter", kPayload, "1.3", "", "is version 1.3.0.0, not 1.3"},
        {"a Windows build of another version", strWindows, "2.0.0.1", "", "is version 2.0.0.0, not 2.0.0.1"},
        {"two identities that differ", kPayload + Identity("9.0.0.0"), kVersion, "", "names no program and version"},
        {"no identity", OwnHeader() + "bytes", kVersion, "", "names no program and version"},
        {"not a program", "#!/bin/sh\n" + Identity(kVersion), kVersion, "", "not an executable Brushwick installs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        WriteFile(dir / "in", c.strIn);
        fs::remove(dir / "out");
        const ToolRun run = RunSign(dir, {"sign", "--version", c.strVersion, dir / "key", dir / "in", dir / "out"});
        if (c.strMachine.empty()) {
            EXPECT_EQ(run.nExitCode, 1);
            EXPECT_NE(run.strErr.find(c.strReason), std::string::npos) << run.strErr;
            EXPECT_FALSE(fs::exists(dir / "out"));
            continue;
        }
        ASSERT_EQ(run.nExitCode, 0) << run.strErr;
        const std::string strSigned = ReadFile(dir / "out");
        const std::string strStatement = KeyPair::Statement("brushwick", c.strMachine, c.strVersion);
        EXPECT_EQ(strSigned.substr(c.strIn.size(), strStatement.size()), strStatement);
        const ToolRun verify = RunSign(dir, {"verify", strPublicHex, dir / "out"});
        EXPECT_EQ(verify.nExitCode, 0) << verify.strErr;
        EXPECT_NE(verify.strOut.find("\"" + c.strVersion + "\" of brushwick for " + c.strMachine), std::string::npos)
            << verify.strOut;
    }
}

}  // namespace
