#include "nearest_control.h"

#include <algorithm>
#include <compare>
#include <cstdint>
#include <cstdlib>

namespace quibrel {

namespace {

// A rectangle's edges in a wider type than QRect's: turning negates a coordinate, and the
// lowest int has no negative in int.
struct Edges {
    std::int64_t left = 0;
    std::int64_t top = 0;
    std::int64_t right = 0;
    std::int64_t bottom = 0;
};

// The rectangle turned so that the direction points down: then one rule serves all four.
Edges Turned(const QRect& r, Direction direction)
{
    const std::int64_t left = r.left();
    const std::int64_t top = r.top();
    const std::int64_t right = r.right();
    const std::int64_t bottom = r.bottom();
    switch (direction) {
    case Direction::Down:
    case Direction::None:
        break;
    case Direction::Up:
        return {left, -bottom, right, -top};
    case Direction::Right:
        return {top, left, bottom, right};
    case Direction::Left:
        return {top, -right, bottom, -left};
    }
    return {left, top, right, bottom};
}

// Where a turned rectangle lies across the direction, halfway as QRect's centre has it.
std::int64_t Across(const Edges& edges)
{
    return (edges.left + edges.right) / 2;
}

// A sum of squares, exactly: a square of a distance across the whole of int fills a word of
// its own, so the sum takes two.
struct Score {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    friend auto operator<=>(const Score&, const Score&) = default;
};

void Add(Score& score, std::uint64_t square)
{
    score.low += square;
    if (score.low < square)
        ++score.high;
}

// The gap below weighs more than the offset across, as in most console menus.
constexpr int gapWeight = 13;

Score Weighed(std::uint64_t gap, std::uint64_t across)
{
    Score score;
    for (int i = 0; i < gapWeight; ++i)
        Add(score, gap * gap);
    Add(score, across * across);
    return score;
}

} // namespace

std::optional<qsizetype> NearestControl(const ControlArea& from, const QList<ControlArea>& controls,
                                        Direction direction)
{
    if (direction == Direction::None)
        return std::nullopt;
    const Edges source = Turned(from.area, direction);
    const std::int64_t sourceAcross = Across(Turned(from.shown, direction));
    std::optional<qsizetype> best;
    Score bestScore;
    for (qsizetype i = 0; i < controls.size(); ++i) {
        const Edges target = Turned(controls[i].area, direction);
        // Below: it starts and ends further down than the control the focus leaves.
        if (target.top <= source.top || target.bottom <= source.bottom)
            continue;
        // Across: the two share some column.
        if (target.left > source.right || target.right < source.left)
            continue;
        const auto gap =
            static_cast<std::uint64_t>(std::max<std::int64_t>(0, target.top - source.bottom - 1));
        const auto across = static_cast<std::uint64_t>(
            std::abs(Across(Turned(controls[i].shown, direction)) - sourceAcross));
        const Score score = Weighed(gap, across);
        if (!best || score < bestScore) {
            best = i;
            bestScore = score;
        }
    }
    return best;
}

} // namespace quibrel
