// --check: the configuration read as a run reads it, and what it says printed for a person.
#pragma once

#include "platform/cstring.h"

class CBrushwickDlg;

/// Loads dlg's configuration file and prints each entry and the options to standard output. Returns
/// the status a run would end with where that is known without running: 2 after the load's own
/// message when the file is rejected, 4 when the log could not be created, 6 when the run's numbers
/// could not be put in place as strMetricsFile (empty: the configuration's METRICSFILE), 5 when a
/// configured folder could not be opened (each reason on standard error), else 0; with bStrict, 7
/// instead of 0 when a note or a warning was printed, else notes and warnings leave it.
int CheckConfiguration(CBrushwickDlg& dlg, bool bStrict, const CString& strMetricsFile);
