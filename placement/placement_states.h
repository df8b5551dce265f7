#pragma once

#include <QList>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>
#include <variant>

// Where the window's first frame stands on X11, and what the placement does on each thing that
// X or the toolkit tells it. Positions, frames and areas are in device pixels.
namespace quibrel {

enum class PlacementStage {
    NotShown,              // not yet shown under a window manager
    AskedInAdvance,        // its first place asked for before the first map: it waits to be
                           // seen in its frame
    AwaitingManagersPlace, // its first place left to the window manager, which has not told it
    Placed,                // moved to where its frame is centred: the manager's answer awaited
    Answered,              // the manager has answered the move; what it did is still to be seen
    WatchingForUser,       // seen centred in its frame: a move in the same frame is the user's
    Ended,                 // the user touched it, or the manager keeps putting it elsewhere
};

// How a place is asked for: the window's own corner (Static gravity, as the toolkit asks for a
// move), or the frame's outer corner (NorthWest gravity, as the toolkit asks for a place given
// with the frame).
enum class AskedCorner { Window, Frame };

struct PlacementState {
    PlacementStage stage = PlacementStage::NotShown;
    AskedCorner corner = AskedCorner::Window;
    int requests = 0;         // moves asked for over X
    int refusals = 0;         // answers that put the window elsewhere in the frame asked for
    QPoint placed;            // where the window was put, or last seen centred
    QMargins placedExtents;   // the frame it was put, or seen centred, in
    QPoint lastAsked;         // the place last asked for, in the asked corner's terms
    QPoint positionAtRequest; // where the window was when it was last asked for
};

// The window and its frame as X has them now.
struct FrameNow {
    bool viewable = false; // mapped, with a window manager's frame if there is one
    bool framed = false;   // the window manager has reported its frame
    QMargins extents;
    QPoint position; // the window's top left on the screen
};

// Where the window is to be centred: its screen's area and its own size.
struct Target {
    QRect area;
    QSize windowSize;
};

namespace placement_event {
// The toolkit shows the window. The answer to the frame request is asked for only when
// AsksFrameInAdvance says so.
struct Shown {
    bool managed = false;           // a window manager runs
    bool listsFrameRequest = false; // it lists _NET_REQUEST_FRAME_EXTENTS
    std::optional<QMargins> answer; // its answer before the first map, none within the bound
    Target target;
};
// A configure notification for the window: one the manager sent itself tells where it placed
// the window (ICCCM); one from after the last move request answers it.
struct Configured {
    bool fromManager = false;
    bool afterRequest = false;
};
// The window was mapped or exposed, or its frame property changed.
struct Changed {
    bool exposure = false;
};
// The frame as X has it now, read when asked for by a ReadFrame request.
struct FrameRead {
    FrameNow now;
    Target target;
};
// A screen was added, removed or resized, or another became the primary one, while the window
// is visible; screens are the areas of all of them.
struct ScreensChanged {
    FrameNow now;
    Target target;
    QList<QRect> screens;
};
// The user pressed a key or a button in the window.
struct Touched {};
} // namespace placement_event

using PlacementEvent = std::variant<placement_event::Shown, placement_event::Configured,
                                    placement_event::Changed, placement_event::FrameRead,
                                    placement_event::ScreensChanged, placement_event::Touched>;

// What the placement asks of X or the toolkit.
struct PlacementRequest {
    enum class Kind {
        None,
        MoveThroughToolkit, // centre the frame as the toolkit knows it, as a move of the user's
        AskForFrameCorner,  // ask the toolkit for the frame's outer corner at `asked`
        Move,               // ask X for the window at `asked`, in the asked corner's terms
        ReadFrame,          // read the frame from X, and tell it as FrameRead
    };
    Kind kind = Kind::None;
    QPoint asked;
    QPoint target;  // where the window goes for its frame to be centred
    QPoint from;    // where the window is now (Move)
    QMargins frame; // the frame it is centred in
};

struct PlacementStep {
    PlacementState state;
    PlacementRequest request;
};

// Returns the state after the event, and what to ask of X or the toolkit for it.
[[nodiscard]] PlacementStep NextPlacement(const PlacementState& state, const PlacementEvent& event);

// Returns whether the window manager is asked for the frame before the window is first shown:
// once, by a manager that lists the frame request.
[[nodiscard]] bool AsksFrameInAdvance(const PlacementState& state, bool listsFrameRequest);

// Returns whether the placement watches the window's events in that stage: from the first show
// under a window manager until it ends.
[[nodiscard]] bool WatchesEvents(PlacementStage stage);

// The stage's name, as the placement's account gives it.
[[nodiscard]] const char* StageName(PlacementStage stage);

// Where the window goes for a frame of those extents to be centred in the target's area.
[[nodiscard]] QPoint CentredPosition(const Target& target, const QMargins& extents);

} // namespace quibrel
