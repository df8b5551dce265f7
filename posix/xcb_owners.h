#pragma once

#include <xcb/xcb.h>
#include <xcb/xcb_aux.h>

#include <cstdlib>
#include <memory>

namespace quibrel {

// Frees what libxcb hands over to its caller: a reply, an event or an error.
struct XcbFree {
    void operator()(void* p) const noexcept { std::free(p); }
};

// Closes a connection that libxcb opened.
struct XcbDisconnect {
    void operator()(xcb_connection_t* connection) const noexcept { xcb_disconnect(connection); }
};

template <class T> using XcbReply = std::unique_ptr<T, XcbFree>;
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

// Returns the number of the screen that DISPLAY names, 0 where it names none.
[[nodiscard]] inline int DisplayScreenNumber()
{
    char* host = nullptr;
    int display = 0;
    int screen = 0;
    if (xcb_parse_display(nullptr, &host, &display, &screen) == 0)
        screen = 0;
    std::free(host);
    return screen;
}

// Returns the root window of the connection's screen of that number; none without it.
[[nodiscard]] inline xcb_window_t RootWindowOf(xcb_connection_t* connection, int screenNumber)
{
    const xcb_screen_t* screen = xcb_aux_get_screen(connection, screenNumber);
    if (screen == nullptr)
        return XCB_WINDOW_NONE;
    return screen->root;
}

} // namespace quibrel
