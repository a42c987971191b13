// The program's own options, GNU style, taken from the start of the command line before anything else.
#pragma once

#include <vector>

/// What the options at the start of the command line ask for.
struct CommandLine {
    bool bTestMode = false;  // --test: start with Test Mode ticked
    bool bCheckOnly = false;  // --check: print what the configuration says, and end
    const char* pszMetricsFile = nullptr;  // --metrics FILE: where the run's numbers go
    bool bStrict = false;     // --strict, with --check: a note or a warning fails the check
    bool bListFiles = false;  // --list or --list0: each selected file's path on standard output
    char chListEnd = '\n';   // what ends each path: a line feed, or NUL for --list0
    unsigned nThreads = 0;   // --threads N: at most N threads walk and delete; 0: as the CPUs allow
    /// The exit status when the program is to end at once (--help, --version, a bad option), or -1.
    int nExitCode = -1;
    /// The program's name and the arguments after the options: what the path is joined from.
    std::vector<char*> arguments;
};

/// Takes the options at the start of argv ("--" ends them); prints the usage or the version to
/// standard output, or a bad option's error and the usage to standard error.
CommandLine ParseCommandLine(int argc, char** argv);
