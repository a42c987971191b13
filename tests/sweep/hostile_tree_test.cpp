// The sweep against hostile trees: links to "/" and outside, a folder swapped for a link mid-run,
// odd names, paths beyond PATH_MAX, thousands of levels under tight descriptor limits, an overlay
// mount, a tree changing under the walk.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <ctime>
#include <memory>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ctime.h"
#include "platform/filefind.h"
#include "descriptor_limit.h"
#include "sweep_fixture.h"

using namespace std::string_literals;

namespace {

/// A descriptor closed at the end of its scope.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

Fd OpenFolder(int parent, const std::string& name)
{
    return Fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

Fd OpenFolder(const std::string& path)
{
    return OpenFolder(AT_FDCWD, path);
}

bool CreateAt(int folder, const std::string& name)
{
    const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return fd >= 0 && ::close(fd) == 0;
}

bool ExistsAt(int folder, const std::string& name)
{
    struct stat st;
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

/// Makes `levels` nested folders `name` under top, relative to descriptors since the whole path may
/// exceed PATH_MAX, and calls atEach with each new folder's descriptor; false on the first failure.
bool BuildChain(const std::string& top, const std::string& name, int levels, const std::function<bool(int)>& atEach)
{
    Fd folder = OpenFolder(top);
    for (int level = 0; level < levels && folder.get() >= 0; ++level) {
        if (::mkdirat(folder.get(), name.c_str(), 0755) != 0)
            return false;
        folder = OpenFolder(folder.get(), name);
        if (folder.get() < 0 || !atEach(folder.get()))
            return false;
    }
    return folder.get() >= 0;
}

/// Walks the chain built by BuildChain and calls atEach with each folder's descriptor; returns the
/// number of levels reached.
int WalkChain(const std::string& top, const std::string& name, const std::function<void(int)>& atEach)
{
    Fd folder = OpenFolder(top);
    int levels = 0;
    while ((folder = OpenFolder(folder.get(), name)).get() >= 0) {
        atEach(folder.get());
        ++levels;
    }
    return levels;
}

/// Every level of the chain name below top has lost pszSelected and kept keep.txt.
void ExpectChainSwept(const std::string& top, const std::string& name, const char* pszSelected, int nLevels)
{
    int nLeft = 0;
    int nKept = 0;
    EXPECT_EQ(WalkChain(top, name, [&](int folder) {
                  nLeft += ExistsAt(folder, pszSelected);
                  nKept += ExistsAt(folder, "keep.txt");
              }),
              nLevels);
    EXPECT_EQ(nLeft, 0);
    EXPECT_EQ(nKept, nLevels);
}

/// Deletes every entry of the open folder that is not a folder; returns a subfolder's name, or empty.
std::string EmptyFolderOfFiles(int folder)
{
    DIR* pDir = ::fdopendir(::dup(folder));
    if (pDir == nullptr)
        return {};
    std::string subfolder;
    while (const dirent* pEntry = ::readdir(pDir)) {
        const std::string name = pEntry->d_name;
        struct stat st;
        if (name == "." || name == ".." || ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISDIR(st.st_mode))
            ::unlinkat(folder, name.c_str(), 0);
        else if (subfolder.empty())
            subfolder = name;
    }
    ::closedir(pDir);
    return subfolder;
}

/// Removes a tree of any depth holding one descriptor at a time and climbing back through "..":
/// std::filesystem::remove_all gives up on paths longer than PATH_MAX.
void RemoveTree(const std::string& path)
{
    std::vector<std::string> names;  // the folders from path down to the current one
    Fd folder = OpenFolder(path);
    while (folder.get() >= 0) {
        const std::string subfolder = EmptyFolderOfFiles(folder.get());
        if (!subfolder.empty()) {
            folder = OpenFolder(folder.get(), subfolder);
            names.push_back(subfolder);
            continue;
        }
        if (names.empty())
            break;
        Fd parent(::openat(folder.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ::unlinkat(parent.get(), names.back().c_str(), AT_REMOVEDIR);
        names.pop_back();
        folder = std::move(parent);
    }
    ::rmdir(path.c_str());
}

/// Removes a deep tree at the end of a test, whatever the test's outcome.
struct RemovedAtEnd {
    std::string path;
    ~RemovedAtEnd() { RemoveTree(path); }
};

int OpenDescriptorCount()
{
    return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

/// Each test sweeps below t/ only; a tree beside it, with names every mask of these tests selects,
/// must come through every test unchanged.
class HostileTreeTest : public SweepFixture {
protected:
    std::map<std::string, std::string> sentinelBefore;

    void SetUp() override
    {
        WriteFile(dir / "sentinel/a.tmp", "sentinel a");
        WriteFile(dir / "sentinel/keep.txt", "sentinel keep");
        WriteFile(dir / "sentinel/sub/b.tmp", "sentinel b");
        WriteFile(dir / "sentinel-file.tmp", "sentinel file");
        fs::create_directories(dir / "t");
        sentinelBefore = Snapshot(dir / "sentinel");
    }
    void TearDown() override
    {
        EXPECT_EQ(Snapshot(dir / "sentinel"), sentinelBefore);
        EXPECT_EQ(ReadFile(dir / "sentinel-file.tmp"), "sentinel file");
    }
    void ExpectLogHolds(const std::vector<std::string>& paths, const std::string& countLine)
    {
        const std::string log = ReadFile(dir / "log.txt");
        size_t expectedSize = countLine.size() + 2;
        for (const std::string& path : paths) {
            EXPECT_NE(log.find(path + "\r\n"), std::string::npos) << testing::PrintToString(path);
            expectedSize += path.size() + 2;
        }
        EXPECT_EQ(log.size(), expectedSize);
        EXPECT_TRUE(log.ends_with("\r\n" + countLine + "\r\n")) << testing::PrintToString(log);
    }
};

struct LinkCase {
    const char* name;
    std::vector<std::string> config;  // lines before PATH
    bool subfolders;
};

const LinkCase kLinkCases[] = {
    {"StarMask", {"FILTER=*"}, true},
    {"StarMaskTopOnly", {"FILTER=*", "PROCESSSUBFOLDERS=FALSE"}, false},
    {"TmpMask", {"FILTER=*.tmp"}, true},
    {"TmpMaskTopOnly", {"FILTER=*.tmp", "PROCESSSUBFOLDERS=FALSE"}, false},
    {"InverseNoFilter", {"INVERSEFILTER=TRUE"}, true},
    {"InverseNoFilterTopOnly", {"INVERSEFILTER=TRUE", "PROCESSSUBFOLDERS=FALSE"}, false},
    {"InverseSparingTxt", {"FILTER=*.txt", "INVERSEFILTER=TRUE"}, true},
    {"InverseSparingTxtTopOnly", {"FILTER=*.txt", "INVERSEFILTER=TRUE", "PROCESSSUBFOLDERS=FALSE"}, false},
};

class LinkTest : public HostileTreeTest, public ::testing::WithParamInterface<LinkCase> {};

// Every mask above selects every link name below; a walk into "/" would show in the test-mode
// count first, before anything is deleted.
TEST_P(LinkTest, SelectedLinksAreDeletedAndNeverWalkedInto)
{
    const std::vector<std::string> links = {"root-link.tmp", "folder-link.tmp", "file-link.tmp"};
    for (const std::string folder : {"t", "t/sub"}) {
        fs::create_directories(dir / folder);
        fs::create_directory_symlink("/", dir / (folder + "/root-link.tmp"));
        fs::create_directory_symlink(dir / "sentinel", dir / (folder + "/folder-link.tmp"));
        fs::create_symlink(dir / "sentinel-file.tmp", dir / (folder + "/file-link.tmp"));
    }
    // Logged, so that a failed deletion would count as an error.
    std::string config = "CREATELOG=TRUE\r\nLOGFILE=" + (dir / "log.txt") + "\r\n";
    for (const std::string& line : GetParam().config)
        config += line + "\r\n";
    const int nExpected = GetParam().subfolders ? 6 : 3;

    Load(config + "PATH=" + (dir / "t") + "\r\n");
    dlg->m_bTestMode = TRUE;
    Sweep();
    ASSERT_EQ(dlg->m_nFileCount, nExpected);

    dlg->m_bTestMode = FALSE;
    Sweep();
    EXPECT_EQ(dlg->m_nFileCount, nExpected);
    EXPECT_EQ(dlg->m_nErrorCount, 0);
    for (const std::string& link : links) {
        EXPECT_FALSE(Exists("t/" + link)) << link;
        EXPECT_EQ(Exists("t/sub/" + link), !GetParam().subfolders) << link;
    }
}

INSTANTIATE_TEST_SUITE_P(Entries, LinkTest, ::testing::ValuesIn(kLinkCases),
                         [](const auto& info) { return std::string(info.param.name); });

/// Exchanges folders with links to a target over and over on a thread of its own, until destroyed.
class Swapper {
public:
    Swapper(int folder, int nPairs, std::string target)
        : m_folder(folder), m_nPairs(nPairs), m_target(std::move(target)), m_thread([this] { Run(); })
    {
    }
    ~Swapper()
    {
        m_stop = true;
        m_thread.join();
    }
    int Exchanges() const { return m_nExchanges; }

private:
    void Run()
    {
        for (int i = 0; !m_stop; i = (i + 1) % m_nPairs) {
            const std::string sub = "sub" + std::to_string(i);
            const std::string alias = "alias" + std::to_string(i);
            if (::syscall(SYS_renameat2, m_folder, sub.c_str(), m_folder, alias.c_str(), RENAME_EXCHANGE) == 0) {
                ++m_nExchanges;
                continue;
            }
            // The sweep deleted the link, as "*" selects it: put it back under the name now free.
            if (::symlinkat(m_target.c_str(), m_folder, alias.c_str()) != 0)
                ::symlinkat(m_target.c_str(), m_folder, sub.c_str());
        }
    }

    const int m_folder;
    const int m_nPairs;
    const std::string m_target;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_nExchanges{0};
    std::thread m_thread;
};

TEST_F(HostileTreeTest, FolderSwappedForALinkDuringRunsNeverLeadsOutside)
{
    // Several pairs, so that most are reached only after the walk has spent a while on the others
    // since it read their kinds: a wide window for the swap.
    constexpr int kPairs = 8;
    const Fd top = OpenFolder(dir / "t");
    // Each real folder wanders between its two names; its descriptor finds it anywhere.
    std::vector<Fd> real;
    for (int i = 0; i < kPairs; ++i) {
        fs::create_directory(dir / ("t/sub" + std::to_string(i)));
        fs::create_directory_symlink(dir / "sentinel", dir / ("t/alias" + std::to_string(i)));
        real.push_back(OpenFolder(top.get(), "sub" + std::to_string(i)));
        ASSERT_GE(real.back().get(), 0);
    }
    Load(Config({"FILTER=*", "PATH=" + (dir / "t")}));
    int nExchanges = 0;
    {
        const Swapper swapper(top.get(), kPairs, dir / "sentinel");
        for (int run = 0; run < 200; ++run) {
            for (const Fd& folder : real)
                for (int i = 0; i < 10; ++i)
                    ASSERT_TRUE(CreateAt(folder.get(), std::to_string(i) + ".tmp"));
            Sweep();
        }
        nExchanges = swapper.Exchanges();
    }
    EXPECT_GT(nExchanges, 0);
    for (const Fd& folder : real) {
        struct stat st;
        ASSERT_EQ(::fstat(folder.get(), &st), 0);
        EXPECT_GT(st.st_nlink, 0u) << "a folder was deleted";
    }
}

TEST_F(HostileTreeTest, OddNamesAndPathsBeyondPathMaxAreSweptAndLoggedWhole)
{
    const std::vector<std::string> names = {
        "line\nfeed.tmp", "carriage\rreturn.tmp", "\xff\xfe.tmp", "-rf.tmp", "--.tmp",
        std::string(251, 'n') + ".tmp",
    };
    for (const std::string& name : names)
        WriteFile(dir / ("t/" + name));
    WriteFile(dir / "t/keep.txt");
    // Twenty folders of 250 bytes put the last ones beyond PATH_MAX.
    const std::string longName(250, 'l');
    constexpr int kLevels = 20;
    const RemovedAtEnd cleanup{dir / "t/" + longName};
    ASSERT_TRUE(BuildChain(dir / "t", longName, kLevels, [](int folder) {
        return CreateAt(folder, "deep.tmp") && CreateAt(folder, "keep.txt");
    }));
    std::vector<std::string> paths;
    for (const std::string& name : names)
        paths.push_back(dir / ("t/" + name));
    std::string deep = dir / "t";
    for (int level = 0; level < kLevels; ++level) {
        deep += "/" + longName;
        paths.push_back(deep + "/deep.tmp");
    }
    ASSERT_GT(paths.back().size(), static_cast<size_t>(PATH_MAX));
    const int nSelected = static_cast<int>(paths.size());
    Load(Config({"CREATELOG=TRUE", "LOGFILE=" + (dir / "log.txt"), "FILTER=*.tmp", "PATH=" + (dir / "t")}));

    dlg->m_bTestMode = TRUE;
    Sweep();
    EXPECT_EQ(dlg->m_nFileCount, nSelected);
    ExpectLogHolds(paths, std::to_string(nSelected) + " files ");
    for (const std::string& name : names)
        EXPECT_TRUE(Exists("t/" + name)) << testing::PrintToString(name);

    dlg->m_bTestMode = FALSE;
    Sweep();
    EXPECT_EQ(dlg->m_nFileCount, nSelected);
    EXPECT_EQ(dlg->m_nErrorCount, 0);
    ExpectLogHolds(paths, std::to_string(nSelected) + " files  0 errors");
    for (const std::string& name : names)
        EXPECT_FALSE(Exists("t/" + name)) << testing::PrintToString(name);
    EXPECT_TRUE(Exists("t/keep.txt"));
    ExpectChainSwept(dir / "t", longName, "deep.tmp", kLevels);
}

TEST_F(HostileTreeTest, FiveThousandLevelsAreSweptWithoutCrashOrDescriptorLeak)
{
    constexpr int kLevels = 5000;
    const RemovedAtEnd cleanup{dir / "t/d"};
    ASSERT_TRUE(BuildChain(dir / "t", "d", kLevels,
                           [](int folder) { return CreateAt(folder, "f.tmp") && CreateAt(folder, "keep.txt"); }));
    Load(Config({"FILTER=*.tmp", "PATH=" + (dir / "t")}));
    const int nDescriptors = OpenDescriptorCount();
    // On a thread of its own, as in the program, whose stack the walk must fit.
    std::thread sweep([&] { Sweep(); });
    sweep.join();
    EXPECT_EQ(OpenDescriptorCount(), nDescriptors);
    EXPECT_EQ(dlg->m_nFileCount, kLevels);
    EXPECT_EQ(Status(), "Ready");
    ExpectChainSwept(dir / "t", "d", "f.tmp", kLevels);
}

struct LimitCase {
    const char* name;
    rlim_t soft;
    rlim_t hard;
};

// 64 is the least soft limit any system starts a program with; a soft limit below the hard one is
// raised first, as on most desktops (1024 of 524288).
const LimitCase kLimitCases[] = {
    {"Soft256Hard256", 256, 256},
    {"Soft64Hard64", 64, 64},
    {"Soft64Hard256", 64, 256},
};

class DeepTreeTest : public HostileTreeTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(DeepTreeTest, TwentyThousandLevelsAreSweptWholeUnderATightDescriptorLimit)
{
    constexpr int kLevels = 20000;
    const RemovedAtEnd cleanup{dir / "t/d"};
    ASSERT_TRUE(BuildChain(dir / "t", "d", kLevels,
                           [](int folder) { return CreateAt(folder, "f.tmp") && CreateAt(folder, "keep.txt"); }));
    Load(Config({"FILTER=*.tmp", "PATH=" + (dir / "t")}));
    const LimitCase& limits = GetParam();
    // In a child process, whose limits may be lowered for good; it tells by its status what it saw:
    // 1 a count short of the tree, 2 a descriptor left open, 3 a soft limit not raised to the hard one.
    const auto sweepWithinLimits = [&] {
        const rlimit lowered{limits.soft, limits.hard};
        if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0)
            ::_exit(10);
        const int nDescriptors = OpenDescriptorCount();
        // On a thread of its own, as in the program, whose stack the walk must fit.
        std::thread sweep([&] { Sweep(); });
        sweep.join();
        rlimit after{};
        ::getrlimit(RLIMIT_NOFILE, &after);
        ::_exit(dlg->m_nFileCount != kLevels             ? 1
                : OpenDescriptorCount() != nDescriptors ? 2
                : after.rlim_cur != limits.hard         ? 3
                                                        : 0);
    };
    EXPECT_EXIT(sweepWithinLimits(), ::testing::ExitedWithCode(0), "");
    ExpectChainSwept(dir / "t", "d", "f.tmp", kLevels);
}

INSTANTIATE_TEST_SUITE_P(Limits, DeepTreeTest, ::testing::ValuesIn(kLimitCases),
                         [](const auto& info) { return std::string(info.param.name); });

/// File systems mounted for a test, taken off again at its end whatever its outcome.
class Mounts {
public:
    ~Mounts()
    {
        for (auto it = m_targets.rbegin(); it != m_targets.rend(); ++it)
            ::umount2(it->c_str(), MNT_DETACH);
    }
    /// FALSE, with errno, when the mount is refused here.
    bool Mount(const std::string& source, const std::string& target, const char* pszType, const std::string& options)
    {
        fs::create_directories(target);
        if (::mount(source.c_str(), target.c_str(), pszType, 0, options.c_str()) != 0)
            return false;
        m_targets.push_back(target);
        return true;
    }

private:
    std::vector<std::string> m_targets;
};

// Containers and live systems merge layers from two file systems: the listing's inode number of a
// file copied up is not the inode the file has, so only the file's own identity can tell the run's
// log from any other file.
TEST_F(HostileTreeTest, OwnLogOnAnOverlayOfTwoFileSystemsIsNeverDeleted)
{
    Mounts mounts;
    const std::string merged = dir / "merged";
    if (!mounts.Mount("lower", dir / "lower", "tmpfs", "size=1m") ||
        !mounts.Mount("upper", dir / "upper", "tmpfs", "size=1m"))
        GTEST_SKIP() << "tmpfs cannot be mounted here: " << std::strerror(errno);
    WriteFile(dir / "lower/log.txt", "an old log");
    WriteFile(dir / "lower/a.txt");
    fs::create_directories(dir / "upper/data");
    fs::create_directories(dir / "upper/work");
    if (!mounts.Mount("overlay", merged, "overlay",
                      "lowerdir=" + (dir / "lower") + ",upperdir=" + (dir / "upper/data") +
                          ",workdir=" + (dir / "upper/work")))
        GTEST_SKIP() << "no overlay mount here: " << std::strerror(errno);
    Load(Config({"CREATELOG=TRUE", "LOGFILE=" + merged + "/log.txt", "FILTER=*.txt", "PATH=" + merged}));
    Sweep();
    EXPECT_EQ(dlg->m_nFileCount, 2);
    EXPECT_EQ(dlg->m_nErrorCount, 1);
    EXPECT_FALSE(Exists("merged/a.txt"));
    const std::string log = ReadFile(merged + "/log.txt");
    const std::string own = merged + "/log.txt";
    EXPECT_NE(log.find(own + "\r\n-----------------------------ERROR:Encountered a sharing violation while accessing " +
                       own + ".\r\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(log.ends_with("\r\n2 files  1 errors\r\n")) << log;
}

TEST_F(HostileTreeTest, FilesComingAndGoingDuringTheWalkLeaveTheRestSwept)
{
    constexpr int kStable = 400;
    for (int i = 0; i < kStable; ++i)
        WriteFile(dir / ("t/s" + std::to_string(i % 4) + "/" + std::to_string(i) + ".tmp"));
    WriteFile(dir / "t/keep.txt");
    fs::create_directories(dir / "t/churn");
    const Fd churn = OpenFolder(dir / "t/churn");
    std::atomic<bool> stop{false};
    std::atomic<bool> started{false};
    std::thread churner([&] {
        for (unsigned i = 0; !stop; ++i) {
            CreateAt(churn.get(), std::to_string(i % 50) + ".tmp");
            ::unlinkat(churn.get(), (std::to_string((i + 25) % 50) + ".tmp").c_str(), 0);
            // A folder made and removed again, so the walk may find one that is gone when opened.
            if (::mkdirat(churn.get(), "gone", 0755) == 0) {
                const Fd gone = OpenFolder(churn.get(), "gone");
                CreateAt(gone.get(), "x.tmp");
                ::unlinkat(gone.get(), "x.tmp", 0);
                ::unlinkat(churn.get(), "gone", AT_REMOVEDIR);
            }
            started = true;
            started.notify_one();
        }
    });
    started.wait(false);
    Load(Config({"CREATELOG=TRUE", "LOGFILE=" + (dir / "log.txt"), "FILTER=*.tmp", "PATH=" + (dir / "t")}));
    Sweep();
    stop = true;
    churner.join();
    EXPECT_FALSE(dlg->m_bRunning);
    EXPECT_EQ(Status(), "Ready");
    for (int i = 0; i < kStable; ++i)
        EXPECT_FALSE(Exists("t/s" + std::to_string(i % 4) + "/" + std::to_string(i) + ".tmp")) << i;
    EXPECT_TRUE(Exists("t/keep.txt"));
    EXPECT_GE(dlg->m_nFileCount, kStable);
    const std::string log = ReadFile(dir / "log.txt");
    EXPECT_TRUE(log.ends_with("\r\n" + std::to_string(dlg->m_nFileCount) + " files  " +
                              std::to_string(dlg->m_nErrorCount) + " errors\r\n"));
}


// Each level is listed as its subfolder before its own files (tmpfs lists the newest entry first), so
// every file waits for the walk to come back up: the deletions queued on the way down hold folders
// open, and the way back through ".." finds no descriptor left until they are done.
TEST_F(HostileTreeTest, ChainListedBeforeItsFilesIsSweptWholeWhileDeletionsHoldTheDescriptors)
{
    Mounts mounts;
    if (!mounts.Mount("deep", dir / "m", "tmpfs", "size=64m"))
        GTEST_SKIP() << "tmpfs cannot be mounted here: " << std::strerror(errno);
    constexpr int kLevels = 3000;
    for (const int nDeleters : {2, 8}) {
        SCOPED_TRACE(std::to_string(nDeleters) + " threads");
        fs::create_directories(dir / "m/t");
        ASSERT_TRUE(CreateAt(OpenFolder(dir / "m/t").get(), "f.tmp"));
        ASSERT_TRUE(CreateAt(OpenFolder(dir / "m/t").get(), "keep.txt"));
        ASSERT_TRUE(BuildChain(dir / "m/t", "d", kLevels,
                               [](int folder) { return CreateAt(folder, "f.tmp") && CreateAt(folder, "keep.txt"); }));
        Load(Config({"FILTER=*.tmp", "PATH=" + (dir / "m/t")}));
        AfxSetDeleterCount(nDeleters);
        // In a child process, whose limit may be lowered for good; its status tells what it saw:
        // 1 a count short of the tree, 2 a part of the tree reported as unread.
        EXPECT_EXIT(SweepAndExitUnderDescriptorLimit(
                        64, [&] { Sweep(); },
                        [&] { return dlg->m_nFileCount != kLevels + 1 ? 1 : dlg->GetExitCode() != 0 ? 2 : 0; }),
                    ::testing::ExitedWithCode(0), "");
        AfxSetDeleterCount(-1);
        EXPECT_FALSE(Exists("m/t/f.tmp"));
        ExpectChainSwept(dir / "m/t", "d", "f.tmp", kLevels);
        RemoveTree(dir / "m/t");
    }
}

// A FIFO, a socket or a device node is the live end of some program, not a file to empty away: not
// selected, logged, counted or touched, even by a mask that takes every name.
TEST_F(HostileTreeTest, FifosSocketsAndDeviceNodesAreNeverEntriesOfTheWalk)
{
    WriteFile(dir / "t/file.tmp");
    ASSERT_EQ(::mkfifo((dir / "t/fifo.tmp").c_str(), 0666), 0);
    ASSERT_EQ(::mknod((dir / "t/null.tmp").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(::mknod((dir / "t/loop.tmp").c_str(), S_IFBLK | 0600, makedev(7, 0)), 0);
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = dir / "t/socket.tmp";
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    for (const UINT nDeleters : {0u, 2u, 8u}) {
        SCOPED_TRACE(nDeleters);
        WriteFile(dir / "t/file.tmp");
        AfxSetDeleterCount(static_cast<int>(nDeleters));
        Load(Config({"CREATELOG=TRUE", "LOGFILE=" + (dir / "log.txt"), "FILTER=*", "PATH=" + (dir / "t")}));
        Sweep();
        EXPECT_EQ(ReadFile(dir / "log.txt"), dir / "t/file.tmp" + "\r\n1 files  0 errors\r\n");
        EXPECT_EQ(dlg->GetExitCode(), 0);
        for (const char* pszName : {"fifo.tmp", "null.tmp", "loop.tmp", "socket.tmp"})
            EXPECT_TRUE(Exists("t/"s + pszName)) << pszName;
    }
    AfxSetDeleterCount(-1);
    ::close(server);
}

// Another file system mounted inside the tree (a tmpfs, or the same disk bound elsewhere) is not the
// tree's, and nothing is said of it; a configured folder may itself be a mount point.
TEST_F(HostileTreeTest, MountsInsideTheTreeAreNeverEntered)
{
    Mounts mounts;
    WriteFile(dir / "t/a.tmp");
    WriteFile(dir / "elsewhere/c.tmp");
    if (!mounts.Mount("inner", dir / "t/tmpfs", "tmpfs", "size=1m"))
        GTEST_SKIP() << "tmpfs cannot be mounted here: " << std::strerror(errno);
    fs::create_directories(dir / "t/bound");
    ASSERT_EQ(::mount((dir / "elsewhere").c_str(), (dir / "t/bound").c_str(), nullptr, MS_BIND, nullptr), 0);
    const std::string bound = dir / "t/bound";
    const auto unbind = std::unique_ptr<const std::string, void (*)(const std::string*)>(
        &bound, [](const std::string* pPath) { ::umount2(pPath->c_str(), MNT_DETACH); });
    WriteFile(dir / "t/tmpfs/b.tmp");
    WriteFile(dir / "t/plain/d.tmp");
    Load(Config({"FILTER=*.tmp", "PATH=" + (dir / "t")}));
    Sweep();
    EXPECT_FALSE(Exists("t/a.tmp"));
    EXPECT_FALSE(Exists("t/plain/d.tmp"));
    EXPECT_TRUE(Exists("t/tmpfs/b.tmp"));
    EXPECT_TRUE(Exists("t/bound/c.tmp"));
    EXPECT_EQ(dlg->GetExitCode(), 0);
    EXPECT_EQ(desktop.Failures(), std::vector<std::string>());
    Load(Config({"FILTER=*.tmp", "PATH=" + (dir / "t/tmpfs")}));
    Sweep();
    EXPECT_FALSE(Exists("t/tmpfs/b.tmp"));
}

// Times past what a file time holds saturate: a file from the far future is younger than any age,
// as tomorrow's is, and only the truly old file goes.
TEST_F(HostileTreeTest, FilesFromTheFarFutureAreNeverOldEnough)
{
    Mounts mounts;
    if (!mounts.Mount("times", dir / "m", "tmpfs", "size=1m"))
        GTEST_SKIP() << "tmpfs cannot be mounted here: " << std::strerror(errno);
    const int64_t nNow = std::time(nullptr);
    const struct {
        const char* pszName;
        int64_t nTime;
        bool bOld;
    } files[] = {
        {"old.tmp", nNow - 2 * 86400, true},
        {"tomorrow.tmp", nNow + 86400, false},
        {"year60056.tmp", (60056 - 1970) * int64_t{31556952}, false},
        {"largest.tmp", INT64_MAX / 2, false},
    };
    for (const auto& file : files) {
        WriteFile(dir / "m/" + file.pszName);
        const timespec times[2] = {{file.nTime, 0}, {file.nTime, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "m/" + file.pszName).c_str(), times, 0), 0) << file.pszName;
        struct stat st;
        ASSERT_EQ(::stat((dir / "m/" + file.pszName).c_str(), &st), 0);
        if (st.st_mtim.tv_sec != file.nTime)
            GTEST_SKIP() << "tmpfs here keeps no time as large as " << file.nTime;
    }
    Load(Config({"OLDERTHAN=1d", "AGEBY=modified", "FILTER=*.tmp", "PATH=" + (dir / "m")}));
    Sweep();
    for (const auto& file : files)
        EXPECT_EQ(Exists("m/"s + file.pszName), !file.bOld) << file.pszName;
}


// A log on a file system that fills up mid-run: the run goes on and deletes what it selects, says once
// that its log is not whole, and never deletes that log, though its mask selects every name.
TEST_F(HostileTreeTest, LogThatFillsItsDiskMidRunIsReportedAndStaysTheRunsOwn)
{
    for (const int nDeleters : {0, 2, 8}) {
        SCOPED_TRACE(nDeleters);
        Mounts mounts;
        if (!mounts.Mount("small", dir / "m", "tmpfs", "size=4k"))
            GTEST_SKIP() << "tmpfs cannot be mounted here: " << std::strerror(errno);
        constexpr int kFiles = 60;  // far more lines than the one page the file system holds
        for (int i = 0; i < kFiles; ++i)
            WriteFile(dir / "m/" + std::string(100, 'f') + std::to_string(i));
        const std::string log = dir / "m/log.txt";
        const auto nFailuresBefore = static_cast<std::ptrdiff_t>(desktop.Failures().size());
        AfxSetDeleterCount(nDeleters);
        Load(Config({"CREATELOG=TRUE", "LOGFILE=" + log, "FILTER=*", "PATH=" + (dir / "m")}));
        Sweep();
        AfxSetDeleterCount(-1);
        EXPECT_TRUE(Exists("m/log.txt"));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "m"), fs::directory_iterator()), 1);
        EXPECT_EQ(dlg->GetExitCode(), kExitLogIncomplete);
        const auto failures = desktop.Failures();
        EXPECT_EQ(std::count(failures.begin() + nFailuresBefore, failures.end(), log + ": No space left on device"), 1);
    }
}

}  // namespace

namespace {

/// What is put at a selected name while the run is on its way to it.
enum class Replacement { kSocket, kFreshFile };

struct SwapCase {
    const char* pszName;
    Replacement replacement;
    int nDeleters;
};

const SwapCase kSwapCases[] = {
    {"SocketsWalkingThreadAlone", Replacement::kSocket, 0},
    {"SocketsOneDeleter", Replacement::kSocket, 1},
    {"SocketsTwoDeleters", Replacement::kSocket, 2},
    {"SocketsEightDeleters", Replacement::kSocket, 8},
    {"FreshFilesWalkingThreadAlone", Replacement::kFreshFile, 0},
    {"FreshFilesOneDeleter", Replacement::kFreshFile, 1},
    {"FreshFilesTwoDeleters", Replacement::kFreshFile, 2},
    {"FreshFilesEightDeleters", Replacement::kFreshFile, 8},
};

class SwappedEntryTest : public HostileTreeTest, public ::testing::WithParamInterface<SwapCase> {
protected:
    ~SwappedEntryTest() override { AfxSetDeleterCount(-1); }
};

// Each selected name (old enough under OLDERTHAN=1d) has something renamed over it while the run
// goes: a socket node as old, or a file written seconds ago (a cache entry rewritten by
// write-then-rename).
// The renames go against the listing's order, so that they meet the run where it has listed names
// and not yet deleted them. What stands at a name is looked at right before its unlink: only a
// rename that falls between that look and the unlink may still lose its entry. Each thread deletes
// its names in the listing's order and the renames come the other way, so they cross each deleting
// thread (the walking one among them) once, and a handful per thread at most may fall in that gap
// (seven of 20,000 were seen with eight threads under a sanitizer); a look made anywhere earlier
// loses thousands.
TEST_P(SwappedEntryTest, EntriesRenamedOverSelectedNamesAfterTheListingAreLeftAlone)
{
    Mounts mounts;
    if (!mounts.Mount("swaps", dir / "m", "tmpfs", "size=64m,nr_inodes=100000"))
        GTEST_SKIP() << "tmpfs cannot be mounted here: " << std::strerror(errno);
    constexpr int kNames = 20000;
    const int kMostLost = 3 + 3 * std::max(1, GetParam().nDeleters);
    const Replacement replacement = GetParam().replacement;
    fs::create_directories(dir / "m/t");
    fs::create_directories(dir / "m/spare");
    const Fd tree = OpenFolder(dir / "m/t");
    const Fd spare = OpenFolder(dir / "m/spare");
    const timespec old[2] = {{std::time(nullptr) - 3 * 86400, 0}, {std::time(nullptr) - 3 * 86400, 0}};
    for (int i = 0; i < kNames; ++i) {
        const std::string name = "f" + std::to_string(i) + ".tmp";
        ASSERT_TRUE(CreateAt(tree.get(), name));
        ASSERT_EQ(::utimensat(tree.get(), name.c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
        if (replacement == Replacement::kFreshFile) {
            ASSERT_TRUE(CreateAt(spare.get(), name));
            continue;
        }
        const int node = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = dir / ("m/spare/" + name);
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::strcpy(address.sun_path, path.c_str());
        ASSERT_EQ(::bind(node, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(node);
        // As old as the file, so that only what it is tells it apart.
        ASSERT_EQ(::utimensat(spare.get(), name.c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
    }
    std::vector<std::string> listed;
    for (const auto& entry : fs::directory_iterator(dir / "m/t"))
        listed.push_back(entry.path().filename());
    ASSERT_EQ(listed.size(), static_cast<size_t>(kNames));
    AfxSetDeleterCount(GetParam().nDeleters);
    Load(Config({"OLDERTHAN=1d", "AGEBY=modified", "FILTER=*.tmp", "PATH=" + (dir / "m/t")}));
    // The renames begin once the run has deleted the first name it listed, so that they meet it
    // however slowly it starts: a swapper through all the names first would leave it nothing to race.
    std::atomic<bool> ended{false};
    std::thread swapper([&] {
        while (ExistsAt(tree.get(), listed.front()) && !ended)
            std::this_thread::yield();
        for (auto it = listed.rbegin(); it != listed.rend(); ++it)
            ::renameat(spare.get(), it->c_str(), tree.get(), it->c_str());
    });
    Sweep();
    ended = true;
    swapper.join();
    // Every name now holds what was renamed there, unless the run deleted it after the rename.
    int nLost = 0;
    for (const std::string& name : listed)
        nLost += ExistsAt(tree.get(), name) ? 0 : 1;
    EXPECT_LE(nLost, kMostLost) << "of " << kNames << " entries renamed over selected names";
    EXPECT_EQ(dlg->GetExitCode(), 0);
    // The renames met the run: it deleted some of the old files before their names were taken.
    EXPECT_GT(dlg->m_nFileCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Swaps, SwappedEntryTest, ::testing::ValuesIn(kSwapCases),
                         [](const auto& info) { return std::string(info.param.pszName); });

}  // namespace

namespace {

/// What happens to a listed file before the last look at it.
struct LookCase {
    const char* pszName;
    std::function<void(int folder)> change;  // done to "f.tmp" in the folder after it was listed
    bool bAgeAsked;
    CTaking::EFound eFound;
    int nError;   // of the deletion, or of the look when the age could not be read
    bool bStays;  // something stands at the name afterwards
};

void RenameOver(int folder, const std::function<void(int, const char*)>& make)
{
    make(folder, "new");
    ASSERT_EQ(::renameat(folder, "new", folder, "f.tmp"), 0);
}

void MakeOld(int folder, const char* pszName)
{
    const timespec old[2] = {{std::time(nullptr) - 3 * 86400, 0}, {std::time(nullptr) - 3 * 86400, 0}};
    ASSERT_EQ(::utimensat(folder, pszName, old, AT_SYMLINK_NOFOLLOW), 0);
}

const LookCase kLookCases[] = {
    {"UnchangedFileGoes", [](int) {}, true, CTaking::kTaken, 0, false},
    {"SocketRenamedOverStays",
     [](int folder) {
         RenameOver(folder, [](int at, const char* pszName) { ASSERT_EQ(::mknodat(at, pszName, S_IFSOCK | 0600, 0), 0); });
     },
     false, CTaking::kLeft, 0, true},
    {"FreshFileRenamedOverStays",
     [](int folder) { RenameOver(folder, [](int at, const char* pszName) { ASSERT_TRUE(CreateAt(at, pszName)); }); },
     true, CTaking::kLeft, 0, true},
    {"OtherOldFileRenamedOverStays",
     [](int folder) {
         RenameOver(folder, [](int at, const char* pszName) {
             ASSERT_TRUE(CreateAt(at, pszName));
             MakeOld(at, pszName);
         });
     },
     false, CTaking::kLeft, 0, true},
    {"FolderPutInPlaceStays",
     [](int folder) {
         ASSERT_EQ(::unlinkat(folder, "f.tmp", 0), 0);
         ASSERT_EQ(::mkdirat(folder, "f.tmp", 0755), 0);
     },
     false, CTaking::kLeft, 0, true},
    {"GoneFileWithAnAgeIsLeftUnsaid", [](int folder) { ASSERT_EQ(::unlinkat(folder, "f.tmp", 0), 0); }, true,
     CTaking::kLeft, ENOENT, false},
    {"GoneFileIsAFailedDeletion", [](int folder) { ASSERT_EQ(::unlinkat(folder, "f.tmp", 0), 0); }, false,
     CTaking::kTaken, ENOENT, false},
    {"WriteProtectedFileIsRefused", [](int folder) { ASSERT_EQ(::fchmodat(folder, "f.tmp", 0444, 0), 0); }, false,
     CTaking::kTaken, EACCES, true},
};

void PrintTo(const LookCase& c, std::ostream* os)
{
    *os << c.pszName;
}

class LastLookTest : public HostileTreeTest, public ::testing::WithParamInterface<LookCase> {};

// The look right before a deletion, relative to the folder the listing came from, on a file system
// whose listing gives each file's own inode number.
TEST_P(LastLookTest, WhatNoLongerIsTheFileListedIsLeftAlone)
{
    Mounts mounts;
    if (!mounts.Mount("look", dir / "m", "tmpfs", "size=1m"))
        GTEST_SKIP() << "tmpfs cannot be mounted here: " << std::strerror(errno);
    const Fd folder = OpenFolder(dir / "m");
    ASSERT_TRUE(CreateAt(folder.get(), "f.tmp"));
    MakeOld(folder.get(), "f.tmp");
    CFileFind finder;
    ASSERT_TRUE(finder.FindFile((dir / "m").c_str()));
    bool bListed = false;
    for (BOOL bMore = TRUE; bMore && !bListed;) {
        bMore = finder.FindNextFile();
        bListed = finder.GetFileName() == "f.tmp";
    }
    ASSERT_TRUE(bListed);
    GetParam().change(folder.get());
    CTakeTerms terms;
    terms.flags = CTakeTerms::kDelete;
    // A file's change time cannot be set back: the age is its last write, which can.
    terms.ageBy = EAgeBy::kModified;
    if (GetParam().bAgeAsked)
        terms.newestWrite = AfxFileTimeTicks(AfxFileTimeFromUnix(std::time(nullptr) - 86400, 0));
    const CTaking taking = finder.GetFolder().TakeFile("f.tmp", finder.GetListedFile(), terms);
    EXPECT_EQ(taking.eFound, GetParam().eFound);
    EXPECT_EQ(taking.error.value(), GetParam().nError);
    EXPECT_EQ(ExistsAt(folder.get(), "f.tmp"), GetParam().bStays);
}

INSTANTIATE_TEST_SUITE_P(Changes, LastLookTest, ::testing::ValuesIn(kLookCases),
                         [](const auto& info) { return std::string(info.param.pszName); });

}  // namespace
