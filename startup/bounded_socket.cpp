/*
 * Builds Unix socket addresses and sends on non-blocking sockets within a deadline. SendAll hands
 * one send call to Move, which repeats it until all bytes are out and turns to WaitFor when the
 * socket is full.
 */
#include "bounded_socket.h"

#include <poll.h>

#include <cerrno>
#include <cstring>

namespace quibrel {

std::optional<UnixAddress> MakeUnixAddress(std::string_view path, bool abstract)
{
    UnixAddress unix;
    unix.address.sun_family = AF_UNIX;
    // An abstract name starts after a NUL byte, which the zeroed address already holds.
    const std::size_t offset = abstract ? 1 : 0;
    // One byte stays free for a file path's NUL: of Linux's 108, a path may fill 107 and an
    // abstract name 106.
    if (path.empty() || path.size() + offset >= sizeof unix.address.sun_path)
        return std::nullopt;
    std::memcpy(unix.address.sun_path + offset, path.data(), path.size());
    // An abstract name is its bytes alone; a file's path ends with its NUL.
    unix.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() +
                                         (abstract ? 0 : 1));
    return unix;
}

bool WaitFor(int fd, short events, Deadline deadline)
{
    pollfd entry{fd, events, 0};
    for (;;) {
        // Reckoned anew on each pass, so interrupted polls do not extend the wait; less than a
        // millisecond left rounds to zero and counts as passed.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        // An error or hang-up also counts as ready; the caller's next send or recv then reports
        // it.
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

namespace {

// Moves size bytes through step (one send or recv), waiting for readiness between steps.
template <class Step>
Transfer Move(int fd, std::size_t size, short events, Deadline deadline, Step step)
{
    std::size_t moved = 0;
    while (moved < size) {
        const ssize_t n = step(moved);
        if (n > 0) {
            moved += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            if (!WaitFor(fd, events, deadline))
                return Transfer::TimedOut;
        } else {
            return Transfer::Failed;
        }
    }
    return Transfer::Complete;
}

} // namespace

Transfer SendAll(int fd, std::string_view data, Deadline deadline)
{
    return Move(fd, data.size(), POLLOUT, deadline, [&](std::size_t sent) {
        // A closed peer gives EPIPE, and so Failed, instead of a SIGPIPE.
        return ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    });
}

} // namespace quibrel
