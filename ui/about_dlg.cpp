// The About box: its template does it all.
#include "ui/about_dlg.h"

#include "app/resource.h"

CAboutDlg::CAboutDlg() : CDialog(GetDialogTemplate(IDD_ABOUTBOX)) {}
