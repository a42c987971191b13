// brushwick-mktree: makes a synthetic folder tree of junk and kept files for benchmarks and demos.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

struct Options {
    std::string root;
    uint64_t nFolders = 1000;
    uint64_t nFilesPerFolder = 100;
    uint64_t nTotalFiles = 0;  // when set, spread over the folders instead of nFilesPerFolder each
    uint64_t nDepth = 3;
    double selectedShare = 0.3;
    uint64_t seed = 1;
    uint64_t nFileSize = 0;
    uint64_t nJobs = 1;
    bool bQuiet = false;
};

constexpr const char* kUsage =
    "Usage: brushwick-mktree --root DIR [options]\n"
    "Makes a tree of folders and files under DIR, which must be missing or empty.\n"
    "A share of the file names end in .tmp or .bak (what the mask list \"*.tmp;*.bak\" selects);\n"
    "the others end in .dat, .txt, .log, .tmpl or .bak.txt, so they come close without fitting.\n"
    "\n"
    "  --root DIR              where to make the tree (created, with its parents)\n"
    "  --folders N             folders below DIR (default 1000; 0 puts every file in DIR itself)\n"
    "  --files-per-folder N    files in each folder (default 100)\n"
    "  --files N               files in all, spread evenly over the folders (instead of the above)\n"
    "  --depth N               levels of folders below DIR; each level branches equally (default 3)\n"
    "  --selected SHARE        share of the files that end in .tmp or .bak, 0 to 1 (default 0.3);\n"
    "                          exactly round(SHARE * files) of them, spread at random\n"
    "  --seed N                seed for names and spread; the same seed makes the same tree (default 1)\n"
    "  --size BYTES            bytes in each file (default 0)\n"
    "  --jobs N                threads creating the files (default 1); the tree is the same for any N\n"
    "  --quiet                 print nothing on success\n"
    "  --help                  show this text\n"
    "\n"
    "On success prints one line: made F folders and N files (S selected) under DIR ...\n";

// The result is always false, so a caller can print the reason and fail in one expression, as in
// "return Fail(...)" or "bEmpty || Fail(...)".
bool Fail(const char* pszWhat, const std::string& strDetail)
{
    std::fprintf(stderr, "brushwick-mktree: %s%s\n", pszWhat, strDetail.c_str());
    return false;
}

// The whole text must be decimal digits that fit 64 bits: "12x" stops before the end, "-1" and "
// 5" do not parse for an unsigned type, and a number too large sets ec.
bool ParseCount(std::string_view text, uint64_t& value)
{
    const char* const pEnd = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), pEnd, value);
    return ec == std::errc() && p == pEnd && !text.empty();
}

// A NaN, which strtod accepts as text, is turned down too, because both range comparisons are
// false for it.
bool ParseShare(const std::string& text, double& value)
{
    char* pEnd = nullptr;
    value = std::strtod(text.c_str(), &pEnd);
    return !text.empty() && *pEnd == '\0' && value >= 0.0 && value <= 1.0;
}

// Accepts "--name value" and "--name=value".
bool ParseArguments(int argc, char** argv, Options& options, bool& bHelp)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        const size_t eq = arg.find('=');
        const bool bFlag = arg == "--help" || arg == "-h" || arg == "--quiet";
        if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
        } else if (!bFlag) {
            if (i + 1 >= argc)
                return Fail("missing value after ", arg);
            value = argv[++i];
        }
        bool bOk = true;
        if (arg == "--help" || arg == "-h")
            bHelp = true;
        else if (arg == "--quiet")
            options.bQuiet = true;
        else if (arg == "--root")
            options.root = value;
        else if (arg == "--folders")
            bOk = ParseCount(value, options.nFolders);
        else if (arg == "--files-per-folder")
            bOk = ParseCount(value, options.nFilesPerFolder);
        else if (arg == "--files")
            bOk = ParseCount(value, options.nTotalFiles) && options.nTotalFiles > 0;
        else if (arg == "--depth")
            bOk = ParseCount(value, options.nDepth) && options.nDepth > 0;
        else if (arg == "--selected")
            bOk = ParseShare(value, options.selectedShare);
        else if (arg == "--seed")
            bOk = ParseCount(value, options.seed);
        else if (arg == "--size")
            bOk = ParseCount(value, options.nFileSize);
        else if (arg == "--jobs")
            bOk = ParseCount(value, options.nJobs) && options.nJobs > 0 && options.nJobs <= 256;
        else
            return Fail("unknown option ", arg + " (see --help)");
        if (!bOk)
            return Fail("bad value for ", arg + ": " + value);
    }
    if (!bHelp && options.root.empty())
        return Fail("--root is required", " (see --help)");
    return true;
}

// Both members stay zero when there are no folders; FolderPaths then has nothing to loop over and
// never divides by the branching.
struct Shape {
    uint64_t nBranching = 0;
    uint64_t nDepth = 0;  // levels actually reached, fewer than asked when the folders run out
};

// The smallest branching b with b + b^2 + ... + b^depth >= nFolders, so the tree reaches the depth
// asked for (when there are enough folders) without any level being wider than it must be.
Shape TreeShape(uint64_t nFolders, uint64_t nDepth)
{
    if (nFolders == 0)
        return {};
    // With 1000 folders and depth 3, b = 9 holds 9 + 81 + 729 = 819, too few, and b = 10 holds
    // 1110, so the answer is branching 10, depth 3.
    for (uint64_t b = 1;; ++b) {
        uint64_t nTotal = 0;
        uint64_t nLevel = 1;
        uint64_t d = 0;
        // Stopping once the folders fit gives the depth really used: 5 folders at depth 3 fail
        // with b = 1 (3 places), then b = 2 has 2 + 4 = 6 places after two levels, so d is 2.
        while (d < nDepth && nTotal < nFolders) {
            nLevel *= b;
            nTotal += nLevel;
            ++d;
        }
        if (nTotal >= nFolders)
            return {b, d};
    }
}

// Folders are numbered breadth first: the first b hang from the root, folder k >= b from (k - b) / b.
std::vector<std::string> FolderPaths(const Options& options, uint64_t nBranching)
{
    std::vector<std::string> paths;
    paths.reserve(options.nFolders);
    for (uint64_t k = 0; k < options.nFolders; ++k) {
        // With branching 10, folder 25 hangs from (25 - 10) / 10 = 1 and folder 110 from 10, which
        // gives root/d0/d10/d110. A parent's number is always lower than its child's, so its path
        // is already in the vector.
        const std::string& parent = k < nBranching ? options.root : paths[(k - nBranching) / nBranching];
        paths.push_back(parent + "/d" + std::to_string(k));
    }
    return paths;
}

bool MakeRoot(const std::string& root)
{
    std::string path;
    size_t start = 0;
    // Each pass creates one longer prefix of the path: "/tmp/a" gives "", "/tmp" and "/tmp/a". The
    // empty prefix before a leading slash is skipped, and the start is set past the end after the
    // last part to finish the loop.
    while (start <= root.size()) {
        const size_t slash = root.find('/', start);
        path = root.substr(0, slash);
        start = slash == std::string::npos ? root.size() + 1 : slash + 1;
        if (!path.empty() && ::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
            return Fail("cannot create ", path + ": " + std::strerror(errno));
    }
    // The EEXIST tolerated above can also mean an ordinary file of that name; O_DIRECTORY makes
    // the open fail in that case.
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Fail("not a folder: ", root);
    // A non-empty root would mix old files into the counts that callers check against ours.
    DIR* pDir = ::fdopendir(fd);
    // The descriptor passes to the directory stream only on success, where closedir closes it; on
    // failure it is still ours to close.
    if (pDir == nullptr) {
        ::close(fd);
        return Fail("cannot read ", root);
    }
    bool bEmpty = true;
    while (const dirent* pEntry = ::readdir(pDir))
        if (std::strcmp(pEntry->d_name, ".") != 0 && std::strcmp(pEntry->d_name, "..") != 0)
            bEmpty = false;
    ::closedir(pDir);
    return bEmpty || Fail("folder is not empty: ", root);
}

// Wraps the one random generator of a run. Make and Select both advance it, so adding, dropping or
// reordering a draw changes every later name and choice for the same seed.
class NameMaker {
public:
    explicit NameMaker(uint64_t seed) : m_random(seed) {}

    // Stems of varied length, so matching cost is not that of one fixed name.
    std::string Make(uint64_t nIndex, bool bSelected)
    {
        static constexpr const char* kStems[] = {"f", "cache_", "report-", "IMG_", "session.backup.", "build"};
        static constexpr const char* kSelected[] = {".tmp", ".bak"};
        static constexpr const char* kKept[] = {".dat", ".txt", ".log", ".tmpl", ".bak.txt"};
        // The stem is drawn before the ending, in separate statements, which fixes the order of
        // the two draws.
        std::string name = kStems[Pick(std::size(kStems))];
        // The index is the file's number in the whole tree, and no stem ends in a digit, so two
        // files never get the same name, whatever stem and ending are drawn.
        name += std::to_string(nIndex);
        name += bSelected ? kSelected[Pick(std::size(kSelected))] : kKept[Pick(std::size(kKept))];
        return name;
    }

    // Selection sampling: the next file is picked with chance nWanted / (files left), which ends with
    // exactly the number asked for, every subset equally likely, and no memory per file.
    bool Select(uint64_t nWanted, uint64_t nSeen, uint64_t nTotal)
    {
        // Needs nSeen < nTotal, or the upper bound wraps round. With 3 wanted and 10 files left
        // the draw is 0 to 9, and 0, 1 and 2 select. When as many are wanted as are left, each
        // draw selects; when none are wanted, none does.
        std::uniform_int_distribution<uint64_t> draw(0, nTotal - nSeen - 1);
        return draw(m_random) < nWanted;
    }

private:
    // The bounds are inclusive, hence n - 1; n must be at least 1.
    size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(m_random); }

    // The standard fixes this engine's number sequence but not how the distributions use it, so
    // one seed can give different trees with different standard libraries.
    std::mt19937_64 m_random;
};

// Writes nSize zero bytes from one shared 65536-byte block: 150000 bytes go out as 65536, 65536
// and 18928 when each write is complete. A size of 0 writes nothing and succeeds.
bool WriteContent(int fd, uint64_t nSize, const std::string& name)
{
    static const std::vector<char> zeros(1 << 16, '\0');
    while (nSize > 0) {
        const size_t nChunk = nSize < zeros.size() ? nSize : zeros.size();
        const ssize_t n = ::write(fd, zeros.data(), nChunk);
        // A result of 0 counts as failure too, since the loop would otherwise make no progress.
        if (n <= 0)
            return Fail("cannot write ", name + ": " + std::strerror(errno));
        // Only the bytes really written are taken off, so a short write is continued by the next
        // pass.
        nSize -= static_cast<uint64_t>(n);
    }
    return true;
}

// Progress over the whole tree, not one folder. MakeFiles relies on nFiles being the number of
// files already drawn for, and on nSelected never passing the number wanted.
struct Totals {
    uint64_t nFiles = 0;
    uint64_t nSelected = 0;
};

// One folder's files, named in advance so that the names do not depend on which thread creates them.
struct Batch {
    std::string folder;
    std::vector<std::pair<std::string, bool>> files;  // name, selected
};

bool MakeFiles(const Batch& batch, const Options& options)
{
    const int dfd = ::open(batch.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return Fail("cannot open ", batch.folder + ": " + std::strerror(errno));
    bool bOk = true;
    for (const auto& [name, bSelected] : batch.files) {
        const int fd = ::openat(dfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            bOk = Fail("cannot create ", batch.folder + "/" + name + ": " + std::strerror(errno));
            break;
        }
        bOk = WriteContent(fd, options.nFileSize, name);
        ::close(fd);
        if (!bOk)
            break;
    }
    ::close(dfd);
    return bOk;
}

// Hands folders from the thread that draws the names to the threads that create the files; bounded so
// that a tree of millions of files never has more than a few folders' names in memory.
class BatchQueue {
public:
    explicit BatchQueue(size_t nCapacity) : m_nCapacity(nCapacity) {}

    // False once a creating thread has failed: there is no point drawing more names.
    bool Push(Batch batch)
    {
        std::unique_lock lock(m_mutex);
        m_notFull.wait(lock, [&] { return m_batches.size() < m_nCapacity || m_bFailed; });
        if (m_bFailed)
            return false;
        m_batches.push_back(std::move(batch));
        m_notEmpty.notify_one();
        return true;
    }

    bool Pop(Batch& batch)
    {
        std::unique_lock lock(m_mutex);
        m_notEmpty.wait(lock, [&] { return !m_batches.empty() || m_bClosed || m_bFailed; });
        if (m_batches.empty() || m_bFailed)
            return false;
        batch = std::move(m_batches.front());
        m_batches.erase(m_batches.begin());
        m_notFull.notify_one();
        return true;
    }

    void Close()
    {
        std::lock_guard lock(m_mutex);
        m_bClosed = true;
        m_notEmpty.notify_all();
    }

    void SetFailed()
    {
        std::lock_guard lock(m_mutex);
        m_bFailed = true;
        m_notEmpty.notify_all();
        m_notFull.notify_all();
    }

    bool Failed()
    {
        std::lock_guard lock(m_mutex);
        return m_bFailed;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_notEmpty;
    std::condition_variable m_notFull;
    std::vector<Batch> m_batches;
    size_t m_nCapacity;
    bool m_bClosed = false;
    bool m_bFailed = false;
};

bool MakeTree(const Options& options, const Shape& shape, Totals& totals)
{
    if (!MakeRoot(options.root))
        return false;
    std::vector<std::string> folders = FolderPaths(options, shape.nBranching);
    for (const std::string& folder : folders)
        if (::mkdir(folder.c_str(), 0755) != 0)
            return Fail("cannot create ", folder + ": " + std::strerror(errno));
    if (folders.empty())
        folders.push_back(options.root);

    const uint64_t nHolders = folders.size();
    const uint64_t nFileTotal = options.nTotalFiles ? options.nTotalFiles : options.nFilesPerFolder * nHolders;
    const auto nSelectTotal = static_cast<uint64_t>(options.selectedShare * static_cast<double>(nFileTotal) + 0.5);
    NameMaker names(options.seed);
    BatchQueue queue(static_cast<size_t>(options.nJobs) * 2);
    std::vector<std::thread> workers;
    for (uint64_t j = 0; j < options.nJobs; ++j)
        workers.emplace_back([&] {
            Batch batch;
            while (queue.Pop(batch))
                if (!MakeFiles(batch, options))
                    queue.SetFailed();
        });
    // A flat folder of a million files comes in slices, so its names are not all held at once.
    constexpr uint64_t kSlice = 4096;
    for (uint64_t k = 0; k < nHolders; ++k) {
        // The first (total mod folders) folders take one file more.
        const uint64_t nCount = nFileTotal / nHolders + (k < nFileTotal % nHolders ? 1 : 0);
        for (uint64_t nDone = 0; nDone < nCount;) {
            Batch batch{folders[k], {}};
            const uint64_t nTake = std::min(kSlice, nCount - nDone);
            batch.files.reserve(nTake);
            for (uint64_t i = 0; i < nTake; ++i) {
                const bool bSelected = names.Select(nSelectTotal - totals.nSelected, totals.nFiles, nFileTotal);
                batch.files.emplace_back(names.Make(totals.nFiles, bSelected), bSelected);
                ++totals.nFiles;
                totals.nSelected += bSelected ? 1 : 0;
            }
            nDone += nTake;
            if (!queue.Push(std::move(batch)))
                break;
        }
    }
    queue.Close();
    for (std::thread& worker : workers)
        worker.join();
    return !queue.Failed();
}

}  // namespace

// Exits with 2 for bad arguments, 1 when the tree could not be made in full, and 0 on success or
// after the help text.
int main(int argc, char** argv)
{
    Options options;
    bool bHelp = false;
    if (!ParseArguments(argc, argv, options, bHelp))
        return 2;
    if (bHelp) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const Shape shape = TreeShape(options.nFolders, options.nDepth);
    // The clock starts after parsing and the shape calculation, so the time printed is that of
    // creating the tree.
    const auto start = std::chrono::steady_clock::now();
    Totals totals;
    if (!MakeTree(options, shape, totals))
        return 1;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (!options.bQuiet)
        std::printf("made %llu folders and %llu files (%llu selected) under %s"
                    " (depth %llu, branching %llu, %llu bytes each, seed %llu, %.2f s)\n",
                    static_cast<unsigned long long>(options.nFolders),
                    static_cast<unsigned long long>(totals.nFiles),
                    static_cast<unsigned long long>(totals.nSelected), options.root.c_str(),
                    static_cast<unsigned long long>(shape.nDepth),
                    static_cast<unsigned long long>(shape.nBranching),
                    static_cast<unsigned long long>(options.nFileSize),
                    static_cast<unsigned long long>(options.seed), elapsed.count());
    return 0;
}
