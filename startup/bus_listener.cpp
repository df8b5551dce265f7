#include "bus_listener.h"

#include "descriptor.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <string_view>

ListenerState ListenerStateOf(int fd)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    // A process in another PID namespace is seen as process 0; this process, which is at work
    // while it asks, tells nothing about its own listener.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.pid <= 0 ||
        peer.pid == ::getpid())
        return ListenerState::Unknown;
    // A bus that forks after it listens names its parent, which may be gone.
    const quibrel::Descriptor stat(
        ::open(("/proc/" + std::to_string(peer.pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    if (!stat.valid())
        return ListenerState::Unknown;
    // The state follows the command name, which may hold any character but ends with the last
    // ')'; the name is short, so the state lies within the first read.
    char buffer[512];
    const ssize_t n = ::read(stat.get(), buffer, sizeof buffer);
    if (n <= 0)
        return ListenerState::Unknown;
    const std::string_view line(buffer, static_cast<std::size_t>(n));
    const std::size_t end = line.rfind(')');
    if (end == std::string::npos || end + 2 >= line.size())
        return ListenerState::Unknown;
    switch (line[end + 2]) {
    case 'R':
    case 'D':
        return ListenerState::Working;
    case 'S':
    case 'I':
        return ListenerState::Asleep;
    case 'T':
    case 't':
        return ListenerState::Stopped;
    default:
        return ListenerState::Unknown;
    }
}

bool PeerReadAll(int fd)
{
    // On a Unix socket, what was sent stays counted against the sender until the peer reads it.
    int unread = 0;
    return ::ioctl(fd, SIOCOUTQ, &unread) == 0 && unread == 0;
}
