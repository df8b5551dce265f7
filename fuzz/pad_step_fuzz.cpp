// A pad's transitions over any events, on axes of any range: a stick at its centre moves
// nothing, whatever the range, and the held direction is always the one its holder asks for.
// Input: each axis of the left stick (x, then y) as a byte whose lowest bit says it is there,
// then its minimum and maximum (four bytes each); then events, each a byte and what it asks for.
// The byte's lowest two bits choose the type (a key, an axis, a sync, or two bytes more), the
// next three the code (one that the pad reads, or two bytes more), the highest three the value
// (the centre, an end of either axis, one signed byte more, or four bytes more).
#include "fuzz_input.h"
#include "pad_mapping.h"

#include <cstdint>
#include <iterator>
#include <linux/input-event-codes.h>

using quibrel::AxisRange;
using quibrel::Direction;
using quibrel::DirectionSource;
using quibrel::PadAction;
using quibrel::PadAxes;
using quibrel::PadState;
using quibrel::PadStep;
using quibrel::RestingState;
using quibrel::Step;
using quibrel::StickDirection;
using quibrel::fuzz::Check;

namespace {

// The centre as the pad's own state holds it, worked out in a wider type so that no range
// overflows it; it always lies between the ends.
int Centre(const AxisRange& range)
{
    return static_cast<int>(range.minimum + (std::int64_t{range.maximum} - range.minimum) / 2);
}

AxisRange ReadAxis(quibrel::fuzz::Input& input)
{
    AxisRange axis;
    axis.present = (input.Byte() & 1) != 0;
    axis.minimum = input.Read<std::int32_t>();
    axis.maximum = input.Read<std::int32_t>();
    return axis;
}

input_event ReadEvent(quibrel::fuzz::Input& input, const PadAxes& axes)
{
    constexpr std::uint16_t keys[] = {BTN_SOUTH,     BTN_EAST,       BTN_DPAD_UP, BTN_DPAD_DOWN,
                                      BTN_DPAD_LEFT, BTN_DPAD_RIGHT, BTN_NORTH};
    constexpr std::uint16_t absolutes[] = {ABS_X, ABS_Y, ABS_HAT0X, ABS_HAT0Y, ABS_RX, ABS_Z};
    constexpr std::uint16_t types[] = {EV_KEY, EV_ABS, EV_SYN};
    input_event event{};
    const std::uint8_t choice = input.Byte();
    const unsigned type = choice & 3U;
    event.type = type < 3 ? types[type] : input.Read<std::uint16_t>();
    const unsigned code = (choice >> 2) & 7U;
    if (event.type == EV_KEY && code < std::size(keys))
        event.code = keys[code];
    else if (event.type == EV_ABS && code < std::size(absolutes))
        event.code = absolutes[code];
    else
        event.code = input.Read<std::uint16_t>();
    const int named[] = {Centre(axes.x), Centre(axes.y), axes.x.minimum,
                         axes.x.maximum, axes.y.minimum, axes.y.maximum};
    const unsigned value = choice >> 5U;
    if (value < std::size(named))
        event.value = named[value];
    else if (value == std::size(named))
        event.value = static_cast<std::int8_t>(input.Byte());
    else
        event.value = input.Read<std::int32_t>();
    return event;
}

bool AtCentre(const AxisRange& range, int value)
{
    return !range.present || value == Centre(range);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quibrel::fuzz::Input input(data, size);
    PadAxes axes;
    axes.x = ReadAxis(input);
    axes.y = ReadAxis(input);

    Check(StickDirection(axes, Centre(axes.x), Centre(axes.y)) == Direction::None,
          "a stick at its centre points nowhere");
    PadState state = RestingState(axes);
    Check(AtCentre(axes.x, state.stickX) && AtCentre(axes.y, state.stickY) &&
              state.held == Direction::None,
          "a pad at rest has its stick at the centre and holds no direction");

    for (int count = 0; count < 1024 && !input.AtEnd(); ++count) {
        const input_event event = ReadEvent(input, axes);
        const PadStep step = Step(state, axes, event);
        const PadState& next = step.next;
        if (event.type != EV_KEY && event.type != EV_ABS)
            Check(next == state && step.action == PadAction::None,
                  "an event of another type changes nothing");
        if (step.action == PadAction::Accept || step.action == PadAction::Back)
            Check(next == state, "accepting or going back leaves the directions as they were");
        if (step.action == PadAction::Move)
            Check(next.held != Direction::None, "a move holds a direction");
        if (step.action == PadAction::Release)
            Check(state.held != Direction::None && next.held == Direction::None,
                  "a release lets go of the held direction");
        const bool stickEvent =
            event.type == EV_ABS && (event.code == ABS_X || event.code == ABS_Y);
        if (stickEvent && AtCentre(axes.x, next.stickX) && AtCentre(axes.y, next.stickY)) {
            Check(step.action != PadAction::Move, "a stick brought to its centre moves nothing");
            if (state.holder == DirectionSource::Stick && state.held != Direction::None)
                Check(step.action == PadAction::Release,
                      "a stick brought to its centre lets go of the direction it held");
        }
        if (next.holder == DirectionSource::Stick && next.held != Direction::None)
            Check(StickDirection(axes, next.stickX, next.stickY) == next.held,
                  "the direction that the stick holds is the one it points");
        state = next;
    }
    return 0;
}
