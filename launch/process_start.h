#pragma once

#include <QByteArray>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <string>

namespace quibrel {

// Why a start of the demo was refused.
enum class StartRefusal {
    BadArgument,      // no arguments, or one that cannot be a program argument as it stands
    NotFound,         // no executable file of the demo's name beside the launcher or on PATH
    NoWine,           // a Windows build of the demo, and no Wine on PATH to run it
    RemovedDirectory, // the current directory has been removed
    DirectoryUnknown, // the current directory cannot be examined; error says why
    SpawnSetup,       // posix_spawn's attributes and file actions could not be set; error says why
    SpawnFailed,      // posix_spawn refused, or the exec failed; error says why
};

// How a start of the demo went: started, or refused for a cause (with errno when a call
// failed). Converts to true only when the demo's program is running.
struct DemoStart {
    std::optional<StartRefusal> refusal;
    int error = 0;

    [[nodiscard]] explicit operator bool() const { return !refusal; }
};

// Starts the demo from its argument list (argument 0 is its bare program name, looked up
// beside the launcher at launcherPath, then along PATH; a Windows build runs through Wine) in
// the launcher's current directory, in a session of its own, with the given environment (null:
// the current one). Logs nothing.
[[nodiscard]] DemoStart StartDemoProcess(const QStringList& arguments,
                                         char* const* environment = nullptr,
                                         const std::string& launcherPath = {});

// The text as UTF-8; nothing for text that cannot be a program argument as it stands (an
// embedded NUL or a lone surrogate).
[[nodiscard]] std::optional<QByteArray> ArgumentBytes(QStringView text);

} // namespace quibrel
