// The real program run as root over what another user (uid 65534) owns: the configured folder, the
// log and the configuration file, each as that user could have prepared them between two runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "temp_tree.h"

namespace {

constexpr uid_t kOther = 65534;
const char kAsOther[] = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

/// A folder every user may pass through, with the update check off in its profile; the other user
/// owns "u" in it, as a user owns a home folder.
struct Scene {
    TempDir dir;
    Scene()
    {
        fs::permissions(dir.path(), fs::perms(0755));
        WriteFile(dir / "config/Orvelle/brushwick.conf", "[Default]\nUpdateUrl=\n");
        fs::create_directories(dir / "u");
        Own(dir / "u");
        // root's own files, which the other user would have root delete or overwrite.
        WriteFile(dir / "victim/secret.tmp", "root's\n");
        WriteFile(dir / "t/a.tmp");
    }
    static void Own(const std::string& path) { ASSERT_EQ(::lchown(path.c_str(), kOther, kOther), 0) << path; }
    /// Runs the program in the folder, after prefix (a user), with the arguments; its exit status. The
    /// program is the built one unless named; the other user runs a copy it can reach, since the build
    /// folder may be closed to it (a checkout under /root).
    int Run(const std::string& arguments, const std::string& prefix = "", std::string program = "") const
    {
        if (program.empty())
            program = prefix == kAsOther ? CopyForUnprivilegedUser(BRUSHWICK_BINARY, "brushwick") : BRUSHWICK_BINARY;
        const std::string command = "cd " + Quoted(dir.path().string()) + " && " + prefix +
                                    "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_CONFIG_HOME=" +
                                    Quoted(dir / "config") + " " + Quoted(program) + " " + arguments +
                                    " >stdout.txt 2>stderr.txt";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    /// Standard error of the last run, the folder's path written {dir}.
    std::string Errors() const { return Marked(ReadFile(dir / "stderr.txt")); }
    std::string Output() const { return Marked(ReadFile(dir / "stdout.txt")); }
    std::string Marked(std::string text) const
    {
        const std::string folder = dir.path().string();
        for (size_t at; (at = text.find(folder)) != std::string::npos;)
            text.replace(at, folder.size(), "{dir}");
        return text;
    }
};

struct PathCase {
    const char* pszName;
    std::function<void(const Scene&)> make;
    const char* pszPath;     // the entry's PATH below the folder
    bool bAsOther;           // run as the other user rather than as root
    const char* pszRefusal;  // the reason the entry is refused, {dir} for the folder; null: it is swept
    const char* pszSwept;    // the file the entry sweeps when it is not refused
};

void LinkToVictim(const Scene& scene, const std::string& name)
{
    fs::create_symlink(scene.dir / "victim", scene.dir / name);
    Scene::Own(scene.dir / name);
}

const PathCase kPathCases[] = {
    {"the configured folder made another user's link", [](const Scene& s) { LinkToVictim(s, "u/cache"); }, "u/cache",
     false,
     "{dir}/u/cache is a symbolic link owned by uid 65534 (nobody), who is neither root nor the running user: it "
     "is not followed",
     nullptr},
    {"a folder above it made another user's link", [](const Scene& s) { LinkToVictim(s, "u/above"); }, "u/above",
     false,
     "{dir}/u/above is a symbolic link owned by uid 65534 (nobody), who is neither root nor the running user: it "
     "is not followed",
     nullptr},
    {"root's link in another user's folder",
     [](const Scene& s) { fs::create_symlink(s.dir / "victim", s.dir / "u/cache"); }, "u/cache", false,
     "{dir}/u/cache is owned by uid 0 (root) and is reached from {dir}/u, owned by uid 65534 (nobody): no way is "
     "followed from one user's folder to another owner's",
     nullptr},
    {"root's folder inside another user's folder",
     [](const Scene& s) { WriteFile(s.dir / "u/rootsub/r.tmp"); }, "u/rootsub", false,
     "{dir}/u/rootsub is owned by uid 0 (root) and is reached from {dir}/u, owned by uid 65534 (nobody): no way is "
     "followed from one user's folder to another owner's",
     nullptr},
    {"root's link in root's folder is followed",
     [](const Scene& s) { fs::create_symlink("victim", s.dir / "rootlink"); }, "rootlink", false, nullptr,
     "victim/secret.tmp"},
    {"a folder of the user's own, cleaned by root",
     [](const Scene& s) {
         WriteFile(s.dir / "u/cache/c.tmp");
         Scene::Own(s.dir / "u/cache");
         Scene::Own(s.dir / "u/cache/c.tmp");
     },
     "u/cache", false, nullptr, "u/cache/c.tmp"},
    {"the user's own link, followed for that user",
     [](const Scene& s) {
         WriteFile(s.dir / "u/real/c.tmp");
         Scene::Own(s.dir / "u/real");
         Scene::Own(s.dir / "u/real/c.tmp");
         fs::create_symlink("real", s.dir / "u/mine");
         Scene::Own(s.dir / "u/mine");
     },
     "u/mine", true, nullptr, "u/real/c.tmp"},
};

// A configured folder another user could have pointed elsewhere is not walked: one line names the
// entry on the way, its owner and why, the exit status is 5, and the other entries are swept; --check
// says the same. What root or the running user made stays as it was.
TEST(ForeignOwnerTest, ConfiguredFolderIsNeverReachedThroughWhatAnotherUserCouldChange)
{
    for (const PathCase& c : kPathCases) {
        SCOPED_TRACE(c.pszName);
        Scene scene;
        c.make(scene);
        const std::string prefix = c.bAsOther ? kAsOther : "";
        if (c.bAsOther) {
            // The other user's own tree, and a configuration of its own.
            WriteFile(scene.dir / "u/other/a.tmp");
            for (const char* pszEntry : {"u/other", "u/other/a.tmp"})
                Scene::Own(scene.dir / pszEntry);
        }
        const std::string second = c.bAsOther ? "u/other" : "t";
        WriteFile(scene.dir / "cfg.txt", "AUTORUN=TRUE\r\nFILTER=*\r\nPATH=" +
                                              (scene.dir / c.pszPath) + "\r\nPATH=" + second + "\r\n");
        const std::string refusal =
            c.pszRefusal != nullptr ? "brushwick: {dir}/" + std::string(c.pszPath) + ": " + c.pszRefusal + "\n" : "";

        EXPECT_EQ(scene.Run("--check cfg.txt", prefix), c.pszRefusal != nullptr ? 5 : 0);
        EXPECT_EQ(scene.Errors(), refusal);
        if (c.pszRefusal != nullptr) {
            EXPECT_NE(scene.Output().find("  folder:     cannot be opened: " + std::string(c.pszRefusal) + "\n"),
                      std::string::npos)
                << scene.Output();
        }

        EXPECT_EQ(scene.Run("cfg.txt", prefix), c.pszRefusal != nullptr ? 5 : 0);
        EXPECT_EQ(scene.Errors(), refusal);
        const bool bVictimSwept = c.pszSwept != nullptr && std::string(c.pszSwept) == "victim/secret.tmp";
        EXPECT_EQ(fs::exists(scene.dir / "victim/secret.tmp"), !bVictimSwept);
        if (c.pszSwept != nullptr) {
            EXPECT_FALSE(fs::exists(scene.dir / c.pszSwept));
        }
        EXPECT_FALSE(fs::exists(scene.dir / (second + "/a.tmp"))) << "the next entry was not swept";
    }
}

struct LogCase {
    const char* pszName;
    std::function<void(const Scene&)> make;
    const char* pszLog;      // LOGFILE, below the folder
    const char* pszRefusal;  // why the log cannot be created, {dir} for the folder; null: it is written
    const char* pszUmask;    // the run's umask
    mode_t mode;             // the log's mode afterwards
};

const LogCase kLogCases[] = {
    {"a folder above the log made another user's link",
     [](const Scene& s) {
         WriteFile(s.dir / "victim/log.txt", "root's\n");
         fs::permissions(s.dir / "victim/log.txt", fs::perms(0600));
         LinkToVictim(s, "u/logs");
     },
     "u/logs/log.txt",
     "u/logs is a symbolic link owned by uid 65534 (nobody), who is neither root nor the running user: it is "
     "not followed",
     "022", 0600},
    {"a log the other user made first",
     [](const Scene& s) {
         WriteFile(s.dir / "u/log.txt", "the user's\n");
         fs::permissions(s.dir / "u/log.txt", fs::perms(0666));
         Scene::Own(s.dir / "u/log.txt");
     },
     "u/log.txt", "owned by another user (uid 65534 (nobody))", "022", 0666},
    {"a new log under cron's umask", [](const Scene&) {}, "u/log.txt", nullptr, "022", 0600},
    {"a new log under no umask at all", [](const Scene&) {}, "u/log.txt", nullptr, "000", 0600},
    {"an earlier log keeps its mode",
     [](const Scene& s) {
         WriteFile(s.dir / "log.txt", "an earlier run's log\r\n");
         fs::permissions(s.dir / "log.txt", fs::perms(0644));
     },
     "log.txt", nullptr, "077", 0644},
};

// The log is never written through a folder another user could have pointed elsewhere, nor into a
// file that user made; a new log is root's alone whatever the umask, and --check says what the run
// would find.
TEST(ForeignOwnerTest, LogIsNeverWrittenWhereAnotherUserCouldHavePutIt)
{
    for (const LogCase& c : kLogCases) {
        SCOPED_TRACE(c.pszName);
        Scene scene;
        c.make(scene);
        WriteFile(scene.dir / "cfg.txt",
                  "AUTORUN=TRUE\r\nCREATELOG=TRUE\r\nLOGFILE=" + std::string(c.pszLog) + "\r\nFILTER=*\r\nPATH=t\r\n");
        const std::string log = scene.dir / c.pszLog;
        // Where a write through the log's name would land.
        const std::string target = fs::is_symlink(scene.dir / "u/logs") ? scene.dir / "victim/log.txt" : log;
        const std::string before = ReadFile(target);
        const std::string umask = "umask " + std::string(c.pszUmask) + " && ";
        const std::string refusal = c.pszRefusal != nullptr ? "brushwick: " + std::string(c.pszLog) + ": " + c.pszRefusal + "\n" : "";

        EXPECT_EQ(scene.Run("--check cfg.txt", umask), c.pszRefusal != nullptr ? 4 : 0);
        EXPECT_EQ(scene.Errors(), refusal);
        EXPECT_EQ(scene.Run("cfg.txt", umask), c.pszRefusal != nullptr ? 4 : 0);
        EXPECT_EQ(scene.Errors(), c.pszRefusal != nullptr ? "brushwick: Can not create Log file continue ?\n" + refusal : "");
        EXPECT_EQ(fs::exists(scene.dir / "t/a.tmp"), c.pszRefusal != nullptr);
        if (c.pszRefusal != nullptr) {
            EXPECT_EQ(ReadFile(target), before);
        } else {
            EXPECT_EQ(ReadFile(log), (scene.dir / "t/a.tmp") + "\r\n1 files  0 errors\r\n");
        }
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
}

// The run's numbers are put in place by a rename, which would replace whatever stands at their name
// where another user's link leads: the way to their folder is checked as the log's is.
TEST(ForeignOwnerTest, MetricsAreNeverPutWhereAnotherUserCouldLead)
{
    Scene scene;
    WriteFile(scene.dir / "victim/run.prom", "root's\n");
    LinkToVictim(scene, "u/metrics");
    WriteFile(scene.dir / "cfg.txt", "AUTORUN=TRUE\r\nFILTER=*\r\nPATH=t\r\n");
    const std::string refusal = "brushwick: u/metrics/run.prom: the metrics could not be written: u/metrics is a "
                                "symbolic link owned by uid 65534 (nobody), who is neither root nor the running user: "
                                "it is not followed\n";
    EXPECT_EQ(scene.Run("--check --metrics u/metrics/run.prom cfg.txt"), 6);
    EXPECT_EQ(scene.Errors(), refusal);
    EXPECT_EQ(scene.Run("--metrics u/metrics/run.prom cfg.txt"), 6);
    EXPECT_EQ(scene.Errors(), refusal);
    EXPECT_EQ(ReadFile(scene.dir / "victim/run.prom"), "root's\n");

    fs::create_directories(scene.dir / "own");
    EXPECT_EQ(scene.Run("--check --metrics own/run.prom cfg.txt"), 0);
    EXPECT_EQ(scene.Errors(), "");
    EXPECT_FALSE(fs::exists(scene.dir / "own/run.prom"));
    EXPECT_EQ(scene.Run("--metrics own/run.prom cfg.txt"), 0);
    EXPECT_EQ(scene.Errors(), "");
    EXPECT_NE(ReadFile(scene.dir / "own/run.prom").find("brushwick_exit_status{"), std::string::npos);
}

// The numbers are renamed over whatever stands at their name, which as root could be the system's
// /dev/null, or the very files the next start needs: a device node or a socket is never replaced (a
// folder cannot be, and the check says so before the run finds it),
// nor the configuration, the run's log, the profile or the program; each is said, status 6.
TEST(ForeignOwnerTest, MetricsNeverReplaceWhatIsNoFileNorWhatTheProgramNeeds)
{
    const std::string notRegular = "not a regular file";
    const struct {
        const char* pszName;
        const char* pszMetrics;  // below the folder
        mode_t nodeKind;         // a node made there first; 0: a file the scene has
        std::string reason;      // {dir} for the folder
    } cases[] = {
        {"a device node (/dev/null's numbers)", "null", S_IFCHR, notRegular},
        {"a socket", "socket", S_IFSOCK, notRegular},
        {"a folder", "folder", S_IFDIR, "Is a directory"},
        {"the configuration", "cfg.txt", 0,
         "the same file as the configuration file (cfg.txt), which the metrics would overwrite"},
        {"the run's log", "log.txt", 0, "the same file as the run's log (log.txt), which the metrics would overwrite"},
        {"the profile", "config/Orvelle/brushwick.conf", 0,
         "the same file as the program's profile ({dir}/config/Orvelle/brushwick.conf), which the metrics would "
         "overwrite"},
        {"the program", "bin/brushwick", 0,
         "the same file as the program itself ({dir}/bin/brushwick), which the metrics would overwrite"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        Scene scene;
        fs::create_directories(scene.dir / "bin");
        fs::copy_file(BRUSHWICK_BINARY, scene.dir / "bin/brushwick");
        const std::string config = "AUTORUN=TRUE\r\nCREATELOG=TRUE\r\nLOGFILE=log.txt\r\nFILTER=*.tmp\r\nPATH=t\r\n"
                                   "METRICSFILE=" + std::string(c.pszMetrics) + "\r\n";
        WriteFile(scene.dir / "cfg.txt", config);
        WriteFile(scene.dir / "log.txt", "an earlier run's log\r\n");
        const std::string target = scene.dir / c.pszMetrics;
        if (c.nodeKind == S_IFDIR) {
            ASSERT_TRUE(fs::create_directory(target));
        } else if (c.nodeKind != 0) {
            ASSERT_EQ(::mknod(target.c_str(), c.nodeKind | 0666, c.nodeKind == S_IFCHR ? makedev(1, 3) : 0), 0);
        }
        const std::string before = c.nodeKind != 0 ? "" : ReadFile(target);
        const std::string refusal =
            "brushwick: " + std::string(c.pszMetrics) + ": the metrics could not be written: " + c.reason + "\n";
        // The check says it as the run will, and leaves everything as it was.
        for (const std::string& check : {"--check --metrics " + std::string(c.pszMetrics) + " cfg.txt",
                                         std::string("--check cfg.txt")}) {
            SCOPED_TRACE(check);
            EXPECT_EQ(scene.Run(check, "", scene.dir / "bin/brushwick"), 6);
            EXPECT_EQ(scene.Errors(), refusal);
        }
        EXPECT_TRUE(fs::exists(scene.dir / "t/a.tmp"));
        EXPECT_EQ(scene.Run("--metrics " + std::string(c.pszMetrics) + " cfg.txt", "", scene.dir / "bin/brushwick"), 6);
        EXPECT_EQ(scene.Errors(), refusal);
        struct stat st {};
        ASSERT_EQ(::lstat(target.c_str(), &st), 0);
        if (c.nodeKind != 0) {
            EXPECT_EQ(st.st_mode & S_IFMT, c.nodeKind);
        } else if (std::string(c.pszMetrics) == "log.txt") {
            EXPECT_EQ(ReadFile(target), (scene.dir / "t/a.tmp") + "\r\n1 files  0 errors\r\n");
        } else {
            EXPECT_EQ(ReadFile(target), before);
        }
        EXPECT_FALSE(fs::exists(scene.dir / "t/a.tmp"));
    }
}

// Whoever can read the log can hold any lock a reader can take: neither an flock nor a read lock of
// a read-only descriptor keeps a run out, while a writer's lock still does.
TEST(ForeignOwnerTest, OnlyAWriterCanKeepARunOffTheLog)
{
    Scene scene;
    WriteFile(scene.dir / "log.txt", "an earlier run's log\r\n");
    fs::permissions(scene.dir / "log.txt", fs::perms(0644));
    WriteFile(scene.dir / "cfg.txt", "AUTORUN=TRUE\r\nCREATELOG=TRUE\r\nLOGFILE=log.txt\r\nFILTER=*\r\nPATH=t\r\n");
    const int reader = ::open((scene.dir / "log.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(::flock(reader, LOCK_EX | LOCK_NB), 0);
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(reader, F_OFD_SETLK, &lock), 0);
    EXPECT_EQ(scene.Run("--check cfg.txt"), 0);
    EXPECT_EQ(scene.Errors(), "");
    EXPECT_EQ(scene.Run("cfg.txt"), 0);
    EXPECT_EQ(scene.Errors(), "");
    EXPECT_EQ(ReadFile(scene.dir / "log.txt"), (scene.dir / "t/a.tmp") + "\r\n1 files  0 errors\r\n");
    ::close(reader);

    WriteFile(scene.dir / "t/b.tmp");
    const int writer = HoldLogLock(scene.dir / "log.txt");
    ASSERT_GE(writer, 0);
    const std::string locked =
        "brushwick: log.txt: another process holds it locked, such as another run writing to this log\n";
    EXPECT_EQ(scene.Run("--check cfg.txt"), 4);
    EXPECT_EQ(scene.Errors(), locked);
    EXPECT_EQ(scene.Run("cfg.txt"), 4);
    EXPECT_EQ(scene.Errors(), "brushwick: Can not create Log file continue ?\n" + locked);
    EXPECT_TRUE(fs::exists(scene.dir / "t/b.tmp"));
    ::close(writer);
}

struct ConfigCase {
    const char* pszName;
    std::function<void(const Scene&)> make;
    const char* pszConfig;   // the configuration's path below the folder
    bool bAsOther;           // run as the other user rather than as root
    const char* pszRefusal;  // why it is not run, {dir} for the folder; null: it is run
};

const ConfigCase kConfigCases[] = {
    {"a file another user owns", [](const Scene& s) { Scene::Own(s.dir / "cfg.txt"); }, "cfg.txt", false,
     "{dir}/cfg.txt is owned by another user (uid 65534)"},
    {"root's file every user may write",
     [](const Scene& s) { fs::permissions(s.dir / "cfg.txt", fs::perms(0666)); }, "cfg.txt", false,
     "{dir}/cfg.txt can be written by every user"},
    {"root's file in a folder another user owns",
     [](const Scene& s) { fs::copy_file(s.dir / "cfg.txt", s.dir / "u/cfg.txt"); }, "u/cfg.txt", false,
     "{dir}/u is owned by another user (uid 65534)"},
    {"a user's own file in that user's own folder",
     [](const Scene& s) {
         fs::copy_file(s.dir / "cfg.txt", s.dir / "u/cfg.txt");
         Scene::Own(s.dir / "u/cfg.txt");
     },
     "u/cfg.txt", true, nullptr},
};

// A configuration that another user could change, or put in its place, is that user's command run
// with root's rights: it is not run, and --check says why. A user's own runs as ever.
TEST(ForeignOwnerTest, ConfigurationAnotherUserCouldChangeIsNotRun)
{
    for (const ConfigCase& c : kConfigCases) {
        SCOPED_TRACE(c.pszName);
        Scene scene;
        WriteFile(scene.dir / "u/t/a.tmp");
        for (const char* pszEntry : {"u/t", "u/t/a.tmp"})
            Scene::Own(scene.dir / pszEntry);
        WriteFile(scene.dir / "cfg.txt", "AUTORUN=TRUE\r\nFILTER=*\r\nPATH=" + (scene.dir / "u/t") + "\r\n");
        c.make(scene);
        const std::string prefix = c.bAsOther ? kAsOther : "";
        const std::string refusal = c.pszRefusal == nullptr ? ""
                                                            : "brushwick: Can not open config file\nbrushwick: " +
                                                                  std::string(c.pszConfig) +
                                                                  ": not run, since another user could change it: " +
                                                                  c.pszRefusal + "\n";
        EXPECT_EQ(scene.Run("--check " + std::string(c.pszConfig), prefix), c.pszRefusal != nullptr ? 2 : 0);
        EXPECT_EQ(scene.Errors(), refusal);
        EXPECT_EQ(scene.Run(c.pszConfig, prefix), c.pszRefusal != nullptr ? 2 : 0);
        EXPECT_EQ(scene.Errors(), refusal);
        EXPECT_EQ(fs::exists(scene.dir / "u/t/a.tmp"), c.pszRefusal != nullptr);
    }
}

struct KeptCase {
    const char* pszName;
    const char* pszLog;      // LOGFILE, below the folder
    const char* pszWhat;     // what the log would have overwritten
    const char* pszKept;     // that file's name as the refusal gives it, {dir} for the folder
};

const KeptCase kKeptCases[] = {
    {"the configuration by its own name", "cfg.txt", "the configuration file", "cfg.txt"},
    {"the configuration by another path", "u/../cfg.txt", "the configuration file", "cfg.txt"},
    {"the configuration through a link", "cfg-link.txt", "the configuration file", "cfg.txt"},
    {"the program itself", "bin/brushwick", "the program itself", "{dir}/bin/brushwick"},
    {"the program's profile", "config/Orvelle/brushwick.conf", "the program's profile",
     "{dir}/config/Orvelle/brushwick.conf"},
};

// A log that is the configuration, the program or its profile would be overwritten by the run, and
// every later start would fail: it is a log that cannot be created, and --check says so.
TEST(ForeignOwnerTest, LogNeverOverwritesTheConfigurationTheProgramOrItsProfile)
{
    for (const KeptCase& c : kKeptCases) {
        SCOPED_TRACE(c.pszName);
        Scene scene;
        fs::create_directories(scene.dir / "bin");
        fs::copy_file(BRUSHWICK_BINARY, scene.dir / "bin/brushwick");
        fs::create_symlink("cfg.txt", scene.dir / "cfg-link.txt");
        const std::string config =
            "AUTORUN=TRUE\r\nCREATELOG=TRUE\r\nLOGFILE=" + std::string(c.pszLog) + "\r\nFILTER=*\r\nPATH=t\r\n";
        WriteFile(scene.dir / "cfg.txt", config);
        const auto before = Snapshot(scene.dir.path());
        const std::string refusal = "brushwick: " + std::string(c.pszLog) + ": the same file as " + c.pszWhat + " (" +
                                    c.pszKept + "), which a log would overwrite\n";
        EXPECT_EQ(scene.Run("--check cfg.txt", "", scene.dir / "bin/brushwick"), 4);
        EXPECT_EQ(scene.Errors(), refusal);
        EXPECT_EQ(scene.Run("cfg.txt", "", scene.dir / "bin/brushwick"), 4);
        EXPECT_EQ(scene.Errors(), "brushwick: Can not create Log file continue ?\n" + refusal);
        auto after = Snapshot(scene.dir.path());
        after.erase("stdout.txt");
        after.erase("stderr.txt");
        auto expected = before;
        expected.erase("stdout.txt");
        expected.erase("stderr.txt");
        EXPECT_EQ(after, expected);
    }
}

}  // namespace
