/*
 * Gives the measuring programs a clock, a summary of their figures, and the means to start a
 * program and learn when its window appears. A caller selects the root window's events first, then
 * spawns the child with a prepared environment and waits for a MapNotify whose window leads to the
 * child's process id. Child holds the process id together with a descriptor for its end; a
 * positive id means a process still to be reaped. Time-outs become deadlines on the monotonic
 * clock, so an interrupted poll resumes with only the time that remains.
 */
#include "bench_support.h"

#include "spawn_objects.h"
#include "string_pointers.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quibrel::bench {

std::int64_t MonotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened before the multiplication, which would overflow a 32-bit time_t.
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

Summary Summarise(std::vector<double> values)
{
    Summary summary;
    if (values.empty())
        return summary;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    summary.count = n;
    summary.min = values.front();
    summary.max = values.back();
    // An even count has no middle value: 1, 2, 4, 9 gives (2 + 4) / 2 = 3, while 1, 2, 9 takes
    // index 1, which is 2.
    summary.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return summary;
}

XConnection::XConnection(const char* display)
{
    connection_.reset(xcb_connect(display, &screenNumber_));
    if (Ok())
        netWmPid_ = Atom("_NET_WM_PID");
}

bool XConnection::Ok() const
{
    // xcb_connect reports failure through an object in an error state, not a null pointer, so the
    // error has to be asked for. It also turns false when a working connection breaks later.
    return connection_ != nullptr && xcb_connection_has_error(connection_.get()) == 0;
}

xcb_screen_t* XConnection::Screen() const
{
    return xcb_aux_get_screen(connection_.get(), screenNumber_);
}

xcb_window_t XConnection::Root() const
{
    return quibrel::RootWindowOf(connection_.get(), screenNumber_);
}

xcb_atom_t XConnection::Atom(std::string_view name) const
{
    // The 0 is only_if_exists: a name the server does not know yet is created. The length goes
    // along, so the name needs no terminating null.
    const auto cookie =
        xcb_intern_atom(connection_.get(), 0, static_cast<std::uint16_t>(name.size()), name.data());
    const XcbPointer<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection_.get(), cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::optional<std::uint32_t> XConnection::WindowPid(xcb_window_t window) const
{
    if (netWmPid_ == XCB_ATOM_NONE)
        return std::nullopt;
    const auto cookie =
        xcb_get_property(connection_.get(), 0, window, netWmPid_, XCB_ATOM_CARDINAL, 0, 1);
    const XcbPointer<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection_.get(), cookie, nullptr));
    // A missing property comes back with format 0 and one of another type with no value, so both
    // end here. The length is in bytes: one 32-bit item is 4.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    std::uint32_t pid = 0;
    std::memcpy(&pid, xcb_get_property_value(reply.get()), sizeof pid);
    return pid;
}

Child::~Child()
{
    // Destruction can block for a second or more while the process is given time to end.
    if (pid_ > 0)
        Terminate();
}

// The source is left with -1, so its destructor does not end the process that now belongs here.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), exitFd_(std::move(other.exitFd_))
{
}

Child& Child::operator=(Child&& other) noexcept
{
    if (this != &other) {
        // The process held so far is ended first; once its id is overwritten nothing could reap
        // it.
        if (pid_ > 0)
            Terminate();
        pid_ = std::exchange(other.pid_, -1);
        exitFd_ = std::move(other.exitFd_);
    }
    return *this;
}

Child Child::Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   int stdoutFd, bool quietErrors)
{
    Child child;
    if (argv.empty())
        return child;
    quibrel::SpawnFileActions actions;
    if (!actions.ok())
        return child;
    if (stdoutFd >= 0 &&
        posix_spawn_file_actions_adddup2(actions.get(), stdoutFd, STDOUT_FILENO) != 0)
        return child;
    if (quietErrors && posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null",
                                                        O_WRONLY, 0) != 0)
        return child;
    // posix_spawnp takes pointers to non-const characters, hence the copies, which have to outlive
    // the call.
    std::vector<std::string> args = argv;
    std::vector<std::string> environment = env;
    const std::vector<char*> argp = quibrel::NullTerminatedPointers(args);
    const std::vector<char*> envp = quibrel::NullTerminatedPointers(environment);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argp[0], actions.get(), nullptr, argp.data(), envp.data()) != 0)
        return child;
    child.pid_ = pid;
    // The child is not yet reaped, so its id still names it even if it has already ended. If the
    // kernel gives no pidfd the descriptor is negative, and the waits below leave it out.
    child.exitFd_ = Descriptor(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    return child;
}

std::optional<rusage> Child::Terminate()
{
    if (pid_ <= 0)
        return std::nullopt;
    ::kill(pid_, SIGTERM);
    // Without an exit descriptor this sleeps the full second, and SIGKILL follows in any case.
    if (!WaitReadable({exitFd_.get()}, 1000))
        ::kill(pid_, SIGKILL);
    return Wait();
}

std::optional<rusage> Child::Wait()
{
    if (pid_ <= 0)
        return std::nullopt;
    rusage usage{};
    int status = 0;
    pid_t reaped = 0;
    do {
        reaped = ::wait4(pid_, &status, 0, &usage);
    } while (reaped < 0 && errno == EINTR);
    // Forgotten even when the wait failed: a reaped id may be given to another process, which a
    // later kill would hit.
    pid_ = -1;
    exitFd_ = Descriptor();
    if (reaped <= 0)
        return std::nullopt;
    return usage;
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes)
{
    std::vector<std::string> result;
    auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        // Names are compared whole, up to the "=". Changes of "PATH=/a" and "LD_PRELOAD" drop both
        // inherited entries, and the loop below puts back only PATH.
        const bool replaced =
            std::any_of(changes.begin(), changes.end(),
                        [&](const std::string& c) { return nameOf(c) == nameOf(entry); });
        if (!replaced)
            result.emplace_back(entry);
    }
    for (const std::string& change : changes) {
        if (change.find('=') != std::string::npos)
            result.push_back(change);
    }
    return result;
}

bool WatchRootWindow(const XConnection& x)
{
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // The checked form hands a refusal back here instead of leaving it in the event queue as an
    // error.
    const auto cookie =
        xcb_change_window_attributes_checked(x.Get(), x.Root(), XCB_CW_EVENT_MASK, &mask);
    const XcbPointer<xcb_generic_error_t> error(xcb_request_check(x.Get(), cookie));
    return !error;
}

bool WaitReadable(std::initializer_list<int> fds, int timeoutMs)
{
    std::vector<pollfd> polled;
    for (const int fd : fds) {
        // With no descriptor left, the poll is a plain sleep until the time-out.
        if (fd >= 0)
            polled.push_back({fd, POLLIN, 0});
    }
    const std::int64_t deadline = MonotonicNanoseconds() + std::int64_t{timeoutMs} * 1'000'000;
    for (;;) {
        const std::int64_t left = (deadline - MonotonicNanoseconds()) / 1'000'000;
        // Held at 0 because poll() takes a negative time-out as no limit.
        const int result =
            ::poll(polled.data(), polled.size(), static_cast<int>(std::max<std::int64_t>(left, 0)));
        // Hang-ups and errors count too, as a read would then return at once.
        if (result > 0)
            return true;
        if (result == 0 || errno != EINTR)
            return false;
    }
}

// The window of the process among the descendants of a window, down to the given depth.
static std::optional<xcb_window_t> ProgramWindowIn(const XConnection& x, xcb_window_t window,
                                                   pid_t pid, int depth)
{
    const XcbPointer<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(x.Get(), xcb_query_tree(x.Get(), window), nullptr));
    // A window destroyed in the meantime gives no tree. Depth 3 covers children, grandchildren and
    // their children.
    if (!tree || depth <= 0)
        return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    // All siblings are checked before any is descended into, so the outermost match on this branch
    // wins.
    for (int i = 0; i < count; ++i) {
        const auto owner = x.WindowPid(children[i]);
        if (owner && static_cast<pid_t>(*owner) == pid)
            return children[i];
    }
    for (int i = 0; i < count; ++i) {
        if (const auto inner = ProgramWindowIn(x, children[i], pid, depth - 1))
            return inner;
    }
    return std::nullopt;
}

std::optional<MappedWindow> WaitForMap(const XConnection& x, const Child& child, int timeoutMs)
{
    const std::int64_t deadline = MonotonicNanoseconds() + std::int64_t{timeoutMs} * 1'000'000;
    for (;;) {
        // Events already read by libxcb come first; otherwise sleep in poll() until the
        // server writes or the child ends.
        XcbPointer<xcb_generic_event_t> event(xcb_poll_for_event(x.Get()));
        if (!event) {
            if (xcb_connection_has_error(x.Get()) != 0)
                return std::nullopt;
            const auto left = static_cast<int>((deadline - MonotonicNanoseconds()) / 1'000'000);
            if (left <= 0)
                return std::nullopt;
            pollfd fds[2] = {{x.Fd(), POLLIN, 0}, {child.ExitFd(), POLLIN, 0}};
            // Without an exit descriptor only the X connection is polled, and an early end of the
            // child shows only as a time-out.
            const int ready = ::poll(fds, child.ExitFd() >= 0 ? 2 : 1, left);
            if (ready < 0 && errno != EINTR)
                return std::nullopt;
            // When both are readable the X side is read first, since the window may have been
            // mapped just before the child ended.
            if (ready > 0 && (fds[1].revents & POLLIN) != 0 && (fds[0].revents & POLLIN) == 0)
                return std::nullopt; // ended without a window
            continue;
        }
        // Taken before the queries below, whose round trips would otherwise count in the measured
        // time.
        const std::int64_t arrived = MonotonicNanoseconds();
        // The top bit only marks events sent by another client, so it is masked off.
        if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY)
            continue;
        const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event.get());
        if (map->override_redirect != 0 || map->event != x.Root())
            continue;
        const auto pid = x.WindowPid(map->window);
        if (pid && static_cast<pid_t>(*pid) == child.Pid())
            return MappedWindow{arrived, map->window};
        // Under a reparenting window manager the root sees its frame mapped, which is what a
        // person sees: the program's window lies inside the frame (a few levels down in some).
        if (!pid) {
            // The time stays that of the frame's mapping, while the window returned is the
            // program's own.
            if (const auto inner = ProgramWindowIn(x, map->window, child.Pid(), 3))
                return MappedWindow{arrived, *inner};
        }
    }
}

} // namespace quibrel::bench
