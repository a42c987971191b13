// The programs the process starts, which get what the process itself was started with.
#pragma once

#include "platform/cstring.h"

/// Notes the limits, signal dispositions and signal mask the process has now, as those it was started
/// with: called before it changes any of them. Never fails.
void NoteStartState();

/// Starts the program at pszPath with argv (null-terminated) detached from this process: in a session
/// of its own, adopted by init, in the folder pszDirectory, its standard streams on /dev/null, with
/// the limits, signal dispositions and signal mask this process was started with. FALSE when it
/// could not be started.
BOOL StartDetachedProgram(const char* pszPath, const char* const* argv, const char* pszDirectory);

/// Opens strUrl with the desktop's default application (xdg-open, found in a folder of PATH that is
/// named absolutely), started as StartDetachedProgram starts a program in the current folder. FALSE
/// when there is none or it could not be started.
BOOL OpenWithDefaultApplication(const CString& strUrl);
