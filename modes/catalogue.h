#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace quibrel {

// A display mode's size in pixels; refresh rate, depth and flags are not part of it.
struct Resolution {
    std::int32_t width = 0;
    std::int32_t height = 0;

    // Width first, then height, both as signed numbers.
    friend auto operator<=>(const Resolution&, const Resolution&) = default;
};

// The distinct resolutions of one enumeration, smallest width first.
using DisplayModeCatalogue = std::set<Resolution>;

// Gives the mode at an index, or nothing once the index lies past the last mode.
using DisplayModeSource = std::function<std::optional<Resolution>(std::uint32_t index)>;

// Collects the pairs in the order reported into a catalogue; repeated sizes are held once.
[[nodiscard]] DisplayModeCatalogue BuildCatalogue(std::span<const Resolution> reported);

// Queries index 0, 1, 2, ... and stops at the first index that gives no mode.
[[nodiscard]] DisplayModeCatalogue EnumerateCatalogue(const DisplayModeSource& source);

// Formats a resolution as "<width>x<height>" in plain decimal, e.g. "1920x1080".
[[nodiscard]] std::u16string ResolutionText(Resolution resolution);

// Gives the resolution texts of a catalogue in catalogue order.
[[nodiscard]] std::vector<std::u16string> ItemList(const DisplayModeCatalogue& catalogue);

} // namespace quibrel
