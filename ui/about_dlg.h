// CAboutDlg: the About box.
#pragma once

#include "platform/window.h"

class CAboutDlg : public CDialog {
public:
    CAboutDlg();
};
