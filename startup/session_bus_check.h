#pragma once

#include <chrono>
#include <string_view>

namespace quibrel {

enum class BusAnswer { Answered, Silent, Unknown };

// Whether a D-Bus server at the given address (in D-Bus address syntax, read by libdbus)
// answers the first step of the authentication within the deadline. Unknown when the address
// is not a Unix socket's, holds a key the check does not know, or nothing listens there.
[[nodiscard]] BusAnswer CheckBusAnswers(std::string_view address,
                                        std::chrono::milliseconds deadline);

// As above, waiting up to the bound for a server whose process is at work or has taken the
// request in, but no longer than quiet for one that sleeps over the request, and not at all
// for one that is stopped.
[[nodiscard]] BusAnswer CheckBusAnswers(std::string_view address, std::chrono::milliseconds quiet,
                                        std::chrono::milliseconds bound);

// When the session bus accepts connections but will not answer, the toolkit, which asks it
// synchronously with long time-outs, is sent to an address that refuses at once; so it is when
// no address is set and the runtime directory has no bus, where the D-Bus library would
// autolaunch one. The demo still gets the environment the launcher was given, through the copy
// kept before this call.
void AvoidSilentSessionBus();

} // namespace quibrel
