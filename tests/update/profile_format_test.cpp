// The profile's plain INI file: what this program writes, what README shows and what QSettings wrote
// for the program's values read as written, older forms read as absent, and a write changes only its
// own key, waits for nothing that is not a file nor for a reader's lock, and loses no other writer's
// key.
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QVariant>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/app.h"
#include "platform/module.h"
#include "temp_tree.h"

namespace {

// An environment variable set (or unset) for the object's life, then put back.
class ScopedVariable {
public:
    // Keeps the pointer to the name and not a copy, so the name must outlive the object; the
    // callers pass literals.
    ScopedVariable(const char* pszName, const std::optional<std::string>& value) : m_pszName(pszName)
    {
        // The old value is copied, since the pointer from getenv may become invalid once the
        // variable is changed. A variable that was not set leaves m_old empty, so the destructor
        // can tell "unset" from "set to nothing".
        if (const char* pszOld = std::getenv(pszName))
            m_old = pszOld;
        // An empty optional removes the variable, while an empty string sets it to nothing; the
        // test of the profile's place needs both.
        if (value)
            setenv(pszName, value->c_str(), 1);
        else
            unsetenv(pszName);
    }
    ~ScopedVariable()
    {
        if (m_old)
            setenv(m_pszName, m_old->c_str(), 1);
        else
            unsetenv(m_pszName);
    }
    // A copy would put the old value back a second time, perhaps over a newer one.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* m_pszName;
    std::optional<std::string> m_old;
};

// The tests read and write the file here directly, so this path must match the one the application
// object uses.
std::string ProfileIn(const fs::path& configHome)
{
    return (configHome / "Orvelle" / (AfxGetAppName().str() + ".conf")).string();
}

// What QSettings reads in the file: its value, a list joined again with ','.
// QSettings keeps what it read of a path and rereads it only when its size or time has changed, so
// each case gets a path of its own.
std::string QtString(const std::string& path, const char* pszEntry, const char* pszDefault)
{
    const QVariant value = QSettings(QString::fromStdString(path), QSettings::IniFormat).value(QString("Default/") + pszEntry);
    // Invalid covers a missing key as well as a value that QSettings reads as no value.
    if (!value.isValid())
        return pszDefault;
    // QSettings splits an unquoted value at its commas: a,b is read as a list of two and joined
    // here to "a,b" again.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(',').toStdString();
    return value.toString().toStdString();
}

// A missing key or a text that is no number, such as "12abc", leaves bOk false and yields the
// default. A negative number comes back as its unsigned equivalent, -1 as 4294967295.
UINT QtInt(const std::string& path, const char* pszEntry, int nDefault)
{
    bool bOk = false;
    const int nValue = QSettings(QString::fromStdString(path), QSettings::IniFormat).value(QString("Default/") + pszEntry).toInt(&bOk);
    return static_cast<UINT>(bOk ? nValue : nDefault);
}

// Each case in a configuration folder of its own, XDG_CONFIG_HOME pointing at it.
class ProfileFormatTest : public ::testing::Test {
protected:
    // Sets the name of the folder that ProfileIn expects, before a test can touch the profile.
    ProfileFormatTest() { m_app.SetRegistryKey("Orvelle"); }

    /// A fresh configuration folder for the application, and its profile's path (not made yet).
    std::string NewProfile()
    {
        // Puts the previous override back first, so the next one saves the environment's own value
        // and not the folder of the last case.
        m_configHome.reset();
        const fs::path home = m_dir.path() / ("config" + std::to_string(++m_nCase));
        m_configHome.emplace("XDG_CONFIG_HOME", home.string());
        return ProfileIn(home);
    }

    TempDir m_dir;
    int m_nCase = 0;
    // Holds XDG_CONFIG_HOME on the current case's folder until the next NewProfile or the end of
    // the test, then restores it.
    std::optional<ScopedVariable> m_configHome;
    CWinApp m_app;
};

// Texts a person or this program may put in a value.
const char* const kTexts[] = {
    "",
    "plain",
    "12",
    "-5",
    "http://h/ver/checkver.php?app=brushwick,linux",
    "a,b,,c",
    " a , b ",
    ",",
    "x;y",
    ";",
    "a=b",
    "say \"hi\"",
    "\"quoted\"",
    "  lead",
    "trail  ",
    "\tboth\t",
    "é ü 日本 😀",
    "back\\slash",
    "C:\\Windows\\",
    "\\x41",
    "@at",
    "#hash",
    "[Default]",
    "%20",
};

struct ReadCase {
    const char* pszFile;
    std::optional<std::string> text;  // UpdateUrl as read; none: absent, the default
    std::optional<int> number;        // UpdateUrl as a number; none: the default
};

// What this program writes (numbers), what QSettings wrote for the values the program and its
// tests keep (numbers, addresses, keys), and what README shows a person writing.
const ReadCase kReadable[] = {
    {"[Default]\nUpdateUrl=1700000000\n", "1700000000", 1700000000},
    {"[Default]\nUpdateUrl=-5\n", "-5", -5},
    {"[Default]\nUpdateUrl=4294967296\n", "4294967296", 0},
    {"[Default]\nUpdateUrl=+12\n", "+12", 12},
    {"[Default]\nUpdateUrl= 12 \n", "12", 12},
    {"[Default]\nUpdateUrl=12abc\n", "12abc", std::nullopt},
    {"[Default]\nUpdateUrl=0x10\n", "0x10", std::nullopt},
    {"[Default]\nUpdateUrl=\n", "", std::nullopt},
    {"[Default]\nUpdateUrl=https://updates.example.com/ver/checkver.php?app=brushwick\n",
     "https://updates.example.com/ver/checkver.php?app=brushwick", std::nullopt},
    {"[Default]\nPublisherKey=3f5c\nUpdateUrl=http://h/a?x=1,2,3\n", "http://h/a?x=1,2,3", std::nullopt},
    {"[Default]\nUpdateUrl=\"http://h/a?x=1;y=2\"\n", "http://h/a?x=1;y=2", std::nullopt},
    {"[Default]\nUpdateUrl=\"a ; x\" ; comment\n", "a ; x", std::nullopt},
    {"[Default]\nUpdateUrl=\"say \\\"hi\\\" \\\\ C:\\x\"\n", "say \"hi\" \\ C:\\x", std::nullopt},
    {"[Default]\nUpdateUrl=a ; comment\n", "a", std::nullopt},
    {"[Default]\nUpdateUrl=C:\\Windows\\\n", "C:\\Windows\\", std::nullopt},
    {"[Default]\nUpdateUrl=é\xc3\xbc\n", "é\xc3\xbc", std::nullopt},
    {"\xEF\xBB\xBF[Default]\nUpdateUrl=bom\n", "bom", std::nullopt},
    {"[Default]\r\nUpdateUrl=crlf\r\n", "crlf", std::nullopt},
    {"[Default]\rUpdateUrl=cr\r", "cr", std::nullopt},
    {"[Default]\nUpdateUrl=no line end", "no line end", std::nullopt},
    {"\n\n  [Default] ; c\n\tUpdateUrl\t=\tv\t\n", "v", std::nullopt},
    {"[Default]x\nUpdateUrl=v\n", std::nullopt, std::nullopt},
    {"[ Default ]\nUpdateUrl=v\n", "v", std::nullopt},
    {"[Default]\nUpdateUrl=v1\nUpdateUrl=v2\n", "v2", std::nullopt},
    {"[Default]\nUpdateUrl=v1\n[Other]\nUpdateUrl=o\n[Default]\nUpdateUrl=v2\n", "v2", std::nullopt},
    {"[Default]\ngarbage\n# UpdateUrl=hash\n;UpdateUrl=semicolon\nUpdateUrl=v\n", "v", std::nullopt},
    {"[Default]\nUpdateUrl==v\n", "=v", std::nullopt},
    {"UpdateUrl=top\n[Other]\nUpdateUrl=o\n", std::nullopt, std::nullopt},
    {"[default]\nUpdateUrl=v\n", std::nullopt, std::nullopt},
    {"[Default]\nupdateurl=v\n", std::nullopt, std::nullopt},
    {"", std::nullopt, std::nullopt},
};

// Forms of the toolkit's own format that only an early build wrote, for about a day: each reads as
// absent, so the program takes its default (and a later write puts a plain value in its place).
const char* const kOlderForms[] = {
    "[Default]\nUpdateUrl=@Invalid()\n",
    "[Default]\nUpdateUrl=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\n",
    "[Default]\nUpdateUrl=@ByteArray(x)\n",
    "[Default]\nUpdateUrl=\"unterminated\n",
    "[Default]\nUpdateUrl=\"a\" \"b\"\n",
    "[Default]\nUpdateUrl=\"a\\\nb\"\n",
    "[Def%61ult]\nUpdateUrl=v\n",
    "[Default]\n%55pdateUrl=v\n",
    "[General]\nDefault\\UpdateUrl=nested\n",
};

TEST_F(ProfileFormatTest, WhatThisProgramWritesAndPeopleWriteReadsAsWritten)
{
    for (const ReadCase& c : kReadable) {
        SCOPED_TRACE(c.pszFile);
        WriteFile(NewProfile(), c.pszFile);
        EXPECT_EQ(m_app.GetProfileString("Default", "UpdateUrl", "default"), c.text.value_or("default").c_str());
        EXPECT_EQ(m_app.GetProfileInt("Default", "UpdateUrl", 7), static_cast<UINT>(c.number.value_or(7)));
    }
    for (const char* pszFile : kOlderForms) {
        SCOPED_TRACE(pszFile);
        const std::string path = NewProfile();
        WriteFile(path, pszFile);
        EXPECT_EQ(m_app.GetProfileString("Default", "UpdateUrl", "default"), "default");
        EXPECT_EQ(m_app.GetProfileInt("Default", "UpdateUrl", 7), 7u);
        ASSERT_TRUE(m_app.WriteProfileString("Default", "UpdateUrl", "new"));
        EXPECT_EQ(m_app.GetProfileString("Default", "UpdateUrl", "default"), "new");
    }
}

// The values the program and its tests keep, as QSettings writes them, read the same here.
TEST_F(ProfileFormatTest, WhatQSettingsWritesForTheProgramsValuesReadsTheSame)
{
    std::vector<QVariant> values;
    for (const qlonglong nValue : {0LL, -1LL, static_cast<qlonglong>(INT_MAX), static_cast<qlonglong>(INT_MIN)})
        values.emplace_back(nValue);
    values.emplace_back(1700000000);
    values.emplace_back(QString("http://127.0.0.1:8080/ver/checkver.php?app=brushwick"));
    values.emplace_back(QString("3f5c0e17a9b8c7d6e5f4a3b2c1d0e9f8a7b6c5d4e3f2a1b0c9d8e7f6a5b4e1a9"));
    values.emplace_back(QString(""));
    for (const QVariant& value : values) {
        SCOPED_TRACE(value.toString().toStdString());
        const std::string path = NewProfile();
        {
            QSettings settings(QString::fromStdString(path), QSettings::IniFormat);
            settings.setValue("Other/UpdateUrl", "elsewhere");
            settings.setValue("Default/UpdateUrl", value);
        }
        EXPECT_EQ(m_app.GetProfileString("Default", "UpdateUrl", "default"), QtString(path, "UpdateUrl", "default"));
        EXPECT_EQ(m_app.GetProfileInt("Default", "UpdateUrl", 7), QtInt(path, "UpdateUrl", 7));
    }
}

TEST_F(ProfileFormatTest, WrittenValuesReadBackTheSame)
{
    for (const char* pszText : kTexts) {
        SCOPED_TRACE(pszText);
        NewProfile();
        ASSERT_TRUE(m_app.WriteProfileString("Default", "UpdateUrl", pszText));
        EXPECT_EQ(m_app.GetProfileString("Default", "UpdateUrl", "default"), pszText);
    }
    for (const int nValue : {0, 42, -1, INT_MAX, INT_MIN, 1700000000}) {
        SCOPED_TRACE(nValue);
        const std::string path = NewProfile();
        ASSERT_TRUE(m_app.WriteProfileInt("Default", "UpdateRequest", nValue));
        EXPECT_EQ(QtInt(path, "UpdateRequest", 7), static_cast<UINT>(nValue));
        EXPECT_EQ(m_app.GetProfileInt("Default", "UpdateRequest", 7), static_cast<UINT>(nValue));
        EXPECT_EQ(ReadFile(path), "[Default]\nUpdateRequest=" + std::to_string(nValue) + "\n");
    }
    // No line can hold a line end: such a text is refused, and the profile stays as it was.
    const std::string path = NewProfile();
    ASSERT_TRUE(m_app.WriteProfileString("Default", "UpdateUrl", "kept"));
    for (const char* pszText : {"line\nbreak", "cr\rhere", "\x01\x1f"}) {
        EXPECT_FALSE(m_app.WriteProfileString("Default", "UpdateUrl", pszText));
        EXPECT_EQ(m_app.GetProfileString("Default", "UpdateUrl", "default"), "kept");
    }
}

TEST_F(ProfileFormatTest, KeysAndSectionsReadBack)
{
    const std::pair<const char*, const char*> keys[] = {
        {"Default", "UID"}, {"Default", "50%"}, {"Default", "é日"}, {"Default", "sub/key"},
        {"Sec tion", "k"},  {"General", "k"},   {"", "top"},       {"Default", "General"},
    };
    for (const auto& [pszSection, pszEntry] : keys) {
        SCOPED_TRACE(std::string(pszSection) + "/" + pszEntry);
        NewProfile();
        ASSERT_TRUE(m_app.WriteProfileString("Other", pszEntry, "elsewhere"));
        ASSERT_TRUE(m_app.WriteProfileString(pszSection, pszEntry, "v"));
        EXPECT_EQ(m_app.GetProfileString(pszSection, pszEntry, "default"), "v");
        EXPECT_EQ(m_app.GetProfileString("Other", pszEntry, "default"), "elsewhere");
    }
    // Names a line could not hold, or that would read as another line.
    for (const auto& [pszSection, pszEntry] : {std::pair{"Default", "a=b"}, {"Default", ";k"}, {"Default", "[k"},
                                               {"Default", ""}, {"Sec]tion", "k"}, {"Default", "k\nx"}}) {
        SCOPED_TRACE(std::string(pszSection) + "/" + pszEntry);
        NewProfile();
        EXPECT_FALSE(m_app.WriteProfileString(pszSection, pszEntry, "v"));
    }
}

// Comments, unknown lines, line ends, a byte order mark and the order of the sections must all
// survive the three writes.
TEST_F(ProfileFormatTest, AWriteChangesOnlyItsOwnKey)
{
    struct Case {
        const char* pszName;
        std::string before;
        std::string after;  // with UpdateUrl=new, UID=5 and Fresh/k=v written
    };
    // A changed value keeps the comment behind it, UID goes after the last key of [Default], ahead
    // of the blank line, and [Fresh] is added at the end after a blank line. A missing last line
    // end is supplied in the file's own style, CR LF in the second row. Where the key occurs more
    // than once, the last occurrence is rewritten, the one that counts when reading.
    const Case cases[] = {
        {"comments, other groups, lines not understood",
         "; a comment\n[General]\ntop=1\n\n[Other]\nx=\"kept ; here\"\nweird line\n# hash\n"
         "[Default]\nPublisherKey=abc ; note\nUpdateUrl=old   ; why\n\n[Last]\ny=2\n",
         "; a comment\n[General]\ntop=1\n\n[Other]\nx=\"kept ; here\"\nweird line\n# hash\n"
         "[Default]\nPublisherKey=abc ; note\nUpdateUrl=new   ; why\nUID=5\n\n[Last]\ny=2\n\n[Fresh]\nk=v\n"},
        {"CR LF, a byte order mark and no last line end",
         "\xEF\xBB\xBF[Default]\r\nUpdateUrl=old\r\n[Last]\r\ny=2",
         "\xEF\xBB\xBF[Default]\r\nUpdateUrl=new\r\nUID=5\r\n[Last]\r\ny=2\r\n\r\n[Fresh]\r\nk=v\r\n"},
        {"a key spelt otherwise, on two lines, and twice",
         "[Default]\n%55pdateUrl = old\\\n  still old\nUpdateUrl=first\n[Other]\n[Default]\nUpdateUrl=last\n",
         "[Default]\n%55pdateUrl = old\\\n  still old\nUpdateUrl=first\n[Other]\n[Default]\nUpdateUrl=new\nUID=5\n\n"
         "[Fresh]\nk=v\n"},
        {"an empty file", "", "[Default]\nUpdateUrl=new\nUID=5\n\n[Fresh]\nk=v\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string path = NewProfile();
        WriteFile(path, c.before);
        // The order of the three writes is part of the expected text: in the empty file UpdateUrl
        // creates the section and UID then follows it.
        ASSERT_TRUE(m_app.WriteProfileString("Default", "UpdateUrl", "new"));
        ASSERT_TRUE(m_app.WriteProfileInt("Default", "UID", 5));
        ASSERT_TRUE(m_app.WriteProfileString("Fresh", "k", "v"));
        EXPECT_EQ(ReadFile(path), c.after);
        // And QSettings reads the rest as it did.
        const std::string beforePath = m_dir / ("before" + std::to_string(m_nCase) + ".ini");
        // The old text goes to a path of its own, since the profile has already been overwritten
        // and QSettings may remember what it read of a path.
        WriteFile(beforePath, c.before);
        QSettings before(QString::fromStdString(beforePath), QSettings::IniFormat);
        QSettings after(QString::fromStdString(path), QSettings::IniFormat);
        // Goes through the keys of the old file, so the added ones do not count as differences.
        for (const QString& key : before.allKeys()) {
            if (key != "Default/UpdateUrl") {
                EXPECT_EQ(after.value(key), before.value(key)) << key.toStdString();
            }
        }
        EXPECT_EQ(after.value("Default/UpdateUrl").toString(), "new");
        EXPECT_EQ(after.value("Default/UID").toInt(), 5);
        EXPECT_EQ(after.value("Fresh/k").toString(), "v");
    }
}

TEST_F(ProfileFormatTest, AWriteMakesWhatIsMissingForThisUserAlone)
{
    const fs::path home = m_dir.path() / "missing" / "config";
    // Set directly and not through NewProfile, because here the configuration folder's parent must
    // be missing too.
    const ScopedVariable configHome("XDG_CONFIG_HOME", home.string());
    const std::string path = ProfileIn(home);
    EXPECT_EQ(m_app.GetProfileString("Default", "UpdateUrl", "default"), "default");
    EXPECT_EQ(m_app.GetProfileInt("Default", "UID", 7), 7u);
    // Reading must leave the disk as it was; the folders appear only with the first write.
    EXPECT_FALSE(fs::exists(m_dir.path() / "missing"));

    ASSERT_TRUE(m_app.WriteProfileInt("Default", "UID", 5));
    // Each folder that the write had to create is checked, from the topmost missing one down to
    // the one holding the profile.
    for (const fs::path& folder : {m_dir.path() / "missing", home, home / "Orvelle"}) {
        struct stat st {};
        ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
        // The mask 07777 includes the set-id and sticky bits, so the mode must be exactly 0700.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
    }
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Only the profile: no temporary file or lock left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(home / "Orvelle"), fs::directory_iterator()), 1);

    // A profile's own permissions outlive a write.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(m_app.WriteProfileInt("Default", "UID", 6));
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // A rewrite has to carry over the mode of the existing file; 0600 is for a file newly made.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(m_app.GetProfileInt("Default", "UID", 7), 6u);

    // Root writing another user's profile leaves it theirs.
    if (geteuid() == 0) {
        // Changing a file's owner needs root's rights, so this part is skipped for other users.
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        ASSERT_TRUE(m_app.WriteProfileInt("Default", "UID", 8));
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
}

TEST_F(ProfileFormatTest, AProfileThatIsALinkIsWrittenWhereItLeads)
{
    const std::string path = NewProfile();
    const std::string target = m_dir / "dotfiles/brushwick.conf";
    WriteFile(target, "[Default]\nUID=1\n");
    fs::create_directories(fs::path(path).parent_path());
    fs::create_symlink(target, path);
    ASSERT_TRUE(m_app.WriteProfileInt("Default", "UID", 2));
    // Moving a new file onto the link's own path would replace the link, so the write has to find
    // the target first and change the file there.
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(ReadFile(target), "[Default]\nUID=2\n");
    EXPECT_EQ(m_app.GetProfileInt("Default", "UID", 7), 2u);
}

TEST_F(ProfileFormatTest, AFifoInTheProfilesPlaceIsNeitherWaitedForNorReplaced)
{
    // A hang here is the failure: opening a FIFO for reading waits for a writer unless told not to.
    const std::string path = NewProfile();
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(m_app.GetProfileString("Default", "UpdateUrl", "default"), "default");
    EXPECT_EQ(m_app.GetProfileInt("Default", "UID", 7), 7u);
    // A write that cannot be done must report failure and leave the FIFO in place.
    EXPECT_FALSE(m_app.WriteProfileInt("Default", "UID", 5));
    EXPECT_TRUE(fs::is_fifo(path));
    // One entry means that the refused write left no temporary or lock file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(path).parent_path()), fs::directory_iterator()), 1);
}

// All threads share one application object, so its profile calls are also tested for use from
// several threads at once.
TEST_F(ProfileFormatTest, WritersAtOnceLoseNoKeyAndReadersSeeWholeFiles)
{
    // Each thread rewrites its own key; without the writers taking turns, one's rewrite of the whole
    // file would drop another's key written in between. The reader must never find the file half
    // written or missing.
    NewProfile();
    // No writer touches this key, so a read that misses it has met an incomplete or absent file.
    ASSERT_TRUE(m_app.WriteProfileString("Default", "Stable", "here"));
    constexpr int kWriters = 4;
    constexpr int kWrites = 40;
    // Counts the writers still at work; the reader goes on until it reaches 0 and so covers the
    // whole time of writing.
    std::atomic<int> nRunning{kWriters};
    std::atomic<int> nTornReads{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kWriters; ++i) {
        // i is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, i] {
            const std::string key = "Writer" + std::to_string(i);
            for (int n = 1; n <= kWrites; ++n)
                EXPECT_TRUE(m_app.WriteProfileInt("Default", key.c_str(), n));
            --nRunning;
        });
    }
    threads.emplace_back([&] {
        while (nRunning > 0) {
            // The default "gone" stands out from the stored "here", so a failed read cannot look
            // like a good one.
            if (m_app.GetProfileString("Default", "Stable", "gone") != "here")
                ++nTornReads;
        }
    });
    // Both checks below need all threads to have ended, or the counts could still change.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(nTornReads, 0);
    // Each writer counts up from 1 to 40, so its key must end at 40; a lower number or 0 means
    // that another thread's rewrite lost its last value.
    for (int i = 0; i < kWriters; ++i)
        EXPECT_EQ(m_app.GetProfileInt("Default", ("Writer" + std::to_string(i)).c_str(), 0), static_cast<UINT>(kWrites));
}

// Whoever may read the profile can hold any lock a reader can take, for as long as it likes: none of
// them keeps a write waiting (a hang here is the failure), and the write lands whole.
TEST_F(ProfileFormatTest, NoLockAReaderCanTakeKeepsAWriteWaiting)
{
    const struct {
        const char* pszName;
        int (*take)(int fd);
    } locks[] = {
        {"a shared BSD lock", [](int fd) { return ::flock(fd, LOCK_SH | LOCK_NB); }},
        {"an exclusive BSD lock", [](int fd) { return ::flock(fd, LOCK_EX | LOCK_NB); }},
        {"an open-file-description read lock",
         [](int fd) {
             struct flock lock {};
             lock.l_type = F_RDLCK;
             lock.l_whence = SEEK_SET;
             return ::fcntl(fd, F_OFD_SETLK, &lock);
         }},
        {"a process's read lock",
         [](int fd) {
             struct flock lock {};
             lock.l_type = F_RDLCK;
             lock.l_whence = SEEK_SET;
             return ::fcntl(fd, F_SETLK, &lock);
         }},
    };
    const std::string path = NewProfile();
    ASSERT_TRUE(m_app.WriteProfileString("Default", "Stable", "here"));
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    int nValue = 0;
    for (const auto& lock : locks) {
        SCOPED_TRACE(lock.pszName);
        const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        ASSERT_EQ(lock.take(reader), 0);
        EXPECT_TRUE(m_app.WriteProfileInt("Default", "UID", ++nValue));
        EXPECT_EQ(m_app.GetProfileInt("Default", "UID", 0), static_cast<UINT>(nValue));
        EXPECT_EQ(m_app.GetProfileString("Default", "Stable", "gone"), "here");
        ::close(reader);
    }
}

TEST_F(ProfileFormatTest, TheProfileLiesWhereQtLooksForIt)
{
    // HOME and XDG_CONFIG_HOME as users and services leave them; the profile is where Qt's own
    // configuration folder is for the same environment.
    struct Case {
        const char* pszName;
        std::optional<std::string> configHome;
        std::optional<std::string> home;
        fs::path expected;  // the configuration folder, under the test's folder
    };
    const fs::path root = m_dir.path();
    // An empty XDG_CONFIG_HOME counts as unset, a relative one is taken from the working folder,
    // and dots are resolved, so "a/../xdg2/." means xdg2 although no folder a exists.
    const Case cases[] = {
        {"XDG_CONFIG_HOME", (root / "xdg").string(), (root / "home").string(), root / "xdg"},
        {"XDG_CONFIG_HOME unset", std::nullopt, (root / "home").string(), root / "home/.config"},
        {"XDG_CONFIG_HOME empty", std::string(), (root / "home").string(), root / "home/.config"},
        {"XDG_CONFIG_HOME relative", std::string("rel/xdg"), (root / "home").string(), root / "rel/xdg"},
        {"XDG_CONFIG_HOME with dots", (root / "a/../xdg2/.").string(), (root / "home").string(), root / "xdg2"},
        {"HOME relative", std::nullopt, std::string("relhome"), root / "relhome/.config"},
    };
    struct WorkingFolder {
        explicit WorkingFolder(const fs::path& folder) { fs::current_path(folder); }
        ~WorkingFolder() { fs::current_path(previous); }
        // Initialised before the constructor's body changes the folder, so it holds the earlier
        // one for the destructor to return to.
        const fs::path previous = fs::current_path();
    };
    // The rows with relative paths depend on this being the test's folder.
    const WorkingFolder workingFolder(root);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const ScopedVariable configHome("XDG_CONFIG_HOME", c.configHome);
        const ScopedVariable home("HOME", c.home);
        const fs::path qtFolder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString();
        // Checks the table against Qt first, then the profile against the table. A folder name is
        // appended on both sides because a normalised path that ended in "/." keeps a trailing
        // slash and would not compare equal.
        EXPECT_EQ((fs::absolute(qtFolder) / "Orvelle").lexically_normal(), c.expected / "Orvelle");
        ASSERT_TRUE(m_app.WriteProfileString("Default", "UpdateUrl", c.pszName));
        // Each row writes its own name, so the file found must come from this very write.
        EXPECT_EQ(ReadFile(ProfileIn(c.expected)), std::string("[Default]\nUpdateUrl=") + c.pszName + "\n");
        // The rows with the variable unset and empty share home/.config, so the folder is removed
        // to let the next row start without a profile.
        fs::remove_all(c.expected);
    }
}

}  // namespace
