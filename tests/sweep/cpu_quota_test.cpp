// The CPUs a run spreads over: its affinity, and the CPU quota of its cgroup read from the files a
// cgroup v1 or v2 system shows, laid out under a temporary folder standing for "/".
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/filefind.h"
#include "platform/posix/cpus.h"
#include "temp_tree.h"

namespace {

struct QuotaCase {
    const char* pszName;
    const char* pszGroups;     // /proc/self/cgroup
    const char* pszMountinfo;  // the lines of /proc/self/mountinfo that matter
    std::vector<std::pair<const char*, const char*>> files;  // under the root, and their text
    unsigned nExpected;
};

const char* const kV2Mount = "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
const char* const kV1Mounts =
    "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "37 36 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
    "38 36 0:34 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n";

const QuotaCase kQuotaCases[] = {
    {"V2QuotaOfTheUnitRoundedUp", "0::/system.slice/brushwick.service\n", kV2Mount,
     {{"sys/fs/cgroup/system.slice/brushwick.service/cpu.max", "250000 100000\n"},
      {"sys/fs/cgroup/system.slice/cpu.max", "max 100000\n"}},
     3},
    {"V2TightestGroupAboveHolds", "0::/system.slice/brushwick.service\n", kV2Mount,
     {{"sys/fs/cgroup/system.slice/brushwick.service/cpu.max", "max 100000\n"},
      {"sys/fs/cgroup/system.slice/cpu.max", "150000 100000\n"}},
     2},
    {"V2QuotaBelowOneCpuIsOne", "0::/user.slice\n", kV2Mount, {{"sys/fs/cgroup/user.slice/cpu.max", "20000 100000\n"}}, 1},
    {"V2NoQuota", "0::/user.slice\n", kV2Mount, {{"sys/fs/cgroup/user.slice/cpu.max", "max 100000\n"}}, 0},
    {"V2ContainerSeesItsGroupAsTheMountsRoot", "0::/\n",
     "40 30 0:26 /kubepods/pod1/c1 /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n",
     {{"sys/fs/cgroup/cpu.max", "400000 100000\n"}}, 4},
    {"V2MountPointWithABlank", "0::/a\n", "30 25 0:26 / /cg\\040root rw - cgroup2 cgroup2 rw\n",
     {{"cg root/a/cpu.max", "100000 50000\n"}}, 2},
    {"V1CpuHierarchy", "12:memory:/x\n4:cpu,cpuacct:/system.slice/b.service\n0::/system.slice/b.service\n", kV1Mounts,
     {{"sys/fs/cgroup/cpu,cpuacct/system.slice/b.service/cpu.cfs_quota_us", "300000\n"},
      {"sys/fs/cgroup/cpu,cpuacct/system.slice/b.service/cpu.cfs_period_us", "100000\n"}},
     3},
    {"V1NoQuota", "4:cpu,cpuacct:/system.slice/b.service\n", kV1Mounts,
     {{"sys/fs/cgroup/cpu,cpuacct/system.slice/b.service/cpu.cfs_quota_us", "-1\n"},
      {"sys/fs/cgroup/cpu,cpuacct/system.slice/b.service/cpu.cfs_period_us", "100000\n"}},
     0},
    {"UnreadableValuesAreNoQuota", "0::/a\n", kV2Mount, {{"sys/fs/cgroup/a/cpu.max", "lots 100000\n"}}, 0},
    {"NoCgroupFilesAtAll", "", "", {}, 0},
};

class CpuQuotaTest : public ::testing::TestWithParam<QuotaCase> {};

TEST_P(CpuQuotaTest, TightestQuotaOfTheGroupAndThoseAboveIt)
{
    const QuotaCase& c = GetParam();
    TempDir root;
    if (*c.pszGroups != '\0') {
        WriteFile(root / "proc/self/cgroup", c.pszGroups);
        WriteFile(root / "proc/self/mountinfo", c.pszMountinfo);
    }
    for (const auto& [pszPath, pszText] : c.files)
        WriteFile(root / pszPath, pszText);
    EXPECT_EQ(AfxCgroupCpuQuota(root.path().string()), c.nExpected);
}

INSTANTIATE_TEST_SUITE_P(Files, CpuQuotaTest, ::testing::ValuesIn(kQuotaCases),
                         [](const auto& info) { return std::string(info.param.pszName); });

// The affinity a process is given (taskset, a unit's CPUAffinity=) bounds the threads: one CPU
// keeps everything on the walking thread, two give two threads beside it, unless the quota of the
// group the test runs in (a container's CPU limit) allows fewer.
TEST(UsableCpusTest, AffinityBoundsTheThreads)
{
    const unsigned nQuota = AfxCgroupCpuQuota("");
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    const unsigned nAllowed = static_cast<unsigned>(CPU_COUNT(&allowed));
    EXPECT_GE(AfxUsableCpus(), 1u);
    EXPECT_LE(AfxUsableCpus(), nAllowed);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            cpus.push_back(cpu);
    for (size_t nCpus = 1; nCpus <= cpus.size(); ++nCpus) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            cpu_set_t some;
            CPU_ZERO(&some);
            for (size_t i = 0; i < nCpus; ++i)
                CPU_SET(cpus[i], &some);
            if (::sched_setaffinity(0, sizeof some, &some) != 0)
                ::_exit(10);
            const unsigned nUsable = nQuota != 0 ? std::min(static_cast<unsigned>(nCpus), nQuota)
                                                 : static_cast<unsigned>(nCpus);
            const unsigned nExpected = nUsable == 1 ? 0 : nUsable;
            ::_exit(AfxUsableCpus() == nUsable && AfxGetDeleterCount() == nExpected ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << nCpus << " CPUs, status " << status;
    }
}

}  // namespace
