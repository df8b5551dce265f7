/*
 * Runs up to three searches in falling order of preference, each only when the one before found
 * nothing, and turns the iterator found into an index.
 */
#include "output_choice.h"

#include <algorithm>

namespace quibrel {

std::optional<qsizetype> ChooseOutput(const QList<OutputState>& outputs, std::uint32_t primary)
{
    const auto index = [&](auto it) -> std::optional<qsizetype> {
        if (it == outputs.end())
            return std::nullopt;
        return static_cast<qsizetype>(it - outputs.begin());
    };
    if (primary != 0) {
        const auto it = std::find_if(outputs.begin(), outputs.end(), [&](const OutputState& o) {
            return o.id == primary && o.connected && o.modeCount > 0;
        });
        if (it != outputs.end())
            return index(it);
    }
    // The mode count is not asked for here, so a connected output with a CRTC but no modes can
    // still be chosen.
    const auto driving = std::find_if(outputs.begin(), outputs.end(), [](const OutputState& o) {
        return o.connected && o.drivesCrtc;
    });
    if (driving != outputs.end())
        return index(driving);
    return index(std::find_if(outputs.begin(), outputs.end(),
                              [](const OutputState& o) { return o.connected; }));
}

} // namespace quibrel
