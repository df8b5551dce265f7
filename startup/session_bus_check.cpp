#include "session_bus_check.h"

#include "bounded_socket.h"
#include "bus_listener.h"
#include "descriptor.h"

#include <dbus/dbus.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace quibrel {

namespace {

// How long a session bus that sleeps over the request may take before it counts as silent: a
// live bus answers far sooner, and a silent one holds the window back by no more than this.
constexpr std::chrono::milliseconds busQuiet{50};
// How long a session bus at work may take: the toolkit's accessibility bridge asks it before the
// window shows, so a slower one is set aside and the screen reader with it; a bus that is
// merely kept from the processor by a busy machine answers well within it.
constexpr std::chrono::milliseconds busBound{2000};
// How often a bus that has not answered yet is looked at.
constexpr std::chrono::milliseconds busLookAgain{5};

struct AddressEntriesDeleter {
    void operator()(DBusAddressEntry** entries) const noexcept
    {
        dbus_address_entries_free(entries);
    }
};

// The keys of a "unix:" entry that the check knows the meaning of.
constexpr const char* knownKeys[] = {"path", "abstract", "runtime", "guid"};

// The socket address of one entry as libdbus reads it: its path, its abstract name, or the
// per-user bus of the runtime directory. Nothing for every other kind of entry.
std::optional<quibrel::UnixAddress> UnixSocketOf(DBusAddressEntry* entry)
{
    if (std::string_view(dbus_address_entry_get_method(entry)) != "unix")
        return std::nullopt;
    if (const char* path = dbus_address_entry_get_value(entry, "path"))
        return quibrel::MakeUnixAddress(path, false);
    if (const char* abstract = dbus_address_entry_get_value(entry, "abstract"))
        return quibrel::MakeUnixAddress(abstract, true);
    if (const char* runtime = dbus_address_entry_get_value(entry, "runtime");
        runtime != nullptr && std::string_view(runtime) == "yes") {
        const char* directory = ::getenv("XDG_RUNTIME_DIR");
        if (directory == nullptr || *directory == '\0')
            return std::nullopt;
        return quibrel::MakeUnixAddress(std::string(directory) + "/bus", false);
    }
    return std::nullopt;
}

// libdbus offers no list of an entry's keys. Every key is followed by a "=" that cannot be part
// of a value (the address syntax escapes it there), so an address with more of them than known
// keys holds a key whose meaning the check does not know.
bool OnlyKnownKeys(std::string_view address, DBusAddressEntry** entries, int count)
{
    std::size_t known = 0;
    for (int i = 0; i < count; ++i) {
        for (const char* key : knownKeys)
            known += dbus_address_entry_get_value(entries[i], key) != nullptr ? 1 : 0;
    }
    return static_cast<std::size_t>(std::count(address.begin(), address.end(), '=')) == known;
}

// Whether a bus that has not answered yet may still answer in time.
bool WorthWaiting(int fd, quibrel::Deadline quietEnd, quibrel::Deadline end)
{
    const quibrel::Deadline now = std::chrono::steady_clock::now();
    if (now >= end)
        return false;
    const ListenerState state = ListenerStateOf(fd);
    if (state == ListenerState::Stopped)
        return false;
    return now < quietEnd || state == ListenerState::Working || PeerReadAll(fd);
}

// Sends the first step of the authentication and waits for any line back.
BusAnswer AskToAuthenticate(int fd, quibrel::Deadline quietEnd, quibrel::Deadline end)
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
        const quibrel::Deadline now = std::chrono::steady_clock::now();
        if (!quibrel::WaitFor(fd, POLLIN, std::min(end, now + busLookAgain))) {
            if (!WorthWaiting(fd, quietEnd, end))
                return BusAnswer::Silent;
            continue;
        }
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

BusAnswer CheckBusAnswers(std::string_view address, std::chrono::milliseconds deadline)
{
    return CheckBusAnswers(address, deadline, deadline);
}

BusAnswer CheckBusAnswers(std::string_view address, std::chrono::milliseconds quiet,
                          std::chrono::milliseconds bound)
{
    const quibrel::Deadline start = std::chrono::steady_clock::now();
    const quibrel::Deadline end = start + bound;
    const std::string text(address);
    DBusAddressEntry** parsed = nullptr;
    int count = 0;
    if (!dbus_parse_address(text.c_str(), &parsed, &count, nullptr))
        return BusAnswer::Unknown;
    const std::unique_ptr<DBusAddressEntry*, AddressEntriesDeleter> entries(parsed);
    if (!OnlyKnownKeys(address, entries.get(), count))
        return BusAnswer::Unknown;
    // The entries are tried in order, as libdbus does, up to the first that connects.
    for (int i = 0; i < count; ++i) {
        const auto socketAddress = UnixSocketOf(entries.get()[i]);
        if (!socketAddress)
            return BusAnswer::Unknown;
        const quibrel::Descriptor fd(
            ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd.valid())
            return BusAnswer::Unknown;
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&socketAddress->address),
                      socketAddress->length) != 0) {
            // A listener whose queue is full keeps a blocking connect waiting.
            if (errno == EAGAIN)
                return BusAnswer::Silent;
            continue;
        }
        return AskToAuthenticate(fd.get(), start + quiet, end);
    }
    return BusAnswer::Unknown;
}

void AvoidSilentSessionBus()
{
    const char* given = ::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Without an address, the D-Bus library takes the runtime directory's bus first.
    const std::string_view address = given != nullptr ? given : "unix:runtime=yes";
    const BusAnswer answer = CheckBusAnswers(address, busQuiet, busBound);
    // Without an address and without a bus there, the D-Bus library would autolaunch one
    // (dbus-launch and a dbus-daemon) that outlives the launcher, and a compositor that waits
    // for every process it started (gamescope) would wait for that bus.
    if (answer == BusAnswer::Silent || (given == nullptr && answer != BusAnswer::Answered))
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null", 1);
}

} // namespace quibrel
