/*
 * Finds out what frame a window has or will get, by asking the window manager and the X server.
 * PendingFrameAtoms supplies the atoms that the other queries work with, and SupportOf tells which
 * of them the manager lists. FrameInAdvance syncs the caller's connection, then asks and waits on
 * a second one. ReadFrame reads the present state on the caller's connection and can fall back to
 * FrameFromParent, which measures the enclosing window. A failed query shows as an empty optional
 * or as flags left unset.
 */
#include "ewmh_queries.h"

#include "xcb_owners.h"

#include <QRect>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace quibrel {

namespace {

// Each level of the walk up the window tree costs a round trip, so the walk is bounded.
constexpr int maxFrameDepth = 8;

// QMargins takes left, top, right, bottom, so the middle values change places: 1, 2, 22, 3 becomes
// left 1, top 22, right 2, bottom 3. Four values are read unchecked, so the reply must have passed
// HoldsExtents.
QMargins ExtentsFrom(const xcb_get_property_reply_t* reply)
{
    const auto* v = static_cast<const std::uint32_t*>(
        xcb_get_property_value(const_cast<xcb_get_property_reply_t*>(reply)));
    // left, right, top, bottom
    return QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
}

// Four 32-bit values make 16 bytes. A property that is not set comes back with format 0 and no
// value, and fails here.
bool HoldsExtents(const xcb_get_property_reply_t* reply)
{
    return reply != nullptr && reply->format == 32 &&
           xcb_get_property_value_length(const_cast<xcb_get_property_reply_t*>(reply)) == 16;
}

// A connection of its own waits for the answer: the toolkit's events are read by the toolkit's
// own thread, which would take the answer from under this wait, and the toolkit's connection
// cannot be polled for them here.
std::optional<QMargins> AskFrameExtents(xcb_window_t window, xcb_window_t root, xcb_atom_t request,
                                        xcb_atom_t extents, std::chrono::milliseconds bound)
{
    using Clock = std::chrono::steady_clock;
    // Taken before connecting, so that the time this takes counts against the bound.
    const auto deadline = Clock::now() + bound;
    const XcbConnection connection(xcb_connect(nullptr, nullptr));
    xcb_connection_t* c = connection.get();
    // xcb_connect reports a failure by a connection in an error state, not by null.
    if (xcb_connection_has_error(c) != 0)
        return std::nullopt;
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // The watch is set before the request goes out, so that a change made in answer to it is
    // notified.
    xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = request;
    // With these masks the message sent to the root window reaches the client that holds
    // substructure redirection there, which is the window manager.
    xcb_send_event(c, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    // Requests wait in xcb's buffer until flushed; without this the loop would wait for an answer
    // to a message not yet sent.
    xcb_flush(c);
    bool answered = false;
    while (!answered && xcb_connection_has_error(c) == 0) {
        // The queue is emptied before each poll: events that xcb has already read from the socket
        // would not wake it.
        while (const XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
            // The top bit only marks events sent by another client, so it is masked off.
            const auto type = event->response_type & 0x7F;
            // An error here is the window's: it is gone, and nothing will answer.
            if (type == 0)
                return std::nullopt;
            if (type != XCB_PROPERTY_NOTIFY)
                continue;
            const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
            // Changes of other properties and a deletion of this one are no answer. Writing the
            // same extents again is one, since X notifies of each write.
            answered = answered || (change->window == window && change->atom == extents &&
                                    change->state == XCB_PROPERTY_NEW_VALUE);
        }
        if (answered)
            break;
        // Rounded up, so that a remaining 0.4 ms waits for 1 ms instead of spinning with a timeout
        // of 0.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd descriptor{xcb_get_file_descriptor(c), POLLIN, 0};
        // A signal that interrupts the wait is no failure: the loop goes round again with the time
        // that is left.
        if (::poll(&descriptor, 1, static_cast<int>(left)) < 0 && errno != EINTR)
            break;
    }
    // Read once more either way: the answer may have come before the window was watched.
    const auto cookie = xcb_get_property(c, 0, window, extents, XCB_ATOM_CARDINAL, 0, 4);
    const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    if (!HoldsExtents(reply.get()))
        return std::nullopt;
    return ExtentsFrom(reply.get());
}

} // namespace

PendingFrameAtoms::PendingFrameAtoms(xcb_connection_t* connection) : connection_(connection)
{
    static constexpr char extents[] = "_NET_FRAME_EXTENTS";
    static constexpr char supported[] = "_NET_SUPPORTED";
    static constexpr char request[] = "_NET_REQUEST_FRAME_EXTENTS";
    // The size of each array includes the terminating zero, which is not part of the atom's name.
    cookies_ = {xcb_intern_atom(connection_, 0, sizeof extents - 1, extents),
                xcb_intern_atom(connection_, 0, sizeof supported - 1, supported),
                xcb_intern_atom(connection_, 0, sizeof request - 1, request)};
}

PendingFrameAtoms::~PendingFrameAtoms()
{
    // Only answers never taken are left to discard. The connection must still be open here, so it
    // has to outlive this object.
    if (cookies_) {
        for (const xcb_intern_atom_cookie_t cookie : *cookies_)
            xcb_discard_reply(connection_, cookie.sequence);
    }
}

FrameAtoms PendingFrameAtoms::Take()
{
    if (!cookies_)
        return atoms_;
    // The order must be that of the requests in the constructor, as answers are matched to members
    // by index alone.
    xcb_atom_t* atoms[] = {&atoms_.extents, &atoms_.supported, &atoms_.request};
    for (std::size_t i = 0; i < cookies_->size(); ++i) {
        const XcbReply<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(connection_, (*cookies_)[i], nullptr));
        // An atom whose request failed stays XCB_ATOM_NONE, which SupportOf treats as not listed.
        if (reply)
            *atoms[i] = reply->atom;
    }
    // From here on the stored atoms are returned, and the destructor has nothing to discard.
    cookies_.reset();
    return atoms_;
}

xcb_window_t RootWindow(xcb_connection_t* connection)
{
    return RootWindowOf(connection, DisplayScreenNumber());
}

WindowManagerSupport SupportOf(xcb_connection_t* connection, const FrameAtoms& atoms)
{
    if (atoms.supported == XCB_ATOM_NONE)
        return {};
    // The length is in units of 32 bits, so at most 4096 atoms are read; the value's length below
    // is in bytes, hence the division by 4.
    const auto cookie = xcb_get_property(connection, 0, RootWindow(connection), atoms.supported,
                                         XCB_ATOM_ATOM, 0, 4096);
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr));
    if (!reply || reply->format != 32)
        return {};
    const auto* listedAtoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    const auto listed = [&](xcb_atom_t atom) {
        return atom != XCB_ATOM_NONE &&
               std::find(listedAtoms, listedAtoms + count, atom) != listedAtoms + count;
    };
    return {true, listed(atoms.extents), listed(atoms.request)};
}

std::optional<QMargins> FrameInAdvance(xcb_connection_t* connection, xcb_window_t window,
                                       const FrameAtoms& atoms, std::chrono::milliseconds bound)
{
    // The other connection's request must find the window and the hints the manager sizes
    // its frame by (fixed size, no resize handles) as the toolkit has set them: a round trip
    // on the toolkit's connection has the server handle everything sent on it so far.
    const XcbReply<xcb_get_input_focus_reply_t> sync(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    if (!sync)
        return std::nullopt;
    return AskFrameExtents(window, RootWindow(connection), atoms.request, atoms.extents, bound);
}

WindowFrame ReadFrame(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t extentsAtom,
                      const QSize& windowSize, bool fromParent)
{
    WindowFrame frame;
    // All three requests go out before the first reply is awaited. Only the walk through the
    // parents, where needed, adds round trips.
    const auto extentsCookie =
        xcb_get_property(connection, 0, window, extentsAtom, XCB_ATOM_CARDINAL, 0, 4);
    // The window's own origin, translated to the root, gives its place on the screen however
    // deeply it is nested.
    const auto positionCookie =
        xcb_translate_coordinates(connection, window, RootWindow(connection), 0, 0);
    const auto attributesCookie = xcb_get_window_attributes(connection, window);
    XcbReply<xcb_get_property_reply_t> extents(
        xcb_get_property_reply(connection, extentsCookie, nullptr));
    XcbReply<xcb_translate_coordinates_reply_t> position(
        xcb_translate_coordinates_reply(connection, positionCookie, nullptr));
    XcbReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection, attributesCookie, nullptr));
    if (!position || !attributes)
        return frame;
    frame.known = true;
    frame.position = {position->dst_x, position->dst_y};
    frame.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    // Extents of zero count as reported too, so the parent is not measured for them.
    if (HoldsExtents(extents.get())) {
        frame.extents = ExtentsFrom(extents.get());
        frame.framed = true;
    } else if (fromParent) {
        if (const auto parentFrame =
                FrameFromParent(connection, window, frame.position, windowSize)) {
            frame.extents = *parentFrame;
            frame.framed = true;
        }
    }
    return frame;
}

std::optional<QMargins> FrameFromParent(xcb_connection_t* connection, xcb_window_t window,
                                        const QPoint& position, const QSize& windowSize)
{
    const xcb_window_t root = RootWindow(connection);
    xcb_window_t outer = window;
    for (int depth = 0; depth < maxFrameDepth; ++depth) {
        const XcbReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, outer), nullptr));
        if (!tree)
            return std::nullopt;
        // The root's child that holds the window is the outermost one, and its geometry is
        // relative to the root.
        if (tree->parent == root)
            break;
        outer = tree->parent;
    }
    if (outer == window)
        return std::nullopt;
    const XcbReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, outer), nullptr));
    if (!geometry)
        return std::nullopt;
    const QRect inner(position, windowSize);
    // X gives the size without the border, which is added on both sides.
    const QRect outerRect(geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
                          geometry->height + 2 * geometry->border_width);
    // A window of 800x600 at 101,122 inside one of 802x623 at 100,100 without a border gives left
    // 1, top 22, right 1, bottom 1. QRect's right and bottom are one less than position plus size,
    // which cancels out in the differences.
    return QMargins(inner.left() - outerRect.left(), inner.top() - outerRect.top(),
                    outerRect.right() - inner.right(), outerRect.bottom() - inner.bottom());
}

} // namespace quibrel
