// The update installer against a loopback service: which downloads are taken, what is written
// beside the executable, what is started, and the updater script itself.
#include <csignal>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "platform/app.h"
#include "platform/folder_writer.h"
#include "platform/internet.h"
#include "platform/module.h"
#include "child_state.h"
#include "update_fixture.h"

namespace {

// Install runs the install stage alone on the test's thread. SetServe must come first, as it
// chooses the bytes the service sends; the tests then look at the entries in the executable's
// folder, the programs the desktop started and the closes posted to the main window. Downloads are
// checked against the fixture's key, whose public half is in the profile. The remaining tests need
// no service: they compare the Windows script as text, or run the shell script with /bin/sh in a
// folder of its own, after ScriptFor has made it wait for a process that is already gone.
constexpr char kOffered[] = "1.3.0.0";

/// The names in folder, sorted.
std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Gives file type and permission bits together. lstat describes a link itself and not its target,
// so a planted link left in place is seen as one. On failure the expectation fails and the result
// is 0.
mode_t ModeOf(const fs::path& path)
{
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status.st_mode;
}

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
        m_service.Get("/download", [this](const httplib::Request& request, httplib::Response& response) {
            m_downloads.Add(request.path);
            std::function<void(httplib::Response&)> serve;
            {
                std::lock_guard lock(m_serveMutex);
                serve = m_serve;
            }
            serve(response);
        });
    }

    /// Runs the install stage on this thread as the check would after its decision for kOffered.
    void Install()
    {
        CUpdateChecker checker;
        checker.m_strExeDir = m_strExeDir;
        checker.m_strExeName = "brushwick";
        CInternetSession session;
        checker.InstallUpdate(session, m_service.Url("/download").c_str(), kOffered);
        m_strScript = checker.GetUpdaterScriptText();
    }

    /// Serves the bytes with a Content-Length of nLength (the real length when negative), sending
    /// only nSent of them (all when negative) before the connection ends.
    static std::function<void(httplib::Response&)> Serve(std::string bytes, int64_t nLength = -1, int64_t nSent = -1)
    {
        // The bytes are captured by value because the provider runs after the handler that
        // received it has returned.
        return [bytes, nLength, nSent](httplib::Response& response) {
            const size_t nAnnounced = nLength < 0 ? bytes.size() : static_cast<size_t>(nLength);
            response.set_content_provider(
                nAnnounced, "application/octet-stream",
                [bytes, nSent](size_t offset, size_t length, httplib::DataSink& sink) {
                    // Announcing 4276 for 4176 bytes, for example, sends all 4176 and then stops
                    // at offset 4176, 100 short; with nSent 0 the connection ends before the first
                    // byte.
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

    /// Nothing beside the executable but the download and the script, both regular files holding
    /// what they should, the download with the executable's permission bits.
    void ExpectInstalled(const std::string& download)
    {
        EXPECT_EQ(Names(m_dir.path()), (std::vector<std::string>{"Updbrushwick", "updater.sh"}));
        // Only a regular file is read: reading a FIFO left in place would wait for ever.
        ASSERT_EQ(ModeOf(m_dir / "Updbrushwick"), S_IFREG | (AfxGetModuleFileMode() & 0777));
        EXPECT_EQ(ReadFile(m_dir / "Updbrushwick"), download);
        ASSERT_TRUE(S_ISREG(ModeOf(m_dir / "updater.sh")));
        EXPECT_EQ(ReadFile(m_dir / "updater.sh"), std::string(m_strScript.GetString(), m_strScript.GetLength()));
    }

    KeyPair m_key;
    RequestLog m_downloads;
    std::mutex m_serveMutex;
    std::function<void(httplib::Response&)> m_serve;
    TempDir m_dir;
    // Members are initialised in the order of declaration, so this must stay below m_dir. Tests
    // overwrite it to install elsewhere.
    CString m_strExeDir = (m_dir.path().string() + "/").c_str();
    CString m_strScript;
    // Last, so that it stops before anything its handlers use is gone.
    LoopbackService m_service;
};

std::string OwnMachine()
{
    return AfxGetOwnImageMachine().str();
}

/// bytes with the one at nAt changed to chValue.
std::string WithHeaderByte(std::string bytes, size_t nAt, char chValue)
{
    bytes[nAt] = chValue;
    return bytes;
}

// A download is installed only when it is a whole program for this machine, by its own header and
// by what it is signed for, signed as this program for exactly the version offered.
TEST_F(InstallTest, OnlyAWholeExecutableSignedForTheOfferedVersionIsInstalled)
{
    const std::string good = m_key.Sign(ElfPayload(), kOffered);
    std::string badSignature = good;
    // The signature's sixth byte: the signature ends 8 bytes before the end, where the marker begins.
    badSignature[badSignature.size() - 8 - 64 + 5] ^= 1;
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
        {"not an executable", Serve(m_key.Sign("MZ" + ElfPayload().substr(2), kOffered)), false},
        {"bad signature", Serve(badSignature), false},
        {"signed with another key", Serve(other.Sign(ElfPayload(), kOffered)), false},
        {"unsigned", Serve(ElfPayload()), false},
        {"signed for an older version", Serve(m_key.Sign(ElfPayload(), "1.2.1.1")), false},
        {"signed for a newer version", Serve(m_key.Sign(ElfPayload(), "1.3.0.1")), false},
        {"signed for the version spelled shorter", Serve(m_key.Sign(ElfPayload(), "1.3")), false},
        {"signed for the version and a blank", Serve(m_key.Sign(ElfPayload(), std::string(kOffered) + " ")), false},
        {"signed in the first format", Serve(m_key.SignRaw(ElfPayload()) + "BWSIGv1\n"), false},
        {"signed in the format that names a version only", Serve(m_key.SignVersionOnly(ElfPayload(), kOffered)), false},
        {"signed for another program", Serve(m_key.SignFor(ElfPayload(), "brushwick-sign", OwnMachine(), kOffered)), false},
        {"signed for another machine", Serve(m_key.SignFor(ElfPayload(), kReleaseProgram, "linux-aarch64", kOffered)),
         false},
        {"the same build marked as AArch64", Serve(m_key.Sign(WithHeaderByte(ElfPayload(), 18, '\xB7'), kOffered)), false},
        {"the same build marked as 32-bit", Serve(m_key.Sign(WithHeaderByte(ElfPayload(), 4, 1), kOffered)), false},
        {"an object file", Serve(m_key.Sign(WithHeaderByte(ElfPayload(), 16, 1), kOffered)), false},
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
        if (c.bInstalled)
            ExpectInstalled(good);
        else
            EXPECT_TRUE(fs::is_empty(m_dir.path()));
        EXPECT_EQ(m_desktop.Executed().size() - nStarted, c.bInstalled ? 1u : 0u);
        EXPECT_EQ(m_mainWnd.Closes() - nCloses, c.bInstalled ? 1 : 0);
    }
}

TEST_F(InstallTest, GoodDownloadReplacesOldFilesStartsTheUpdaterOnceAndAsksToClose)
{
    const std::string good = m_key.Sign(ElfPayload(100000), kOffered);
    // The old download is longer than the new one, 300000 bytes against 100080. Overwriting
    // without shortening would leave a tail of old bytes, and ExpectInstalled would see it.
    WriteFile(m_dir / "Updbrushwick", std::string(300000, 'o'));
    WriteFile(m_dir / "updater.sh", std::string(5000, '#'));
    SetServe(Serve(good));
    Install();
    ExpectInstalled(good);
    const auto started = m_desktop.Executed();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].first, m_strExeDir + "updater.sh");
    EXPECT_EQ(started[0].second, m_strExeDir);
    EXPECT_EQ(m_mainWnd.Closes(), 1);
}

TEST_F(InstallTest, NoPublisherKeyNoInstall)
{
    // This call works on the whole profile, so it has to name the group "Default/" that
    // ProfileValue and SetProfileValue add by themselves. The download is still signed properly,
    // so its refusal comes from the missing key.
    Profile().remove("Default/PublisherKey");
    SetServe(Serve(m_key.Sign(ElfPayload(), kOffered)));
    Install();
    EXPECT_FALSE(std::filesystem::exists(m_dir / "Updbrushwick"));
    EXPECT_TRUE(m_desktop.Executed().empty());
}

TEST_F(InstallTest, FolderThatCannotBeWrittenRunsNothing)
{
    // Not even root can create a file in /proc, whereas permission bits on an ordinary folder
    // would not stop root.
    m_strExeDir = "/proc/";
    SetServe(Serve(m_key.Sign(ElfPayload(), kOffered)));
    Install();
    EXPECT_TRUE(m_desktop.Executed().empty());
    EXPECT_EQ(m_mainWnd.Closes(), 0);
}

TEST_F(InstallTest, FolderOnAReadOnlyFileSystemDownloadsNothing)
{
    const ScratchMount readOnly("ro,size=1m");
    m_strExeDir = (readOnly.path().string() + "/").c_str();
    SetServe(Serve(m_key.Sign(ElfPayload(), kOffered)));
    Install();
    // Unlike a failure met while writing, this one is found beforehand, so the service is not
    // asked at all.
    EXPECT_TRUE(m_downloads.Targets().empty());
    EXPECT_TRUE(m_desktop.Executed().empty());
    EXPECT_EQ(m_mainWnd.Closes(), 0);
}

struct PlantCase {
    const char* pszName;
    // Puts an entry at path; victim is a folder outside the executable's where links may point.
    std::function<void(const fs::path& path, const fs::path& victim)> plant;
};

TEST_F(InstallTest, EntriesPlantedAtEitherNameAreReplacedNeverFollowedOrWrittenInto)
{
    const std::string good = m_key.Sign(ElfPayload(20000), kOffered);
    // Writing through a link would change the victim's file or create one in its folder. A hard
    // link shares the file itself, so writing in place or changing the mode would reach the victim
    // without any link to detect.
    const PlantCase plants[] = {
        {"link to a file", [](const fs::path& path, const fs::path& victim) { fs::create_symlink(victim / "file", path); }},
        {"link to a missing file",
         [](const fs::path& path, const fs::path& victim) { fs::create_symlink(victim / "missing", path); }},
        {"hard link to a file",
         [](const fs::path& path, const fs::path& victim) { fs::create_hard_link(victim / "file", path); }},
        {"link to a folder",
         [](const fs::path& path, const fs::path& victim) { fs::create_directory_symlink(victim, path); }},
        // Opened for writing, a FIFO nobody reads would hold the install for ever.
        {"FIFO", [](const fs::path& path, const fs::path&) { ASSERT_EQ(mkfifo(path.c_str(), 0666), 0); }},
    };
    for (const char* pszPlanted : {"Updbrushwick", "updater.sh"}) {
        for (const PlantCase& c : plants) {
            SCOPED_TRACE(std::string(c.pszName) + " at " + pszPlanted);
            fs::remove_all(m_dir.path());
            fs::create_directory(m_dir.path());
            const TempDir victim;
            WriteFile(victim / "file", "the victim's own bytes");
            chmod((victim / "file").c_str(), 0640);
            c.plant(m_dir / pszPlanted, victim.path());
            // Taken after planting, because making a hard link already touches the victim; what
            // differs later is the install's doing.
            const auto before = Snapshot(victim.path());
            const size_t nStarted = m_desktop.Executed().size();
            SetServe(Serve(good));
            Install();
            ExpectInstalled(good);
            EXPECT_EQ(m_desktop.Executed().size(), nStarted + 1);
            EXPECT_EQ(Snapshot(victim.path()), before);
            EXPECT_EQ(ModeOf(victim / "file"), S_IFREG | 0640);
        }
    }
}

TEST_F(InstallTest, EachFileIsWrittenUnderAFreshNameOfItsOwnAndRenamedIntoPlace)
{
    SetServe(Serve(m_key.Sign(ElfPayload(), kOffered)));
    // Without IN_NONBLOCK the reading loop below would not end: once the queue is empty, read
    // returns -1 instead of waiting.
    const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(fd, 0);
    // The watch has to stand before the first Install, as earlier events are not reported
    // afterwards. A rename within the folder counts as IN_MOVED_TO and not as IN_CREATE, so a
    // final name among the created ones would mean a file written in place.
    ASSERT_GE(inotify_add_watch(fd, m_dir.path().c_str(), IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO), 0);
    Install();
    Install();
    // Every entry created in the folder, and every rename out of a name into another.
    std::vector<std::string> created;
    std::vector<std::string> movedFrom;
    std::vector<std::string> movedTo;
    alignas(inotify_event) char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        for (char* p = buffer; p < buffer + n;) {
            const auto* pEvent = reinterpret_cast<const inotify_event*>(p);
            // The name is padded with nulls up to len, so it is read as far as the first null,
            // while the step to the next event uses the full len.
            const std::string name = pEvent->len > 0 ? pEvent->name : "";
            if (pEvent->mask & IN_CREATE)
                created.push_back(name);
            if (pEvent->mask & IN_MOVED_FROM)
                movedFrom.push_back(name);
            if (pEvent->mask & IN_MOVED_TO)
                movedTo.push_back(name);
            p += sizeof(inotify_event) + pEvent->len;
        }
    }
    close(fd);
    // Nothing is created under a final name; each fresh name is used once and renamed away.
    EXPECT_EQ(movedFrom, created);
    EXPECT_EQ(movedTo, (std::vector<std::string>{"Updbrushwick", "updater.sh", "Updbrushwick", "updater.sh"}));
    ASSERT_EQ(created.size(), 4u);
    EXPECT_EQ(std::set<std::string>(created.begin(), created.end()).size(), created.size());
    for (const std::string& name : created)
        EXPECT_TRUE(std::regex_match(name, std::regex(R"(\.brushwick-[0-9a-f]{16})"))) << name;
    // Ed25519 signing gives the same bytes for the same input and key, so signing again yields the
    // file that was served.
    ExpectInstalled(m_key.Sign(ElfPayload(), kOffered));
}

TEST_F(InstallTest, AFailedPutLeavesNoFreshFileBehind)
{
    const std::string good = m_key.Sign(ElfPayload(200000), kOffered);
    SetServe(Serve(good));
    // A folder cannot be renamed over: the download stops there, the script after the download.
    for (const char* pszBlocked : {"Updbrushwick", "updater.sh"}) {
        SCOPED_TRACE(pszBlocked);
        fs::remove_all(m_dir.path());
        // A non-empty folder at the final name makes the rename fail after the fresh file has been
        // written completely.
        WriteFile(m_dir / (std::string(pszBlocked) + "/kept"), "kept");
        Install();
        std::vector<std::string> expected = {pszBlocked};
        // The download is put in place before the script, so when the script fails the finished
        // download stays, but nothing is started.
        if (pszBlocked == std::string("updater.sh"))
            expected.insert(expected.begin(), "Updbrushwick");
        EXPECT_EQ(Names(m_dir.path()), expected);
        EXPECT_EQ(ReadFile(m_dir / (std::string(pszBlocked) + "/kept")), "kept");
    }
    // A disk too small for the download fails its write.
    const ScratchMount small("size=64k");
    m_strExeDir = (small.path().string() + "/").c_str();
    // The 200080 bytes do not fit into 64 KiB, so here it is a write that fails; the partly
    // written file has to go too.
    Install();
    EXPECT_TRUE(fs::is_empty(small.path()));
    EXPECT_TRUE(m_desktop.Executed().empty());
    EXPECT_EQ(m_mainWnd.Closes(), 0);
}

TEST(FolderWriterTest, EachFailureGivesItsOwnErrorAndLeavesTheFolderAsItWas)
{
    TempDir dir;
    WriteFile(dir / "busy/kept", "kept");
    const ScratchMount small("size=64k");
    const ScratchMount readOnly("ro");
    const std::string big(200000, 'x');
    const struct {
        const char* pszWhat;
        std::string folder;  // empty: a writer never opened
        std::error_code open;
        const char* pszName;
        const std::string& data;
        std::error_code put;
    } cases[] = {
        {"a folder that is not there", (dir / "missing"), AfxFileError(ENOENT), "x", big, AfxFileError(EBADF)},
        {"a read-only mount", readOnly.path().string(), AfxFileError(EROFS), "x", big, AfxFileError(EBADF)},
        {"a writer never opened", "", {}, "x", big, AfxFileError(EBADF)},
        {"no name", dir.path().string(), {}, "", big, AfxFileError(EISDIR)},
        {"a name of another folder", dir.path().string(), {}, "busy/kept", big, AfxFileError(EINVAL)},
        {"a folder at the name", dir.path().string(), {}, "busy", big, AfxFileError(EISDIR)},
        {"a disk too small", small.path().string(), {}, "x", big, AfxFileError(ENOSPC)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        CFolderWriter writer;
        if (!c.folder.empty()) {
            EXPECT_EQ(writer.Open(c.folder.c_str()), c.open);
        }
        EXPECT_EQ(writer.PutFile(c.pszName, c.data.data(), c.data.size(), 0600), c.put);
    }
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"busy"});
    EXPECT_EQ(ReadFile(dir / "busy/kept"), "kept");
    EXPECT_TRUE(fs::is_empty(small.path()));
    CFolderWriter writer;
    ASSERT_EQ(writer.Open(dir.path().string().c_str()), std::error_code());
    EXPECT_EQ(writer.PutFile("put", "whole", 5, 0640), std::error_code());
    EXPECT_EQ(ReadFile(dir / "put"), "whole");
    EXPECT_EQ(fs::status(dir / "put").permissions(), fs::perms(0640));
}

TEST(UpdaterTextTest, WindowsScriptCopiesWithABoundAndEndsByDeletingItself)
{
    // Only the text is checked. A failed copy, as while the old program still holds its file, is
    // tried again after a ping that takes about one second. tries counts the failures: the 60th
    // gives up, after 59 pauses. Both ways out delete the download and then the script.
    CUpdateChecker checker;
    checker.m_strExeName = "Brushwick.exe";
    EXPECT_EQ(checker.GetUpdaterBatchText(),
              "set tries=0\r\n:start\r\ncopy  \"UpdBrushwick.exe\" \"Brushwick.exe\"\r\n"
              "if %errorlevel% == 0 goto copied\r\nset /a tries+=1\r\nif %tries% geq 60 goto give_up\r\n"
              "ping -n 2 127.0.0.1 >nul\r\ngoto start\r\n:give_up\r\ndel \"UpdBrushwick.exe\"\r\ngoto end\r\n"
              ":copied\r\ndel \"UpdBrushwick.exe\"\r\n\"Brushwick.exe\"\r\n:end\r\ndel updater.bat");
}

TEST(UpdaterTextTest, WindowsScriptTakesEveryNameLiterally)
{
    // Blanks and & ^ ( ) are taken literally inside quotes; % is expanded even there, so it is doubled.
    const struct {
        const char* pszName;
        const char* pszCopyLine;
    } cases[] = {
        {"Night run.exe", "copy  \"UpdNight run.exe\" \"Night run.exe\"\r\n"},
        {"a&b^c(1).exe", "copy  \"Upda&b^c(1).exe\" \"a&b^c(1).exe\"\r\n"},
        {"100%.exe", "copy  \"Upd100%%.exe\" \"100%%.exe\"\r\n"},
    };
    for (const auto& c : cases) {
        CUpdateChecker checker;
        checker.m_strExeName = c.pszName;
        const std::string text = checker.GetUpdaterBatchText().str();
        EXPECT_NE(text.find(c.pszCopyLine), std::string::npos) << c.pszName << ": " << text;
    }
}

/// Runs the updater script in folder with /bin/sh, waiting for it; its exit status.
int RunScript(const fs::path& folder)
{
    const pid_t child = fork();
    if (child == 0) {
        // After a failed chdir or execl the child must leave by _exit: a plain return would run
        // the rest of the tests a second time in the child. 127 tells such a failure from the
        // script's own 0 and 1.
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
    // The text names the running test process as the one to wait for, which does not end while it
    // waits for the script itself, so the id is exchanged below.
    CString strScript = checker.GetUpdaterScriptText();
    const pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    // Waiting also reaps the child; until then its id would still belong to a zombie process.
    waitpid(ended, nullptr, 0);
    CString strPid;
    strPid.Format("pid=%u\n", static_cast<unsigned>(getpid()));
    CString strEnded;
    strEnded.Format("pid=%d\n", static_cast<int>(ended));
    std::string text = strScript.GetString();
    // Should the script lack this line, find gives npos and replace throws, so the test cannot go
    // on with a script that waits for the test itself.
    text.replace(text.find(strPid.GetString()), strPid.GetLength(), strEnded.GetString());
    return text.c_str();
}

TEST(UpdaterScriptTest, SwapsTheExecutableStartsItAndRemovesItselfWhateverTheName)
{
    // The odd names would break careless use in the script: "-rf" reads as an option, the quotes
    // end a string, $(touch pwned) runs a command, and the line break splits a line.
    for (const std::string name : {"brushwick", "my tool", "-rf", "it's $(touch pwned) `x` \"q\";*", "new\nline"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        // The new version leaves a mark where it starts, so the test sees it was started there; the
        // mark appears whole, by a rename, so it is never read half written.
        const std::string program = "#!/bin/sh\necho started >started.part && mv started.part started.txt\n";
        WriteFile(dir / name, "old");
        chmod((dir / name).c_str(), 0750);
        WriteFile(dir / ("Upd" + name), program);
        chmod((dir / ("Upd" + name)).c_str(), 0710);
        const CString strScript = ScriptFor(name);
        WriteFile(dir / "updater.sh", std::string(strScript.GetString(), strScript.GetLength()));
        EXPECT_EQ(RunScript(dir.path()), 0);
        EXPECT_EQ(ReadFile(dir / name), program);
        // The download brings its mode along.
        EXPECT_EQ(ModeOf(dir / name), S_IFREG | 0710);
        EXPECT_FALSE(fs::exists(dir / ("Upd" + name)));
        EXPECT_FALSE(fs::exists(dir / "updater.sh"));
        EXPECT_FALSE(fs::exists(dir / "pwned"));
        // The new version runs detached: wait for its mark.
        for (int i = 0; i < 500 && !fs::exists(dir / "started.txt"); ++i)
            usleep(10000);
        // The loop above stops after 500 waits of 10 ms, about five seconds; if the mark is still
        // missing then, this comparison fails.
        EXPECT_EQ(ReadFile(dir / "started.txt"), "started\n");
    }
}

TEST(UpdaterScriptTest, MovesOnlyARegularFileAndLeavesAnyOtherEntryAlone)
{
    const PlantCase plants[] = {
        {"link to a file", [](const fs::path& path, const fs::path& victim) { fs::create_symlink(victim / "file", path); }},
        {"link to a missing file",
         [](const fs::path& path, const fs::path& victim) { fs::create_symlink(victim / "missing", path); }},
        {"FIFO", [](const fs::path& path, const fs::path&) { ASSERT_EQ(mkfifo(path.c_str(), 0666), 0); }},
        {"folder", [](const fs::path& path, const fs::path&) { WriteFile(path / "kept", "kept"); }},
        {"nothing", [](const fs::path&, const fs::path&) {}},
    };
    const std::string name = "brushwick";
    for (const PlantCase& c : plants) {
        SCOPED_TRACE(c.pszName);
        TempDir dir;
        const TempDir victim;
        WriteFile(victim / "file", "#!/bin/sh\necho planted >planted.txt\n");
        chmod((victim / "file").c_str(), 0640);
        WriteFile(dir / name, "old");
        const mode_t exeMode = ModeOf(dir / name);
        c.plant(dir / ("Upd" + name), victim.path());
        const auto victimBefore = Snapshot(victim.path());
        const CString strScript = ScriptFor(name);
        WriteFile(dir / "updater.sh", std::string(strScript.GetString(), strScript.GetLength()));
        // symlink_status looks at the link itself. fs::exists would follow it and report the link
        // to a missing file as absent.
        const bool bPlanted = fs::symlink_status(dir / ("Upd" + name)).type() != fs::file_type::not_found;
        const mode_t plantedMode = bPlanted ? ModeOf(dir / ("Upd" + name)) : 0;
        EXPECT_EQ(RunScript(dir.path()), 1);
        // Only a regular file is read: reading a FIFO moved in place would wait for ever.
        ASSERT_EQ(ModeOf(dir / name), exeMode);
        EXPECT_EQ(ReadFile(dir / name), "old");
        if (bPlanted)
            EXPECT_EQ(ModeOf(dir / ("Upd" + name)), plantedMode);
        else
            EXPECT_FALSE(fs::exists(dir / ("Upd" + name)));
        // The script removes itself after a refusal as well as after a swap.
        EXPECT_FALSE(fs::exists(dir / "updater.sh"));
        EXPECT_EQ(Snapshot(victim.path()), victimBefore);
        EXPECT_EQ(ModeOf(victim / "file"), S_IFREG | 0640);
    }
}

// The updater is started through two forks; a task limit that lets the first through and refuses the
// second is a start that failed, never one reported as made while nothing runs. The limit is put on a
// user of the test's own that runs no other process, so that the count it is held to is known.
TEST(DetachedStartTest, SecondForkRefusedIsAFailedStart)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the limit needs a user of its own, which only root can become";
    TempDir dir;
    const std::string mark = dir / "started";
    WriteFile(dir / "program.sh", "#!/bin/sh\ntouch " + mark + "\n");
    chmod((dir / "program.sh").c_str(), 0755);
    chmod(dir.path().c_str(), 0777);
    const uid_t user = 60000 + static_cast<uid_t>(getpid() % 5000);
    const pid_t helper = fork();
    if (helper == 0) {
        // This helper and the first fork: two processes, the limit; the second fork is refused.
        const struct rlimit twoProcesses = {2, 2};
        if (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0 ||
            setrlimit(RLIMIT_NPROC, &twoProcesses) != 0)
            _exit(2);
        _exit(AfxStartDetached(CString((dir / "program.sh").c_str()), CString(dir.path().c_str())) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(helper, &status, 0), helper);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported as started; 2: the user could not be set up";
    EXPECT_FALSE(fs::exists(mark));
}

// The updater gets what the program was started with, whatever the program changed for itself
// since: the descriptor limit a walk raises, the signals it ignores or catches, its mask. The probe
// is started as the updater is, in a helper process that starts as the program does.
TEST(DetachedStartTest, ProgramStartedGetsTheLimitsAndSignalsTheProcessWasStartedWith)
{
    TempDir dir;
    const std::string output = dir / "probe.txt";
    setenv("BRUSHWICK_PROBE_OUTPUT", output.c_str(), 1);
    struct rlimit limit {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlim_t nSoft = std::min<rlim_t>(limit.rlim_max / 2, 1000);
    const unsigned long long nIgnored =
        (OwnSignalSet("SigIgn") | SignalBit(SIGUSR2)) & ~(SignalBit(SIGPIPE) | SignalBit(SIGXFSZ));
    const pid_t helper = fork();
    if (helper == 0) {
        const struct rlimit started = {nSoft, limit.rlim_max};
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        std::signal(SIGPIPE, SIG_DFL);
        std::signal(SIGXFSZ, SIG_DFL);
        std::signal(SIGUSR2, SIG_IGN);
        if (setrlimit(RLIMIT_NOFILE, &started) != 0 || sigprocmask(SIG_SETMASK, &blocked, nullptr) != 0)
            _exit(2);
        AfxPrepareProcess();
        // What the program does for itself afterwards.
        setrlimit(RLIMIT_NOFILE, &limit);
        sigprocmask(SIG_UNBLOCK, &blocked, nullptr);
        std::signal(SIGUSR2, SIG_DFL);
        std::signal(SIGTERM, SIG_IGN);
        _exit(AfxStartDetached(CString(CHILD_STATE_PROBE), CString(dir.path().c_str())) ? 0 : 1);
    }
    unsetenv("BRUSHWICK_PROBE_OUTPUT");
    int status = 0;
    ASSERT_EQ(waitpid(helper, &status, 0), helper);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // Detached, the probe ends on its own a moment later.
    for (int i = 0; i < 1000 && !fs::exists(output); ++i)
        usleep(10000);
    const std::string expected = "SigBlk:\t" + SignalSetText(SignalBit(SIGUSR1)) + "\nSigIgn:\t" +
                                 SignalSetText(nIgnored) + "\nnofile " + std::to_string(nSoft) + " " +
                                 std::to_string(limit.rlim_max) + "\n";
    const std::string report = ProbeReport(output);
    EXPECT_EQ(report.substr(report.find('\n') + 1), expected);
}

}  // namespace
