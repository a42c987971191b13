// The update check against a service that lies, stalls or redirects away, ended by time limits and
// by the dialog's end; and the updater script killed between any two of its steps.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/internet.h"
#include "raw_service.h"
#include "scoped_time_limits.h"
#include "update_fixture.h"

namespace {

/// A chunked body of body's bytes under a Content-Length of nLength, which a chunked body overrides.
std::string HttpChunked(const std::string& body, int64_t nLength)
{
    char size[32];
    std::snprintf(size, sizeof size, "%zx", body.size());
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(nLength) +
           "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + size + "\r\n" + body + "\r\n0\r\n\r\n";
}

std::string Redirect(const std::string& location)
{
    return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

const std::string kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const std::string kSilence;

struct HostileCase {
    const char* pszName;
    Answers answers;
    int nConnections;  // the connections the check opens
    int nStage;        // the request whose answer is the hostile one: 1 the check's, 2 the download's
    bool bInstalls;    // the good cases, which show that the checks below can see an install
};

class HostileServiceTest : public UpdateTest {
protected:
    HostileServiceTest()
    {
        SetProfileValue("PublisherKey", QString::fromStdString(m_key.PublicHex()));
        WriteFile(m_elsewhere / "signed", m_signed);
    }

    std::vector<HostileCase> Cases() const
    {
        const std::string download = m_service.Url("/dl/new");
        const std::string offer = "LastVer;9.0.0.0;0;" + download + ";";
        // Another protocol to this same service would show as one connection more than expected.
        const std::string ftp = "ftp://127.0.0.1:" + std::to_string(m_service.Port()) + "/dl/new";
        // A signed download on this machine: taken only if a redirect could lead to a local file.
        const std::string local = "file://" + (m_elsewhere / "signed");
        const int64_t nSigned = static_cast<int64_t>(m_signed.size());
        return {
            {"good signed download", {Http(offer), Http(m_signed)}, 2, 2, true},
            {"good chunked download of its length", {Http(offer), HttpChunked(m_signed, nSigned)}, 2, 2, true},
            {"reply offers an older version", {Http("LastVer;0.9;0;" + download + ";"), Http(m_signed)}, 1, 1, false},
            {"reply offers the own version",
             {Http("LastVer;" + std::string(GetVersionText()) + ";0;" + download + ";"), Http(m_signed)}, 1, 1, false},
            {"reply offers another version than the signed one",
             {Http("LastVer;9.0.0.1;0;" + download + ";"), Http(m_signed)}, 2, 2, false},
            {"reply longer than it is", {.reply = Http(offer, 5000), .download = kNotFound, .bHold = true}, 2, 1,
             false},
            {"reply shorter than it is", {Http(offer, static_cast<int64_t>(offer.size()) - 5), kNotFound}, 2, 1, false},
            {"reply of a megabyte", {Http(std::string(1 << 20, 'x')), kNotFound}, 1, 1, false},
            {"reply of binary garbage", {Http(Garbage(3000)), kNotFound}, 1, 1, false},
            {"reply that is not HTTP", {Garbage(3000), kNotFound}, 1, 1, false},
            {"reply redirected to a file", {Redirect("file:///bin/sh"), kNotFound}, 1, 1, false},
            {"reply redirected to ftp", {Redirect(ftp), kNotFound}, 1, 1, false},
            {"reply never comes", {kSilence, kNotFound}, 1, 1, false},
            {"reply names a local file", {Http("LastVer;9.0.0.0;0;" + local + ";"), kNotFound}, 1, 1, false},
            {"download longer than it is",
             {.reply = Http(offer), .download = Http(m_signed, nSigned + 100), .bHold = true}, 2, 2, false},
            {"download cut short by the connection's end", {Http(offer), Http(m_signed, nSigned + 100)}, 2, 2, false},
            {"download of its length on a connection held open",
             {.reply = Http(offer), .download = Http(m_signed), .bHold = true}, 2, 2, false},
            {"download past its length", {Http(offer), Http(m_signed + Garbage(100), nSigned)}, 2, 2, false},
            {"download chunked past its length", {Http(offer), HttpChunked(m_signed + Garbage(100), nSigned)}, 2, 2,
             false},
            {"download shorter than it is", {Http(offer), Http(m_signed, nSigned - 1)}, 2, 2, false},
            {"download over the cap", {Http(offer), Http("", kMaxDownloadBytes + 1)}, 2, 2, false},
            {"download at the cap, never sent",
             {.reply = Http(offer), .download = Http("", kMaxDownloadBytes), .bHold = true}, 2, 2, false},
            {"download dripping", {Http(offer), Http(m_signed), true}, 2, 2, false},
            {"download redirected to a file", {Http(offer), Redirect(local)}, 2, 2, false},
            {"download redirected to ftp", {Http(offer), Redirect(ftp)}, 2, 2, false},
            {"download of binary garbage", {Http(offer), Http(Garbage(5000))}, 2, 2, false},
            {"download that is not HTTP", {Http(offer), Garbage(5000)}, 2, 2, false},
            {"download never comes", {Http(offer), kSilence}, 2, 2, false},
        };
    }

    /// Each check is a fresh installation's: whatever an earlier case installed is forgotten.
    void SetUpChecker(CUpdateChecker& checker) const
    {
        checker.m_strExeDir = (m_exeDir.path().string() + "/").c_str();
        checker.m_strExeName = "brushwick";
        if (checker.m_pApp != nullptr)
            checker.m_pApp->WriteProfileString(kProfileSection, "InstalledVersion", "");
    }

    /// Nothing beside the executable, and since nStarted programs and nCloses closes nothing more
    /// started and no close asked for.
    void ExpectUntouched(size_t nStarted, int nCloses)
    {
        EXPECT_TRUE(fs::is_empty(m_exeDir.path()));
        EXPECT_EQ(m_desktop.Executed().size(), nStarted);
        EXPECT_EQ(m_mainWnd.Closes(), nCloses);
    }

    KeyPair m_key;
    const std::string m_signed = m_key.Sign(ElfPayload(), "9.0.0.0");
    TempDir m_exeDir;
    TempDir m_elsewhere;
    RawService m_service;
};

TEST_F(HostileServiceTest, ChecksEndByTheirLimitsWritingAndRunningNothing)
{
    // Short limits end what the service holds open; the defaults would take minutes.
    const ScopedTimeLimits limits(2000, 2000, 2000);
    for (const HostileCase& c : Cases()) {
        SCOPED_TRACE(c.pszName);
        m_service.SetAnswers(c.answers);
        const int nAccepted = m_service.Accepted();
        const size_t nStarted = m_desktop.Executed().size();
        const int nCloses = m_mainWnd.Closes();
        {
            CUpdateChecker checker;
            SetUpChecker(checker);
            checker.m_strUrl = m_service.Url("/ver/checkver.php?app=brushwick&uid=1").c_str();
            EXPECT_EQ(checker.CheckForUpdate(), 0u);
        }
        m_service.Release();
        EXPECT_EQ(m_service.Accepted() - nAccepted, c.nConnections);
        if (!c.bInstalls) {
            ExpectUntouched(nStarted, nCloses);
            continue;
        }
        EXPECT_EQ(ReadFile(m_exeDir / "Updbrushwick"), m_signed);
        EXPECT_TRUE(fs::exists(m_exeDir / "updater.sh"));
        EXPECT_EQ(m_desktop.Executed().size(), nStarted + 1);
        EXPECT_EQ(m_mainWnd.Closes(), nCloses + 1);
        fs::remove(m_exeDir / "Updbrushwick");
        fs::remove(m_exeDir / "updater.sh");
    }
}

TEST_F(HostileServiceTest, EndingTheCheckAbortsWhatTheServiceHolds)
{
    // Long limits: only the abort can end the transfer before the service lets go after the end.
    const ScopedTimeLimits limits(10000, 600000, 600000);
    for (const HostileCase& c : Cases()) {
        if (c.bInstalls)
            continue;
        SCOPED_TRACE(c.pszName);
        m_service.SetAnswers(c.answers);
        const size_t nAnswered = m_service.Answered().Targets().size();
        {
            CUpdateChecker checker;
            SetUpChecker(checker);
            checker.Start(m_service.Url("/ver/checkver.php?app=brushwick").c_str());
            ASSERT_TRUE(m_service.Answered().WaitFor(nAnswered + static_cast<size_t>(c.nStage)));
        }
        m_service.Release();
        ExpectUntouched(0, 0);
    }
}

TEST_F(HostileServiceTest, ADownloadGoingOnPastItsLengthIsNeverInstalled)
{
    // The check runs on its own thread while the service holds the connection; once the download's
    // announced bytes are out, the test releases it, and what follows them decides. Limits far beyond
    // the test's course, so that only the service's end ends the download.
    const ScopedTimeLimits limits(10000, 60000, 60000);
    const std::string offer = "LastVer;9.0.0.0;0;" + m_service.Url("/dl/new") + ";";
    const int64_t nSigned = static_cast<int64_t>(m_signed.size());
    struct Case {
        const char* pszName;
        Answers answers;
        bool bInstalls;
    };
    const Case cases[] = {
        {"the connection ends after them", {.reply = Http(offer), .download = Http(m_signed), .bHold = true}, true},
        {"more in the same write", {.reply = Http(offer), .download = Http(m_signed + Garbage(100), nSigned)}, false},
        {"more in a second write", {.reply = Http(offer), .download = Http(m_signed), .tail = Garbage(100)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_service.SetAnswers(c.answers);
        const size_t nAnswered = m_service.Answered().Targets().size();
        const size_t nStarted = m_desktop.Executed().size();
        const int nCloses = m_mainWnd.Closes();
        {
            CUpdateChecker checker;
            SetUpChecker(checker);
            checker.Start(m_service.Url("/ver/checkver.php?app=brushwick").c_str());
            const bool bDownloadAnswered = m_service.Answered().WaitFor(nAnswered + 2);
            m_service.Release();
            // Waited for, not ended: an abort would refuse the download whatever it held.
            checker.m_hThread.join();
            ASSERT_TRUE(bDownloadAnswered);
        }
        if (!c.bInstalls) {
            ExpectUntouched(nStarted, nCloses);
            continue;
        }
        EXPECT_EQ(ReadFile(m_exeDir / "Updbrushwick"), m_signed);
        EXPECT_EQ(m_desktop.Executed().size(), nStarted + 1);
        fs::remove(m_exeDir / "Updbrushwick");
        fs::remove(m_exeDir / "updater.sh");
    }
}

// The updater script, killed between any two of the steps that change files. Every command that
// touches the folder (and the sleep of the wait) is a stand-in on PATH that reports on fd 8 and
// waits on fd 9 before and after the real command, so the test stops the script at each of those
// points in turn, exactly.

constexpr const char* kGatedCommands[] = {"chmod", "mv", "rm", "sleep"};

/// Writes the stand-ins into folder.
void WriteGates(const fs::path& folder)
{
    for (const std::string name : kGatedCommands) {
        const std::string real = fs::exists("/usr/bin/" + name) ? "/usr/bin/" + name : "/bin/" + name;
        // The wait loop's sleep only needs its gate: the test ends the program meanwhile.
        const std::string run = name == "sleep" ? "status=0\n" : real + " \"$@\"\nstatus=$?\n";
        const fs::path path = folder / name;
        WriteFile(path, "#!/bin/sh\necho \"before " + name + "\" >&8\nread go <&9\n" + run + "echo \"after " + name +
                            "\" >&8\nread go <&9\nexit $status\n");
        fs::permissions(path, fs::perms::owner_all);
    }
}

/// A process standing for the running program until it is killed.
pid_t StartProgram()
{
    const pid_t pid = fork();
    if (pid == 0) {
        for (;;)
            pause();
    }
    return pid;
}

/// Ends the process standing for the program and reaps it, so that the script sees it gone.
void EndProgram(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

/// The updater script for the executable name, waiting for the process pid.
std::string ScriptWaitingFor(const std::string& name, pid_t pid)
{
    CUpdateChecker checker;
    checker.m_strExeName = name.c_str();
    std::string text = checker.GetUpdaterScriptText().GetString();
    const std::string own = "pid=" + std::to_string(getpid()) + "\n";
    text.replace(text.find(own), own.size(), "pid=" + std::to_string(pid) + "\n");
    return text;
}

struct GatedRun {
    std::vector<std::string> steps;  // the gates reached, the last one where the script was killed
    bool bKilled = false;
    int nExit = -1;
    std::optional<std::string> executable;  // its content afterwards, if it exists
};

/// Runs updater.sh in folder with the stand-ins of gates first on PATH while program runs, ends
/// program at the first gate when bProgramEnds (else once the script is over), and kills the
/// script's whole process group at gate nKillAt (never when 0).
GatedRun RunGated(const fs::path& folder, const fs::path& gates, pid_t program, bool bProgramEnds, size_t nKillAt)
{
    int report[2];
    int permit[2];
    EXPECT_EQ(pipe2(report, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(permit, O_CLOEXEC), 0);
    const std::string path = "PATH=" + gates.string() + ":/usr/bin:/bin";
    char* const environment[] = {const_cast<char*>(path.c_str()), nullptr};
    const pid_t shell = fork();
    if (shell == 0) {
        setpgid(0, 0);
        // Either end may itself be 8 or 9: both move above them first, so neither dup2 closes the other.
        const int reportEnd = fcntl(report[1], F_DUPFD_CLOEXEC, 10);
        const int permitEnd = fcntl(permit[0], F_DUPFD_CLOEXEC, 10);
        if (reportEnd < 0 || permitEnd < 0 || dup2(reportEnd, 8) < 0 || dup2(permitEnd, 9) < 0 ||
            chdir(folder.c_str()) != 0)
            _exit(127);
        execle("/bin/sh", "sh", "updater.sh", static_cast<char*>(nullptr), environment);
        _exit(127);
    }
    setpgid(shell, shell);
    close(report[1]);
    close(permit[0]);
    GatedRun run;
    FILE* pReport = fdopen(report[0], "r");
    char line[64];
    while (fgets(line, sizeof line, pReport) != nullptr) {
        run.steps.emplace_back(line, strcspn(line, "\n"));
        if (bProgramEnds && run.steps.size() == 1)
            EndProgram(program);
        if (run.steps.size() == nKillAt) {
            kill(-shell, SIGKILL);
            run.bKilled = true;
            break;
        }
        EXPECT_EQ(write(permit[1], "\n", 1), 1);
    }
    fclose(pReport);
    close(permit[1]);
    int status = 0;
    waitpid(shell, &status, 0);
    run.nExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (!bProgramEnds || run.steps.empty())
        EndProgram(program);
    return run;
}

struct KillCase {
    const char* pszName;
    bool bProgramEnds;  // else the script waits its minute and gives up
    bool bSwaps;
    int nExit;
};

TEST(UpdaterKillTest, ExecutableIsOldOrNewWhereverTheScriptIsKilled)
{
    const std::string name = "my tool";
    const std::string old = "old version " + std::string(300, 'o');
    const std::string fresh = "#!/bin/sh\n# new version\n";
    TempDir gates;
    WriteGates(gates.path());
    const KillCase cases[] = {
        {"the program ends", true, true, 0},
        {"the program never ends", false, false, 1},
    };
    for (const KillCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        auto runKilledAt = [&](size_t nKillAt) {
            TempDir dir;
            WriteFile(dir / name, old);
            WriteFile(dir / ("Upd" + name), fresh);
            const pid_t program = StartProgram();
            WriteFile(dir / "updater.sh", ScriptWaitingFor(name, program));
            GatedRun run = RunGated(dir.path(), gates.path(), program, c.bProgramEnds, nKillAt);
            if (fs::exists(dir / name))
                run.executable = ReadFile(dir / name);
            return run;
        };
        const GatedRun whole = runKilledAt(0);
        EXPECT_EQ(whole.nExit, c.nExit);
        EXPECT_EQ(whole.executable, c.bSwaps ? fresh : old);
        for (size_t nKillAt = 1; nKillAt <= whole.steps.size(); ++nKillAt) {
            // Every turn of the wait is the same step as its first.
            if (nKillAt > 2 && whole.steps[nKillAt - 1].ends_with(" sleep"))
                continue;
            SCOPED_TRACE(whole.steps[nKillAt - 1]);
            const GatedRun run = runKilledAt(nKillAt);
            ASSERT_TRUE(run.bKilled);
            EXPECT_EQ(run.steps, std::vector<std::string>(whole.steps.begin(), whole.steps.begin() + nKillAt));
            // The swap is done once mv has returned; until then the old version must be whole.
            const bool bSwapped = std::find(run.steps.begin(), run.steps.end(), "after mv") != run.steps.end();
            EXPECT_EQ(run.executable, bSwapped ? fresh : old);
        }
    }
}

}  // namespace
