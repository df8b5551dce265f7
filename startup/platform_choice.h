#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quibrel {

// How the X display named by DISPLAY took a connection attempt.
enum class XAnswer {
    NotAsked, // no need to ask, or DISPLAY is unset
    NoServer, // nothing accepts a connection there, or DISPLAY cannot be read
    Accepted, // the server accepted this user
    Refused,  // the server answered with a refusal
    Silent,   // the server took the connection but did not answer in time
};

struct XProbe {
    XAnswer answer = XAnswer::NotAsked;
    std::string reason; // the server's words for a refusal
    // The accepted connection, open until the last copy goes: a server that ends or resets
    // when its last client leaves must not do so between this check and the toolkit's own
    // connection.
    std::shared_ptr<void> connection = nullptr;
};

// Connects to the X display through libxcb and waits at most `wait` for the server's answer;
// a server that stays silent leaves a thread waiting on it behind. Writes nothing: the reason
// libxcb gives for a refusal is returned instead. An accepted connection is handed back open.
[[nodiscard]] XProbe ProbeXDisplay(const std::string& display, std::chrono::milliseconds wait);

// Connects to the X display through libxcb on the calling thread. A server that has not
// answered after `wait` ends the process: `lastWordsOnSilence` goes to standard error, and the
// status is 1. Otherwise as ProbeXDisplay.
[[nodiscard]] XProbe ConnectXOrEnd(const std::string& display, std::chrono::milliseconds wait,
                                   const std::string& lastWordsOnSilence);

// The bound of every wait for an X server's answer.
inline constexpr std::chrono::milliseconds xAnswerWait{3000};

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

// The desktop entry's name without ".desktop": the Wayland app id and the X11 instance name.
inline constexpr const char* desktopFileName = "net.quibrel.Launcher";

} // namespace quibrel
