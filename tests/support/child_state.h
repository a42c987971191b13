// What the tests of started programs compare: signal sets as /proc shows them, and the probe's report.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>

#include "temp_tree.h"

/// Signal n as a bit of a set as /proc/<pid>/status shows it.
constexpr unsigned long long SignalBit(int nSignal)
{
    return 1ULL << (nSignal - 1);
}

/// A signal set of this process ("SigIgn", "SigBlk") as /proc/self/status shows it.
inline unsigned long long OwnSignalSet(const std::string& name)
{
    std::istringstream status(ReadFile("/proc/self/status"));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(name + ":"))
            return std::stoull(line.substr(name.size() + 1), nullptr, 16);
    return 0;
}

/// A signal set in the sixteen hexadecimal digits of /proc.
inline std::string SignalSetText(unsigned long long nBits)
{
    char szText[17];
    std::snprintf(szText, sizeof szText, "%016llx", nBits);
    return szText;
}

/// What child_state_probe wrote to path, without the C library's own two signals (32, 33) among the
/// ignored ones: posix_spawn hands them on ignored, and no program can change them through it.
inline std::string ProbeReport(const std::string& path)
{
    std::string report = ReadFile(path);
    const size_t nAt = report.find("SigIgn:\t");
    if (nAt != std::string::npos && report.size() >= nAt + 24)
        report.replace(nAt + 8, 16, SignalSetText(std::stoull(report.substr(nAt + 8, 16), nullptr, 16) &
                                                  ~(SignalBit(32) | SignalBit(33))));
    return report;
}
