// WHOLEFOLDERS and MAXSIZE on real trees, swept by the real program: what goes, what stays, what the
// log and Test Mode say.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "config_text.h"
#include "temp_tree.h"
#include "tmpfs_mount.h"

namespace {

/// Runs the real program in folder as cron would, with the update check off; prefix sets variables.
/// Its exit status; what it printed is in stdout.txt and stderr.txt.
int RunProgram(const TempDir& dir, const std::string& arguments, const std::string& prefix = "")
{
    WriteFile(dir / "config/Orvelle/brushwick.conf", "[Default]\nUpdateUrl=\n");
    const std::string command = "cd " + Quoted(dir.path()) +
                                " && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_RUNTIME_DIR "
                                "XDG_CONFIG_HOME=" + Quoted(dir / "config") + " " + prefix + " " +
                                Quoted(BRUSHWICK_BINARY) + " " + arguments + " >stdout.txt 2>stderr.txt";
    const int nStatus = std::system(command.c_str());
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

/// Sets an entry's access and write times (a link's own) to nDays days before now.
void SetAge(const std::string& path, int nDays)
{
    const timespec then{std::time(nullptr) - nDays * 86400, 0};
    const timespec times[2] = {then, then};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

/// Everything under root, relative to it.
std::set<std::string> Entries(const std::string& root)
{
    std::set<std::string> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        entries.insert(it->path().lexically_relative(root).string());
    return entries;
}

/// The log's lines with the tree's path t written "{t}", the count line left out.
std::vector<std::string> Marked(const std::string& log, const std::string& t, std::string* pCount = nullptr)
{
    std::vector<std::string> lines = Lines(log);
    if (!lines.empty()) {
        if (pCount != nullptr)
            *pCount = lines.back();
        lines.pop_back();
    }
    for (std::string& line : lines)
        for (size_t at; (at = line.find(t)) != std::string::npos;)
            line.replace(at, t.size(), "{t}");
    return lines;
}

// The files and folders of each subfolder of t, then their ages in days (folders last, innermost
// first, since making their files changed them). A folder marked "/" ends its name.
struct Planted {
    std::vector<std::string> files;
    std::map<std::string, int> ages;
};

Planted WholeFoldersTree()
{
    Planted p;
    // Abandoned: every file selected and old, every folder old.
    p.files = {"build-1/a/b/c.tmp", "build-1/a/d.o", "build-1/e.tmp", "abandoned/",
               // One young file deep inside keeps the whole workspace.
               "active/src/old.tmp", "active/src/deep/new.tmp", "active/old.o",
               // A file the masks do not select.
               "notes/f.tmp", "notes/readme.txt",
               // A folder skipped by name.
               "vcs/f.tmp", "vcs/.git/x.tmp",
               // A file with the read-only mark, whose deletion would fail.
               "locked/f.tmp", "locked/g.tmp",
               // Old files in a folder that changed lately.
               "young-folder/y/f.tmp",
               // Nothing in it, but made just now.
               "fresh/",
               // A folder another program holds locked, in use.
               "inuse/f.tmp", "inuse/l/",
               "old.tmp", "new.tmp", "top.txt"};
    for (const char* pszOld : {"build-1/a/b/c.tmp", "build-1/a/d.o", "build-1/e.tmp", "active/src/old.tmp", "active/old.o",
                               "notes/f.tmp", "notes/readme.txt", "vcs/f.tmp", "vcs/.git/x.tmp", "locked/f.tmp",
                               "locked/g.tmp", "young-folder/y/f.tmp", "inuse/f.tmp", "inuse/l", "inuse", "old.tmp", "top.txt", "pipe/f.tmp", "mounted/f.tmp",
                               "build-1/a/link.o", "build-1/a/b", "build-1/a", "build-1", "abandoned", "active/src/deep", "active/src", "active",
                               "notes", "vcs/.git", "vcs", "locked", "young-folder", "pipe", "mounted"})
        p.ages[pszOld] = 10;
    return p;
}

void Plant(const std::string& t, const Planted& p)
{
    for (const std::string& name : p.files)
        if (name.back() == '/')
            fs::create_directories(t + "/" + name);
        else
            WriteFile(t + "/" + name, "bytes of " + name);
    WriteFile(t + "/pipe/f.tmp", "f");
    ASSERT_EQ(::mkfifo((t + "/pipe/fifo").c_str(), 0600), 0);
    WriteFile(t + "/mounted/f.tmp", "f");
    fs::create_directories(t + "/mounted/m");
    fs::permissions(t + "/locked/g.tmp", fs::perms(0444));
    // A link is a file here, deleted as itself: what it points to is never judged nor touched.
    WriteFile(t + "/../outside/kept.tmp");
    fs::create_symlink("../../outside", t + "/build-1/a/link.o");
}

void Age(const std::string& t, const Planted& p)
{
    // Files first, then folders from the innermost out: the map's order puts a folder before what is
    // in it, so walk it backwards.
    for (auto it = p.ages.rbegin(); it != p.ages.rend(); ++it)
        if (!fs::is_directory(t + "/" + it->first))
            SetAge(t + "/" + it->first, it->second);
    for (auto it = p.ages.rbegin(); it != p.ages.rend(); ++it)
        if (fs::is_directory(t + "/" + it->first))
            SetAge(t + "/" + it->first, it->second);
}

const std::string kWholeConfig = Config({"AUTORUN=TRUE", "AUTOEXIT=TRUE", "CREATELOG=TRUE", "LOGFILE=log.txt",
                                         "FILTER=*.tmp;*.o", "INVERSEFILTER=FALSE", "OLDERTHAN=1d", "AGEBY=modified",
                                         "SKIPFOLDERS=.git", "WHOLEFOLDERS=TRUE", "PATH=t"});

}  // namespace

// A subfolder of the entry's folder goes with everything in it only when every file in it would be
// selected and nothing in it would stay; one thing that stays keeps all of it. The files directly in
// the folder are judged one by one, as always. Test Mode logs exactly what the run then does.
TEST(WholeFoldersTest, ASubfolderGoesWholeOrNotAtAll)
{
    TempDir dir;
    const std::string t = dir / "t";
    const Planted planted = WholeFoldersTree();
    Plant(t, planted);
    const int fdInUse = ::open((t + "/inuse/l").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fdInUse, 0);
    ASSERT_EQ(::flock(fdInUse, LOCK_SH), 0);
    const std::unique_ptr<int, void (*)(int*)> inUse(new int(fdInUse), [](int* pFd) {
        ::close(*pFd);
        delete pFd;
    });
    const TmpfsMount mount(t + "/mounted/m", 0);
    if (!mount.Mounted())
        GTEST_SKIP() << "no tmpfs could be mounted here";
    // Old as the rest: only being another mount keeps its folder.
    SetAge(t + "/mounted/m", 10);
    Age(t, planted);
    WriteFile(dir / "cfg.txt", kWholeConfig);
    const std::set<std::string> before = Entries(t);

    ASSERT_EQ(RunProgram(dir, "--test cfg.txt"), 0) << ReadFile(dir / "stderr.txt");
    std::string testCount;
    const std::vector<std::string> testLog = Marked(ReadFile(dir / "log.txt"), t, &testCount);
    EXPECT_EQ(Entries(t), before) << "Test Mode deletes nothing";

    ASSERT_EQ(RunProgram(dir, "cfg.txt"), 0) << ReadFile(dir / "stderr.txt");
    std::string runCount;
    const std::vector<std::string> runLog = Marked(ReadFile(dir / "log.txt"), t, &runCount);
    EXPECT_EQ(testLog, runLog);
    EXPECT_EQ(testCount, "5 files ");
    EXPECT_EQ(runCount, "5 files  0 errors");

    const std::set<std::string> gone{"build-1", "build-1/a", "build-1/a/b", "build-1/a/b/c.tmp", "build-1/a/d.o",
                                     "build-1/a/link.o", "build-1/e.tmp", "abandoned", "old.tmp"};
    std::set<std::string> left;
    std::set_difference(before.begin(), before.end(), gone.begin(), gone.end(), std::inserter(left, left.end()));
    EXPECT_EQ(Entries(t), left);
    EXPECT_TRUE(fs::exists(dir / "outside/kept.tmp"));

    // The log names each file and each removed folder, a folder after everything in it.
    const std::set<std::string> logged(runLog.begin(), runLog.end());
    EXPECT_EQ(logged, (std::set<std::string>{"{t}/build-1/a/b/c.tmp", "{t}/build-1/a/b/", "{t}/build-1/a/d.o",
                                             "{t}/build-1/a/link.o", "{t}/build-1/a/", "{t}/build-1/e.tmp", "{t}/build-1/", "{t}/abandoned/",
                                             "{t}/old.tmp"}));
    EXPECT_EQ(logged.size(), runLog.size());
    for (size_t i = 0; i < runLog.size(); ++i) {
        if (runLog[i].back() != '/')
            continue;
        for (size_t j = i + 1; j < runLog.size(); ++j)
            EXPECT_FALSE(runLog[j].starts_with(runLog[i])) << runLog[j] << " after " << runLog[i];
    }
}

// The judgement and the sweep are two looks at the folder. A file that arrives between them, even
// one that looks old, was never judged: it stays, and so does its folder, though what was judged goes.
TEST(WholeFoldersTest, AFileArrivingAfterTheJudgementStaysWithItsFolder)
{
#ifndef ARRIVAL_SHIM
    GTEST_SKIP() << "a preloaded library cannot run ahead of a sanitizer's runtime";
#else
    for (const char* pszMode : {"--test ", ""}) {
        SCOPED_TRACE(pszMode);
        TempDir dir;
        const std::string t = dir / "t";
        WriteFile(t + "/ws/a.tmp");
        WriteFile(t + "/ws/sub/b.tmp");
        for (const char* pszName : {"ws/a.tmp", "ws/sub/b.tmp", "ws/sub", "ws"})
            SetAge(t + "/" + pszName, 10);
        WriteFile(dir / "cfg.txt", kWholeConfig);
        const std::string prefix = std::string("LD_PRELOAD=") + ARRIVAL_SHIM +
                                   " BRUSHWICK_ARRIVAL_FOLDER=ws BRUSHWICK_ARRIVAL_WHEN=2 BRUSHWICK_ARRIVAL_FILE=" +
                                   Quoted(t + "/ws/arrived.tmp");
        ASSERT_EQ(RunProgram(dir, std::string(pszMode) + "cfg.txt", prefix), 0) << ReadFile(dir / "stderr.txt");
        ASSERT_TRUE(fs::exists(t + "/ws/arrived.tmp")) << "the file arrived while the program ran";
        const std::vector<std::string> log = Marked(ReadFile(dir / "log.txt"), t);
        EXPECT_EQ(std::set<std::string>(log.begin(), log.end()),
                  (std::set<std::string>{"{t}/ws/a.tmp", "{t}/ws/sub/b.tmp", "{t}/ws/sub/"}));
        const std::set<std::string> left =
            *pszMode != '\0' ? std::set<std::string>{"ws", "ws/a.tmp", "ws/sub", "ws/sub/b.tmp", "ws/arrived.tmp"}
                             : std::set<std::string>{"ws", "ws/arrived.tmp"};
        EXPECT_EQ(Entries(t), left);
    }
#endif
}

namespace {

struct CapFile {
    const char* pszName;
    int nBytes;
    int nDays;
};

// Under SKIPFOLDERS=skip and FILTER=*.bin: what the cap weighs is every selected file, in every walked
// folder; two files of one age and size are told apart by their identity.
const CapFile kCapFiles[] = {
    {"a1.bin", 1000, 9},      {"a2.bin", 2000, 8},     {"sub/b1.bin", 500, 10}, {"sub/b2.bin", 1500, 7},
    {"sub/deep/c1.bin", 3000, 6}, {"tie1.bin", 700, 5}, {"tie2.bin", 700, 5},    {"skip/s1.bin", 5000, 20},
    {"other.txt", 4000, 30},  {"fresh.bin", 100, 0},
};

}  // namespace

// After the walk the oldest selected files go, one by one, until the rest fit the cap; the rest stay
// and are not logged. Test Mode logs the same files.
TEST(SizeCapTest, OldestSelectedFilesGoUntilTheRestFit)
{
    struct Cap {
        std::string value;
        const char* pszOlderThan;
    };
    const Cap caps[] = {{"0", ""},   {"1K", ""}, {"5000", ""}, {"9399", ""}, {"9400", ""},
                        {"100K", ""}, {"0", "OLDERTHAN=1d"}, {"4K", "OLDERTHAN=1d"}};
    for (const Cap& cap : caps) {
        SCOPED_TRACE(cap.value + " " + cap.pszOlderThan);
        TempDir dir;
        const std::string t = dir / "t";
        for (const CapFile& f : kCapFiles)
            WriteFile(t + "/" + f.pszName, std::string(static_cast<size_t>(f.nBytes), 'x'));
        // One write time for both, whatever second the clock turns in between.
        const timespec tie{std::time(nullptr) - 5 * 86400, 0};
        const timespec tieTimes[2] = {tie, tie};
        // The model: the selected files oldest first, the same age ordered by inode, then size.
        std::vector<std::tuple<int64_t, ino_t, int, std::string>> selected;
        int64_t nTotal = 0;
        for (const CapFile& f : kCapFiles) {
            const std::string path = t + "/" + f.pszName;
            if (std::string(f.pszName).starts_with("tie"))
                ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), tieTimes, 0), 0);
            else
                SetAge(path, f.nDays);
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            const bool bOldEnough = *cap.pszOlderThan == '\0' || f.nDays >= 1;
            if (std::string(f.pszName).ends_with(".bin") && !std::string(f.pszName).starts_with("skip/") && bOldEnough) {
                selected.emplace_back(st.st_mtime, st.st_ino, f.nBytes, "{t}/" + std::string(f.pszName));
                nTotal += f.nBytes;
            }
        }
        std::sort(selected.begin(), selected.end());
        const int64_t nCap = std::stoll(cap.value) * (cap.value.back() == 'K' ? 1024 : 1);
        std::set<std::string> expected;
        for (size_t i = 0; i < selected.size() && nTotal > nCap; ++i) {
            nTotal -= std::get<2>(selected[i]);
            expected.insert(std::get<3>(selected[i]));
        }
        std::vector<std::string> lines{"AUTORUN=TRUE", "AUTOEXIT=TRUE", "CREATELOG=TRUE", "LOGFILE=log.txt",
                                       "FILTER=*.bin", "INVERSEFILTER=FALSE", "AGEBY=modified", "SKIPFOLDERS=skip"};
        if (*cap.pszOlderThan != '\0')
            lines.push_back(cap.pszOlderThan);
        lines.insert(lines.end(), {"MAXSIZE=" + cap.value, "PATH=t"});
        WriteFile(dir / "cfg.txt", Config(lines));
        const std::set<std::string> before = Entries(t);

        ASSERT_EQ(RunProgram(dir, "--test cfg.txt"), 0) << ReadFile(dir / "stderr.txt");
        const std::vector<std::string> testLog = Marked(ReadFile(dir / "log.txt"), t);
        EXPECT_EQ(Entries(t), before);
        ASSERT_EQ(RunProgram(dir, "cfg.txt"), 0) << ReadFile(dir / "stderr.txt");
        const std::vector<std::string> runLog = Marked(ReadFile(dir / "log.txt"), t);
        EXPECT_EQ(testLog, runLog);
        EXPECT_EQ(std::set<std::string>(runLog.begin(), runLog.end()), expected);
        EXPECT_EQ(runLog.size(), expected.size());
        for (const CapFile& f : kCapFiles)
            EXPECT_EQ(fs::exists(t + "/" + f.pszName), expected.count("{t}/" + std::string(f.pszName)) == 0) << f.pszName;
    }
}

// The two keys on one PATH are a configuration error, for --check and a run alike, before anything runs.
TEST(SizeCapTest, RefusedWithWholeFoldersBeforeAnythingRuns)
{
    TempDir dir;
    WriteFile(dir / "t/f.bin", "f");
    WriteFile(dir / "cfg.txt", Config({"AUTORUN=TRUE", "AUTOEXIT=TRUE", "FILTER=*", "INVERSEFILTER=FALSE",
                                       "WHOLEFOLDERS=TRUE", "MAXSIZE=0", "PATH=t"}));
    for (const char* pszArguments : {"--check cfg.txt", "cfg.txt"}) {
        EXPECT_EQ(RunProgram(dir, pszArguments), 2);
        EXPECT_NE(ReadFile(dir / "stderr.txt").find("cfg.txt: line 7: MAXSIZE and WHOLEFOLDERS=TRUE cannot apply to one PATH"),
                  std::string::npos)
            << ReadFile(dir / "stderr.txt");
    }
    EXPECT_TRUE(fs::exists(dir / "t/f.bin"));
}

// A listing cut short, in the judgement or in the sweep, never passes for a judged folder in silence:
// each getdents64 of the run fails in turn (strace), and a run that then ends 0 did all it would have.
TEST(WholeFoldersTest, AListingCutShortIsReportedNeverTakenAsJudged)
{
#ifndef STRACE_INJECTION
    GTEST_SKIP() << "a sanitized program cannot run under a tracer";
#endif
    if (std::system("command -v strace >/dev/null") != 0)
        GTEST_SKIP() << "strace is not installed";
    const auto make = [](const TempDir& dir) {
        for (const char* pszName : {"t/ws/a.tmp", "t/ws/b/c.tmp", "t/ws/b/d/e.tmp", "t/ws2/f.tmp"})
            WriteFile(dir / pszName);
        WriteFile(dir / "cfg.txt", Config({"AUTORUN=TRUE", "AUTOEXIT=TRUE", "FILTER=*.tmp", "INVERSEFILTER=FALSE",
                                           "WHOLEFOLDERS=TRUE", "PATH=t"}));
    };
    bool bPastEveryListing = false;
    for (int nWhen = 1; nWhen <= 40 && !bPastEveryListing; ++nWhen) {
        SCOPED_TRACE(nWhen);
        TempDir dir;
        make(dir);
        const int nExit = RunProgram(dir, "cfg.txt", "strace -f -qq -o /dev/null -e trace=getdents64 -e inject=getdents64:error=EIO:when=" +
                                                         std::to_string(nWhen));
        const std::string errors = ReadFile(dir / "stderr.txt");
        if (nExit == 0) {
            EXPECT_EQ(errors, "");
            EXPECT_EQ(Entries(dir / "t"), std::set<std::string>{});
            bPastEveryListing = true;
            continue;
        }
        EXPECT_EQ(nExit, 5);
        EXPECT_NE(errors.find(": Input/output error"), std::string::npos) << errors;
    }
    EXPECT_TRUE(bPastEveryListing);
}
