#include "startup_guard.h"

#include "bounded_socket.h"
#include "descriptor.h"
#include "launcher_environment.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// How long a session bus may take to answer before it counts as silent: a live bus answers
// within a millisecond, and the window is to appear no later than this after a normal start.
constexpr std::chrono::milliseconds busDeadline{50};

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::string> Unescape(std::string_view value)
{
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            text.push_back(value[i]);
            continue;
        }
        if (i + 2 >= value.size())
            return std::nullopt;
        const int high = HexDigit(value[i + 1]);
        const int low = HexDigit(value[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        text.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return text;
}

// The socket address of one "unix:" entry: its path, its abstract name, or the per-user bus
// of the runtime directory. Nothing for every other kind of entry.
std::optional<quibrel::UnixAddress> UnixSocketOf(std::string_view entry)
{
    constexpr std::string_view transport = "unix:";
    if (entry.substr(0, transport.size()) != transport)
        return std::nullopt;
    entry.remove_prefix(transport.size());
    std::optional<std::string> path;
    bool abstract = false;
    while (!entry.empty()) {
        const auto comma = entry.find(',');
        const std::string_view pair = entry.substr(0, comma);
        entry.remove_prefix(comma == std::string_view::npos ? entry.size() : comma + 1);
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos)
            return std::nullopt;
        const std::string_view key = pair.substr(0, equals);
        const auto value = Unescape(pair.substr(equals + 1));
        if (!value)
            return std::nullopt;
        if (key == "path" || key == "abstract") {
            path = *value;
            abstract = key == "abstract";
        } else if (key == "runtime" && *value == "yes") {
            const char* runtime = ::getenv("XDG_RUNTIME_DIR");
            if (runtime == nullptr || *runtime == '\0')
                return std::nullopt;
            path = std::string(runtime) + "/bus";
        } else if (key != "guid") {
            return std::nullopt;
        }
    }
    if (!path)
        return std::nullopt;
    return quibrel::MakeUnixAddress(*path, abstract);
}

// Sends the first step of the authentication and waits for any line back.
BusAnswer AskToAuthenticate(int fd, quibrel::Deadline end)
{
    std::string hexUid;
    for (const char digit : std::to_string(::getuid())) {
        static constexpr char hex[] = "0123456789abcdef";
        hexUid.push_back(hex[static_cast<unsigned char>(digit) >> 4]);
        hexUid.push_back(hex[static_cast<unsigned char>(digit) & 0xF]);
    }
    const std::string request = std::string(1, '\0') + "AUTH EXTERNAL " + hexUid + "\r\n";
    switch (quibrel::SendAll(fd, request, end)) {
    case quibrel::Transfer::TimedOut:
        return BusAnswer::Silent;
    case quibrel::Transfer::Failed:
        return BusAnswer::Unknown;
    case quibrel::Transfer::Complete:
        break;
    }
    std::string reply;
    while (reply.find('\n') == std::string::npos) {
        if (!quibrel::WaitFor(fd, POLLIN, end))
            return BusAnswer::Silent;
        char buffer[256];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0)
            return BusAnswer::Unknown;
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return BusAnswer::Unknown;
        }
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    return BusAnswer::Answered;
}

} // namespace

void OpenClosedStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is taken: the closed one.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd)
            ::close(opened);
    }
}

void IgnoreBrokenPipes()
{
    ::signal(SIGPIPE, SIG_IGN);
}

BusAnswer CheckBusAnswers(std::string_view address, std::chrono::milliseconds deadline)
{
    const quibrel::Deadline end = std::chrono::steady_clock::now() + deadline;
    // The entries are tried in order, as the D-Bus library does, up to the first that connects.
    while (!address.empty()) {
        const auto semicolon = address.find(';');
        const std::string_view entry = address.substr(0, semicolon);
        address.remove_prefix(semicolon == std::string_view::npos ? address.size()
                                                                  : semicolon + 1);
        if (entry.empty())
            continue;
        const auto socketAddress = UnixSocketOf(entry);
        if (!socketAddress)
            return BusAnswer::Unknown;
        const quibrel::Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (fd.get() < 0)
            return BusAnswer::Unknown;
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&socketAddress->address),
                      socketAddress->length) != 0) {
            // A listener whose queue is full keeps a blocking connect waiting.
            if (errno == EAGAIN)
                return BusAnswer::Silent;
            continue;
        }
        return AskToAuthenticate(fd.get(), end);
    }
    return BusAnswer::Unknown;
}

void AvoidSilentSessionBus()
{
    const char* given = ::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Without an address, the D-Bus library takes the runtime directory's bus first.
    const std::string_view address = given != nullptr ? given : "unix:runtime=yes";
    if (CheckBusAnswers(address, busDeadline) == BusAnswer::Silent)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null", 1);
}

void GuardStart()
{
    OpenClosedStandardDescriptors();
    IgnoreBrokenPipes();
    quibrel::KeepOriginalEnvironment();
    AvoidSilentSessionBus();
}
