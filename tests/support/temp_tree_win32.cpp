// Temporary folders and file helpers for tests, on Windows: names are UTF-8 inside the tests, as in
// the program, and UTF-16 at the file system.
#include "temp_tree.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace {

fs::path FromUtf8(const std::string& path)
{
    return fs::path(std::u8string(path.begin(), path.end()));
}

std::string ToUtf8(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

TempDir::TempDir()
{
    std::random_device random;
    for (int i = 0; i < 100; ++i) {
        const fs::path candidate = fs::temp_directory_path() / ("brushwick-test-" + std::to_string(random()));
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            m_path = candidate;
            return;
        }
    }
    throw std::runtime_error("no temporary folder could be made");
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Files a test made read-only are made writable first, so that everything can go.
    for (auto it = fs::recursive_directory_iterator(m_path, ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ec);
    fs::remove_all(m_path, ec);
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    const fs::path file = FromUtf8(path);
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(FromUtf8(path), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::map<std::string, std::string> Snapshot(const fs::path& root)
{
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = ToUtf8(fs::relative(it->path(), root));
        if (it->is_directory())
            entries[name] = "dir";
        else
            entries[name] = "file:" + ReadFile(ToUtf8(it->path()));
    }
    return entries;
}
