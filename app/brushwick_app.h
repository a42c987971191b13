// CBrushwickApp: the application object; it runs the main dialog and ends with it.
#pragma once

#include "platform/app.h"

class CBrushwickApp : public CWinApp {
public:
    CBrushwickApp();
    BOOL InitInstance() override;
    /// How the dialog ended: the process's exit status.
    int ExitInstance() override;

    /// From the command line: start with Test Mode ticked.
    bool m_bTestMode = false;
    /// From the command line: only print what the configuration says; no window, no run.
    bool m_bCheckOnly = false;
    /// From the command line (--strict): a check that prints a note or a warning fails.
    bool m_bStrictCheck = false;
    /// From the command line (--metrics FILE): where the run's numbers go, over METRICSFILE.
    CString m_strMetricsFile;
    /// From the command line: list each selected file's path on standard output, ended by m_chListEnd.
    bool m_bListFiles = false;
    char m_chListEnd = '\n';

private:
    int m_nExitCode = 0;
};

extern CBrushwickApp theApp;
