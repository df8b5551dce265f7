/*
 * Finds out which display server the launcher can use, and words the cause when there is none.
 * ReadDisplaySituation gathers the environment and, where X may be tried, probes the X display;
 * PlanPlatform turns the result into a platform or a failure cause. The probe speaks the opening
 * of the X protocol itself on a non-blocking socket, with one deadline shared by connecting,
 * sending and receiving. XDisplayAnswer keeps each answer in a static list, so a display is probed
 * once per process.
 */
#include "platform_choice.h"

#include "bounded_socket.h"
#include "descriptor.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>

#include <X11/Xauth.h>
#include <xcb/xcb.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace quibrel {

namespace {

// The address families of the X protocol's host addresses (X.h, which is not included for
// the macros it brings along).
constexpr unsigned short familyInternet = 0;
constexpr unsigned short familyInternet6 = 6;

// Xauth entries come from libXau, which allocates the entry and its strings, so they go back
// through its own function.
struct AuthDeleter {
    void operator()(Xauth* auth) const noexcept { XauDisposeAuth(auth); }
};

// A non-blocking connect, bounded by the deadline; the socket stays non-blocking.
Descriptor Connect(int family, const sockaddr* address, socklen_t length,
                   Deadline deadline)
{
    Descriptor socket(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid())
        return socket;
    if (::connect(socket.get(), address, length) == 0)
        return socket;
    // EINPROGRESS means that the attempt goes on in the background; the socket turns writable when
    // it ends, well or badly.
    if (errno != EINPROGRESS || !WaitFor(socket.get(), POLLOUT, deadline))
        return Descriptor(-1);
    // Being writable does not mean being connected: a refused attempt also ends the wait, and only
    // SO_ERROR tells the two apart.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
        return Descriptor(-1);
    return socket;
}

// The local server's socket: the abstract name first, then the file, as libxcb tries them.
Descriptor ConnectLocal(int number, Deadline deadline)
{
    // Display :1 gives /tmp/.X11-unix/X1.
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    for (const bool abstract : {true, false}) {
        const auto unix = MakeUnixAddress(path, abstract);
        if (!unix)
            return Descriptor(-1);
        if (Descriptor socket = Connect(AF_UNIX, reinterpret_cast<const sockaddr*>(&unix->address),
                                        unix->length, deadline);
            socket.valid())
            return socket;
    }
    return Descriptor(-1);
}

// The key under which the server's cookie is looked up. It starts as a local one with no address;
// ConnectRemote replaces it for a peer that is not loopback, and ProbeXDisplay fills in the host
// name otherwise.
struct AuthAddress {
    unsigned short family = FamilyLocal;
    std::string address;
};

std::string HostName()
{
    // The last byte is kept out of the call and stays zero, so the name is terminated even if it
    // fills the rest.
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0)
        return {};
    return name.data();
}

// Tries the host's addresses in the resolver's order and returns the first that connects. auth is
// changed only for that address, so it describes the actual peer. The deadline covers all attempts
// together: time spent on one address is lost to the next.
Descriptor ConnectRemote(const std::string& host, int number, Deadline deadline,
                         AuthAddress& auth)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // X servers listen on TCP port 6000 plus the display number, so display 1 is port 6001.
    const std::string port = std::to_string(6000 + number);
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0)
        return Descriptor(-1);
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        Descriptor socket = Connect(entry->ai_family, entry->ai_addr, entry->ai_addrlen, deadline);
        if (!socket.valid())
            continue;
        // The cookie of a loopback connection is filed under the host's name, as for a local one.
        if (entry->ai_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            if ((ntohl(in->sin_addr.s_addr) >> 24) != 127) {
                auth.family = familyInternet;
                // The raw bytes stay in network order, the form in which the look-up compares
                // them.
                auth.address.assign(reinterpret_cast<const char*>(&in->sin_addr), 4);
            }
        } else if (entry->ai_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
            if (!IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) {
                auth.family = familyInternet6;
                auth.address.assign(reinterpret_cast<const char*>(&in6->sin6_addr), 16);
            }
        }
        return socket;
    }
    return Descriptor(-1);
}

// Fills up to a multiple of four bytes with zeros: 18 bytes get 2 more, 16 get none. The outer
// remainder keeps a full block from gaining 4.
void AppendPadded(std::string& request, const char* data, std::size_t size)
{
    request.append(data, size);
    request.append((4 - size % 4) % 4, '\0');
}

// The low byte goes first, to match the 'l' that opens the request: 11 is sent as 0B 00.
void AppendCard16(std::string& request, std::size_t value)
{
    request.push_back(static_cast<char>(value & 0xFF));
    request.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// The connection set-up request, least significant byte first, with the cookie if there is one.
std::string SetupRequest(const Xauth* auth)
{
    std::string request{'l', '\0'};
    AppendCard16(request, 11);
    AppendCard16(request, 0);
    // The lengths are those without padding. With an 18-byte name and a 16-byte cookie the request
    // is 12 + 20 + 16 = 48 bytes.
    AppendCard16(request, auth != nullptr ? auth->name_length : 0);
    AppendCard16(request, auth != nullptr ? auth->data_length : 0);
    AppendCard16(request, 0);
    if (auth != nullptr) {
        AppendPadded(request, auth->name, auth->name_length);
        AppendPadded(request, auth->data, auth->data_length);
    }
    return request;
}

std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\0'))
        text.pop_back();
    return text;
}

// QT_QPA_PLATFORM may list several platforms, each with options: "wayland;xcb" gives "wayland" and
// "xcb:option" gives "xcb". Without a separator the whole text is returned.
std::string FirstEntry(const std::string& platforms)
{
    return platforms.substr(0, platforms.find_first_of(";:"));
}

// An unset variable and an empty one give the same result.
std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : std::string();
}

} // namespace

// Connects, sends the set-up request and judges the first bytes of the reply. No connection, or a
// request that cannot be sent, counts as NoServer; no full reply head in time as Silent; a failed
// read, or any status but success, as Refused.
XProbe ProbeXDisplay(const std::string& display, std::chrono::milliseconds wait)
{
    if (display.empty())
        return {};
    const Deadline deadline = std::chrono::steady_clock::now() + wait;
    char* rawHost = nullptr;
    int number = 0;
    if (xcb_parse_display(display.c_str(), &rawHost, &number, nullptr) == 0)
        return {XAnswer::NoServer, {}};
    const std::string host = rawHost;
    std::free(rawHost);

    AuthAddress authAddress;
    Descriptor socket(-1);
    if (host.empty() || host == "unix")
        socket = ConnectLocal(number, deadline);
    else
        socket = ConnectRemote(host, number, deadline, authAddress);
    if (!socket.valid())
        return {XAnswer::NoServer, {}};
    if (authAddress.family == FamilyLocal)
        authAddress.address = HostName();

    const std::string displayNumber = std::to_string(number);
    char cookieName[] = "MIT-MAGIC-COOKIE-1";
    char* types[] = {cookieName};
    int typeLengths[] = {static_cast<int>(std::strlen(cookieName))};
    // Null when no cookie is on file; the request then goes out without one, and the server
    // decides. Only the cookie type is asked for, whose data SetupRequest can send unchanged.
    const std::unique_ptr<Xauth, AuthDeleter> auth(XauGetBestAuthByAddr(
        authAddress.family, static_cast<unsigned short>(authAddress.address.size()),
        authAddress.address.data(), static_cast<unsigned short>(displayNumber.size()),
        displayNumber.data(), 1, types, typeLengths));

    if (SendAll(socket.get(), SetupRequest(auth.get()), deadline) != Transfer::Complete)
        return {XAnswer::NoServer, {}};
    // Every set-up reply starts with eight bytes: the status comes first and, on a refusal, the
    // length of the reason second.
    std::array<char, 8> head{};
    switch (ReceiveAll(socket.get(), head.data(), head.size(), deadline)) {
    case Transfer::TimedOut:
        return {XAnswer::Silent, {}};
    case Transfer::Failed:
        return {XAnswer::Refused, {}};
    case Transfer::Complete:
        break;
    }
    if (head[0] == 1)
        return {XAnswer::Accepted, {}};
    std::string reason;
    // Status 0 carries a reason; any other value left here is a refusal without one.
    if (head[0] == 0) {
        // The length is an unsigned byte: where char is signed, 200 would otherwise turn negative
        // and ask for a huge string.
        reason.resize(static_cast<unsigned char>(head[1]));
        if (ReceiveAll(socket.get(), reason.data(), reason.size(), deadline) != Transfer::Complete)
            reason.clear();
    }
    return {XAnswer::Refused, Trimmed(std::move(reason))};
}

// The first answer stands: a server that starts or stops later does not change it. The probe is
// returned as a copy, so it stays valid when the list grows.
XProbe XDisplayAnswer(const std::string& display)
{
    static std::vector<std::pair<std::string, XProbe>> asked;
    for (const auto& [name, probe] : asked) {
        if (name == display)
            return probe;
    }
    asked.emplace_back(display, ProbeXDisplay(display, xAnswerWait));
    return asked.back().second;
}

DisplaySituation ReadDisplaySituation()
{
    DisplaySituation situation;
    situation.chosenPlatform = Environment("QT_QPA_PLATFORM");
    situation.xDisplay = Environment("DISPLAY");
    situation.waylandDisplay = Environment("WAYLAND_DISPLAY");
    // WAYLAND_SOCKET passes on a connection that is already open and has no name. The placeholder
    // keeps the field from being empty, which PlanPlatform and FailureCause read as no Wayland at
    // all.
    if (situation.waylandDisplay.empty() && !Environment("WAYLAND_SOCKET").empty())
        situation.waylandDisplay = "(socket)";
    // A platform the user chose needs no answer, unless X is tried first.
    if (situation.chosenPlatform.empty() || FirstEntry(situation.chosenPlatform) == "xcb")
        situation.x = XDisplayAnswer(situation.xDisplay);
    return situation;
}

// X goes before Wayland when both can be used; a silent or refusing X display gives way to Wayland
// if one is set. An empty plan leaves the user's own choice in force, and a plan with a cause
// means that the start cannot succeed.
PlatformPlan PlanPlatform(const DisplaySituation& situation)
{
    const XAnswer x = situation.x.answer;
    if (!situation.chosenPlatform.empty()) {
        // libxcb waits for ever on a silent server and writes a refusal to stderr itself.
        if (FirstEntry(situation.chosenPlatform) == "xcb" &&
            (x == XAnswer::Silent || x == XAnswer::Refused))
            return {{}, FailureCause(situation, "xcb", true)};
        return {};
    }
    if (x == XAnswer::Accepted)
        return {"xcb", std::nullopt};
    if (!situation.waylandDisplay.empty())
        return {"wayland", std::nullopt};
    return {{}, FailureCause(situation, "xcb", true)};
}

// The text depends on the first platform in the list only. waylandPluginFound is read only in the
// Wayland branch, so PlanPlatform can pass true for xcb without looking for the plugin.
std::string FailureCause(const DisplaySituation& situation, const std::string& platform,
                         bool waylandPluginFound)
{
    const std::string tried = FirstEntry(platform);
    // Matches by prefix, so "wayland-egl" counts as well.
    if (tried.rfind("wayland", 0) == 0) {
        if (situation.waylandDisplay.empty())
            return "no Wayland display is set (WAYLAND_DISPLAY is empty)";
        if (!waylandPluginFound)
            return "the Wayland display " + situation.waylandDisplay +
                   " needs Qt's Wayland platform plugin (libqwayland-generic.so), which is not "
                   "installed: install qt6-wayland";
        return "cannot connect to the Wayland display " + situation.waylandDisplay;
    }
    if (tried != "xcb")
        return "Qt's platform \"" + platform + "\" (QT_QPA_PLATFORM) could not start";
    switch (situation.x.answer) {
    case XAnswer::Silent:
        // Whole seconds, rounded down: 2000 ms reads as 2 s.
        return "the X display " + situation.xDisplay + " did not answer within " +
               std::to_string(xAnswerWait.count() / 1000) + " s";
    case XAnswer::Refused:
        return "the X display " + situation.xDisplay + " refused the connection" +
               (situation.x.reason.empty() ? std::string() : ": " + situation.x.reason);
    case XAnswer::NoServer:
        return "no X server at the X display " + situation.xDisplay;
    case XAnswer::Accepted:
        return "the X display " + situation.xDisplay + " could not be used";
    case XAnswer::NotAsked:
        break;
    }
    // Reached only when X was not asked.
    if (situation.xDisplay.empty())
        return "nothing to connect to: no X11 or Wayland display is set (DISPLAY and "
               "WAYLAND_DISPLAY are empty)";
    return "cannot connect to the X display " + situation.xDisplay;
}

bool WaylandPluginFound()
{
    QStringList directories;
    // This variable names the plugin directory itself, so it gets no "/platforms", unlike the
    // library paths below.
    if (const QString own = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH"); !own.isEmpty())
        directories.append(own);
    for (const QString& path : QCoreApplication::libraryPaths())
        directories.append(path + QStringLiteral("/platforms"));
    directories.append(QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                       QStringLiteral("/platforms"));
    for (const QString& directory : std::as_const(directories)) {
        // A directory that does not exist lists nothing and is passed over.
        if (!QDir(directory).entryList({QStringLiteral("libqwayland-*.so")}, QDir::Files).isEmpty())
            return true;
    }
    return false;
}

} // namespace quibrel
