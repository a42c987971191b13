// Entry point: the program's own options first, then the framework runs the one application object.
#include "app/brushwick_app.h"
#include "app/command_line.h"

int main(int argc, char** argv)
{
    CommandLine line = ParseCommandLine(argc, argv);
    if (line.nExitCode >= 0)
        return line.nExitCode;
    theApp.m_bTestMode = line.bTestMode;
    theApp.m_bCheckOnly = line.bCheckOnly;
    theApp.m_bListFiles = line.bListFiles;
    theApp.m_chListEnd = line.chListEnd;
    if (line.bListFiles)
        AfxGuardStandardOutput();
    theApp.m_bWithoutWindow = line.bCheckOnly ? TRUE : FALSE;
    return AfxWinMain(static_cast<int>(line.arguments.size()) - 1, line.arguments.data());
}
