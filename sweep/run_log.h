// The run log's error line and a removed folder's line, shared by the walk and the deleting threads.
#pragma once

#include "platform/cstring.h"
#include "platform/file.h"

/// Appends the error line of a failed deletion, its CR LF included, to strLines; never fails.
void AppendErrorLine(CString& strLines, const CFileException& e);
/// The line of a removed folder, without its CR LF: the folder's path and the separator that ends a
/// folder's name ("/" here), so that it reads apart from a file's; never fails.
CString FolderLine(LPCTSTR pszFolderPath);

/// Why the log at strLogFile would overwrite what the program cannot lose: the configuration file
/// strConfigFile, the program itself or its profile, under whatever name it is given, or why that
/// cannot be told (it cannot be examined); empty when it is none of them or is not there yet.
CString WhyLogWouldOverwrite(const CString& strLogFile, const CString& strConfigFile);
