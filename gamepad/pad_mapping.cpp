/*
 * Works out what one pad asks for from its previous state and one event record, without keeping
 * state of its own. Step copies the state, stores the record's value in the copy, and compares the
 * direction that the touched source gave before with the one it gives now. A change becomes a Move
 * or a Release. Buttons, hat and stick are judged apart, and the held direction remembers which of
 * them set it.
 */
#include "pad_mapping.h"

#include <cstdint>
#include <cstdlib>
#include <numeric>

namespace quibrel {

namespace {

// Halfway without overflow for any ends the kernel reports, and always between them.
int Centre(const AxisRange& range)
{
    return std::midpoint(range.minimum, range.maximum);
}

Direction HatDirection(int x, int y)
{
    // The vertical axis is tested first, so a diagonal such as x = 1, y = -1 gives Up.
    if (y < 0)
        return Direction::Up;
    if (y > 0)
        return Direction::Down;
    if (x < 0)
        return Direction::Left;
    if (x > 0)
        return Direction::Right;
    return Direction::None;
}

Direction AskedBy(const PadState& state, const PadAxes& axes, DirectionSource source)
{
    switch (source) {
    case DirectionSource::Buttons:
        return state.buttons;
    case DirectionSource::Hat:
        return HatDirection(state.hatX, state.hatY);
    case DirectionSource::Stick:
        return StickDirection(axes, state.stickX, state.stickY);
    }
    return Direction::None;
}

Direction ButtonDirection(unsigned code)
{
    switch (code) {
    case BTN_DPAD_UP:
        return Direction::Up;
    case BTN_DPAD_DOWN:
        return Direction::Down;
    case BTN_DPAD_LEFT:
        return Direction::Left;
    case BTN_DPAD_RIGHT:
        return Direction::Right;
    default:
        return Direction::None;
    }
}

} // namespace

PadState RestingState(const PadAxes& axes)
{
    PadState state;
    // An axis that is present rests at its centre, not at 0: on a range of 0 to 255, a 0 would
    // read as a full push to the left or up.
    state.stickX = axes.x.present ? Centre(axes.x) : 0;
    state.stickY = axes.y.present ? Centre(axes.y) : 0;
    return state;
}

Direction StickDirection(const PadAxes& axes, int x, int y)
{
    // Offsets and spans in a wider type: between ends of int they reach past it. A range whose
    // ends meet or cross has no travel, and moves nothing.
    struct Reading {
        std::int64_t offset = 0;
        std::int64_t span = 0;
        int sign = 0;
    };
    // On a range of 0 to 255 the centre is 127, the span 255 and the threshold 63. A value of 191
    // is 64 away and counts as pushed, while 190 is 63 away and does not.
    const auto read = [](const AxisRange& range, int value) {
        Reading reading;
        if (!range.present || range.maximum <= range.minimum)
            return reading;
        reading.offset = std::int64_t{value} - Centre(range);
        reading.span = std::int64_t{range.maximum} - range.minimum;
        // Half the travel from the centre to either end is a quarter of the whole range.
        if (std::abs(reading.offset) > reading.span / 4)
            reading.sign = reading.offset < 0 ? -1 : 1;
        return reading;
    };
    const Reading dx = read(axes.x, x);
    const Reading dy = read(axes.y, y);
    if (dx.sign == 0 && dy.sign == 0)
        return Direction::None;
    // Both past half: the axis pushed further, in shares of its own travel, wins.
    const auto share = [](const Reading& reading) {
        // An axis short of the threshold gets share 0, so it loses to one that is past it.
        return reading.sign == 0 ? 0.0 : std::abs(double(reading.offset)) / double(reading.span);
    };
    // Equal shares go to the horizontal axis. At least one sign is nonzero here, so the winner's
    // sign is set.
    if (share(dx) >= share(dy))
        return dx.sign < 0 ? Direction::Left : Direction::Right;
    return dy.sign < 0 ? Direction::Up : Direction::Down;
}

PadStep Step(const PadState& state, const PadAxes& axes, const input_event& event)
{
    PadStep step{state, PadAction::None};
    PadState& next = step.next;
    DirectionSource source = DirectionSource::Buttons;
    if (event.type == EV_KEY) {
        // The kernel's own repeat (value 2) is left out: the window repeats a held direction.
        if (event.value == 1 && event.code == BTN_SOUTH) {
            step.action = PadAction::Accept;
            return step;
        }
        if (event.value == 1 && event.code == BTN_EAST) {
            step.action = PadAction::Back;
            return step;
        }
        const Direction button = ButtonDirection(event.code);
        if (button == Direction::None || event.value == 2)
            return step;
        // Only the latest D-pad button pressed is remembered. With Up down and then Left, letting
        // go of Up changes nothing, and letting go of Left clears the direction.
        if (event.value == 1)
            next.buttons = button;
        else if (next.buttons == button)
            next.buttons = Direction::None;
        else
            return step;
        source = DirectionSource::Buttons;
    } else if (event.type == EV_ABS) {
        switch (event.code) {
        case ABS_HAT0X:
            next.hatX = event.value;
            source = DirectionSource::Hat;
            break;
        case ABS_HAT0Y:
            next.hatY = event.value;
            source = DirectionSource::Hat;
            break;
        case ABS_X:
            next.stickX = event.value;
            source = DirectionSource::Stick;
            break;
        case ABS_Y:
            next.stickY = event.value;
            source = DirectionSource::Stick;
            break;
        default:
            return step;
        }
    } else {
        return step;
    }

    const Direction before = AskedBy(state, axes, source);
    const Direction now = AskedBy(next, axes, source);
    // The new reading is still in the step. A stick that wanders within one direction therefore
    // asks for nothing more, and the repeat keeps its rhythm.
    if (now == before)
        return step;
    // The latest source to change to a direction takes the hold, even from another source. Going
    // straight from one direction to another is a new Move, with no Release between.
    if (now != Direction::None) {
        next.held = now;
        next.holder = source;
        step.action = PadAction::Move;
    } else if (state.held != Direction::None && state.holder == source) {
        next.held = Direction::None;
        step.action = PadAction::Release;
    }
    return step;
}

} // namespace quibrel
