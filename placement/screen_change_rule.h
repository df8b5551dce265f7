#pragma once

#include <QList>
#include <QRect>

namespace quibrel {

// Whether a window's frame goes back to the centre of its screen once the screens changed: it
// stays where it is while wholly on its own screen, or wholly on any screen where the user put
// it. The frame and the screens' areas are in the same pixels.
[[nodiscard]] bool CentresAgain(const QRect& frame, const QRect& ownScreen,
                                const QList<QRect>& screens, bool movedByUser);

// A screen's area in device pixels, from its geometry as the toolkit reports it.
[[nodiscard]] QRect DevicePixelArea(const QRect& geometry, qreal devicePixelRatio);

} // namespace quibrel
