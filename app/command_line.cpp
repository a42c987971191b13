// --help, --version, --test, --check, --strict, --metrics, --list, --list0, --threads and "--", read before
// the window system starts.
#include "app/command_line.h"

#include <cstdio>
#include <cstring>

#include "app/version.h"
#include "platform/app.h"
#include "platform/desktop.h"

namespace {

constexpr int kExitUsage = 64;  // a command used wrongly, as sysexits.h has it
// No affinity mask holds more CPUs than this, so a larger cap could never change a run: it is more
// likely a typing slip than a wish.
constexpr unsigned kMostThreads = 1024;

const char kUsage[] =
    "Usage: brushwick [OPTION]... [--] [CONFIGURATION-FILE]\n"
    "Empties the folders that a configuration file names of the files its masks select.\n"
    "Everything after the options, blanks included, is the configuration file's path;\n"
    "without one, BrushwickCfg.txt in the current folder is read.\n"
    "\n"
    "  --test     start with Test Mode ticked: select, count and log, delete nothing\n"
    "  --list     print each selected file's full path on standard output, one a line,\n"
    "             as the run selects it (with --test: a dry run on the terminal)\n"
    "  --list0    the same, each path ended by NUL instead, for xargs -0\n"
    "  --check    read the configuration, print what it says, and exit with the status\n"
    "             a run would give where that is known without running: 2 rejected,\n"
    "             4 the log cannot be created, 5 a folder cannot be opened; warn of\n"
    "             entries that select every file of a folder of the system\n"
    "  --strict   with --check: exit with status 7 when the check prints any note or\n"
    "             warning and would otherwise exit 0\n"
    "  --metrics FILE  at the run's end, put the run's numbers in FILE in node_exporter's\n"
    "             textfile format, whole (written beside it, then renamed); as METRICSFILE=\n"
    "  --threads N  let at most N threads (1 to 1024) walk and delete, the walking thread\n"
    "             among them: 1 keeps the whole run on one thread; without it, one thread\n"
    "             per CPU the program may use works beside the walk\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n"
    "  --         end the options: what follows is the path, even when it begins with -\n"
    "\n"
    "Without a display the program runs without a window: it answers every question No\n"
    "and closes by itself once it is idle. Exit status: 0 done; 2 the configuration could\n"
    "not be loaded; 3 a deletion failed; 4 the run ended early, or its log could not be\n"
    "created (another run holds it); 5 a folder could not be opened or read; 6 the log\n"
    "or standard output (the list, what an option prints) could not be written whole;\n"
    "7 --check --strict printed a note or a warning; 64 an unknown option, a bad\n"
    "--threads or --strict without --check.\n"
    "See brushwick(1).\n";

// The number of --threads: decimal digits alone, from 1 to kMostThreads; 0 for anything else.
unsigned ParseThreads(const char* pszValue)
{
    unsigned nThreads = 0;
    for (const char* p = pszValue; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return 0;
        nThreads = nThreads * 10 + static_cast<unsigned>(*p - '0');
        if (nThreads > kMostThreads)
            return 0;
    }
    return nThreads;
}

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv)
{
    CommandLine line;
    line.arguments.push_back(argc > 0 ? argv[0] : nullptr);
    int i = 1;
    for (; i < argc; ++i) {
        const char* pszArgument = argv[i];
        if (std::strcmp(pszArgument, "--") == 0) {
            ++i;
            break;
        }
        // A lone "-" or a word that is not an option begins the path.
        if (pszArgument[0] != '-' || pszArgument[1] == '\0')
            break;
        if (std::strcmp(pszArgument, "--test") == 0) {
            line.bTestMode = true;
        } else if (std::strcmp(pszArgument, "--check") == 0) {
            line.bCheckOnly = true;
        } else if (std::strcmp(pszArgument, "--metrics") == 0) {
            if (i + 1 == argc) {
                std::fprintf(stderr, "brushwick: --metrics needs a file\n%s", kUsage);
                line.nExitCode = kExitUsage;
                return line;
            }
            line.pszMetricsFile = argv[++i];
        } else if (std::strcmp(pszArgument, "--threads") == 0) {
            if (i + 1 == argc) {
                std::fprintf(stderr, "brushwick: --threads needs a number of threads\n%s", kUsage);
                line.nExitCode = kExitUsage;
                return line;
            }
            line.nThreads = ParseThreads(argv[++i]);
            if (line.nThreads == 0) {
                std::fprintf(stderr, "brushwick: --threads takes a whole number from 1 to %u, not '%s'\n%s",
                             kMostThreads, AfxEscapeControls(argv[i]).GetString(), kUsage);
                line.nExitCode = kExitUsage;
                return line;
            }
        } else if (std::strcmp(pszArgument, "--strict") == 0) {
            line.bStrict = true;
        } else if (std::strcmp(pszArgument, "--list") == 0 || std::strcmp(pszArgument, "--list0") == 0) {
            line.bListFiles = true;
            line.chListEnd = pszArgument[6] == '0' ? '\0' : '\n';
        } else if (std::strcmp(pszArgument, "--help") == 0) {
            AfxPrintOutput("%s", kUsage);
            line.nExitCode = 0;
            return line;
        } else if (std::strcmp(pszArgument, "--version") == 0) {
            AfxPrintOutput("brushwick %s\n", BRUSHWICK_VERSION_TEXT);
            line.nExitCode = 0;
            return line;
        } else {
            std::fprintf(stderr, "brushwick: unknown option '%s'\n%s", AfxEscapeControls(pszArgument).GetString(), kUsage);
            line.nExitCode = kExitUsage;
            return line;
        }
    }
    // Alone it would change nothing, and a gate that believes it checks must not pass silently.
    if (line.bStrict && !line.bCheckOnly) {
        std::fprintf(stderr, "brushwick: --strict goes only with --check\n%s", kUsage);
        line.nExitCode = kExitUsage;
        return line;
    }
    for (; i < argc; ++i)
        line.arguments.push_back(argv[i]);
    line.arguments.push_back(nullptr);
    return line;
}
