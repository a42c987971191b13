// What each platform tells the shared desktop code.
#pragma once

#include <string>

#include "platform/desktop.h"

/// The platform's own desktop, in use while no other is installed.
CDesktop& AfxGetPlatformDesktop();

/// Writes text to the process's standard output the way the system's consoles show it.
void AfxWriteStandardOutput(const std::string& text);
