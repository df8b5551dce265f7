#pragma once

#include "shown_scale.h"

#include <xcb/xcb.h>

namespace quibrel {

// Returns what the connection's screen of that number says of itself: its size, whether
// gamescope's compositor runs the display, and whether the X resources give Xft.dpi. Elsewhere
// than in gamescope it costs one round trip.
[[nodiscard]] XScreen ReadXScreen(xcb_connection_t* connection, int screenNumber);

} // namespace quibrel
