#pragma once

#include "pad_mapping.h"

#include <QList>
#include <QRect>

#include <optional>

namespace quibrel {

// A control as the focus moves between them: the rectangle it takes in the window, and the part
// of it that shows what it is (a check box's box and caption), whose centre is its place.
struct ControlArea {
    QRect area;
    QRect shown;
};

// The control that the focus moves to from `from` in a direction, as console menus move it: the
// nearest of those that lie that way and overlap `from` across it; nothing when none does. The
// rectangles may lie anywhere that QRect reaches.
[[nodiscard]] std::optional<qsizetype>
NearestControl(const ControlArea& from, const QList<ControlArea>& controls, Direction direction);

} // namespace quibrel
