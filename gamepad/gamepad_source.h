#pragma once

namespace quibrel {

class GamepadInput;

// Where pads come from: the system's evdev devices, or a test's records.
class GamepadSource {
public:
    virtual ~GamepadSource() = default;
    // Starts handing what the pads do to the input, which outlives the source's delivery.
    virtual void Start(GamepadInput& input) = 0;
};

} // namespace quibrel
