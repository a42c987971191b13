// The update under Windows: WinINet against a service on 127.0.0.1, the PE header's check and the signature,
// the files put beside the executable, the updater batch file run by the real command interpreter.
#include <gtest/gtest.h>
#include <sodium.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "local_service.h"
#include "platform/app.h"
#include "platform/internet.h"
#include "platform/module.h"
#include "platform/win32/text.h"
#include "response_body.h"
#include "scripted_desktop.h"
#include "temp_tree.h"
#include "update/update_checker.h"
#include "windows_files.h"

namespace {

TEST(WindowsInternetTest, AResponseGivesItsStatusLengthAndBody)
{
    LocalService service;
    service.Get("/ver", [](const std::string&) { return ServiceReply{200, "1.2.3;0;"}; });
    service.Get("/gone", [](const std::string&) { return ServiceReply{404, "not here"}; });
    CInternetSession session;
    const struct {
        const char* pszPath;
        const char* pszStatus;
        std::string body;
    } cases[] = {{"/ver", "200", "1.2.3;0;"}, {"/gone", "404", "not here"}};
    for (const auto& c : cases) {
        std::unique_ptr<CStdioFile> pFile(Must(session.OpenURL(service.Url(c.pszPath).c_str())));
        CString strStatus;
        CString strLength;
        EXPECT_TRUE(pFile->QueryInfo(HTTP_QUERY_STATUS_CODE, strStatus));
        EXPECT_TRUE(pFile->QueryInfo(HTTP_QUERY_CONTENT_LENGTH, strLength));
        EXPECT_EQ(strStatus, c.pszStatus);
        EXPECT_EQ(strLength, std::to_string(c.body.size()).c_str());
        EXPECT_EQ(ReadAll(*pFile), c.body);
    }
}

TEST(WindowsInternetTest, OnlyHttpAndHttpsAreAskedAndARefusalFails)
{
    std::string refused;
    {
        LocalService gone;
        refused = gone.Url("/ver");
    }
    CInternetSession session;
    for (const std::string& url : {std::string("ftp://127.0.0.1/x"), std::string("file:///C:/windows/win.ini"),
                                   std::string("127.0.0.1/x"), refused}) {
        const auto error = ErrorOf([&] { return session.OpenURL(url.c_str()); });
        ASSERT_TRUE(error.has_value()) << url << " was asked";
        EXPECT_NE(*error, 0u) << url;
    }
}

// A call's worker thread that is still winding down when the process exits races the exit (Wine then
// dies of a segmentation fault now and then): one whose call has ended must be gone by the time its
// result is given. A refused connection is a call with a worker and without threads of the service's.
TEST(WindowsInternetTest, NoWorkerOfAnEndedCallOutlivesIt)
{
    std::string refused;
    {
        LocalService gone;
        refused = gone.Url("/ver");
    }
    CInternetSession session;
    const size_t nBefore = ThreadsOfThisProcess();
    ASSERT_GT(nBefore, 0u);
    for (int nCall = 0; nCall < 20; ++nCall) {
        EXPECT_NE(ErrorOf([&] { return session.OpenURL(refused.c_str()); }), std::nullopt);
        ASSERT_EQ(ThreadsOfThisProcess(), nBefore) << "after call " << nCall;
    }
}

TEST(WindowsInternetTest, AbortEndsARequestWaitingForItsReply)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool bArrived = false;
    bool bReleased = false;
    LocalService service;
    service.Get("/stall", [&](const std::string&) {
        std::unique_lock lock(mutex);
        bArrived = true;
        changed.notify_all();
        changed.wait(lock, [&] { return bReleased; });
        return ServiceReply{200, "late"};
    });
    CInternetSession session;
    std::thread aborter([&] {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return bArrived; });
        session.Abort();
    });
    EXPECT_NE(ErrorOf([&] { return session.OpenURL(service.Url("/stall").c_str()); }), std::nullopt);
    aborter.join();
    {
        std::lock_guard lock(mutex);
        bReleased = true;
    }
    changed.notify_all();
}

TEST(WindowsInternetTest, ARequestEndsByItsTimeLimitWhenNoReplyComes)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool bReleased = false;
    LocalService service;
    service.Get("/stall", [&](const std::string&) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return bReleased; });
        return ServiceReply{200, "late"};
    });
    long nConnectMs = 0;
    long nRequestMs = 0;
    long nDownloadMs = 0;
    CInternetSession::GetTimeLimits(nConnectMs, nRequestMs, nDownloadMs);
    CInternetSession::SetTimeLimits(1000, 1000, 1000);
    {
        CInternetSession session;
        for (const DWORD dwFlags : {INTERNET_FLAG_TRANSFER_ASCII, INTERNET_FLAG_TRANSFER_BINARY})
            EXPECT_NE(ErrorOf([&] { return session.OpenURL(service.Url("/stall").c_str(), 1, dwFlags); }), std::nullopt);
    }
    CInternetSession::SetTimeLimits(nConnectMs, nRequestMs, nDownloadMs);
    {
        std::lock_guard lock(mutex);
        bReleased = true;
    }
    changed.notify_all();
}

/// An Ed25519 key pair that signs downloads as the publishing tool does.
struct Publisher {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    Publisher()
    {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(publicKey, secretKey);
    }
    std::string PublicHex() const
    {
        char hex[2 * crypto_sign_PUBLICKEYBYTES + 1];
        sodium_bin2hex(hex, sizeof hex, publicKey, sizeof publicKey);
        return hex;
    }
    /// payload | statement | its length | signature over all of that | "BWSIGv3\n": a release of the
    /// program for machine (this one's when empty) in version.
    std::string Sign(const std::string& payload, const std::string& version, std::string machine = {}) const
    {
        if (machine.empty())
            machine = AfxGetOwnImageMachine().str();
        const std::string statement = "program=brushwick\nmachine=" + machine + "\nversion=" + version + "\n";
        return Signed(payload + statement + static_cast<char>(statement.size() >> 8) +
                      static_cast<char>(statement.size() & 0xFF)) +
               "BWSIGv3\n";
    }
    /// The earlier format, which names a version only: payload | version | its length | signature | "BWSIGv2\n".
    std::string SignVersionOnly(const std::string& payload, const std::string& version) const
    {
        return Signed(payload + version + static_cast<char>(version.size())) + "BWSIGv2\n";
    }
    std::string Signed(const std::string& bytes) const
    {
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                             secretKey);
        return bytes + std::string(reinterpret_cast<const char*>(signature), sizeof signature);
    }
};

/// The first page of this test program's own file: the headers of a Windows program for this machine.
std::string OwnHeaders()
{
    char szPath[32768];
    const DWORD n = GetModuleFileName(nullptr, szPath, sizeof szPath);
    return ReadFile(std::string(szPath, n)).substr(0, 4096);
}

// Each test sets download and calls Install; the service hands the bytes out, and the test then
// looks at the folder and at what the desktop was asked to start.
class WindowsInstallerTest : public ::testing::Test {
protected:
    TempDir dir;
    ScriptedDesktop desktop;
    CWinApp app;
    Publisher publisher;
    LocalService service;
    std::string download;

    void SetUp() override
    {
        // The registry key comes first, so that the profile value written next goes to the
        // registry. That value makes this test's fresh key the one downloads are checked against.
        app.SetRegistryKey("Orvelle");
        ASSERT_TRUE(app.WriteProfileString("Default", "PublisherKey", publisher.PublicHex().c_str()));
        // The handler reads download when a request comes, so a test may set or change it after
        // SetUp.
        service.Get("/download", [this](const std::string&) { return ServiceReply{200, download}; });
    }
    /// Installs what the service serves as version 2.0.0.0 into the test's folder.
    std::unique_ptr<CUpdateChecker> Install()
    {
        auto pChecker = std::make_unique<CUpdateChecker>();
        // The folder needs its closing backslash, because file names are put directly behind it.
        pChecker->m_strExeDir = (dir.path().string() + "\\").c_str();
        pChecker->m_strExeName = "brushwick.exe";
        CInternetSession session;
        // The offered version is fixed here, apart from the version that was signed into the
        // download; a test can make the two differ.
        pChecker->InstallUpdate(session, service.Url("/download").c_str(), "2.0.0.0");
        return pChecker;
    }
};

TEST_F(WindowsInstallerTest, ASignedExecutablePutsTheDownloadAndTheBatchFileInPlaceAndStartsIt)
{
    download = publisher.Sign(OwnHeaders() + std::string(5000, 'x'), "2.0.0.0");
    const std::unique_ptr<CUpdateChecker> pChecker = Install();
    const std::string folder = dir.path().string() + "\\";
    EXPECT_EQ(Snapshot(dir.path()),
              (std::map<std::string, std::string>{{"Updbrushwick.exe", "file:" + download},
                                                  {"updater.bat", "file:" + pChecker->GetUpdaterBatchText().str()}}));
    const auto executed = desktop.Executed();
    ASSERT_EQ(executed.size(), 1u);
    EXPECT_EQ(executed[0].first, (folder + "updater.bat").c_str());
    EXPECT_EQ(executed[0].second, folder.c_str());
}

TEST_F(WindowsInstallerTest, ADownloadThatIsNoSignedWindowsImageOfTheOfferedVersionChangesNothing)
{
    Publisher stranger;
    const std::string payload = OwnHeaders() + std::string(100, 'p');
    std::string arm64 = payload;
    const size_t nPeAt = static_cast<unsigned char>(arm64[0x3C]) | static_cast<unsigned char>(arm64[0x3D]) << 8;
    arm64[nPeAt + 4] = '\x64';  // IMAGE_FILE_MACHINE_ARM64, 0xAA64
    arm64[nPeAt + 5] = '\xAA';
    const std::string cases[] = {
        publisher.Sign("\x7F" "ELF" + std::string(100, 'p'), "2.0.0.0"),
        publisher.Sign("MZ" + std::string(100, 'p'), "2.0.0.0"),
        payload,
        publisher.Sign(payload, "1.9.0.0"),
        stranger.Sign(payload, "2.0.0.0"),
        publisher.SignVersionOnly(payload, "2.0.0.0"),
        publisher.Sign(payload, "2.0.0.0", "windows-aarch64"),
        publisher.Sign(arm64, "2.0.0.0"),
        "<html>an error page</html>",
    };
    for (const std::string& body : cases) {
        download = body;
        Install();
        EXPECT_TRUE(Snapshot(dir.path()).empty()) << testing::PrintToString(body.substr(0, 8));
    }
    EXPECT_TRUE(desktop.Executed().empty());
}

TEST_F(WindowsInstallerTest, AnEntryPlantedAtEitherNameThatCannotBeReplacedStopsTheInstall)
{
    download = publisher.Sign(OwnHeaders() + std::string(100, 'p'), "2.0.0.0");
    const std::string folder = dir.path().string();
    for (const char* pszName : {"Updbrushwick.exe", "updater.bat"}) {
        SCOPED_TRACE(pszName);
        // A folder, and a read-only file, at the name: neither is written through nor replaced.
        fs::create_directory(fs::path(folder) / pszName);
        Install();
        EXPECT_TRUE(fs::is_directory(fs::path(folder) / pszName));
        fs::remove_all(fs::path(folder) / "Updbrushwick.exe");
        fs::remove_all(fs::path(folder) / "updater.bat");
        WriteFile(folder + "\\" + pszName, "planted");
        ASSERT_TRUE(MakeReadOnly(folder + "\\" + pszName));
        Install();
        EXPECT_EQ(ReadFile(folder + "\\" + pszName), "planted");
        fs::permissions(fs::path(folder) / pszName, fs::perms::owner_write, fs::perm_options::add);
        fs::remove_all(fs::path(folder) / "Updbrushwick.exe");
        fs::remove_all(fs::path(folder) / "updater.bat");
    }
    EXPECT_TRUE(desktop.Executed().empty());
    EXPECT_TRUE(Snapshot(dir.path()).empty());
}

TEST(WindowsUpdaterBatchTest, AProgramNamedAsTheBatchFileInAnyCaseIsNeverReplaced)
{
    // The batch file deletes itself last: under its name, the new version would go with it.
    TempDir dir;
    // File names ignore case on Windows, so the first three are one and the same file. The last
    // name is the ordinary case, which must still be allowed.
    for (const char* pszName : {"updater.bat", "UPDATER.BAT", "Updater.Bat", "ater.bat", "brushwick.exe"}) {
        SCOPED_TRACE(pszName);
        CUpdateChecker checker;
        checker.m_strExeDir = (dir.path().string() + "\\").c_str();
        checker.m_strExeName = pszName;
        // "ater.bat" would download as "Updater.bat", the batch file's own name.
        EXPECT_EQ(checker.CanReplaceExecutable(), std::string(pszName) == "brushwick.exe" ? TRUE : FALSE);
    }
}

// A path of folder for a UTF-8 name: the narrow path functions read names in the ANSI code page.
fs::path Utf8Path(const fs::path& folder, const std::string& name)
{
    return folder / Widen(name);
}

// Each name in folder in UTF-8, with its bytes.
std::map<std::string, std::string> Utf8Snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::ifstream stream(entry.path(), std::ios::binary);
        files[Narrow(entry.path().filename().wstring())] =
            "file:" + std::string(std::istreambuf_iterator<char>(stream), {});
    }
    return files;
}

TEST(WindowsUpdaterBatchTest, NamesTheOemCodePageCannotHoldSwitchTheConsoleToUtf8)
{
    const struct {
        const char* pszName;
        bool bSwitch;
        bool bUtf8;  // the name's UTF-8 bytes in the text as they are
    } cases[] = {{"brushwick.exe", false, true}, {"\xc3\xa9t\xc3\xa9.exe", false, false}, {"\xe6\x96\x87.exe", true, true}};
    for (const auto& c : cases) {
        CUpdateChecker checker;
        checker.m_strExeName = c.pszName;
        const std::string text = checker.GetUpdaterBatchText().str();
        EXPECT_EQ(text.starts_with("chcp 65001 >nul\r\nset tries=0\r\n"), c.bSwitch) << c.pszName;
        EXPECT_EQ(text.find(std::string("\"") + c.pszName + "\"") != std::string::npos, c.bUtf8) << c.pszName;
    }
}

TEST(WindowsUpdaterBatchTest, TheBatchFileSwapsTheExecutableStartsItAndDeletesItself)
{
    // An ASCII name, and one with letters beyond ASCII, which the console's code page would misread.
    for (const std::string name : {"brushwick.exe", "br\xc3\xbb" "shw\xc3\xaf" "ck \xc3\xa9t\xc3\xa9.exe"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        // A real program to start once swapped in: the system's hostname.exe, which ends at once.
        const std::string program = ReadFile(SystemFolder() + "\\hostname.exe");
        ASSERT_GT(program.size(), 2u);
        std::ofstream(Utf8Path(dir.path(), name), std::ios::binary) << "the old program";
        std::ofstream(Utf8Path(dir.path(), "Upd" + name), std::ios::binary) << program;
        CUpdateChecker checker;
        checker.m_strExeName = name.c_str();
        // A copy that fails is given up after two tries here, not sixty.
        std::string text = checker.GetUpdaterBatchText().str();
        const std::string bound = "if %tries% geq 60 goto give_up";
        const size_t nAt = text.find(bound);
        ASSERT_NE(nAt, std::string::npos);
        text.replace(nAt, bound.size(), "if %tries% geq 2 goto give_up");
        WriteFile(dir.path().string() + "\\updater.bat", text);
        RunCommand("updater.bat", dir.path().string());
        const std::map<std::string, std::string> left = Utf8Snapshot(dir.path());
        ASSERT_EQ(left.size(), 1u) << left.rbegin()->first;
        EXPECT_EQ(left.begin()->first, name);
        EXPECT_TRUE(left.begin()->second == "file:" + program);
    }
}

}  // namespace

namespace {

TEST(WindowsUpdaterBatchTest, ACopyThatKeepsFailingIsGivenUpAndTheOldProgramKept)
{
    TempDir dir;
    const std::string folder = dir.path().string();
    WriteFile(folder + "\\brushwick.exe", "the old program");
    WriteFile(folder + "\\Updbrushwick.exe", "MZ the new program");
    CUpdateChecker checker;
    checker.m_strExeName = "brushwick.exe";
    // The script as written gives up after 60 tries a second apart; the same script with a bound of
    // 2 takes the same way in a test's time.
    std::string text = checker.GetUpdaterBatchText().str();
    const std::string bound = "if %tries% geq 60 goto give_up";
    const size_t nAt = text.find(bound);
    // If the script's wording changes, the test stops here; replace at npos would throw instead.
    ASSERT_NE(nAt, std::string::npos);
    text.replace(nAt, bound.size(), "if %tries% geq 2 goto give_up");
    WriteFile(folder + "\\updater.bat", text);
    {
        // The old program never lets go of its file, as one that does not end.
        HeldFile running(folder + "\\brushwick.exe");
        ASSERT_TRUE(running.IsOpen());
        RunCommand("updater.bat", folder);
    }
    // Giving up also cleans up: the download and the script are both gone, and the old program has
    // its old content.
    EXPECT_EQ(Snapshot(dir.path()), (std::map<std::string, std::string>{{"brushwick.exe", "file:the old program"}}));
}

}  // namespace
