// Entry point: the program's own options first, then the framework runs the one application object.
#include "app/brushwick_app.h"
#include "app/command_line.h"
#include "platform/filefind.h"
#include "ui/brushwick_dlg.h"

namespace {

int Run(int argc, char** argv)
{
    CommandLine line = ParseCommandLine(argc, argv);
    if (line.nExitCode >= 0)
        return line.nExitCode;
    theApp.m_bTestMode = line.bTestMode;
    theApp.m_bCheckOnly = line.bCheckOnly;
    theApp.m_bStrictCheck = line.bStrict;
    if (line.pszMetricsFile != nullptr)
        theApp.m_strMetricsFile = line.pszMetricsFile;
    theApp.m_bListFiles = line.bListFiles;
    theApp.m_chListEnd = line.chListEnd;
    AfxSetThreadLimit(line.nThreads);
    theApp.m_bWithoutWindow = line.bCheckOnly ? TRUE : FALSE;
    return AfxWinMain(static_cast<int>(line.arguments.size()) - 1, line.arguments.data());
}

// Output that did not arrive whole outranks what comes after an incomplete log (a failed deletion,
// a folder that could not be read), as the list of --list always did, and yields to the rest.
int WithOutputIncomplete(int nExitCode)
{
    const bool bOutranked = nExitCode == 0 || nExitCode == kExitDeletionFailed || nExitCode == kExitFolderMissing ||
                            nExitCode == kExitCheckWarned;
    return bOutranked ? kExitLogIncomplete : nExitCode;
}

}  // namespace

int main(int argc, char** argv)
{
    AfxPrepareProcess();
    const int nExitCode = Run(argc, argv);
    // One check for every option: what --help, --version, --check or --list printed arrived whole.
    return AfxCloseStandardOutput() ? nExitCode : WithOutputIncomplete(nExitCode);
}
