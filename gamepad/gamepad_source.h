#pragma once

#include "pad_mapping.h"

#include <linux/input.h>

namespace quibrel {

// Receives what the pads do, each pad by a number of its source's choosing.
class PadSink {
public:
    virtual ~PadSink() = default;
    // A pad is there, with its left stick's ranges.
    virtual void PadAppeared(int pad, const PadAxes& axes) = 0;
    // One event record of a pad, as the kernel hands it on.
    virtual void PadEvent(int pad, const input_event& event) = 0;
    // A pad has gone (unplugged, or no longer readable); its presses end with it.
    virtual void PadGone(int pad) = 0;
};

// Where pads come from: the system's evdev devices, or a test's records.
class GamepadSource {
public:
    virtual ~GamepadSource() = default;
    // Starts delivering to the sink, which outlives the source's delivery.
    virtual void Start(PadSink& sink) = 0;
};

} // namespace quibrel
