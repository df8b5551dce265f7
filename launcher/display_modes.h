#pragma once

#include "catalogue.h"

#include <functional>

namespace quibrel {

// The mode sizes of the current display: RandR on X11, else the primary screen's size.
[[nodiscard]] QList<Resolution> CurrentDisplayModes();

// Replaces the query of the display's modes while set: tests give a platform without a display
// server its modes, or make the query fail.
void OverrideDisplayModes(std::function<QList<Resolution>()> query);

} // namespace quibrel
