#include "placement_states.h"

#include "first_place_rule.h"
#include "screen_change_rule.h"

namespace quibrel {

namespace {

// A manager that keeps the window from the centre is asked this often, and no more.
constexpr int maxRequests = 16;
constexpr int maxRefusals = 3;

using Kind = PlacementRequest::Kind;
using Stage = PlacementStage;

PlacementRequest Asking(Kind kind)
{
    PlacementRequest request;
    request.kind = kind;
    return request;
}

PlacementStep Stay(const PlacementState& state)
{
    return {state, {}};
}

PlacementStep End(PlacementState state)
{
    state.stage = Stage::Ended;
    return {state, {}};
}

// Asks for the window to go where its frame is centred; the answer comes as a configure
// notification.
PlacementStep MoveToCentre(PlacementState state, const FrameNow& now, const Target& target)
{
    const QMargins& extents = now.extents;
    const QPoint centred = CentredPosition(target, extents);
    // Asked for a place in this frame before, the manager has put the window elsewhere.
    const bool missed = state.stage == Stage::Answered && extents == state.placedExtents &&
                        now.position != state.positionAtRequest;
    state.placed = centred;
    state.placedExtents = extents;
    const bool beforeAnswer = state.stage == Stage::Placed || state.stage == Stage::Answered;
    if (now.position == centred) {
        if (beforeAnswer)
            state.stage = Stage::WatchingForUser;
        return Stay(state);
    }
    // A place is asked for in the terms of the window's gravity: the frame's corner where the
    // first place was asked for so. A manager that took the last place asked for as another
    // corner (a manager that ignores the gravity, or frames the window otherwise than it
    // reports) is asked for that place moved by what it missed.
    QPoint asked = state.corner == AskedCorner::Frame
                       ? centred - QPoint(extents.left(), extents.top())
                       : centred;
    if (missed)
        asked = state.lastAsked + (centred - now.position);
    state.lastAsked = asked;
    state.positionAtRequest = now.position;
    ++state.requests;
    // Until the manager has placed a window left to it, its place is still to come.
    if (beforeAnswer || state.stage == Stage::AskedInAdvance ||
        state.stage == Stage::WatchingForUser)
        state.stage = Stage::Placed;
    return {state, {Kind::Move, asked, centred, now.position, extents}};
}

PlacementStep OnShown(PlacementState state, const placement_event::Shown& shown)
{
    // Without a window manager there is no frame to wait for, and the window goes where it
    // asks; shown again while watched, it is moved by the toolkit, which states Static gravity
    // again.
    if (WatchesEvents(state.stage) || !shown.managed) {
        state.corner = AskedCorner::Window;
        state.placed = CentredPosition(shown.target, {});
        return {state, Asking(Kind::MoveThroughToolkit)};
    }
    // Before the first map, the first place puts the frame in the centre from its first map
    // on; the watch still catches a frame that comes otherwise.
    const FirstPlace first = ChooseFirstPlace(shown.listsFrameRequest, shown.answer);
    if (first.managersOwn) {
        state.placed = CentredPosition(shown.target, {});
        state.stage = Stage::AwaitingManagersPlace;
        return Stay(state);
    }
    // The toolkit states NorthWest gravity in the window's size hints for a place asked for
    // with the frame, and the window manager maps the frame there.
    const QPoint centred = CentredPosition(shown.target, first.frame);
    state.placed = centred;
    state.placedExtents = first.frame;
    state.corner = AskedCorner::Frame;
    state.stage = Stage::AskedInAdvance;
    return {state,
            {Kind::AskForFrameCorner, centred - QPoint(first.frame.left(), first.frame.top()),
             centred, centred, first.frame}};
}

PlacementStep OnConfigured(PlacementState state, const placement_event::Configured& configured)
{
    if (!WatchesEvents(state.stage))
        return Stay(state);
    // Told where the manager put it, a window left to the manager stands as one that asked
    // for its place in advance.
    if (configured.fromManager && state.stage == Stage::AwaitingManagersPlace)
        state.stage = Stage::AskedInAdvance;
    // The sequence number of an event is that of the last request the server had handled: an
    // event from before the move request tells nothing of its answer.
    if (configured.afterRequest && state.stage == Stage::Placed)
        state.stage = Stage::Answered;
    return {state, Asking(Kind::ReadFrame)};
}

PlacementStep OnFrameRead(PlacementState state, const placement_event::FrameRead& read)
{
    const FrameNow& now = read.now;
    // Until the window is shown in its frame, its place is the manager's to give: a window that
    // asked for its frame's corner stands there until the manager frames it, KWin maps the
    // window at the screen's corner and reports its frame before it places it, and i3
    // reparents into a window of the tiling layout's size and gives it the floating size
    // before mapping it.
    if (!WatchesEvents(state.stage) || !now.viewable || !now.framed ||
        state.stage == Stage::AwaitingManagersPlace)
        return Stay(state);
    const QRect frame = QRect(now.position, read.target.windowSize).marginsAdded(now.extents);
    if (!OffCentre(frame, read.target.area)) {
        state.stage = Stage::WatchingForUser;
        state.placed = now.position;
        state.placedExtents = now.extents;
        return Stay(state);
    }
    if (state.stage == Stage::Placed)
        return Stay(state);
    const bool sameFrame = now.extents == state.placedExtents;
    if (state.stage == Stage::Answered && sameFrame) {
        // Still where it was asked from: the answer was a notification on its way before the
        // request, and the manager's is still to come. (Asked again for the same place, a
        // manager may leave the window as it is and say nothing.)
        if (now.position == state.positionAtRequest) {
            state.stage = Stage::Placed;
            return Stay(state);
        }
        // Answered, and put elsewhere in the frame it was asked for: a manager that took the
        // place for another corner, or places windows itself. It is asked again a few times.
        if (++state.refusals >= maxRefusals)
            return End(state);
    } else if (state.stage == Stage::WatchingForUser && sameFrame) {
        // Seen centred in this frame and now elsewhere in it: the user put it there, and
        // there it stays. (A new frame is the window manager's doing, and is centred again.)
        return End(state);
    }
    if (state.requests >= maxRequests)
        return End(state);
    return MoveToCentre(state, now, read.target);
}

PlacementStep OnScreensChanged(const PlacementState& state,
                               const placement_event::ScreensChanged& changed)
{
    const QRect frame =
        QRect(changed.now.position, changed.target.windowSize).marginsAdded(changed.now.extents);
    if (!CentresAgain(frame, changed.target.area, changed.screens,
                      changed.now.position != state.placed))
        return Stay(state);
    return MoveToCentre(state, changed.now, changed.target);
}

} // namespace

PlacementStep NextPlacement(const PlacementState& state, const PlacementEvent& event)
{
    if (const auto* shown = std::get_if<placement_event::Shown>(&event))
        return OnShown(state, *shown);
    if (const auto* configured = std::get_if<placement_event::Configured>(&event))
        return OnConfigured(state, *configured);
    if (const auto* changed = std::get_if<placement_event::Changed>(&event)) {
        // Once seen centred, the window is watched for configure notifications alone.
        if (!WatchesEvents(state.stage) ||
            (changed->exposure && state.stage == Stage::WatchingForUser))
            return Stay(state);
        return {state, Asking(Kind::ReadFrame)};
    }
    if (const auto* read = std::get_if<placement_event::FrameRead>(&event))
        return OnFrameRead(state, *read);
    if (const auto* screens = std::get_if<placement_event::ScreensChanged>(&event))
        return OnScreensChanged(state, *screens);
    // Touched by the user: from now on the window stays where it is.
    if (WatchesEvents(state.stage))
        return End(state);
    return Stay(state);
}

bool AsksFrameInAdvance(const PlacementState& state, bool listsFrameRequest)
{
    return listsFrameRequest && state.stage == Stage::NotShown;
}

bool WatchesEvents(PlacementStage stage)
{
    return stage != Stage::NotShown && stage != Stage::Ended;
}

const char* StageName(PlacementStage stage)
{
    switch (stage) {
    case Stage::NotShown:
        return "not shown";
    case Stage::AskedInAdvance:
        return "asked for in advance";
    case Stage::AwaitingManagersPlace:
        return "waiting for the manager's place";
    case Stage::Placed:
        return "placed";
    case Stage::Answered:
        return "answered";
    case Stage::WatchingForUser:
        return "watching for a move by the user";
    case Stage::Ended:
        return "ended";
    }
    return "?";
}

QPoint CentredPosition(const Target& target, const QMargins& extents)
{
    const QRect& area = target.area;
    const QSize outer = target.windowSize.grownBy(extents);
    return {area.x() + (area.width() - outer.width()) / 2 + extents.left(),
            area.y() + (area.height() - outer.height()) / 2 + extents.top()};
}

} // namespace quibrel
