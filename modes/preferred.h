#pragma once

#include <QStringList>
#include <QStringView>

#include <array>
#include <optional>

namespace quibrel {

// The resolutions preselected when the display offers them, most wanted first.
inline constexpr std::array<QStringView, 4> PreferredResolutions{u"1280x720", u"1920x1080",
                                                                 u"1024x768", u"800x600"};

// Position of the item matching the first preferred resolution present (whole text, case
// ignored), or nothing when none of them is among the items.
[[nodiscard]] std::optional<qsizetype> PreferredIndex(const QStringList& items);

} // namespace quibrel
