// The status line on a terminal: not drawn on Windows, where the window shows the run's status.
#include "platform/console_status.h"

// An unattended run started from cmd (through the console companion) gets its failures and its exit
// status there, but no live line: cmd's console redraws a line only through its own console calls,
// which this layer does not make yet.
BOOL AfxBeginConsoleStatus(ConsoleStatusSample)
{
    return FALSE;
}

void AfxEndConsoleStatus(const CString&) {}
