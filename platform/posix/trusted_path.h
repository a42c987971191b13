// Whether a file and every folder on its way can be changed by nobody but this process's user and root.
#pragma once

#include "platform/cstring.h"

/// TRUE when strPath (absolute), every folder on the way to it and every link on that way are owned
/// by the effective user or by root and writable by nobody else, or when the part of the path that
/// does not exist yet would be created by this process in such a folder. A folder writable by all
/// but sticky (/tmp) still protects what it holds from other users, and a group write bit counts
/// only when the group is the owner's own and nobody else's. FALSE with strReason saying which entry
/// is not, and why; *pbNoFile (when given) then tells whether the only fault is that strPath itself is
/// neither a regular file nor a folder (a FIFO, a device, a socket), which no user's trust mends.
BOOL AfxIsPathTrusted(const CString& strPath, CString& strReason, BOOL* pbNoFile = nullptr);
