#pragma once

#include "catalogue.h"

struct xcb_connection_t;

namespace quibrel {

// The mode sizes of the current display device: the primary RandR output, else the first
// connected output that drives a CRTC, else the first connected output. Every mode of that
// output counts, in the server's order. Empty when RandR is missing or the query fails.
[[nodiscard]] QList<Resolution> QueryRandrModes(xcb_connection_t* connection,
                                                int screenNumber);

} // namespace quibrel
