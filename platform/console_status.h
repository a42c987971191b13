// The live status line of a run on the terminal it was started from, where no window shows its status.
#pragma once

#include <functional>

#include "platform/cstring.h"

/// What a status line shows at one instant: the counts, then the folder being walked, which is cut
/// from its start when the line would not fit the terminal.
using ConsoleStatusSample = std::function<void(CString& strCounts, CString& strFolder)>;

/// Starts redrawing a status line from sample ten times a second, on a thread of its own, where
/// standard error is a terminal that can redraw a line (not TERM=dumb, nor without a TERM) and the
/// program is in its foreground. FALSE, showing nothing, where it is not (a pipe, a file, the journal)
/// or no thread could be started; a summary may still go to a terminal (AfxEndConsoleStatus).
BOOL AfxBeginConsoleStatus(ConsoleStatusSample sample);
/// Ends what AfxBeginConsoleStatus began: the line is cleared and, where standard error is a
/// terminal, strSummary written as a line of its own. Nothing where nothing was begun.
void AfxEndConsoleStatus(const CString& strSummary);
