// --check: the configuration read as a run reads it, and what it says printed for a person.
#pragma once

class CBrushwickDlg;

/// Loads dlg's configuration file; prints each entry and the options to standard output and returns
/// 0, or returns 2 after the load's own message and the reason on standard error.
int CheckConfiguration(CBrushwickDlg& dlg);
