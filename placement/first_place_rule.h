#pragma once

#include <QMargins>
#include <QRect>

#include <optional>

namespace quibrel {

// How the window asks for its place before the window manager first maps it.
struct FirstPlace {
    bool managersOwn = false; // it asks for none, and the window manager places it
    QMargins frame;           // else its frame's outer corner goes where this frame is centred
};

// Returns how the window asks for its first place, from whether the window manager lists the
// frame request (_NET_REQUEST_FRAME_EXTENTS) and its answer before the first map (none within
// the bound).
[[nodiscard]] FirstPlace ChooseFirstPlace(bool listsFrameRequest,
                                          const std::optional<QMargins>& answer);

// Returns whether the frame's centre is more than a pixel from the area's, on either axis.
[[nodiscard]] bool OffCentre(const QRect& frame, const QRect& area);

} // namespace quibrel
