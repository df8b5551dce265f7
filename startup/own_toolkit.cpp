#include "own_toolkit.h"

#include <QtGlobal>

#include <cstdlib>
#include <string_view>

#include <dlfcn.h>

namespace quibrel {

namespace {

// Whether the Qt library in this process lies in lib/ beside the program. The loader names a
// library found through the run path $ORIGIN/lib by the directory of /proc/self/exe, so the
// two names compare as they are.
bool ToolkitBesideProgram(std::string_view programPath)
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&qVersion), &info) == 0 || info.dli_fname == nullptr)
        return false;
    const std::string_view library = info.dli_fname;
    const auto slash = library.rfind('/');
    if (slash == std::string_view::npos)
        return false;
    constexpr std::string_view libraries = "/lib";
    const std::string_view directory = library.substr(0, slash);
    // A system's Qt lies in a directory of its own name, never in a "lib" beside the program.
    if (!directory.ends_with(libraries))
        return false;
    const auto programSlash = programPath.rfind('/');
    return programSlash != std::string_view::npos &&
           directory.substr(0, directory.size() - libraries.size()) ==
               programPath.substr(0, programSlash);
}

} // namespace

void KeepToOwnToolkit(const std::string& programPath)
{
    if (!ToolkitBesideProgram(programPath))
        return;
    // A desktop's plugins are built for its own Qt: the folder's Qt would try each of them and
    // say for each that it uses an incompatible Qt library. qt.conf names the folder's plugins.
    ::unsetenv("QT_PLUGIN_PATH");
    ::unsetenv("QT_QPA_PLATFORM_PLUGIN_PATH");
}

} // namespace quibrel
