#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quibrel {

// Starts the demo from its argument list (argument 0 is its bare program name, looked up
// beside the launcher, then along PATH) in the launcher's current directory, in a session of
// its own. True only when the demo's program is running; false for every refusal.
[[nodiscard]] bool StartDemoProcess(std::span<const std::u16string> arguments);

// Encodes UTF-16 as UTF-8; nothing for text that cannot be a program argument as it stands
// (an embedded NUL or a lone surrogate).
[[nodiscard]] std::optional<std::string> ArgumentBytes(std::u16string_view text);

} // namespace quibrel
