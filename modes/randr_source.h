#pragma once

#include "catalogue.h"

#include <vector>

struct xcb_connection_t;

namespace quibrel {

// The mode sizes of the current display device: the primary RandR output, else the first
// connected output that drives a CRTC, else the first connected output. Every mode of that
// output counts, in the server's order. Empty when RandR is missing or the query fails.
[[nodiscard]] std::vector<Resolution> QueryRandrModes(xcb_connection_t* connection,
                                                      int screenNumber);

// An index-based source over QueryRandrModes; the server is asked once, at index 0.
[[nodiscard]] DisplayModeSource RandrModeSource(xcb_connection_t* connection, int screenNumber);

} // namespace quibrel
