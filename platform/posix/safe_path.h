// Folders opened one component at a time, a link followed only where no other user could have put it.
#pragma once

#include <string>

#include "platform/cstring.h"

/// Opens the folder strPath names (absolute, or relative to the working folder) one component at a
/// time, each relative to the one before and never through a link by itself. A link on the way is
/// followed only when it belongs to root or to this process's user, and no step (into a folder, a
/// link, or where a link leads) goes from a folder of an owner other than root to an entry of another
/// owner: what another user can change never leads elsewhere. Returns the folder opened with nFlags
/// (O_DIRECTORY and O_CLOEXEC added; O_PATH gives a descriptor only to open names relative to), or -1
/// with errno: ENOLINK with strReason naming the component, its owner and why, for a way refused;
/// the system's error otherwise.
int AfxOpenFolderSafely(const std::string& strPath, int nFlags, CString& strReason);

/// "uid N (name)", or "uid N" for a user the system does not name; never fails.
std::string AfxOwnerText(unsigned int uid);
