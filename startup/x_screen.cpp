#include "x_screen.h"

#include "xcb_owners.h"

#include <xcb/xcb_aux.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace quibrel {

namespace {

// Root window properties that gamescope sets before any window maps. Any one of them, with the
// compositor's name on the check window, marks its display: a property alone could be left over
// from a client that set it by hand.
constexpr std::array<std::string_view, 3> gamescopeMarks{
    "GAMESCOPE_FOCUSABLE_APPS", "GAMESCOPE_FOCUSED_WINDOW", "GAMESCOPE_CURSOR_VISIBLE_FEEDBACK"};
constexpr std::string_view checkProperty = "_NET_SUPPORTING_WM_CHECK";
constexpr std::string_view compositorName = "steamcompmgr";
// Far more than any desktop's resources; longer ones are not read to their end.
constexpr std::uint32_t resourceWords = 64 * 1024;

// Asks for an atom only where some client has made it: a display that never saw gamescope
// makes none of its atoms.
xcb_intern_atom_cookie_t AskExistingAtom(xcb_connection_t* connection, std::string_view name)
{
    return xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(name.size()), name.data());
}

xcb_atom_t ExistingAtom(xcb_connection_t* connection, xcb_intern_atom_cookie_t cookie)
{
    xcb_generic_error_t* error = nullptr;
    const XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, cookie, &error));
    const XcbReply<xcb_generic_error_t> refusal(error);
    return reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

XcbReply<xcb_get_property_reply_t> PropertyReply(xcb_connection_t* connection,
                                                 xcb_get_property_cookie_t cookie)
{
    // A refusal (a window gone, say) is taken here, not left for an event loop that never comes.
    xcb_generic_error_t* error = nullptr;
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, &error));
    const XcbReply<xcb_generic_error_t> refusal(error);
    return reply;
}

// The property's value, where it is made of bytes and was read to its end.
std::string_view WholeText(const xcb_get_property_reply_t* reply)
{
    if (reply == nullptr || reply->format != 8 || reply->bytes_after != 0)
        return {};
    const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply));
    return {static_cast<const char*>(xcb_get_property_value(reply)), length};
}

// The one window a window-typed property names; none otherwise.
xcb_window_t NamedWindow(const xcb_get_property_reply_t* reply)
{
    if (reply == nullptr || reply->type != XCB_ATOM_WINDOW || reply->format != 32 ||
        reply->value_len != 1)
        return XCB_WINDOW_NONE;
    xcb_window_t window = XCB_WINDOW_NONE;
    std::memcpy(&window, xcb_get_property_value(reply), sizeof window);
    return window;
}

} // namespace

XScreen ReadXScreen(xcb_connection_t* connection, int screenNumber)
{
    XScreen facts;
    const xcb_screen_t* screen = xcb_aux_get_screen(connection, screenNumber);
    if (screen == nullptr)
        return facts;
    facts.size = {screen->width_in_pixels, screen->height_in_pixels};
    const xcb_window_t root = screen->root;

    // Each stage's requests go out together, so that each costs one round trip; a display
    // without gamescope's atoms ends after the first.
    std::array<xcb_intern_atom_cookie_t, gamescopeMarks.size()> markCookies{};
    std::transform(gamescopeMarks.begin(), gamescopeMarks.end(), markCookies.begin(),
                   [&](std::string_view name) { return AskExistingAtom(connection, name); });
    const xcb_intern_atom_cookie_t checkCookie = AskExistingAtom(connection, checkProperty);
    std::array<xcb_atom_t, gamescopeMarks.size()> marks{};
    std::transform(
        markCookies.begin(), markCookies.end(), marks.begin(),
        [&](xcb_intern_atom_cookie_t cookie) { return ExistingAtom(connection, cookie); });
    const xcb_atom_t check = ExistingAtom(connection, checkCookie);
    if (check == XCB_ATOM_NONE ||
        std::all_of(marks.begin(), marks.end(), [](xcb_atom_t a) { return a == XCB_ATOM_NONE; }))
        return facts;

    std::array<std::optional<xcb_get_property_cookie_t>, gamescopeMarks.size()> markValues{};
    for (std::size_t i = 0; i < marks.size(); ++i) {
        // Asked for no value: only whether the property is there.
        if (marks[i] != XCB_ATOM_NONE)
            markValues[i] =
                xcb_get_property(connection, 0, root, marks[i], XCB_GET_PROPERTY_TYPE_ANY, 0, 0);
    }
    const xcb_get_property_cookie_t checkValue =
        xcb_get_property(connection, 0, root, check, XCB_ATOM_WINDOW, 0, 1);
    const xcb_get_property_cookie_t resourcesValue = xcb_get_property(
        connection, 0, root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, resourceWords);
    bool marked = false;
    for (const auto& cookie : markValues) {
        if (!cookie)
            continue;
        const auto reply = PropertyReply(connection, *cookie);
        marked = marked || (reply != nullptr && reply->type != XCB_ATOM_NONE);
    }
    const xcb_window_t checkWindow = NamedWindow(PropertyReply(connection, checkValue).get());
    const auto resources = PropertyReply(connection, resourcesValue);
    if (!marked || checkWindow == XCB_WINDOW_NONE)
        return facts;

    // One unit more than the name: a longer name is not read to its end, and does not match.
    const auto nameWords = static_cast<std::uint32_t>(compositorName.size() / 4 + 1);
    const auto name =
        PropertyReply(connection, xcb_get_property(connection, 0, checkWindow, XCB_ATOM_WM_NAME,
                                                   XCB_GET_PROPERTY_TYPE_ANY, 0, nameWords));
    facts.gamescope = WholeText(name.get()) == compositorName;
    // Resources too long to read whole may give Xft.dpi further on: the toolkit would read it.
    facts.resourceDpi = resources != nullptr && (resources->bytes_after != 0 ||
                                                 ResourcesGiveDpi(WholeText(resources.get())));
    return facts;
}

} // namespace quibrel
