// Starting the real program as a test wants it: in its own folder, offscreen, with a profile of the test's own.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

/// Starts executable in its own folder, offscreen, with its profile under configHome; its pid. The
/// environment is made before the fork: the child of this threaded process only calls exec.
inline pid_t StartProgram(const std::filesystem::path& executable, const std::string& configHome)
{
    std::vector<std::string> settings = {"XDG_CONFIG_HOME=" + configHome, "QT_QPA_PLATFORM=offscreen"};
    for (char** p = environ; *p != nullptr; ++p) {
        const std::string entry = *p;
        if (!entry.starts_with("XDG_CONFIG_HOME=") && !entry.starts_with("QT_QPA_PLATFORM="))
            settings.push_back(entry);
    }
    std::vector<char*> environment;
    for (std::string& entry : settings)
        environment.push_back(entry.data());
    environment.push_back(nullptr);
    const std::string folder = executable.parent_path().string();
    const std::string name = executable.filename().string();
    const pid_t program = fork();
    if (program == 0) {
        if (chdir(folder.c_str()) == 0)
            execle(executable.c_str(), name.c_str(), static_cast<char*>(nullptr), environment.data());
        _exit(127);
    }
    return program;
}
