#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quibrel {

// The program to execute and its argument list, argument 0 first.
struct ProgramStart {
    std::string program;
    std::vector<std::string> arguments;
};

// Whether the file is a Windows program: an "MZ" header whose offset at 0x3C names a
// "PE\0\0" signature. An unreadable file or a short header is not one.
[[nodiscard]] bool IsWindowsProgram(const std::string& path);

// Whether path names a regular file that may be executed.
[[nodiscard]] bool IsExecutableFile(const std::string& path);

// directory + "/" + name; an empty directory is the current one.
[[nodiscard]] std::string JoinPath(std::string_view directory, std::string_view name);

// The first executable file of that name along PATH (an empty entry names the current
// directory, as it does for the shell); nothing when there is none.
[[nodiscard]] std::optional<std::string> FindOnPath(std::string_view name);

// How to start the program found at path with these arguments (argument 0 first): a Windows
// program through Wine ("wine" on PATH, else "wine64") with the path and the other arguments
// after it, anything else directly. Nothing when a Windows program has no Wine to run it.
[[nodiscard]] std::optional<ProgramStart> ChooseProgramStart(const std::string& path,
                                                             std::vector<std::string> arguments);

} // namespace quibrel
