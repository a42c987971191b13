// Signed downloads: VerifySignedDownload on signed buffers, and brushwick-sign on real files.
#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/inotify.h>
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

// An Ed25519 pair made anew for each object, so two objects hold unrelated keys and no key is
// stored with the tests.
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
        // The length output may be null because a detached Ed25519 signature has a fixed size,
        // crypto_sign_BYTES, which is 64.
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(strBytes.data()),
                             strBytes.size(), secretKey);
        return strBytes + std::string(reinterpret_cast<const char*>(signature), sizeof signature);
    }
    /// payload | version | length byte (nLength when given) | signature over all three | marker.
    std::string Signed(const std::string& strPayload, const std::string& strVersion, int nLength = -1) const
    {
        // A negative nLength means the true length. Any other value is stored as given, which lets
        // a test sign a length byte that contradicts the version before it.
        const char chLength = static_cast<char>(nLength < 0 ? strVersion.size() : static_cast<size_t>(nLength));
        return SignedRaw(strPayload + strVersion + chLength) + "BWSIGv2\n";
    }
};

/// The signed version when strData verifies under strKeyHex; nothing otherwise, and then the version
/// given back must be empty.
std::optional<std::string> Verify(const std::string& strData, const std::string& strKeyHex)
{
    // Starts with a value that is not empty, so the check after a refusal proves that the function
    // cleared it and did not merely leave it alone.
    CString strVersion = "stale";
    const BOOL bVerified = VerifySignedDownload(reinterpret_cast<const unsigned char*>(strData.data()), strData.size(),
                                                CString(strKeyHex), strVersion);
    if (!bVerified) {
        EXPECT_EQ(strVersion, "");
        return std::nullopt;
    }
    return strVersion.str();
}

// True for an empty string as well, so callers check the length first.
bool IsLowerHex(const std::string& str)
{
    return std::all_of(str.begin(), str.end(), [](char c) { return isdigit(c) || (c >= 'a' && c <= 'f'); });
}

// The literal is split after \x7f because the E that follows is a hex digit and would join the
// escape. The explicit count of 8 keeps the NUL at the end of the header, which a plain C string
// would lose. With the 13 bytes of text the payload has 21 bytes.
const std::string kPayload = std::string("\x7f" "ELF\x02\x01\x01\0", 8) + "release bytes";

// Seven bytes ending in '0'. The damage test writes '1' over the last one, so another ending must
// still differ from '1' for that case to change anything.
const std::string kVersion = "1.3.0.0";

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

// Every buffer here carries a genuine signature by the right key, so a refusal has to come from
// the checks on the layout and the version, not from the signature.
TEST(SignatureTest, RejectsMalformedVersionsEvenWhenSigned)
{
    const KeyPair key;
    struct Case {
        const char* pszName;
        std::string strSigned;
    };
    const std::string strPayload = kPayload + kVersion;
    // In the case with length 64 only 3 bytes stand before the length byte, so the version would
    // begin before the buffer does. In the last case the byte in the length position is the final
    // 's' of the payload, 115, which exceeds both the limit of 64 and the 20 bytes before it.
    const Case cases[] = {
        {"empty version", key.Signed(kPayload, "")},
        {"version of 65 bytes", key.Signed(kPayload, std::string(65, '1'))},
        {"version holding a separator", key.Signed(kPayload, "1.3;0")},
        {"version holding a line feed", key.Signed(kPayload, "1.3\n")},
        {"version holding a byte above ASCII", key.Signed(kPayload, "1.3\xC3\xA9")},
        {"version holding a NUL", key.Signed(kPayload, std::string("1.3\0", 4))},
        {"length longer than the file", key.Signed("", "1.3", 64)},
        {"length 0 after a version", key.Signed(kPayload, kVersion, 0)},
        {"the first format", key.SignedRaw(kPayload) + "BWSIGv1\n"},
        {"the first format with a second marker", key.SignedRaw(kPayload) + "BWSIGv2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(Verify(c.strSigned, key.strPublicHex), std::nullopt);
    }
}

// The counterpart of the malformed versions: here the file starts out valid and one change to the
// data or the key must be enough to have it refused.
TEST(SignatureTest, RejectsEveryDamagedBufferOrKey)
{
    const KeyPair key;
    const KeyPair other;
    // The 8 marker bytes and the 64 signature bytes, so size minus 72 is the first signature byte.
    const size_t nSignatureFromEnd = 8 + 64;
    // Size minus 73 is the length byte and size minus 74 the last version byte. The cases below
    // index from the end with these, so a change to the trailer's layout must be carried over
    // here.
    const size_t nLengthFromEnd = nSignatureFromEnd + 1;
    struct Case {
        const char* pszName;
        // Edits the data and the key in place. The loop hands it new copies for each case, so
        // damage does not add up.
        std::function<void(std::string& strData, std::string& strKey)> change;
    };
    // Raising the length from 7 to 8 would take the payload's last 's' into the version, still
    // printable text of a permitted length; only the signature over the length byte exposes it.
    // The case shorter than the trailer keeps the last 72 bytes, signature and marker, and loses
    // just the length byte.
    const std::vector<Case> cases = {
        {"flipped payload byte", [](std::string& d, std::string&) { d[3] ^= 0x01; }},
        {"flipped version byte", [&](std::string& d, std::string&) { d[d.size() - nLengthFromEnd - 1] = '1'; }},
        {"length one more", [&](std::string& d, std::string&) { ++d[d.size() - nLengthFromEnd]; }},
        {"length one less", [&](std::string& d, std::string&) { --d[d.size() - nLengthFromEnd]; }},
        {"flipped signature byte", [&](std::string& d, std::string&) { d[d.size() - nSignatureFromEnd + 5] ^= 0x80; }},
        {"wrong marker", [](std::string& d, std::string&) { d[d.size() - 2] = '3'; }},
        {"marker only", [](std::string& d, std::string&) { d = "BWSIGv2\n"; }},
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
        // Shows that the pair is accepted before the change, so the refusal after it can only be
        // due to that change.
        ASSERT_EQ(Verify(strData, strKey), kVersion);
        c.change(strData, strKey);
        EXPECT_EQ(Verify(strData, strKey), std::nullopt);
    }
    CString strVersion = "stale";
    // A null pointer with size 0 is separate from the empty buffer above, since an empty
    // std::string still gives a pointer that is not null.
    EXPECT_FALSE(VerifySignedDownload(nullptr, 0, CString(key.strPublicHex), strVersion));
    EXPECT_EQ(strVersion, "");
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
    // This path holds a blank, as does the input folder, and the output folder holds an
    // apostrophe, so the tool must take its arguments exactly as they come.
    const std::string strKey = dir / "release key";
    const std::string strIn = dir / "in dir/brushwick";
    const std::string strOut = dir / "out's/brushwick";
    const ToolRun keygen = RunSign(dir, {"keygen", strKey});
    ASSERT_EQ(keygen.nExitCode, 0) << keygen.strErr;
    EXPECT_EQ(Mode(strKey), 0600u);
    // 64 hex digits and a line feed. The size is asserted before substr and back are used on the
    // text.
    ASSERT_EQ(keygen.strOut.size(), 65u);
    EXPECT_EQ(keygen.strOut.back(), '\n');
    const std::string strPublicHex = keygen.strOut.substr(0, 64);
    EXPECT_TRUE(IsLowerHex(strPublicHex)) << strPublicHex;
    const std::string strSecret = ReadFile(strKey);
    ASSERT_EQ(strSecret.size(), 129u);
    EXPECT_TRUE(IsLowerHex(strSecret.substr(0, 128)));
    // A libsodium secret key is the 32-byte seed followed by the 32-byte public key. The file's
    // second half, from digit 64 on, must therefore equal the public key that was printed.
    EXPECT_EQ(strSecret.substr(64), strPublicHex + "\n");
    EXPECT_EQ(keygen.strErr, "");

    WriteFile(strIn, kPayload);
    fs::create_directories(dir / "out's");
    // A mode unlike that of an ordinary new file, so the check on OUT shows that the input's
    // permission bits were carried over.
    ASSERT_EQ(chmod(strIn.c_str(), 0755), 0);
    const ToolRun sign = RunSign(dir, {"sign", "--version", kVersion, strKey, strIn, strOut});
    ASSERT_EQ(sign.nExitCode, 0) << sign.strErr;
    EXPECT_EQ(Mode(strOut), 0755u);
    const std::string strSigned = ReadFile(strOut);
    // 21 + 7 + 1 + 64 + 8 = 101 bytes.
    ASSERT_EQ(strSigned.size(), kPayload.size() + kVersion.size() + 1 + 64 + 8);
    EXPECT_EQ(strSigned.substr(0, kPayload.size() + kVersion.size() + 1),
              kPayload + kVersion + static_cast<char>(kVersion.size()));
    EXPECT_EQ(strSigned.substr(strSigned.size() - 8), "BWSIGv2\n");
    EXPECT_EQ(Verify(strSigned, strPublicHex), kVersion);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out's"), fs::directory_iterator()), 1)
        << "a temporary file was left beside OUT";

    const ToolRun good = RunSign(dir, {"verify", strPublicHex, strOut});
    EXPECT_EQ(good.nExitCode, 0) << good.strErr;
    EXPECT_EQ(good.strOut, "good signature for version \"" + kVersion + "\" (Linux ELF executable)\n");
    // The temporary KeyPair supplies a well-formed key that did not sign the file, so this is a
    // failed signature and not a malformed argument.
    const ToolRun bad = RunSign(dir, {"verify", KeyPair().strPublicHex, strOut});
    EXPECT_EQ(bad.nExitCode, 1);
    EXPECT_NE(bad.strErr.find("bad signature"), std::string::npos) << bad.strErr;

    // A file signed in either format is refused as input, whatever version it is to be signed for.
    WriteFile(dir / "first format", kPayload + std::string(64, 's') + "BWSIGv1\n");
    // The first is a file really signed above; the other merely has the shape, with 64 letters in
    // place of a signature. The tool must refuse both and create no output.
    for (const std::string& strSignedIn : {strOut, dir / "first format"}) {
        SCOPED_TRACE(strSignedIn);
        const ToolRun twice = RunSign(dir, {"sign", "--version", "1.4", strKey, strSignedIn, dir / "twice"});
        EXPECT_EQ(twice.nExitCode, 1);
        EXPECT_NE(twice.strErr.find("signature"), std::string::npos) << twice.strErr;
        EXPECT_FALSE(fs::exists(dir / "twice"));
    }

    // A second keygen on the same path must fail and leave the key byte for byte as it was,
    // because overwriting it would lose the only copy.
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

// Whether anything opened a file or folder since the watch began; looking at its status is no open.
// The kernel queues the event in the opener's own open call, so it is there once the opener has ended.
class OpenWatch {
public:
    // Non-blocking, so that WasOpened returns at once when no event is queued.
    explicit OpenWatch(const std::string& strPath) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(m_fd, 0);
        // A symbolic link is followed, so a watch on the link to the FIFO reports opens of the
        // FIFO itself.
        EXPECT_GE(inotify_add_watch(m_fd, strPath.c_str(), IN_OPEN), 0) << strPath;
    }
    ~OpenWatch() { close(m_fd); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    bool WasOpened() const
    {
        alignas(inotify_event) char events[4096];
        // With nothing queued the read fails with EAGAIN and gives -1. Reading takes the events
        // out of the queue, so a second call reports only what came after the first.
        return read(m_fd, events, sizeof events) > 0;
    }

private:
    int m_fd;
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

// A valid signature is not enough for the tool to call a file good: the payload must be an
// executable and the version a dotted number. KeyPair signs these files because the tool's own
// sign command refuses such versions.
TEST(SignatureTest, ToolVerifiesOnlyWhatTheProgramWouldInstall)
{
    const TempDir dir;
    const KeyPair key;
    const std::string strScript = "#!/bin/sh\necho installed\n";
    const std::string strWindows = std::string("MZ\x90\0", 4) + "release bytes";
    // The installer's own test on this platform agrees with the tool's on these bytes.
    ASSERT_TRUE(AfxIsExecutableImage(kPayload.data(), kPayload.size()));
    ASSERT_FALSE(AfxIsExecutableImage(strScript.data(), strScript.size()));
    const std::string kNotExecutable = "not an executable Brushwick installs";
    const std::string kNotDotted = "which is not a dotted decimal version";
    struct Case {
        const char* pszName;
        std::string strSigned;
        int nExitCode;
        std::string strOut;
        // Texts that must all appear in the error output; empty for the files that are accepted.
        std::vector<std::string> reasons;
    };
    // "2" shows that a single number counts as a dotted version. The expected text for the
    // trailing blank includes the quotes, so the message must make the blank visible. When both
    // things are wrong, both reasons have to be reported, not just the first one found.
    const Case cases[] = {
        {"ELF", key.Signed(kPayload, "1.3.0.0"), 0,
         "good signature for version \"1.3.0.0\" (Linux ELF executable)\n", {}},
        {"MZ", key.Signed(strWindows, "2"), 0, "good signature for version \"2\" (Windows MZ executable)\n", {}},
        {"shell script", key.Signed(strScript, "9.9.9.9"), 1, "", {kNotExecutable}},
        {"version with a trailing blank", key.Signed(kPayload, "1.3.0.0 "), 1, "", {"\"1.3.0.0 \", " + kNotDotted}},
        {"version not a number", key.Signed(strWindows, "2.0 beta"), 1, "", {"\"2.0 beta\", " + kNotDotted}},
        {"both", key.Signed(strScript, "9.9.9.9 "), 1, "", {kNotExecutable, kNotDotted}},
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
            // The signature itself is valid in these cases, so the message must not contain
            // "good", which a reader or a script could take for acceptance.
            EXPECT_EQ(run.strErr.find("good"), std::string::npos) << run.strErr;
        }
    }
}

}  // namespace
