// What each platform tells the shared desktop code.
#pragma once

#include "platform/desktop.h"

/// The platform's own desktop, in use while no other is installed.
CDesktop& AfxGetPlatformDesktop();
