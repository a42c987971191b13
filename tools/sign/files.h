// The file operations of brushwick-sign: one implementation over POSIX, one over the platform layer.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Each function prints its own message when it fails and returns the exit code for it. The two that
// read take a regular file (or a link to one) only: a FIFO, a device or a folder is refused, never
// waited on.
/// 0 with the whole regular file in data and its permission bits in nMode (0755 where the system
/// keeps none); an exit code after a message otherwise.
int ReadInput(const std::string& strPath, std::vector<unsigned char>& data, unsigned& nMode);
/// 0 with up to nSize bytes of the regular file in pBuffer, nRead of them, after a warning when users
/// other than its owner may read it; an exit code after a message otherwise.
int ReadSecretText(const std::string& strPath, char* pBuffer, size_t nSize, size_t& nRead);
/// 0 after a new file at strPath, made by this call, holds exactly the bytes and only its owner may
/// read it (on Linux; Windows gives it the folder's access rules); an existing entry is never replaced.
/// An exit code after a message otherwise.
int WriteNewSecretFile(const std::string& strPath, const char* pText, size_t nSize);
/// 0 after strPath holds the bytes with the given mode, replaced in one rename so no reader sees half
/// a file; an exit code after a message otherwise.
int WriteReplacing(const std::string& strPath, const std::vector<unsigned char>& data, unsigned nMode);

/// The exit code of a failure, after "brushwick-sign: PATH: WHY" on standard error.
int Refuse(const std::string& strPath, const char* pszWhy);
constexpr int kExitFailure = 1;
