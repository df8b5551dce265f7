#pragma once

#include <optional>
#include <string>

namespace quibrel {

// Returns the running program's path: the file /proc/self/exe names, or, for a path longer
// than Linux names there, the path it was started by with its links followed (relative to the
// current directory, which the launcher never leaves). Nothing when neither leads to it.
[[nodiscard]] std::optional<std::string> ReadProgramPath();

} // namespace quibrel
