// The file-name mask language on its own: no window, no file system, nothing else linked.
#pragma once

/// True when the name fits the mask, where "*" alone is special; false when either is empty.
/// Reads neither text past its terminator and allocates nothing.
bool NameMatchesMask(const char* pszName, const char* pszMask);
