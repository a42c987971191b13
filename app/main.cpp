// Entry point: the whole command line after the program name is the configuration file's path.
#include "ui/brushwick_dlg.h"

int main(int argc, char** argv)
{
    CString strCommandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            strCommandLine += ' ';
        strCommandLine += argv[i];
    }
    CBrushwickDlg dlg;
    if (!strCommandLine.IsEmpty())
        dlg.m_strConfigFile = strCommandLine;
    dlg.DoModal();
    return 0;
}
