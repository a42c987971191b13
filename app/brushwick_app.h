// CBrushwickApp: the application object; it runs the main dialog and ends with it.
#pragma once

#include "platform/app.h"

class CBrushwickApp : public CWinApp {
public:
    CBrushwickApp();
    BOOL InitInstance() override;
    /// How the dialog ended: the process's exit status.
    int ExitInstance() override;

private:
    int m_nExitCode = 0;
};

extern CBrushwickApp theApp;
