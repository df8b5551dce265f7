#pragma once

#include <QMargins>
#include <QPoint>
#include <QSize>

#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <optional>

// What the window manager says of a window's frame, asked over X by the window manager
// hints' protocol (EWMH). Positions and frames are in device pixels.
namespace quibrel {

struct FrameAtoms {
    xcb_atom_t extents = XCB_ATOM_NONE;   // _NET_FRAME_EXTENTS
    xcb_atom_t supported = XCB_ATOM_NONE; // _NET_SUPPORTED
    xcb_atom_t request = XCB_ATOM_NONE;   // _NET_REQUEST_FRAME_EXTENTS
};

// The atoms, asked for when made and their answers taken when first needed: the start does not
// wait for them. Answers never taken are dropped with it.
class PendingFrameAtoms {
public:
    explicit PendingFrameAtoms(xcb_connection_t* connection);
    ~PendingFrameAtoms();
    PendingFrameAtoms(const PendingFrameAtoms&) = delete;
    PendingFrameAtoms& operator=(const PendingFrameAtoms&) = delete;

    // Returns the atoms, waiting for X's answers the first time.
    [[nodiscard]] FrameAtoms Take();

private:
    xcb_connection_t* connection_;
    std::optional<std::array<xcb_intern_atom_cookie_t, 3>> cookies_;
    FrameAtoms atoms_;
};

struct WindowManagerSupport {
    bool managed = false;              // a window manager lists what it supports
    bool reportsFrames = false;        // _NET_FRAME_EXTENTS
    bool answersFrameRequests = false; // _NET_REQUEST_FRAME_EXTENTS
};

// Returns the root window of the screen that DISPLAY names.
[[nodiscard]] xcb_window_t RootWindow(xcb_connection_t* connection);

// Returns what the running window manager lists in _NET_SUPPORTED of the frame atoms.
[[nodiscard]] WindowManagerSupport SupportOf(xcb_connection_t* connection, const FrameAtoms& atoms);

// Returns the frame the window manager will put around the still unmapped window, asked for
// with _NET_REQUEST_FRAME_EXTENTS and waited for within the bound.
[[nodiscard]] std::optional<QMargins> FrameInAdvance(xcb_connection_t* connection,
                                                     xcb_window_t window, const FrameAtoms& atoms,
                                                     std::chrono::milliseconds bound);

struct WindowFrame {
    bool known = false;    // X answered
    bool viewable = false; // mapped, with a window manager's frame if there is one
    bool framed = false;   // the window manager has reported its frame
    QMargins extents;      // the frame around the window
    QPoint position;       // the window's top left on the screen
};

// Returns the frame and the window's position as X has them now, in one round trip; with
// fromParent, a frame that the manager does not report is read from the window it put the
// window in.
[[nodiscard]] WindowFrame ReadFrame(xcb_connection_t* connection, xcb_window_t window,
                                    xcb_atom_t extentsAtom, const QSize& windowSize,
                                    bool fromParent);

// Returns the frame as the outermost window that the manager put the window in, around the
// window's place on the screen; nothing while the window is still the root's child.
[[nodiscard]] std::optional<QMargins> FrameFromParent(xcb_connection_t* connection,
                                                      xcb_window_t window, const QPoint& position,
                                                      const QSize& windowSize);

} // namespace quibrel
