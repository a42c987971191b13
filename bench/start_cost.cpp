// Runs a command many times and prints the medians of its CPU time (user + system) and peak memory,
// as the kernel counts them for the child alone: posix_spawn shares no pages with it, so nothing of
// this process is counted as the child's.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <ctime>
#include <vector>

extern char** environ;

namespace {

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: brushwick-startcost RUNS COMMAND [ARGUMENT]...\n");
        return 64;
    }
    const int nRuns = std::max(1, std::atoi(argv[1]));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<double> cpuMs, wallMs, rssKb;
    for (int i = 0; i < nRuns; ++i) {
        timespec start{}, end{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        pid_t pid = -1;
        if (posix_spawnp(&pid, argv[2], &actions, nullptr, argv + 2, environ) != 0) {
            std::perror(argv[2]);
            return 1;
        }
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "brushwick-startcost: %s did not exit with status 0\n", argv[2]);
            return 1;
        }
        clock_gettime(CLOCK_MONOTONIC, &end);
        cpuMs.push_back((usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                        (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3);
        wallMs.push_back((end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6);
        rssKb.push_back(static_cast<double>(usage.ru_maxrss));
    }
    std::printf("cpu_ms=%.2f wall_ms=%.2f peak_rss_kb=%.0f runs=%d\n", Median(cpuMs), Median(wallMs), Median(rssKb),
                nRuns);
    return 0;
}
