#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <compare>
#include <cstdint>
#include <set>

namespace quibrel {

// A display mode's size in pixels; refresh rate, depth and flags are not part of it.
struct Resolution {
    std::int32_t width = 0;
    std::int32_t height = 0;

    // Width first, then height, both as signed numbers.
    friend auto operator<=>(const Resolution&, const Resolution&) = default;
};

// The distinct resolutions of one display, smallest width first.
using DisplayModeCatalogue = std::set<Resolution>;

// Collects the sizes in the order reported into a catalogue; repeated sizes are held once.
[[nodiscard]] DisplayModeCatalogue BuildCatalogue(const QList<Resolution>& reported);

// Formats a resolution as "<width>x<height>" in plain decimal, e.g. "1920x1080".
[[nodiscard]] QString ResolutionText(Resolution resolution);

// Gives the resolution texts of a catalogue in catalogue order.
[[nodiscard]] QStringList ItemList(const DisplayModeCatalogue& catalogue);

} // namespace quibrel
