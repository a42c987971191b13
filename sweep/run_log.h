// The run log's error line, shared by the walk and the deleting threads.
#pragma once

#include "platform/cstring.h"
#include "platform/file.h"

/// Appends the error line of a failed deletion, its CR LF included, to strLines; never fails.
void AppendErrorLine(CString& strLines, const CFileException& e);
