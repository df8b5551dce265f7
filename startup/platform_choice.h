#pragma once

#include "x_display_probe.h"

#include <functional>
#include <optional>
#include <string>

namespace quibrel {

// What the launcher finds before it starts the toolkit.
struct DisplaySituation {
    std::string chosenPlatform; // QT_QPA_PLATFORM; empty when the user chose none
    std::string xDisplay;       // DISPLAY
    XProbe x;
    std::string waylandDisplay; // WAYLAND_DISPLAY, or "(socket)" for WAYLAND_SOCKET
};

// Reads the environment, and asks the X display (bounded by xAnswerWait) when the choice
// depends on its answer or a Wayland window may take its list of modes from it. Where only X
// can open a window and lastWordsOnSilence is given, a silent X server ends the process with
// the words it returns for that situation.
[[nodiscard]] DisplaySituation ReadDisplaySituation(
    const std::function<std::string(const DisplaySituation&)>& lastWordsOnSilence = {});

struct PlatformPlan {
    std::string platform;               // to hand to the toolkit as -platform; empty: its own
    std::optional<std::string> failure; // set when no window can open: the cause, for one line
};

// X when its display accepts us and the user chose no platform, else Wayland when a Wayland
// display is set, else nothing can open. A platform the user chose is kept, unless it is X and
// the X server would leave the toolkit waiting forever or writing its refusal itself.
[[nodiscard]] PlatformPlan PlanPlatform(const DisplaySituation& situation);

// Why no window could open, in words for the user, once the toolkit gave up on `platform`
// (the first platform it tried). waylandPluginFound: Qt's Wayland platform plugin is there.
[[nodiscard]] std::string FailureCause(const DisplaySituation& situation,
                                       const std::string& platform, bool waylandPluginFound);

// Whether a Qt platform plugin for Wayland is where the toolkit looks for plugins.
[[nodiscard]] bool WaylandPluginFound();

// Why the plugin of `platform` (the first platform the toolkit tried) cannot be loaded, in the
// dynamic loader's own words after the platform's name ("the X11 platform could not be loaded:
// libSM.so.6: cannot open shared object file: ..."); empty when it loads or none is found.
[[nodiscard]] std::string PluginLoadFailure(const std::string& platform);

// Returns the first platform of a list of them, as QT_QPA_PLATFORM holds it.
[[nodiscard]] std::string FirstPlatform(const std::string& platforms);

// The desktop entry's name without ".desktop": the Wayland app id and the X11 instance name.
inline constexpr const char* desktopFileName = "net.quibrel.Launcher";

} // namespace quibrel
