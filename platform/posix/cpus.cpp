// The CPUs the process may use, from sched_getaffinity and the cgroup files of /proc and /sys.
#include "platform/posix/cpus.h"

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string> ReadLines(const std::string& strFile)
{
    std::vector<std::string> lines;
    std::ifstream in(strFile);
    for (std::string line; std::getline(in, line);)
        lines.push_back(std::move(line));
    return lines;
}

// A path field of mountinfo, whose blanks, tabs, newlines and backslashes are octal escapes.
std::string Unescape(std::string_view field)
{
    std::string text;
    const auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && field.size() - i >= 4 && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
            isOctal(field[i + 3])) {
            text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
            continue;
        }
        text += field[i];
    }
    return text;
}

std::vector<std::string_view> Split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

bool HasOption(std::string_view options, std::string_view option)
{
    const std::vector<std::string_view> parts = Split(options, ',');
    return std::find(parts.begin(), parts.end(), option) != parts.end();
}

// A cgroup mount: where it is mounted, and which group its root is.
struct CgroupMount {
    std::string strPoint;
    std::string strRoot;
};

// The mount of cgroup v2 (bV2), or of the v1 hierarchy that holds the cpu controller.
bool FindMount(const std::vector<std::string>& mountinfo, bool bV2, CgroupMount& mount)
{
    for (const std::string& line : mountinfo) {
        const size_t dash = line.find(" - ");
        if (dash == std::string::npos)
            continue;
        const std::vector<std::string_view> fields = Split(std::string_view(line).substr(0, dash), ' ');
        const std::vector<std::string_view> tail = Split(std::string_view(line).substr(dash + 3), ' ');
        if (fields.size() < 5 || tail.size() < 3)
            continue;
        const bool bFits = bV2 ? tail[0] == "cgroup2" : tail[0] == "cgroup" && HasOption(tail[2], "cpu");
        if (bFits) {
            mount = {Unescape(fields[4]), Unescape(fields[3])};
            return true;
        }
    }
    return false;
}

// The CPUs a quota of nQuota microseconds per nPeriod allows, rounded up; 0 for none.
unsigned QuotaCpus(int64_t nQuota, int64_t nPeriod)
{
    if (nQuota <= 0 || nPeriod <= 0)
        return 0;
    return static_cast<unsigned>(std::max<int64_t>(1, (nQuota + nPeriod - 1) / nPeriod));
}

unsigned ReadV2Quota(const std::string& strFolder)
{
    std::ifstream in(strFolder + "/cpu.max");
    std::string quota;
    int64_t nPeriod = 0;
    if (!(in >> quota >> nPeriod) || quota == "max")
        return 0;
    try {
        return QuotaCpus(std::stoll(quota), nPeriod);
    } catch (const std::exception&) {
        return 0;
    }
}

unsigned ReadV1Quota(const std::string& strFolder)
{
    std::ifstream quota(strFolder + "/cpu.cfs_quota_us");
    std::ifstream period(strFolder + "/cpu.cfs_period_us");
    int64_t nQuota = 0;
    int64_t nPeriod = 0;
    if (!(quota >> nQuota) || !(period >> nPeriod))
        return 0;
    return QuotaCpus(nQuota, nPeriod);
}

// The tightest quota from the group's folder up to the mount's root, each level's limit holding
// for everything below it.
unsigned TightestQuota(const std::string& strRoot, const CgroupMount& mount, const std::string& strGroup, bool bV2)
{
    std::string strRelative;
    if (mount.strRoot == "/")
        strRelative = strGroup;
    else if (strGroup.compare(0, mount.strRoot.size(), mount.strRoot) == 0)
        strRelative = strGroup.substr(mount.strRoot.size());
    // else: a group outside the mount's view (another namespace): only the mount's own root is known
    std::string strFolder = strRoot + mount.strPoint + (strRelative == "/" ? "" : strRelative);
    const std::string strTop = strRoot + mount.strPoint;
    unsigned nTightest = 0;
    for (;;) {
        const unsigned nCpus = bV2 ? ReadV2Quota(strFolder) : ReadV1Quota(strFolder);
        if (nCpus != 0)
            nTightest = nTightest == 0 ? nCpus : std::min(nTightest, nCpus);
        if (strFolder.size() <= strTop.size())
            return nTightest;
        const size_t slash = strFolder.rfind('/');
        if (slash == std::string::npos || slash < strTop.size())
            return nTightest;
        strFolder.resize(std::max(slash, strTop.size()));
    }
}

}  // namespace

unsigned AfxCgroupCpuQuota(const std::string& strRoot)
{
    const std::vector<std::string> groups = ReadLines(strRoot + "/proc/self/cgroup");
    if (groups.empty())
        return 0;
    const std::vector<std::string> mountinfo = ReadLines(strRoot + "/proc/self/mountinfo");
    unsigned nTightest = 0;
    for (const std::string& line : groups) {
        // hierarchy:controllers:path; v2 is hierarchy 0 with no controllers named.
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
        const bool bV2 = line.compare(0, first, "0") == 0 && controllers.empty();
        if (!bV2 && !HasOption(controllers, "cpu"))
            continue;
        CgroupMount mount;
        if (!FindMount(mountinfo, bV2, mount))
            continue;
        const unsigned nCpus = TightestQuota(strRoot, mount, line.substr(second + 1), bV2);
        if (nCpus != 0)
            nTightest = nTightest == 0 ? nCpus : std::min(nTightest, nCpus);
    }
    return nTightest;
}

unsigned AfxUsableCpus()
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    unsigned nCpus = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? static_cast<unsigned>(CPU_COUNT(&cpus)) : 1;
    const unsigned nQuota = AfxCgroupCpuQuota("");
    if (nQuota != 0)
        nCpus = std::min(nCpus, nQuota);
    return std::max(nCpus, 1u);
}
