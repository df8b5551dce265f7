#include "bus_listener.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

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
    std::ifstream stat("/proc/" + std::to_string(peer.pid) + "/stat");
    if (!stat)
        return ListenerState::Unknown;
    std::stringstream text;
    text << stat.rdbuf();
    // The state follows the command name, which may hold any character but ends with the last ')'.
    const std::string line = text.str();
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
