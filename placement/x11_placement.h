#pragma once

#include "ewmh_queries.h"
#include "window_placement.h"

#include <QAbstractNativeEventFilter>
#include <QMargins>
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
// position lags under load.
class X11Placement final : public WindowPlacement, public QAbstractNativeEventFilter {
public:
    X11Placement(QWidget* window, std::function<QScreen*()> screen, xcb_connection_t* connection);
    ~X11Placement() override;
    X11Placement(const X11Placement&) = delete;
    X11Placement& operator=(const X11Placement&) = delete;

    void CentreAtShow() override;
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

protected:
    void ScreensChanged() override;

private:
    QRect ScreenArea() const;
    QSize WindowSize() const;
    QPoint CentredPosition(const QMargins& extents) const;
    WindowFrame ReadFrameNow() const;
    void AskForFrameCorner(const QMargins& extents);
    void Request(const WindowFrame& now, const QMargins& extents);
    void CheckFrame();
    void EndFrameWatch();

    xcb_connection_t* connection_;
    PendingFrameAtoms pendingAtoms_;
    FrameAtoms atoms_;
    xcb_window_t window_ = XCB_WINDOW_NONE;
    QTimer check_;
    bool watching_ = false;
    bool pending_ = false;
    bool answered_ = false;
    bool settled_ = false;
    bool askedInAdvance_ = false;
    bool frameFromParent_ = false;
    bool askedForFrameCorner_ = false; // NorthWest gravity: a place is the frame's corner
    bool leftToManager_ = false;       // the first place is the window manager's own
    bool placeTold_ = false;           // the manager has told the window where it put it
    int requests_ = 0;
    int refusals_ = 0;
    std::uint16_t requestSequence_ = 0;
    QPoint placed_;
    QMargins placedExtents_;
    QPoint lastAsked_;         // the place last asked for, in the gravity's terms
    QPoint positionAtRequest_; // where the window was when it was asked for
};

} // namespace quibrel
