// The control that the focus moves to, among controls of any place and size, valid or not:
// one is found exactly when some control lies that way and overlaps across, and it is one of
// those.
// Input: the direction (a byte: none, up, down, left, right), then the control that the focus
// leaves and the other controls, each as its area and the part that shows (left, top, right,
// bottom, as points). A coordinate is a byte: the three highest stand for the bottom of int, its
// top, and any int in the four bytes that follow; any other for its distance from the middle of
// a byte's range, so that controls meet often.
#include "fuzz_input.h"
#include "nearest_control.h"

#include <climits>
#include <cstdint>

using quibrel::ControlArea;
using quibrel::Direction;
using quibrel::NearestControl;
using quibrel::fuzz::Check;

namespace {

int ReadCoordinate(quibrel::fuzz::Input& input)
{
    const std::uint8_t byte = input.Byte();
    switch (byte) {
    case 0xFD:
        return INT_MIN;
    case 0xFE:
        return INT_MAX;
    case 0xFF:
        return input.Read<std::int32_t>();
    default:
        return byte - 0x80;
    }
}

// From points, which QRect keeps as they are: its width and height would overflow at the ends.
QRect ReadRect(quibrel::fuzz::Input& input)
{
    const int left = ReadCoordinate(input);
    const int top = ReadCoordinate(input);
    const int right = ReadCoordinate(input);
    const int bottom = ReadCoordinate(input);
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

ControlArea ReadControl(quibrel::fuzz::Input& input)
{
    ControlArea control;
    control.area = ReadRect(input);
    control.shown = ReadRect(input);
    return control;
}

// The rule told apart from the rectangles' edges, in a type wide enough for every one of them.
bool LiesThatWay(const QRect& from, const QRect& to, Direction direction)
{
    const std::int64_t fromLeft = from.left(), fromTop = from.top();
    const std::int64_t fromRight = from.right(), fromBottom = from.bottom();
    const std::int64_t toLeft = to.left(), toTop = to.top();
    const std::int64_t toRight = to.right(), toBottom = to.bottom();
    const bool sharesColumn = toLeft <= fromRight && toRight >= fromLeft;
    const bool sharesRow = toTop <= fromBottom && toBottom >= fromTop;
    switch (direction) {
    case Direction::Down:
        return toTop > fromTop && toBottom > fromBottom && sharesColumn;
    case Direction::Up:
        return toTop < fromTop && toBottom < fromBottom && sharesColumn;
    case Direction::Right:
        return toLeft > fromLeft && toRight > fromRight && sharesRow;
    case Direction::Left:
        return toLeft < fromLeft && toRight < fromRight && sharesRow;
    case Direction::None:
        break;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quibrel::fuzz::Input input(data, size);
    const auto direction = static_cast<Direction>(input.Byte() % 5);
    const ControlArea from = ReadControl(input);
    QList<ControlArea> controls;
    while (!input.AtEnd() && controls.size() < 64)
        controls.append(ReadControl(input));

    const std::optional<qsizetype> nearest = NearestControl(from, controls, direction);
    bool any = false;
    for (const ControlArea& control : controls)
        any = any || LiesThatWay(from.area, control.area, direction);
    Check(nearest.has_value() == any,
          "a control is found exactly when one lies that way and overlaps across");
    if (nearest) {
        Check(*nearest >= 0 && *nearest < controls.size(), "the control found is one of them");
        Check(LiesThatWay(from.area, controls[*nearest].area, direction),
              "the control found lies that way and overlaps across");
    }
    return 0;
}
