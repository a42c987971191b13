// Whether the environment the window system would read is this user's, and Qt's plugin folders in it.
#pragma once

#include "platform/cstring.h"

/// TRUE when the home and XDG folders the environment names pass the profile's trust test (nobody but
/// this user and root can change them); FALSE with strReason naming the first that does not. Run as
/// root with another user's environment kept (sudo -E), the window system would read that user's
/// settings and load what they name.
bool AfxIsEnvironmentOwn(CString& strReason);

/// Takes out of Qt's plugin folder variables every folder another user could change, so that no
/// plugin, style or platform theme of theirs is loaded; the program's own children inherit the result.
/// Changes the environment: only while no other thread runs.
void AfxDropForeignPluginFolders();
