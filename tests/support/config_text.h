// Configuration text for tests: lines as the program's configuration files end them.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

/// Configuration text from lines, each ended with CR LF.
inline std::string Config(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

inline std::string Config(std::initializer_list<std::string> lines)
{
    return Config(std::vector<std::string>(lines));
}
