#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

namespace quibrel {

// The session bus, asked before the toolkit starts, may accept and never answer; every step
// with it ends by a deadline.
using Deadline = std::chrono::steady_clock::time_point;

// A Unix socket's address and its length.
struct UnixAddress {
    sockaddr_un address{};
    socklen_t length = 0;
};

// The address of a socket file, or of an abstract name; nothing when it does not fit.
[[nodiscard]] std::optional<UnixAddress> MakeUnixAddress(std::string_view path, bool abstract);

// Waits until the descriptor is ready for the events; false once the deadline has passed.
[[nodiscard]] bool WaitFor(int fd, short events, Deadline deadline);

enum class Transfer { Complete, Failed, TimedOut };

// Sends all of the data on a non-blocking socket before the deadline.
[[nodiscard]] Transfer SendAll(int fd, std::string_view data, Deadline deadline);

} // namespace quibrel
