// The update installer against a loopback service: which downloads are taken, what is written
// beside the executable, what is started, and the updater script itself.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/internet.h"
#include "platform/module.h"
#include "update_fixture.h"

namespace {

struct DownloadCase {
    const char* pszName;
    std::function<void(httplib::Response&)> serve;
    bool bInstalled;
};

class InstallTest : public UpdateTest {
protected:
    InstallTest()
    {
        SetProfileValue("PublisherKey", QString::fromStdString(m_key.PublicHex()));
        m_service.Get("/download", [this](const httplib::Request&, httplib::Response& response) {
            std::function<void(httplib::Response&)> serve;
            {
                std::lock_guard lock(m_serveMutex);
                serve = m_serve;
            }
            serve(response);
        });
    }

    /// Runs the install stage on this thread as the check would after its decision.
    void Install()
    {
        CUpdateChecker checker;
        checker.m_strExeDir = m_strExeDir;
        checker.m_strExeName = "brushwick";
        CInternetSession session;
        try {
            checker.InstallUpdate(session, m_service.Url("/download").c_str());
        } catch (CInternetException* pException) {
            pException->Delete();
        }
        m_strScript = checker.GetUpdaterScriptText();
    }

    /// Serves the bytes with a Content-Length of nLength (the real length when negative), sending
    /// only nSent of them (all when negative) before the connection ends.
    static std::function<void(httplib::Response&)> Serve(std::string bytes, int64_t nLength = -1, int64_t nSent = -1)
    {
        return [bytes, nLength, nSent](httplib::Response& response) {
            const size_t nAnnounced = nLength < 0 ? bytes.size() : static_cast<size_t>(nLength);
            response.set_content_provider(
                nAnnounced, "application/octet-stream",
                [bytes, nSent](size_t offset, size_t length, httplib::DataSink& sink) {
                    const size_t nLimit = nSent < 0 ? bytes.size() : static_cast<size_t>(nSent);
                    if (offset >= nLimit)
                        return false;  // ends the connection early
                    const size_t n = std::min({length, nLimit - offset, bytes.size() - offset});
                    sink.write(bytes.data() + offset, n);
                    return true;
                });
        };
    }

    void SetServe(std::function<void(httplib::Response&)> serve)
    {
        std::lock_guard lock(m_serveMutex);
        m_serve = std::move(serve);
    }

    KeyPair m_key;
    std::mutex m_serveMutex;
    std::function<void(httplib::Response&)> m_serve;
    TempDir m_dir;
    CString m_strExeDir = (m_dir.path().string() + "/").c_str();
    CString m_strScript;
    // Last, so that it stops before anything its handlers use is gone.
    LoopbackService m_service;
};

TEST_F(InstallTest, OnlyAWholeSignedExecutableIsInstalled)
{
    const std::string good = m_key.Sign(ElfPayload());
    std::string badSignature = good;
    badSignature[badSignature.size() - kSignatureTrailerBytes + 5] ^= 1;
    const KeyPair other;
    const DownloadCase cases[] = {
        {"no Content-Length",
         [&](httplib::Response& response) {
             response.set_chunked_content_provider("application/octet-stream", [&](size_t, httplib::DataSink& sink) {
                 sink.write(good.data(), good.size());
                 sink.done();
                 return true;
             });
         },
         false},
        {"Content-Length 1", Serve("\x7F"), false},
        {"Content-Length over the cap", Serve(good, kMaxDownloadBytes + 1, 0), false},
        {"fewer bytes than announced", Serve(good, static_cast<int64_t>(good.size()) + 100), false},
        {"an error page", [](httplib::Response& response) {
             response.status = 404;
             response.set_content("<html>not found</html>", "text/html");
         },
         false},
        {"not an executable", Serve(m_key.Sign("MZ" + ElfPayload().substr(2))), false},
        {"bad signature", Serve(badSignature), false},
        {"signed with another key", Serve(other.Sign(ElfPayload())), false},
        {"unsigned", Serve(ElfPayload()), false},
        {"signed by the publisher", Serve(good), true},
    };
    for (const DownloadCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::filesystem::remove(m_dir / "Updbrushwick");
        std::filesystem::remove(m_dir / "updater.sh");
        const size_t nStarted = m_desktop.Executed().size();
        const int nCloses = m_mainWnd.Closes();
        SetServe(c.serve);
        Install();
        EXPECT_EQ(std::filesystem::exists(m_dir / "Updbrushwick"), c.bInstalled);
        EXPECT_EQ(std::filesystem::exists(m_dir / "updater.sh"), c.bInstalled);
        EXPECT_EQ(m_desktop.Executed().size() - nStarted, c.bInstalled ? 1u : 0u);
        EXPECT_EQ(m_mainWnd.Closes() - nCloses, c.bInstalled ? 1 : 0);
    }
}

TEST_F(InstallTest, GoodDownloadReplacesOldFilesStartsTheUpdaterOnceAndAsksToClose)
{
    const std::string good = m_key.Sign(ElfPayload(100000));
    WriteFile(m_dir / "Updbrushwick", std::string(300000, 'o'));
    WriteFile(m_dir / "updater.sh", std::string(5000, '#'));
    SetServe(Serve(good));
    Install();
    EXPECT_EQ(ReadFile(m_dir / "Updbrushwick"), good);
    EXPECT_EQ(ReadFile(m_dir / "updater.sh"), std::string(m_strScript.GetString(), m_strScript.GetLength()));
    const auto started = m_desktop.Executed();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].first, m_strExeDir + "updater.sh");
    EXPECT_EQ(started[0].second, m_strExeDir);
    EXPECT_EQ(m_mainWnd.Closes(), 1);
}

TEST_F(InstallTest, NoPublisherKeyNoInstall)
{
    Profile().remove("Default/PublisherKey");
    SetServe(Serve(m_key.Sign(ElfPayload())));
    Install();
    EXPECT_FALSE(std::filesystem::exists(m_dir / "Updbrushwick"));
    EXPECT_TRUE(m_desktop.Executed().empty());
}

TEST_F(InstallTest, FolderThatCannotBeWrittenRunsNothing)
{
    m_strExeDir = "/proc/";
    SetServe(Serve(m_key.Sign(ElfPayload())));
    Install();
    EXPECT_TRUE(m_desktop.Executed().empty());
    EXPECT_EQ(m_mainWnd.Closes(), 0);
}

TEST(UpdaterTextTest, WindowsScriptIsTheSixLinesWithTheNameUnquoted)
{
    CUpdateChecker checker;
    checker.m_strExeName = "Brushwick.exe";
    EXPECT_EQ(checker.GetUpdaterBatchText(),
              ":start\r\ncopy  UpdBrushwick.exe Brushwick.exe\r\nif not %errorlevel% == 0 goto start\r\n"
              "del UpdBrushwick.exe\r\nBrushwick.exe\r\ndel updater.bat");
}

/// Runs the updater script in folder with /bin/sh, waiting for it; its exit status.
int RunScript(const fs::path& folder)
{
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(folder.c_str()) == 0)
            execl("/bin/sh", "sh", "updater.sh", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// A checker whose script waits for a process that has already ended.
CString ScriptFor(const std::string& name)
{
    CUpdateChecker checker;
    checker.m_strExeName = name.c_str();
    CString strScript = checker.GetUpdaterScriptText();
    const pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    waitpid(ended, nullptr, 0);
    CString strPid;
    strPid.Format("pid=%u\n", static_cast<unsigned>(getpid()));
    CString strEnded;
    strEnded.Format("pid=%d\n", static_cast<int>(ended));
    std::string text = strScript.GetString();
    text.replace(text.find(strPid.GetString()), strPid.GetLength(), strEnded.GetString());
    return text.c_str();
}

TEST(UpdaterScriptTest, SwapsTheExecutableStartsItAndRemovesItselfWhateverTheName)
{
    for (const std::string name : {"brushwick", "my tool", "-rf", "it's $(touch pwned) `x` \"q\";*", "new\nline"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        // The new version leaves a mark where it starts, so the test sees it was started there; the
        // mark appears whole, by a rename, so it is never read half written.
        const std::string program = "#!/bin/sh\necho started >started.part && mv started.part started.txt\n";
        WriteFile(dir / name, "old");
        chmod((dir / name).c_str(), 0750);
        WriteFile(dir / ("Upd" + name), program);
        const CString strScript = ScriptFor(name);
        WriteFile(dir / "updater.sh", std::string(strScript.GetString(), strScript.GetLength()));
        EXPECT_EQ(RunScript(dir.path()), 0);
        EXPECT_EQ(ReadFile(dir / name), program);
        struct stat status {};
        ASSERT_EQ(stat((dir / name).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, AfxGetModuleFileMode());
        EXPECT_FALSE(fs::exists(dir / ("Upd" + name)));
        EXPECT_FALSE(fs::exists(dir / "updater.sh"));
        EXPECT_FALSE(fs::exists(dir / "pwned"));
        // The new version runs detached: wait for its mark.
        for (int i = 0; i < 500 && !fs::exists(dir / "started.txt"); ++i)
            usleep(10000);
        EXPECT_EQ(ReadFile(dir / "started.txt"), "started\n");
    }
}

}  // namespace
