#include "nearest_control.h"

#include <algorithm>
#include <cstdlib>

namespace quibrel {

namespace {

// The rectangle turned so that the direction points down: then one rule serves all four.
QRect Turned(const QRect& r, Direction direction)
{
    switch (direction) {
    case Direction::Down:
        return r;
    case Direction::Up:
        return QRect(QPoint(r.left(), -r.bottom()), QPoint(r.right(), -r.top()));
    case Direction::Right:
        return QRect(QPoint(r.top(), r.left()), QPoint(r.bottom(), r.right()));
    case Direction::Left:
        return QRect(QPoint(r.top(), -r.right()), QPoint(r.bottom(), -r.left()));
    case Direction::None:
        break;
    }
    return r;
}

} // namespace

std::optional<qsizetype> NearestControl(const ControlArea& from, const QList<ControlArea>& controls,
                                        Direction direction)
{
    if (direction == Direction::None)
        return std::nullopt;
    const QRect source = Turned(from.area, direction);
    const QRect sourceShown = Turned(from.shown, direction);
    std::optional<qsizetype> best;
    long bestScore = 0;
    for (qsizetype i = 0; i < controls.size(); ++i) {
        const QRect target = Turned(controls[i].area, direction);
        const QRect targetShown = Turned(controls[i].shown, direction);
        // Below: it starts and ends further down than the control the focus leaves.
        if (target.top() <= source.top() || target.bottom() <= source.bottom())
            continue;
        // Across: the two share some column.
        if (target.left() > source.right() || target.right() < source.left())
            continue;
        // The gap below weighs more than the offset across, as in most console menus.
        const long gap = std::max(0, target.top() - source.bottom() - 1);
        const long across =
            std::labs(static_cast<long>(targetShown.center().x()) - sourceShown.center().x());
        const long score = 13 * gap * gap + across * across;
        if (!best || score < bestScore) {
            best = i;
            bestScore = score;
        }
    }
    return best;
}

} // namespace quibrel
