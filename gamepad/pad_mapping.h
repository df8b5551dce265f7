#pragma once

#include <linux/input.h>

namespace quibrel {

enum class Direction { None, Up, Down, Left, Right };

// The travel of one absolute axis; absent axes have none.
struct AxisRange {
    bool present = false;
    int minimum = 0;
    int maximum = 0;
};

// The ranges of a pad's left stick.
struct PadAxes {
    AxisRange x;
    AxisRange y;
};

// What a pad asks of the window, from the transition of one event to the key the window sends.
enum class PadAction {
    None,
    Move,    // a direction is now held: move that way now, and again as a held key repeats
    Release, // the held direction is let go: the repeat ends
    Accept,  // A (BTN_SOUTH) went down
    Back,    // B (BTN_EAST) went down
};

// What drives the held direction: the D-pad's buttons, the hat that some pads report their
// D-pad as, or the left stick.
enum class DirectionSource { Buttons, Hat, Stick };

// One pad's state between its events.
struct PadState {
    Direction held = Direction::None;
    DirectionSource holder = DirectionSource::Buttons;
    Direction buttons = Direction::None;
    int hatX = 0;
    int hatY = 0;
    int stickX = 0;
    int stickY = 0;
    friend bool operator==(const PadState&, const PadState&) = default;
};

struct PadStep {
    PadState next;
    PadAction action = PadAction::None;
};

// A pad's state at rest, with its stick centred.
[[nodiscard]] PadState RestingState(const PadAxes& axes);

// The direction the stick points when past half its travel from the centre, else none; for any
// values and ranges the kernel reports, and none on a range whose ends meet or cross.
[[nodiscard]] Direction StickDirection(const PadAxes& axes, int x, int y);

// The transition of one pad on one event: its next state and what it asks of the window.
[[nodiscard]] PadStep Step(const PadState& state, const PadAxes& axes, const input_event& event);

} // namespace quibrel
