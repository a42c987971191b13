// UTF-8 inside the program, UTF-16 at the edge of Win32: the two conversions and the long-path form.
#pragma once

#include <string>
#include <string_view>

/// The UTF-16 text of UTF-8 bytes; a byte that is no part of UTF-8 becomes U+FFFD, so a name that
/// cannot be written in UTF-16 never names another, existing file by accident of conversion.
std::wstring Widen(std::string_view utf8);
/// The UTF-8 bytes of UTF-16 text; a lone surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view utf16);
/// TRUE when the bytes are UTF-8 throughout (and hold no NUL): only such a text names a file exactly.
bool IsExactText(std::string_view utf8);

/// The path made absolute by the system and put in the form that passes MAX_PATH ("\\?\C:\..." or
/// "\\?\UNC\server\share\..."); empty when the system cannot make it absolute.
std::wstring LongPath(const std::wstring& path);
/// The path as a person reads it: without the "\\?\" (or "\\?\UNC\" turned back into "\\").
std::wstring ShortForm(const std::wstring& path);
