#include "demo_command.h"

namespace quibrel {

std::vector<std::u16string> BuildDemoArguments(std::u16string_view resolution, bool windowed,
                                               bool vsync, bool silent)
{
    std::vector<std::u16string> arguments;
    arguments.reserve(6);
    arguments.emplace_back(DemoProgramName);
    if (const auto x = resolution.find(u'x'); x != std::u16string_view::npos) {
        arguments.push_back(u"-w" + std::u16string(resolution.substr(0, x)));
        arguments.push_back(u"-h" + std::u16string(resolution.substr(x + 1)));
    }
    if (windowed)
        arguments.emplace_back(u"-win");
    if (vsync)
        arguments.emplace_back(u"-v");
    if (silent)
        arguments.emplace_back(u"-s");
    return arguments;
}

std::u16string BuildDemoCommandLine(std::u16string_view resolution, bool windowed, bool vsync,
                                    bool silent)
{
    std::u16string line;
    for (const std::u16string& argument : BuildDemoArguments(resolution, windowed, vsync, silent)) {
        if (!line.empty())
            line.push_back(u' ');
        line += argument;
    }
    return line;
}

} // namespace quibrel
