// What each platform tells the shared desktop code.
#pragma once

#include <string>

#include "platform/desktop.h"

/// The platform's own desktop, in use while no other is installed.
CDesktop& AfxGetPlatformDesktop();

/// Writes text to the process's standard output the way the system's consoles show it; false, with
/// errno saying why where the system tells, when not all of it could be written.
bool AfxWriteStandardOutput(const std::string& text);

/// Delivers what standard output still holds and lets go of it, as the process ends; false, with
/// errno saying why, when that failed.
bool AfxFinishStandardOutput();
