// Stands in for a program that Brushwick starts (the desktop's opener): writes what it was handed,
// its first argument, its signal mask, the signals it ignores and its open-files limit, to the file
// that BRUSHWICK_PROBE_OUTPUT names.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>

int main(int argc, char** argv)
{
    const char* pszOutput = std::getenv("BRUSHWICK_PROBE_OUTPUT");
    if (pszOutput == nullptr)
        return 2;
    std::string report = std::string("argument ") + (argc > 1 ? argv[1] : "") + "\n";
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:"))
            report += line + "\n";
    struct rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    report += "nofile " + std::to_string(limit.rlim_cur) + " " + std::to_string(limit.rlim_max) + "\n";
    // Renamed into place, so that a reader never sees half of it.
    const std::string temporary = std::string(pszOutput) + ".part";
    std::ofstream(temporary) << report;
    return std::rename(temporary.c_str(), pszOutput) == 0 ? 0 : 1;
}
