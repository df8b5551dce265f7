#pragma once

#include "kept_environment.h"
#include "own_fonts.h"
#include "platform_choice.h"
#include "shown_scale.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace quibrel {

// What start-up hands on to the rest of the launcher.
struct Startup {
    std::string programName;                   // the name the one-line failure starts with
    std::string programPath;                   // the running program's path; empty: unknown
    std::vector<std::string> toolkitArguments; // the toolkit's argv: the launcher's own choices
    DisplaySituation display;                  // what was found, the X display's answer among it
    std::string platformTried;                 // the platform the toolkit tries first
    KeptEnvironment demoEnvironment;           // the environment as the launcher was given it
    OwnFonts fonts;                            // how the launcher's own font configuration came out
    std::optional<ScreenSize> screenToFill;    // the X screen, where gamescope shows the window
};

// Runs everything before the toolkit: closed standard descriptors opened on /dev/null, SIGPIPE
// ignored, the environment kept for the demo, the program's own path read, a silent session bus
// avoided, the X display asked (whether gamescope shows it among the rest), the platform planned
// and the launcher's own font configuration made current. When no display can open it does not
// return: it prints the one line and ends the process with status 1.
[[nodiscard]] Startup PrepareStartup(int argc, char* argv[]);

// Prints "<programName>: cannot open a display: <cause>" on stderr and ends with status 1.
[[noreturn]] void FailToOpen(const std::string& programName, const std::string& cause);

// The line FailToOpen writes, with its newline.
[[nodiscard]] std::string FailureLine(const std::string& programName, const std::string& cause);

// Whether a toolkit message is one that a release of the toolkit gives in a normal run, which
// stderr is spared: by its logging category and the start of its text.
[[nodiscard]] bool IsKnownToolkitNoise(const char* category, const QString& text);

// While the toolkit starts, its messages are held back: if no platform can start, Qt ends with
// a fatal message and a core dump, and the user gets the one line instead, which names what the
// loader could not open when the platform's plugin cannot be loaded. Finish (or the end of the
// object) writes the held messages to stderr and from then on hands every message to the
// previous handler, the known noise alone held back.
class ToolkitStartWatch {
public:
    explicit ToolkitStartWatch(const Startup& startup);
    ~ToolkitStartWatch();
    ToolkitStartWatch(const ToolkitStartWatch&) = delete;
    ToolkitStartWatch& operator=(const ToolkitStartWatch&) = delete;

    // Ends the watch once the toolkit has started.
    void Finish();

private:
    bool watching_ = true;
};

} // namespace quibrel
