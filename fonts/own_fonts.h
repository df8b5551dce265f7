#pragma once

#include <string>

struct _FcConfig;

namespace quibrel {

// How the launcher's own font configuration came out. Anything but Current leaves fontconfig as
// it was, so the toolkit starts it the usual way.
enum class OwnFonts {
    Current,               // the launcher's configuration is fontconfig's current one
    SystemFilesDoNotParse, // the system's configuration files do not load
    NoCacheDirectory,      // they name no cache directory, which fontconfig would add itself
    NoFont,                // they give no font at all
    RulesRejected,         // the launcher's own selection rules did not load
    NotMadeCurrent,        // the selected set could not be built or made current
};

// The fontconfig calls after the system's files have loaded that may refuse; tests make them
// refuse.
struct OwnFontCalls {
    bool (*loadRules)(_FcConfig* config, const std::string& rules); // adds the launcher's rules
    bool (*makeCurrent)(_FcConfig* config);                         // makes it current
};

// fontconfig's own calls.
[[nodiscard]] const OwnFontCalls& FontconfigCalls();

// Makes a fontconfig configuration of the launcher's own current, before the toolkit starts
// fontconfig: the system's configuration files (FONTCONFIG_FILE and the user's own included)
// with their fonts, less the faces of another weight, slant or width than regular, upright and
// normal whose every character a kept face has. The files are read once.
[[nodiscard]] OwnFonts UseOwnFontConfiguration(const OwnFontCalls& calls = FontconfigCalls());

// The name of an outcome, for messages.
[[nodiscard]] const char* OwnFontsName(OwnFonts outcome);

} // namespace quibrel
