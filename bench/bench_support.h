#pragma once

// Shared by the measuring programs: clocks, figures, X connections and child processes,
// each handle owned by an object that releases it.

#include "descriptor.h"
#include "xcb_owners.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

namespace quibrel::bench {

// CLOCK_MONOTONIC in nanoseconds; the same clock in every process on the machine.
[[nodiscard]] std::int64_t MonotonicNanoseconds();

[[nodiscard]] inline double Milliseconds(std::int64_t nanoseconds)
{
    return static_cast<double>(nanoseconds) / 1e6;
}

// Median, smallest and largest of a series; empty when there is nothing to summarise.
struct Summary {
    double median = 0;
    double min = 0;
    double max = 0;
    std::size_t count = 0;
};
[[nodiscard]] Summary Summarise(std::vector<double> values);

// Owns a file descriptor.
using quibrel::Descriptor;

// A reply or event from libxcb, freed with free().
template <class T> using XcbPointer = quibrel::XcbReply<T>;

// One connection to the X server named by $DISPLAY (or by the given name).
class XConnection {
public:
    explicit XConnection(const char* display = nullptr);
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    [[nodiscard]] bool Ok() const;
    [[nodiscard]] xcb_connection_t* Get() const { return connection_.get(); }
    [[nodiscard]] int ScreenNumber() const { return screenNumber_; }
    [[nodiscard]] xcb_screen_t* Screen() const;
    [[nodiscard]] xcb_window_t Root() const;
    [[nodiscard]] int Fd() const { return xcb_get_file_descriptor(connection_.get()); }

    // The atom of a name; XCB_ATOM_NONE when the server cannot say.
    [[nodiscard]] xcb_atom_t Atom(std::string_view name) const;
    // The _NET_WM_PID of a window, when it has one.
    [[nodiscard]] std::optional<std::uint32_t> WindowPid(xcb_window_t window) const;

private:
    quibrel::XcbConnection connection_;
    int screenNumber_ = 0;
    xcb_atom_t netWmPid_ = XCB_ATOM_NONE;
};

// A started program; ended by its process id and reaped when the object goes away.
class Child {
public:
    Child() = default;
    ~Child();
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Starts argv[0] (looked up on PATH when it has no slash) with the given environment.
    // stdoutFd, when not negative, becomes the child's standard output; stderr goes to
    // /dev/null when quietErrors is set. Returns an empty Child when the start failed.
    static Child Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       int stdoutFd = -1, bool quietErrors = true);

    [[nodiscard]] bool Running() const { return pid_ > 0; }
    [[nodiscard]] pid_t Pid() const { return pid_; }
    // A descriptor that becomes readable when the process ends (pidfd).
    [[nodiscard]] int ExitFd() const { return exitFd_.get(); }

    // Sends SIGTERM (then SIGKILL if it does not end within a second) and reaps it; gives
    // the kernel's accounting of the finished child.
    std::optional<rusage> Terminate();
    // Reaps a child that ends by itself; gives its accounting.
    std::optional<rusage> Wait();

private:
    pid_t pid_ = -1;
    Descriptor exitFd_;
};

// The environment of this process with the given entries set ("NAME=value") or removed
// ("NAME" alone).
[[nodiscard]] std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes);

// Waits for the first MapNotify on the root window of a top-level, not override-redirect
// window whose _NET_WM_PID is the child's. The connection must have selected
// SubstructureNotify on the root before the child was started. Gives the time of the event's
// arrival and the window, or nothing if the child ended first or the time-out passed.
struct MappedWindow {
    std::int64_t at = 0;
    xcb_window_t window = XCB_WINDOW_NONE;
};
[[nodiscard]] std::optional<MappedWindow> WaitForMap(const XConnection& x, const Child& child,
                                                     int timeoutMs);

// Selects SubstructureNotify on the root window (and waits until the server has it).
bool WatchRootWindow(const XConnection& x);

// Blocks until one of the descriptors is readable or the time-out passes; true if any is.
bool WaitReadable(std::initializer_list<int> fds, int timeoutMs);

} // namespace quibrel::bench
