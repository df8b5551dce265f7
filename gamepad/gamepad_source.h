#pragma once

#include "pad_mapping.h"

#include <linux/input.h>

namespace quibrel {

// Receives what the pads do, each pad by a number of its source's choosing.
class PadSink {
public:
    virtual ~PadSink() = default;
    virtual void PadAppeared(int pad, const PadAxes& axes) = 0;
    virtual void PadEvent(int pad, const input_event& event) = 0;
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
