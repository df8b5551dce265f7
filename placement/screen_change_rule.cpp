#include "screen_change_rule.h"

#include <algorithm>

namespace quibrel {

bool CentresAgain(const QRect& frame, const QRect& ownScreen, const QList<QRect>& screens,
                  bool movedByUser)
{
    if (ownScreen.contains(frame))
        return false;
    return !movedByUser || std::none_of(screens.begin(), screens.end(),
                                        [&](const QRect& area) { return area.contains(frame); });
}

QRect DevicePixelArea(const QRect& geometry, qreal devicePixelRatio)
{
    // The toolkit keeps a screen's top left as X has it and scales its size.
    return {geometry.topLeft(), geometry.size() * devicePixelRatio};
}

} // namespace quibrel
