#include "first_place_rule.h"

#include <cstdlib>

namespace quibrel {

namespace {

// The frame most window managers that answer the frame request put around a fixed-size window
// with a title: a thin border and a title bar of one line of text.
constexpr QMargins usualFrame(1, 22, 1, 1);

// The frame that mutter's helper draws around such a window with GNOME's theme: a title bar
// alone, as tall as a header bar.
constexpr QMargins gnomeFrame(0, 39, 0, 0);

} // namespace

FirstPlace ChooseFirstPlace(bool listsFrameRequest, const std::optional<QMargins>& answer)
{
    // The frame is told in advance: the managers map the frame's outer corner where a window
    // of NorthWest gravity asks, so the frame is centred from its first map. Static gravity,
    // the window's own corner asked for, is no alternative: mutter puts the frame's corner
    // there at the first map and moves the frame by its extents only afterwards.
    if (answer && !answer->isNull())
        return {false, *answer};
    // A manager that does not list the request places new windows itself: KWin centres a
    // window that asks for no place, and i3 places a floating window wherever it asks.
    if (!listsFrameRequest)
        return {true, {}};
    // mutter has its frames drawn by a helper of its own once the window is mapped, and answers
    // an empty frame before, around a window with a title bar. Its own placement of a window
    // that asks for none is no centre (the first window of a session only), but it maps the
    // frame's corner where asked: the frame its helper draws is centred.
    if (answer)
        return {false, gnomeFrame};
    // A manager that lists the request and has not answered in time (fluxbox answers only for
    // windows it already manages, any manager on a busy machine) frames the window as asked:
    // a frame of the usual size is centred, and the watch moves the window by what differs.
    return {false, usualFrame};
}

bool OffCentre(const QRect& frame, const QRect& area)
{
    // Twice the distance between the centres, in whole pixels.
    const int dx = 2 * frame.x() + frame.width() - (2 * area.x() + area.width());
    const int dy = 2 * frame.y() + frame.height() - (2 * area.y() + area.height());
    return std::abs(dx) > 2 || std::abs(dy) > 2;
}

} // namespace quibrel
