#pragma once

#include <string>
#include <vector>

namespace quibrel {

// The strings as the null-terminated array of pointers that argv and envp are; it points into
// the strings, so it is valid while they live unchanged.
[[nodiscard]] inline std::vector<char*> NullTerminatedPointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace quibrel
