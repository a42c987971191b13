// LoadConfig against hostile files: empty, only CRs, NUL bytes in keys, random bytes, 50 MB, a million masks,
// and what is not a file at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "open_watch.h"
#include "scripted_desktop.h"
#include "temp_tree.h"
#include "ui/brushwick_dlg.h"

using namespace std::string_literals;

namespace {

/// What one load gave: its result, its entries' paths and mask counts, its boxes' texts.
struct Loaded {
    BOOL result;
    std::vector<std::string> paths;
    std::vector<INT_PTR> maskCounts;
    std::vector<std::string> boxes;
    CBrushwickDlg dlg;
};

void Load(const std::string& bytes, Loaded& loaded)
{
    TempDir dir;
    ScriptedDesktop desktop;
    loaded.dlg.m_strConfigFile = dir / "BrushwickCfg.txt";
    WriteFile(loaded.dlg.m_strConfigFile.str(), bytes);
    loaded.result = loaded.dlg.LoadConfig();
    for (INT_PTR i = 0; i < loaded.dlg.m_folders.GetSize(); ++i) {
        loaded.paths.push_back(loaded.dlg.m_folders[i]->m_strPath.str());
        loaded.maskCounts.push_back(loaded.dlg.m_folders[i]->m_filters.GetSize());
    }
    // The message alone: the reason under it is standard error's.
    for (const RecordedBox& box : desktop.Boxes())
        loaded.boxes.push_back(box.strText.str().substr(0, box.strText.str().find("\n\n")));
}

std::string LineError(int nLine)
{
    return "Config file error line " + std::to_string(nLine);
}

/// Seeded random bytes; without '=' when asked, so that no line of them can name a key.
std::string RandomBytes(unsigned seed, size_t nLength, bool bWithEquals)
{
    std::mt19937 random(seed);
    std::string bytes(nLength, '\0');
    for (char& b : bytes) {
        b = static_cast<char>(random());
        if (b == '=' && !bWithEquals)
            b = '-';
    }
    return bytes;
}

struct HostileCase {
    const char* name;
    std::string bytes;
    BOOL result;
    std::vector<std::string> paths;
    std::vector<std::string> boxes;
};

const std::string kGood = "FILTER=*.tmp\r\nPATH=ok\r\n";

const HostileCase kHostileCases[] = {
    {"zero bytes", "", TRUE, {}, {}},
    {"one CR", "\r", FALSE, {}, {LineError(1)}},
    {"only CRs", std::string(1000, '\r'), FALSE, {}, {LineError(1)}},
    {"CRs after a good line", "PATH=ok\r\r\r", FALSE, {"ok"}, {LineError(2)}},
    {"NUL after a key", "PATH\0=x\r\n"s, FALSE, {}, {LineError(1)}},
    {"NUL before a key", "\0PATH=x\r\n"s, FALSE, {}, {LineError(1)}},
    {"NUL as a whole line", kGood + "\0\r\nPATH=no\r\n"s, FALSE, {"ok"}, {LineError(3)}},
    {"only NULs", std::string(1000, '\0'), FALSE, {}, {LineError(1)}},
    {"NUL in the value ends nothing", "PATH=a\0\r\nPATH=b\r\n"s, TRUE, {"a\0"s, "b"}, {}},
    {"random bytes without equals signs after good lines", kGood + RandomBytes(1, 100000, false), FALSE, {"ok"},
     {LineError(3)}},
};

// Windows reads a file that is not UTF-8 in its ANSI code page; here names are bytes, and a
// configuration's bytes name the files with those bytes.
TEST(HostileConfig, BytesThatAreNotUtf8AreKeptAsTheyAre)
{
    Loaded loaded;
    Load("INVERSEFILTER=TRUE\r\nFILTER=B\xFC" "cher.txt\r\nLOGFILE=Protokoll \xE9.txt\r\nPATH=M\xFCller\r\n", loaded);
    ASSERT_TRUE(loaded.result);
    EXPECT_EQ(loaded.paths, std::vector<std::string>{"M\xFCller"});
    EXPECT_EQ(loaded.dlg.m_folders[0]->m_filters[0].str(), "B\xFC" "cher.txt");
    EXPECT_EQ(loaded.dlg.m_strLogFile.str(), "Protokoll \xE9.txt");
}

TEST(HostileConfig, TableOfFiles)
{
    for (const HostileCase& c : kHostileCases) {
        SCOPED_TRACE(c.name);
        Loaded loaded;
        Load(c.bytes, loaded);
        EXPECT_EQ(loaded.result, c.result);
        EXPECT_EQ(loaded.paths, c.paths);
        EXPECT_EQ(loaded.boxes, c.boxes);
    }
}

TEST(HostileConfig, RandomBytesGiveAResultAndAtMostTheOneBox)
{
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        const std::string bytes = RandomBytes(seed, 65536, true);
        Loaded loaded;
        Load(bytes, loaded);
        // A rejected file names a line no later than its last one; an accepted file shows nothing.
        const int nLines = static_cast<int>(std::count(bytes.begin(), bytes.end(), '\r')) + 1;
        if (loaded.result) {
            EXPECT_TRUE(loaded.boxes.empty());
        } else {
            ASSERT_EQ(loaded.boxes.size(), 1u);
            ASSERT_TRUE(loaded.boxes[0].starts_with("Config file error line "));
            const int nLine = std::stoi(loaded.boxes[0].substr(23));
            EXPECT_GE(nLine, 1);
            EXPECT_LE(nLine, nLines);
        }
    }
}

TEST(HostileConfig, FiftyMegabytesOfLinesAreReadToTheEnd)
{
    const std::string line = "CREATELOG=TRUE\r\n";
    const int nLines = 50 * 1024 * 1024 / static_cast<int>(line.size());
    std::string bytes;
    bytes.reserve(static_cast<size_t>(nLines) * line.size() + 32);
    for (int i = 0; i < nLines; ++i)
        bytes += line;
    Loaded accepted;
    Load(bytes + "PATH=last\r\n", accepted);
    EXPECT_TRUE(accepted.result);
    EXPECT_TRUE(accepted.dlg.m_bCreateLog);
    EXPECT_EQ(accepted.paths, std::vector<std::string>{"last"});

    // The line count runs through all of them: the bad line is named by its number.
    Loaded rejected;
    Load(bytes + "PATH=last\r\nBAD\r\n", rejected);
    EXPECT_FALSE(rejected.result);
    EXPECT_EQ(rejected.boxes, std::vector<std::string>{LineError(nLines + 2)});
}

TEST(HostileConfig, FiftyMegabyteValueIsKeptWhole)
{
    const std::string path(50 * 1024 * 1024, 'p');
    Loaded loaded;
    Load("PATH=" + path + "\r\n", loaded);
    EXPECT_TRUE(loaded.result);
    ASSERT_EQ(loaded.paths.size(), 1u);
    EXPECT_EQ(loaded.paths[0], path);
}

TEST(HostileConfig, MillionMasksOnOneLineEachPathGetsThemAll)
{
    constexpr int kMasks = 1000000;
    std::string filter = "FILTER=";
    filter.reserve(7 + kMasks * 8);
    for (int i = 0; i < kMasks; ++i) {
        filter += "*." + std::to_string(i % 10000);
        filter += i + 1 < kMasks ? ";" : "\r\n";
    }
    Loaded loaded;
    Load(filter + "PATH=a\r\nPATH=b\r\n", loaded);
    EXPECT_TRUE(loaded.result);
    EXPECT_EQ(loaded.maskCounts, (std::vector<INT_PTR>{kMasks, kMasks}));
    const CStringArray& masks = loaded.dlg.m_folders[1]->m_filters;
    EXPECT_EQ(masks[0].str(), "*.0");
    EXPECT_EQ(masks[kMasks - 1].str(), "*." + std::to_string((kMasks - 1) % 10000));
    // One copy of the masks for both entries: memory grows with the file, not with its PATH lines.
    EXPECT_EQ(&masks[0], &loaded.dlg.m_folders[0]->m_filters[0]);
}

// Each entry still has masks of its own: a change to one leaves the others and a later FILTER alone.
TEST(HostileConfig, EntriesSharingMasksChangeApart)
{
    Loaded loaded;
    Load("FILTER=*.a;*.b\r\nSKIPFOLDERS=keep\r\nPATH=a\r\nPATH=b\r\nFILTER=*.c\r\nPATH=c\r\n", loaded);
    ASSERT_TRUE(loaded.result);
    CFolder& first = *loaded.dlg.m_folders[0];
    const CFolder& second = *loaded.dlg.m_folders[1];
    const CFolder& third = *loaded.dlg.m_folders[2];
    EXPECT_EQ(&first.m_skipFolders[0], &second.m_skipFolders[0]);
    first.m_filters.SetAt(1, "*.changed");
    first.m_filters.Add("*.added");
    first.m_skipFolders.RemoveAll();
    EXPECT_EQ(first.m_filters.GetSize(), 3);
    EXPECT_EQ(first.m_filters[1].str(), "*.changed");
    ASSERT_EQ(second.m_filters.GetSize(), 2);
    EXPECT_EQ(second.m_filters[1].str(), "*.b");
    EXPECT_EQ(second.m_skipFolders.GetSize(), 1);
    ASSERT_EQ(third.m_filters.GetSize(), 1);
    EXPECT_EQ(third.m_filters[0].str(), "*.c");
    EXPECT_EQ(third.m_skipFolders.GetSize(), 1);
}

}  // namespace

namespace {

/// A special file at path, made by kind; false when it cannot be made here.
bool MakeSpecial(const std::string& kind, const std::string& path, std::vector<int>& held)
{
    if (kind == "FIFO")
        return ::mkfifo(path.c_str(), 0600) == 0;
    if (kind == "FIFO with a writer") {
        // A writer is waiting: an open that waits for one would return, but must still refuse.
        if (::mkfifo(path.c_str(), 0600) != 0)
            return false;
        const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        held.push_back(reader);
        held.push_back(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        return reader >= 0 && ::write(held.back(), "PATH=/\r\n", 8) == 8;
    }
    if (kind == "folder")
        return ::mkdir(path.c_str(), 0755) == 0;
    if (kind == "socket") {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (fd < 0 || path.size() >= sizeof address.sun_path)
            return false;
        path.copy(address.sun_path, path.size());
        held.push_back(fd);
        return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
               ::listen(fd, 1) == 0;
    }
    return false;
}

}  // namespace

// Any of these would hang the program in its open, or feed it endless bytes: each is refused at once,
// for what it is (never as a file another user could change, which no user could mend by a chown),
// and what is not a regular file is not even opened, since opening a device can act on it.
TEST(HostileConfig, WhatIsNotAFileIsRefusedWithoutWaiting)
{
    const std::string notRegular = "not a regular file";
    const std::pair<std::string, std::string> kinds[] = {
        {"FIFO", notRegular},       {"FIFO with a writer", notRegular}, {"link to a FIFO", notRegular},
        {"folder", strerror(EISDIR)}, {"socket", notRegular},           {"/dev/zero", notRegular},
        {"/dev/null", notRegular},
    };
    for (const auto& [kind, reason] : kinds) {
        SCOPED_TRACE(kind);
        TempDir dir;
        ScriptedDesktop desktop;
        CBrushwickDlg dlg;
        std::vector<int> held;
        std::optional<OpenWatch> watch;
        if (kind.starts_with("/")) {
            dlg.m_strConfigFile = kind.c_str();
        } else if (kind == "link to a FIFO") {
            ASSERT_TRUE(MakeSpecial("FIFO", dir / "fifo", held));
            ASSERT_EQ(::symlink((dir / "fifo").c_str(), (dir / "cfg").c_str()), 0);
            dlg.m_strConfigFile = dir / "cfg";
            watch.emplace(dir / "fifo");
        } else {
            dlg.m_strConfigFile = dir / "cfg";
            ASSERT_TRUE(MakeSpecial(kind, dlg.m_strConfigFile.str(), held));
            watch.emplace(dlg.m_strConfigFile.str());
        }
        EXPECT_FALSE(dlg.LoadConfig());
        EXPECT_TRUE(dlg.m_folders.IsEmpty());
        ASSERT_EQ(desktop.Boxes().size(), 1u);
        EXPECT_TRUE(desktop.Boxes()[0].strText.str().starts_with("Can not open config file\n\n"));
        EXPECT_EQ(dlg.m_strLoadFailure.str(), dlg.m_strConfigFile.str() + ": " + reason);
        if (watch) {
            EXPECT_FALSE(watch->WasOpened());
        }
        for (int fd : held)
            ::close(fd);
    }
}
