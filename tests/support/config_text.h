// Configuration and log text for tests: lines as the program's configuration files and logs end them.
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

/// The lines of a log without their CR LF; a last piece without one is left out.
inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}
