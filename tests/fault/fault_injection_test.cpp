// The real program with each file system call of its run failed in turn, through a preloaded library.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <regex>
#include <poll.h>
#include <sched.h>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "fault_shim.h"
#include "temp_tree.h"

extern char** environ;

namespace {

// The status of a run that ended early (README's table).
constexpr int kExitRunStopped = 4;

using Tally = std::array<uint64_t, FAULT_TALLY_SLOTS>;

const char* const kCallNames[] = FAULT_CALL_NAMES;
const std::vector<int> kErrors = {EIO, ENOMEM, EMFILE, ENOSPC, EINTR, EACCES};
// A thread is refused for want of resources, as a task limit refuses it.
const std::vector<int> kThreadErrors = {EAGAIN};
// What a row refusing a thread finds at the log's name before the run: a run that cannot go on
// must leave it as it was.
const char kPreviousLog[] = "the previous run's log\r\n";
const char kErrorPrefix[] = "-----------------------------ERROR:";
// Far beyond a run of this tree (a quarter of a second), short enough that a hang fails soon.
constexpr int kRowTimeLimitMs = 20000;

// The tree every row runs on; the configuration selects *.tmp files a day old or more under tree/.
struct TreeFile {
    const char* pszPath;
    bool bOld;  // made two days old
    bool bSelected;
};
const TreeFile kTree[] = {
    {"tree/a.tmp", true, true},
    {"tree/keep.txt", true, false},
    {"tree/fresh.tmp", false, false},
    {"tree/one/b.tmp", true, true},
    {"tree/one/c.tmp", true, true},
    {"tree/one/keep.txt", true, false},
    {"tree/one/two/d.tmp", true, true},
    {"tree/one/two/keep.txt", true, false},
    {"tree/three/e.tmp", true, true},
    {"outside.tmp", true, false},  // beside the configured folder
};
const char* const kFolders[] = {"tree", "tree/one", "tree/one/two", "tree/three"};

struct Fault {
    int nCall;
    int nErrno;
    uint64_t nWhen;
};

/// How the program is started, beside the test's tree and configuration: under a file-size limit, with
/// a standard error nobody reads, with descriptors 0-2 closed, with a selected file whose deletion
/// fails, with --list; and the status it must end with.
struct StartCondition {
    const char* pszName;
    int nFileSizeLimit;  // -1 for none, else a share of the whole log in percent
    bool bErrorsUnread;  // standard error a pipe whose reader has gone
    int nClosed;  // the standard descriptors closed at start, as bits: 1 << fd
    bool bDeletionFails;  // kReadOnlyFile made read-only: its deletion fails, for root too
    bool bList;
    int nExitCode;
};
const char kReadOnlyFile[] = "tree/one/c.tmp";

// A row is one line here; the run owes every other selected file whatever the start.
const StartCondition kStartConditions[] = {
    {"under a file-size limit of 0 bytes", 0, false, 0, false, false, 6},
    {"under a file-size limit in the middle of the log", 50, false, 0, false, false, 6},
    {"under a file-size limit just short of the whole log", 99, false, 0, false, false, 6},
    {"with --list into a file under a file-size limit", 50, false, 0, false, true, 6},
    {"with standard error a pipe nobody reads, a deletion failing", -1, true, 0, true, false, 3},
    {"with standard error a pipe nobody reads, under a file-size limit", 50, true, 0, false, false, 6},
    {"with standard output and error closed, a deletion failing", -1, false, 0b110, true, false, 3},
    {"with descriptors 0-2 closed", -1, false, 0b111, false, false, 0},
    {"with descriptors 0-2 closed, a deletion failing", -1, false, 0b111, true, false, 3},
};

/// The statuses README's table of exit statuses lists.
std::set<int> DocumentedExitStatuses()
{
    std::ifstream readme(README_PATH);
    std::set<int> statuses;
    bool bInTable = false;
    static const std::regex kRow(R"(^\| (\d+) \| .*)");
    for (std::string line; std::getline(readme, line);) {
        std::smatch match;
        if (line.starts_with("| status | meaning |"))
            bInTable = true;
        else if (bInTable && std::regex_match(line, match, kRow))
            statuses.insert(std::stoi(match[1]));
        else if (bInTable && !line.starts_with("|---"))
            break;
    }
    return statuses;
}

struct Outcome {
    bool bTimedOut = false;
    int nWaitStatus = 0;
    std::string stderrText;
    std::string log;
    Tally tally{};
};

std::vector<std::string> Lines(const std::string& text, const std::string& end)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t next = std::min(text.find(end, at), text.size());
        lines.push_back(text.substr(at, next - at));
        at = next + end.size();
    }
    return lines;
}

std::string Join(const std::vector<std::string>& parts, const char* pszSeparator)
{
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : pszSeparator) + part;
    return text;
}

/// The CPUs this process may run on.
std::vector<int> AllowedCpus()
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    std::vector<int> allowed;
    if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &cpus))
                allowed.push_back(cpu);
    return allowed;
}

/// A fresh folder holding the tree, the configuration and a profile with the update check off.
class Scene {
public:
    Scene()
    {
        const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
        for (const TreeFile& file : kTree) {
            WriteFile(m_dir / file.pszPath, "x");
            if (file.bOld)
                fs::last_write_time(m_dir / file.pszPath, old);
        }
        WriteFile(m_dir / "cfg.txt", "CREATELOG=TRUE\r\nLOGFILE=" + Log() +
                                         "\r\nAUTORUN=TRUE\r\nAUTOEXIT=TRUE\r\nFILTER=*.tmp\r\nOLDERTHAN=1d\r\nAGEBY=modified\r\nPATH=" +
                                         Tree() + "\r\n");
        WriteFile(m_dir / "config/Orvelle/brushwick.conf", "[Default]\nUpdateUrl=\n");
    }

    std::string Tree() const { return m_dir / "tree"; }
    std::string Folder() const { return m_dir.path().string(); }
    /// Puts a previous run's log at the log's name.
    void WritePreviousLog() const { WriteFile(Log(), kPreviousLog); }
    // Inside the swept folder, where the sweep must also leave it alone.
    std::string Log() const { return m_dir / "tree/run.log"; }

    /// Runs the program unattended on the scene, pinned to the CPUs listed (taskset's list; empty:
    /// every CPU), with the fault when there is one; killed after the time limit.
    Outcome Run(const Fault* pFault, const std::string& cpus, const StartCondition* pStart = nullptr, size_t nLogSize = 0) const
    {
        if (pStart != nullptr && pStart->bDeletionFails)
            fs::permissions(m_dir / kReadOnlyFile, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        const std::string tally = m_dir / "tally";
        WriteFile(tally, std::string(sizeof(Tally), '\0'));
        std::vector<std::string> variables;
        for (char** p = environ; *p != nullptr; ++p) {
            const std::string_view variable(*p);
            // No display: the program then runs without a window.
            static const char* const kDropped[] = {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "LD_PRELOAD=",
                                                   "XDG_CONFIG_HOME=", "BRUSHWICK_FAULT_"};
            if (std::none_of(std::begin(kDropped), std::end(kDropped), [&](const char* psz) { return variable.starts_with(psz); }))
                variables.emplace_back(variable);
        }
        variables.push_back(std::string("LD_PRELOAD=") + FAULT_SHIM);
        variables.push_back("XDG_CONFIG_HOME=" + (m_dir / "config"));
        variables.push_back(std::string(FAULT_ENV_TREE "=") + Tree());
        variables.push_back(std::string(FAULT_ENV_LOG "=") + Log());
        variables.push_back(std::string(FAULT_ENV_TALLY "=") + tally);
        if (pFault != nullptr) {
            variables.push_back(std::string(FAULT_ENV_CALL "=") + kCallNames[pFault->nCall]);
            variables.push_back(std::string(FAULT_ENV_ERRNO "=") + std::to_string(pFault->nErrno));
            variables.push_back(std::string(FAULT_ENV_WHEN "=") + std::to_string(pFault->nWhen));
        }
        std::vector<std::string> arguments;
        if (!cpus.empty())
            arguments = {"taskset", "-c", cpus};
        // A real limit, set by the tool a service manager's LimitFSIZE= amounts to.
        if (pStart != nullptr && pStart->nFileSizeLimit >= 0)
            arguments.insert(arguments.end(),
                             {"prlimit", "--fsize=" + std::to_string(nLogSize * pStart->nFileSizeLimit / 100), "--"});
        arguments.push_back(BRUSHWICK_BINARY);
        if (pStart != nullptr && pStart->bList)
            arguments.push_back("--list");
        arguments.push_back(m_dir / "cfg.txt");

        Outcome outcome;
        const pid_t pid = Spawn(arguments, variables, pStart);
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        EXPECT_GE(pidfd, 0) << std::strerror(errno);
        pollfd ended{pidfd, POLLIN, 0};
        if (pidfd >= 0 && ::poll(&ended, 1, kRowTimeLimitMs) == 0) {
            outcome.bTimedOut = true;
            ::kill(-pid, SIGKILL);
        }
        if (pidfd >= 0)
            ::close(pidfd);
        EXPECT_EQ(::waitpid(pid, &outcome.nWaitStatus, 0), pid);
        outcome.stderrText = ReadFile(m_dir / "stderr.txt");
        outcome.log = ReadFile(Log());
        const std::string counts = ReadFile(tally);
        EXPECT_EQ(counts.size(), sizeof(Tally));
        std::memcpy(outcome.tally.data(), counts.data(), std::min(counts.size(), sizeof(Tally)));
        return outcome;
    }

    /// What is wrong with a run's outcome, whatever it was asked to survive: a hang, a crash, a status
    /// README does not list, a file outside the selection deleted, a file named as deleted still there.
    std::vector<std::string> CheckBasics(const Outcome& outcome) const
    {
        std::vector<std::string> problems;
        static const std::set<int> kDocumented = DocumentedExitStatuses();
        if (WIFEXITED(outcome.nWaitStatus) && kDocumented.count(WEXITSTATUS(outcome.nWaitStatus)) == 0)
            problems.push_back("exit status " + std::to_string(WEXITSTATUS(outcome.nWaitStatus)) +
                               ", which README's table does not list");
        if (outcome.bTimedOut)
            problems.push_back("no end within " + std::to_string(kRowTimeLimitMs / 1000) + " s: killed");
        else if (WIFSIGNALED(outcome.nWaitStatus))
            problems.push_back(std::string("crashed: ") + ::strsignal(WTERMSIG(outcome.nWaitStatus)));
        for (const TreeFile& file : kTree)
            if (!file.bSelected && !fs::exists(m_dir / file.pszPath))
                problems.push_back(std::string(file.pszPath) + " deleted, though not selected");
        for (const char* pszFolder : kFolders)
            if (!fs::is_directory(m_dir / pszFolder))
                problems.push_back(std::string("folder ") + pszFolder + " deleted");
        const std::vector<std::string> lines = Lines(outcome.log, "\r\n");
        for (size_t i = 0; i < lines.size(); ++i) {
            const bool bFailed = i + 1 < lines.size() && lines[i + 1].starts_with(kErrorPrefix);
            if (lines[i].starts_with("/") && !bFailed && fs::exists(lines[i]))
                problems.push_back("the log names " + Short(lines[i]) + " as deleted, and it is there");
        }
        return problems;
    }

    /// What is wrong with the outcome of a run started as pStart says: beside the basics, a status
    /// other than the row's, a selected file left that could be deleted, a log not whole where it could be.
    std::vector<std::string> CheckStart(const Outcome& outcome, const StartCondition& start) const
    {
        std::vector<std::string> problems = CheckBasics(outcome);
        if (!WIFEXITED(outcome.nWaitStatus) || WEXITSTATUS(outcome.nWaitStatus) != start.nExitCode)
            problems.push_back("not exit status " + std::to_string(start.nExitCode));
        for (const TreeFile& file : kTree) {
            const bool bKept = start.bDeletionFails && std::string_view(file.pszPath) == kReadOnlyFile;
            if (file.bSelected && fs::exists(m_dir / file.pszPath) != bKept)
                problems.push_back(std::string(file.pszPath) + (bKept ? " deleted, though read-only" : " still there"));
        }
        if (start.nFileSizeLimit >= 0)
            return problems;
        // Owed whole: a line per selected file, an error line after the read-only one, the count line.
        const std::vector<std::string> lines = Lines(outcome.log, "\r\n");
        const std::string count = start.bDeletionFails ? "5 files  1 errors" : "5 files  0 errors";
        if (lines.empty() || lines.back() != count)
            problems.push_back("the log does not end with the count line " + count);
        for (size_t i = 0; i + 1 < lines.size(); ++i) {
            const bool bFailed = lines[i] == m_dir / kReadOnlyFile && start.bDeletionFails;
            if (!lines[i].starts_with(Tree() + "/") && !(i > 0 && lines[i].starts_with(kErrorPrefix)))
                problems.push_back("the log has a line \"" + lines[i] + "\"");
            else if (bFailed != (i + 1 < lines.size() && lines[i + 1].starts_with(kErrorPrefix)))
                problems.push_back("the error line after " + Short(lines[i]) + (bFailed ? " is missing" : " is wrong"));
        }
        return problems;
    }

    /// What is wrong with a run's outcome; empty when nothing is.
    std::vector<std::string> Check(const Outcome& outcome, const Fault* pFault) const
    {
        std::vector<std::string> problems = CheckBasics(outcome);
        const std::vector<std::string> lines = Lines(outcome.log, "\r\n");
        std::vector<std::string> lost = Losses(lines);
        const uint64_t nInjected = outcome.tally[FAULT_INJECTED];
        if (pFault != nullptr && nInjected != 1)
            problems.push_back(std::to_string(nInjected) + " failures injected, not one: the run made fewer calls");
        // A call on the log that fails for good leaves a log that is not known to be whole, even
        // where its text looks so: a failed close may be the only news of lines never stored.
        const bool bSignal = pFault != nullptr && pFault->nErrno == EINTR;
        if (outcome.tally[FAULT_INJECTED_ON_LOG] != 0 && !bSignal)
            lost.push_back(std::string("a ") + kCallNames[pFault->nCall] + " on the log failed");
        // Linux closes the descriptor even when close is interrupted, so that one cannot be retried.
        const bool bRetried = bSignal && pFault->nCall != kFaultClose;
        const bool bExitedZero = WIFEXITED(outcome.nWaitStatus) && WEXITSTATUS(outcome.nWaitStatus) == 0;
        if (pFault != nullptr && pFault->nCall == kFaultThread && !bExitedZero && WIFEXITED(outcome.nWaitStatus)) {
            // A deleting thread refused leaves its work to the walking thread: the whole run is owed.
            // Only the run's own thread refused may end it early, and then before it has done anything.
            if (WEXITSTATUS(outcome.nWaitStatus) != kExitRunStopped)
                problems.push_back("a refused thread gave exit status " + std::to_string(WEXITSTATUS(outcome.nWaitStatus)) +
                                   ", neither 0 nor the status of a run that did not go on");
            for (const TreeFile& file : kTree)
                if (!fs::exists(m_dir / file.pszPath))
                    problems.push_back(std::string(file.pszPath) + " deleted by a run that did not go on");
            if (outcome.log != kPreviousLog)
                problems.push_back("the previous log was not kept by a run that did not go on");
            if (ProgramMessageCount(outcome.stderrText) == 0)
                problems.push_back("no \"brushwick: \" line on standard error saying why the run did not go on");
            return problems;
        }
        if (pFault == nullptr || bRetried) {
            // Nothing failed for good: the whole run is owed.
            if (!bExitedZero)
                problems.push_back("exit status not 0");
            if (!lost.empty())
                problems.push_back("lost: " + Join(lost, "; "));
        } else if (bExitedZero) {
            if (!lost.empty())
                problems.push_back("exit status 0, yet lost: " + Join(lost, "; "));
        } else if (!NamesTheFailure(outcome.stderrText)) {
            problems.push_back("non-zero exit status, but no \"brushwick: \" line on standard error naming a path of the tree");
        }
        return problems;
    }

private:
    /// The started program's process id; it leads a process group of its own.
    pid_t Spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& variables,
                const StartCondition* pStart) const
    {
        const std::string stdoutPath = m_dir / "stdout.txt";
        const std::string stderrPath = m_dir / "stderr.txt";
        std::vector<char*> argv, envp;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        for (const std::string& variable : variables)
            envp.push_back(const_cast<char*>(variable.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int errorEnds[2] = {-1, -1};
        const int nClosed = pStart != nullptr ? pStart->nClosed : 0;
        if (nClosed & (1 << STDIN_FILENO))
            posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
        else
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (nClosed & (1 << STDOUT_FILENO))
            posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
        else
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (nClosed & (1 << STDERR_FILENO)) {
            posix_spawn_file_actions_addclose(&actions, STDERR_FILENO);
        } else if (pStart != nullptr && pStart->bErrorsUnread && ::pipe2(errorEnds, O_CLOEXEC) == 0) {
            ::close(errorEnds[0]);
            posix_spawn_file_actions_adddup2(&actions, errorEnds[1], STDERR_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        // A process group of its own, so that a run that overstays its time is killed with any child.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        pid_t pid = -1;
        const int err = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (errorEnds[1] >= 0)
            ::close(errorEnds[1]);
        if (err != 0)
            throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " + std::strerror(err));
        return pid;
    }

    std::string Short(const std::string& path) const
    {
        const std::string prefix = m_dir.path().string() + "/";
        return path.starts_with(prefix) ? path.substr(prefix.size()) : path;
    }

    /// What the run owed and did not do: selected files left, the log's lines that are missing or
    /// wrong against one line per selected file and the count line.
    std::vector<std::string> Losses(const std::vector<std::string>& lines) const
    {
        std::vector<std::string> lost;
        std::multiset<std::string> expected;
        for (const TreeFile& file : kTree) {
            if (!file.bSelected)
                continue;
            expected.insert(m_dir / file.pszPath);
            if (fs::exists(m_dir / file.pszPath))
                lost.push_back(std::string(file.pszPath) + " still there");
        }
        const std::string count = std::to_string(expected.size()) + " files  0 errors";
        if (lines.empty() || lines.back() != count)
            lost.push_back("the log does not end with \"" + count + "\"");
        const std::multiset<std::string> logged(lines.begin(), lines.empty() ? lines.end() : lines.end() - 1);
        for (const std::string& path : expected)
            if (logged.count(path) != 1)
                lost.push_back("the log has " + std::to_string(logged.count(path)) + " lines for " + Short(path));
        for (const std::string& line : logged)
            if (expected.count(line) == 0)
                lost.push_back("the log has a line \"" + Short(line) + "\"");
        return lost;
    }

    static size_t ProgramMessageCount(const std::string& stderrText)
    {
        const std::vector<std::string> lines = Lines(stderrText, "\n");
        return static_cast<size_t>(
            std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("brushwick: "); }));
    }

    bool NamesTheFailure(const std::string& stderrText) const
    {
        for (const std::string& line : Lines(stderrText, "\n"))
            if (line.starts_with("brushwick: ") && line.find(Tree()) != std::string::npos)
                return true;
        return false;
    }

    TempDir m_dir;
};

std::string ProgramMessages(const std::string& stderrText)
{
    std::vector<std::string> messages;
    for (const std::string& line : Lines(stderrText, "\n"))
        if (line.starts_with("brushwick: "))
            messages.push_back(line);
    return messages.empty() ? "(none)" : Join(messages, " | ");
}

std::string Status(const Outcome& outcome)
{
    if (outcome.bTimedOut)
        return "killed after the time limit";
    if (WIFSIGNALED(outcome.nWaitStatus))
        return std::string("signal ") + ::strsignal(WTERMSIG(outcome.nWaitStatus));
    return "exit " + std::to_string(WEXITSTATUS(outcome.nWaitStatus));
}

struct Threads {
    std::string name;
    std::string cpus;  // the CPUs the run is pinned to (taskset's list), or empty for every CPU this process may use
};

// Every call of the run that the library counts, of every kind, failed with every error in turn: the
// first, a middle and the last call of its kind. EINTR fails one call and lets the next through, so
// the program, which retries after a signal, owes the whole run (but for close, which Linux never
// lets be retried); any other error may cost files or the log, but never silently: the exit status
// is then not 0 and standard error names the path. Whatever fails, no file outside the selection
// goes, and every file the log names as deleted is gone. Then the starts that schedulers and service
// units make (a file-size limit, a standard error nobody reads, descriptors 0-2 closed), each with
// the status it must end with; every row's status is one README's table lists.
TEST(FaultInjectionTest, EveryCallOfTheRunFailedInTurnLosesNothingUnreported)
{
    const auto started = std::chrono::steady_clock::now();
    const std::set<int> documented = DocumentedExitStatuses();
    ASSERT_TRUE(documented.count(0) == 1 && documented.count(6) == 1) << "README's table of exit statuses not found";
    // A status a signal makes (abort, a broken pipe, a file-size limit) is never one the program ends with.
    for (const int nSignalled : {134, 141, 153})
        EXPECT_EQ(documented.count(nSignalled), 0u) << nSignalled;
    const std::vector<int> cpus = AllowedCpus();
    ASSERT_FALSE(cpus.empty());
    // A thread per CPU beside the walk on every CPU and on two, the walking thread alone on one.
    std::vector<Threads> threadChoices{{"one CPU", std::to_string(cpus.front())}};
    if (cpus.size() >= 2)
        threadChoices.insert(threadChoices.begin(),
                             {{std::to_string(cpus.size()) + " CPUs", ""},
                              {"two CPUs", std::to_string(cpus[0]) + "," + std::to_string(cpus[1])}});
    else
        std::printf("one CPU only: no run with threads beside the walk\n");
    std::optional<std::string> firstLog;
    int nRows = 0;
    int nFailed = 0;
    for (const Threads& threads : threadChoices) {
        Scene counting;
        const Outcome counted = counting.Run(nullptr, threads.cpus);
        const std::vector<std::string> problems = counting.Check(counted, nullptr);
        ASSERT_TRUE(problems.empty()) << threads.name << ", no fault: " << Status(counted) << ", "
                                      << ProgramMessages(counted.stderrText) << "\n  " << Join(problems, "\n  ");
        ASSERT_GT(counted.tally[kFaultOpenAt], 0u) << "the fault library counted nothing: not loaded into the program";
        // Whatever the threads, the same log, but for the scene's own folder.
        std::string log = counted.log;
        for (size_t at; (at = log.find(counting.Folder())) != std::string::npos;)
            log.replace(at, counting.Folder().size(), "SCENE");
        if (!firstLog)
            firstLog = log;
        EXPECT_EQ(log, *firstLog) << threads.name;
        std::printf("%s: calls of the run:", threads.name.c_str());
        for (int call = 0; call < kFaultCalls; ++call)
            std::printf(" %s %llu", kCallNames[call], static_cast<unsigned long long>(counted.tally[call]));
        std::printf("\n");
        for (int call = 0; call < kFaultCalls; ++call) {
            const uint64_t nCalls = counted.tally[call];
            if (nCalls == 0) {
                std::printf("%s: no %s call in the run, none failed\n", threads.name.c_str(), kCallNames[call]);
                continue;
            }
            for (const int nErrno : call == kFaultThread ? kThreadErrors : kErrors) {
                for (const uint64_t nWhen : std::set<uint64_t>{1, nCalls / 2 + 1, nCalls}) {
                    const Fault fault{call, nErrno, nWhen};
                    Scene scene;
                    if (call == kFaultThread)
                        scene.WritePreviousLog();
                    const Outcome outcome = scene.Run(&fault, threads.cpus);
                    ++nRows;
                    const std::vector<std::string> rowProblems = scene.Check(outcome, &fault);
                    if (rowProblems.empty())
                        continue;
                    ++nFailed;
                    ADD_FAILURE() << kCallNames[call] << " " << strerrorname_np(nErrno) << " call " << nWhen << " of "
                                  << nCalls << ", " << threads.name << ": " << Status(outcome) << ", stderr "
                                  << ProgramMessages(outcome.stderrText) << "\n  " << Join(rowProblems, "\n  ");
                }
            }
        }
        for (const StartCondition& start : kStartConditions) {
            Scene scene;
            const Outcome outcome = scene.Run(nullptr, threads.cpus, &start, counted.log.size());
            ++nRows;
            const std::vector<std::string> rowProblems = scene.CheckStart(outcome, start);
            if (rowProblems.empty())
                continue;
            ++nFailed;
            ADD_FAILURE() << "started " << start.pszName << ", " << threads.name << ": " << Status(outcome)
                          << ", stderr " << ProgramMessages(outcome.stderrText) << "\n  " << Join(rowProblems, "\n  ");
        }
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    std::printf("fault injection: %d rows in %.1f s, %d failed\n", nRows, elapsed.count(), nFailed);
}

// A user at the kernel's limit of tasks (RLIMIT_NPROC 1 for uid 65534, as a unit's TasksMax= or a
// scheduler's limits leave it) gets no thread for the run: the program does not abort, the previous
// log and the files stay as they were, and the status says the run did not go on. The limit is set
// after the change of user, so that the user's other processes cannot make the start itself fail.
TEST(FaultInjectionTest, RunWithoutAThreadToRunOnLeavesTheLogAndTheFiles)
{
    TempDir dir;
    WriteFile(dir / "t/a.tmp", "x");
    WriteFile(dir / "log.txt", kPreviousLog);
    WriteFile(dir / "cfg.txt", "AUTORUN=TRUE\r\nAUTOEXIT=TRUE\r\nCREATELOG=TRUE\r\nLOGFILE=log.txt\r\nFILTER=*.tmp\r\nPATH=t\r\n");
    WriteFile(dir / "config/Orvelle/brushwick.conf", "[Default]\nUpdateUrl=\n");
    for (const char* pszPath : {"t", "t/a.tmp", "log.txt"})
        ASSERT_EQ(::chown((dir / pszPath).c_str(), 65534, 65534), 0);
    fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
    const std::string command = "cd '" + dir.path().string() +
                                "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "
                                "setpriv --reuid=65534 --regid=65534 --clear-groups prlimit --nproc=1 env XDG_CONFIG_HOME=config '" +
                                CopyForUnprivilegedUser(BRUSHWICK_BINARY, "brushwick") + "' cfg.txt >stdout.txt 2>stderr.txt";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
    EXPECT_EQ(WEXITSTATUS(status), kExitRunStopped);
    EXPECT_EQ(ProgramMessages(ReadFile(dir / "stderr.txt")),
              "brushwick: the run could not start: Resource temporarily unavailable");
    EXPECT_EQ(ReadFile(dir / "log.txt"), kPreviousLog);
    EXPECT_TRUE(fs::exists(dir / "t/a.tmp"));
}

}  // namespace
