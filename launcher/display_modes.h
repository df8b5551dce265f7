#pragma once

#include "catalogue.h"

#include <optional>

namespace quibrel {

// The modes of the current display: RandR on X11, else the primary screen's size.
[[nodiscard]] DisplayModeSource CurrentDisplayModes();

// Replaces the display's modes while set, for tests on a platform without a display server.
void OverrideDisplayModes(std::optional<DisplayModeSource> source);

} // namespace quibrel
