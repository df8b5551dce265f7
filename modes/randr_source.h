#pragma once

#include "catalogue.h"

#include <QString>

struct xcb_connection_t;

namespace quibrel {

// The current display device as RandR reports it: the output's name and its modes.
struct RandrDisplay {
    QString outputName;
    QList<Resolution> modes;
};

// The current display device, the output that ChooseOutput picks: its name and every mode of
// it, in the server's order. Empty when RandR is missing or the query fails.
[[nodiscard]] RandrDisplay QueryRandrDisplay(xcb_connection_t* connection, int screenNumber);

// The mode sizes of the current display device (see QueryRandrDisplay).
[[nodiscard]] QList<Resolution> QueryRandrModes(xcb_connection_t* connection, int screenNumber);

} // namespace quibrel
