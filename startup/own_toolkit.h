#pragma once

#include <string>

namespace quibrel {

// In a folder that carries its own Qt (the launcher's Qt libraries in lib/ beside the program),
// drops the plugin paths that the environment sets for another Qt installation, so that every
// plugin comes from the folder. Elsewhere it changes nothing. The program is the one at
// programPath.
void KeepToOwnToolkit(const std::string& programPath);

} // namespace quibrel
