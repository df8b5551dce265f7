#pragma once

#include "shown_scale.h"

#include <chrono>
#include <memory>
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
    // connection. It cannot be the toolkit's: the toolkit is not started yet, its connect has
    // no bound (it would wait for a silent server for ever), and it opens its own in any case.
    std::shared_ptr<void> connection = nullptr;
    XScreen screen{}; // what an accepting server says of the screen the launcher opens on
};

// Connects to the X display through libxcb and waits at most `wait` for the server's answer;
// a server that stays silent leaves a thread waiting on it behind. Writes nothing: the reason
// libxcb gives for a refusal is returned instead. An accepted connection is handed back open,
// with what the server says of its screen, read within the same wait.
[[nodiscard]] XProbe ProbeXDisplay(const std::string& display, std::chrono::milliseconds wait);

// Connects to the X display through libxcb on the calling thread. A server that has not
// answered after `wait` ends the process: `lastWordsOnSilence` goes to standard error, and the
// status is 1. Otherwise as ProbeXDisplay.
[[nodiscard]] XProbe ConnectXOrEnd(const std::string& display, std::chrono::milliseconds wait,
                                   const std::string& lastWordsOnSilence);

// The bound of every wait for an X server's answer.
inline constexpr std::chrono::milliseconds xAnswerWait{3000};

} // namespace quibrel
