#pragma once

#include "ewmh_queries.h"
#include "placement_states.h"
#include "window_placement.h"

#include <QAbstractNativeEventFilter>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdint>

namespace quibrel {

// On X11 the frame is known for sure only once the window manager has framed the window, after
// it was first placed, and the manager may change it again. Before the first map the window
// asks for its frame's corner (NorthWest gravity) where the frame the manager tells, or one
// guessed, is centred, or leaves its place to a manager that places windows itself; then the
// placement watches the window's events until the frame is centred and the user touches the
// window. X is asked for the truth each time, since the toolkit's copy of the frame and
// position lags under load. What it does on each event is NextPlacement's; this class turns X's
// events into the placement's and its requests into X's.
class X11Placement final : public WindowPlacement, public QAbstractNativeEventFilter {
public:
    X11Placement(QWidget* window, xcb_connection_t* connection);
    ~X11Placement() override;
    X11Placement(const X11Placement&) = delete;
    X11Placement& operator=(const X11Placement&) = delete;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

protected:
    void Shown() override;
    void ScreensChanged() override;

private:
    [[nodiscard]] Target CentringTarget() const;
    [[nodiscard]] std::optional<FrameNow> ReadFrameNow() const;
    void Handle(const PlacementEvent& event, const char* cause);
    void Carry(const PlacementRequest& request);
    void AskForFrameCorner(const PlacementRequest& request);
    void Move(const PlacementRequest& request);
    void CheckFrame();

    xcb_connection_t* connection_;
    PendingFrameAtoms pendingAtoms_;
    FrameAtoms atoms_;
    WindowManagerSupport support_;
    xcb_window_t window_ = XCB_WINDOW_NONE;
    QTimer check_;
    PlacementState state_;
    std::uint16_t requestSequence_ = 0;
};

} // namespace quibrel
