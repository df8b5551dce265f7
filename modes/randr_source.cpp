/*
 * Asks the X server for its outputs, has ChooseOutput pick one, and translates that output's mode
 * ids into sizes. Requests go out in batches before their replies are awaited, to save round
 * trips. The outputs, cookies, replies and states are lists in the same order, so the one index
 * that ChooseOutput returns serves both the name and the modes. Up to that choice, a step that
 * cannot go on returns an empty display.
 */
#include "randr_source.h"

#include "output_choice.h"
#include "xcb_owners.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <vector>

namespace quibrel {

namespace {

// Takes the reply and drops any error: a failed request just ends the enumeration.
template <class T> XcbReply<T> Take(T* reply, xcb_generic_error_t* error)
{
    const XcbReply<xcb_generic_error_t> dropped(error);
    return XcbReply<T>(reply);
}

} // namespace

RandrDisplay QueryRandrDisplay(xcb_connection_t* connection, int screenNumber)
{
    RandrDisplay display;
    if (connection == nullptr || xcb_connection_has_error(connection) != 0)
        return display;
    // This reply belongs to xcb's own cache and must not be freed, so it stays a raw pointer,
    // unlike the replies below.
    const xcb_query_extension_reply_t* extension =
        xcb_get_extension_data(connection, &xcb_randr_id);
    if (extension == nullptr || extension->present == 0)
        return display;
    const xcb_window_t root = RootWindowOf(connection, screenNumber);
    if (root == XCB_WINDOW_NONE)
        return display;

    // All three go out before the first reply is awaited: one round trip. The "current"
    // resources never make the server re-probe the monitors, which can stall for seconds.
    const auto versionCookie =
        xcb_randr_query_version(connection, XCB_RANDR_MAJOR_VERSION, XCB_RANDR_MINOR_VERSION);
    const auto resourcesCookie = xcb_randr_get_screen_resources_current(connection, root);
    const auto primaryCookie = xcb_randr_get_output_primary(connection, root);

    xcb_generic_error_t* error = nullptr;
    const auto version =
        Take(xcb_randr_query_version_reply(connection, versionCookie, &error), error);
    error = nullptr;
    const auto resources = Take(
        xcb_randr_get_screen_resources_current_reply(connection, resourcesCookie, &error), error);
    error = nullptr;
    const auto primary =
        Take(xcb_randr_get_output_primary_reply(connection, primaryCookie, &error), error);
    // The primary output's reply may be missing: the choice then goes on as if no output were
    // primary.
    if (!version || !resources)
        return display;

    // This points into the reply's own memory, as modeInfos does further down, so resources must
    // live as long as either is used.
    const xcb_randr_output_t* outputs =
        xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int outputCount = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    const xcb_timestamp_t configTime = resources->config_timestamp;

    // Every output's state, in one more round trip.
    std::vector<xcb_randr_get_output_info_cookie_t> cookies;
    cookies.reserve(static_cast<std::size_t>(outputCount));
    for (int i = 0; i < outputCount; ++i)
        cookies.push_back(xcb_randr_get_output_info(connection, outputs[i], configTime));
    std::vector<XcbReply<xcb_randr_get_output_info_reply_t>> infos;
    infos.reserve(cookies.size());
    QList<OutputState> states;
    states.reserve(outputCount);
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        error = nullptr;
        auto info = Take(xcb_randr_get_output_info_reply(connection, cookies[i], &error), error);
        OutputState state;
        state.id = outputs[i];
        // An output without a reply still gets its entry, as not connected, so that the indices of
        // states and infos keep matching. ChooseOutput picks connected outputs only, so the chosen
        // reply is never null.
        if (info) {
            // The name in the reply has no terminating zero, so its length must be passed along.
            state.name = QString::fromUtf8(
                reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                xcb_randr_get_output_info_name_length(info.get()));
            state.connected = info->connection == XCB_RANDR_CONNECTION_CONNECTED;
            state.drivesCrtc = info->crtc != XCB_NONE;
            state.modeCount = xcb_randr_get_output_info_modes_length(info.get());
        }
        states.append(state);
        infos.push_back(std::move(info));
    }
    // XCB_NONE is 0, which ChooseOutput takes as no primary output.
    const auto chosenIndex = ChooseOutput(states, primary ? primary->output : XCB_NONE);
    if (!chosenIndex)
        return display;
    const auto& chosen = infos[static_cast<std::size_t>(*chosenIndex)];
    display.outputName = states[*chosenIndex].name;

    // An output lists its modes by id alone; their sizes stand in the resources reply, shared by
    // all outputs.
    const xcb_randr_mode_info_t* modeInfos =
        xcb_randr_get_screen_resources_current_modes(resources.get());
    const int modeInfoCount = xcb_randr_get_screen_resources_current_modes_length(resources.get());
    const xcb_randr_mode_t* outputModes = xcb_randr_get_output_info_modes(chosen.get());
    const int outputModeCount = xcb_randr_get_output_info_modes_length(chosen.get());
    display.modes.reserve(outputModeCount);
    for (int m = 0; m < outputModeCount; ++m) {
        for (int k = 0; k < modeInfoCount; ++k) {
            // Modes that differ only in refresh rate have the same size, so a size can appear more
            // than once. An id that the resources do not list adds nothing.
            if (modeInfos[k].id == outputModes[m]) {
                display.modes.append({static_cast<std::int32_t>(modeInfos[k].width),
                                      static_cast<std::int32_t>(modeInfos[k].height)});
                break;
            }
        }
    }
    return display;
}

// The list is empty also when the chosen output has no modes, not only when the query fails.
QList<Resolution> QueryRandrModes(xcb_connection_t* connection, int screenNumber)
{
    return QueryRandrDisplay(connection, screenNumber).modes;
}

} // namespace quibrel
