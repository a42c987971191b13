// CBrushwickApp: the application object; it runs the main dialog and ends with it.
#pragma once

#include "platform/app.h"

class CBrushwickApp : public CWinApp {
public:
    CBrushwickApp();
    BOOL InitInstance() override;
};

extern CBrushwickApp theApp;
