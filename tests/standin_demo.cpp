// Stands in for Quibrel.exe in the tests: records how it was started into the file named by
// QUIBREL_STANDIN_RECORD and exits. A binary rather than a script, because a script never sees
// the argument 0 it was started with.
//
// The record is a sequence of fields "<name> <length>\n<bytes>\n": "monotonic_ns" (the
// CLOCK_MONOTONIC time at which it began), one "arg" per argument in order, then "cwd", "exe"
// (the file that ran), "fds" (the open descriptors, blank-separated), "pid", "sid", "blocked"
// and "ignored" (the blocked and the ignored signals, as bit masks), "cwd_id" and "exe_id"
// (device:inode of the current directory and of the file that ran, which name them when their
// paths are too long for the system to report), "stdio" (what 0, 1 and 2 lead to, one line
// each, "closed" for a closed one) and "environ" (the environment, each entry ended by a NUL).
// It is written beside its
// final name and then renamed, so a reader never sees half of it. With QUIBREL_STANDIN_LINGER
// set to a number of seconds, it then stays that long before it exits.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string OpenDescriptors()
{
    // Listed before anything else is opened; the listing's own descriptor is left out.
    std::vector<int> fds;
    DIR* directory = ::opendir("/proc/self/fd");
    if (directory == nullptr)
        return "?";
    const int own = ::dirfd(directory);
    while (const dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] == '.')
            continue;
        const int fd = std::atoi(entry->d_name);
        if (fd != own)
            fds.push_back(fd);
    }
    ::closedir(directory);
    std::string text;
    for (const int fd : fds) {
        if (!text.empty())
            text += ' ';
        text += std::to_string(fd);
    }
    return text;
}

std::string CurrentDirectory()
{
    std::string buffer(4096, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE)
            return "?";
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

std::string OwnFile()
{
    std::string buffer(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0)
        return "?";
    buffer.resize(static_cast<std::size_t>(length));
    return buffer;
}

unsigned long long SignalBits(bool ignored)
{
    unsigned long long bits = 0;
    sigset_t mask;
    ::sigprocmask(SIG_BLOCK, nullptr, &mask);
    for (int sig = 1; sig < 64 && sig < NSIG; ++sig) {
        struct sigaction action{};
        if (ignored ? (::sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
                    : ::sigismember(&mask, sig) == 1)
            bits |= 1ull << sig;
    }
    return bits;
}

std::string FileId(const char* path)
{
    struct stat info{};
    if (::stat(path, &info) != 0)
        return "?";
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

std::string StandardDescriptors()
{
    std::string text;
    for (int fd = 0; fd <= 2; ++fd) {
        std::string target(4096, '\0');
        std::string link = "/proc/self/fd/";
        link += std::to_string(fd);
        const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
        text +=
            length < 0 ? std::string("closed") : target.substr(0, static_cast<std::size_t>(length));
        text += '\n';
    }
    return text;
}

std::string Environment()
{
    std::string text;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        text += *entry;
        text += '\0';
    }
    return text;
}

void Field(std::string& record, const char* name, const std::string& value)
{
    record += name;
    record += ' ';
    record += std::to_string(value.size());
    record += '\n';
    record += value;
    record += '\n';
}

} // namespace

int main(int argc, char* argv[])
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::string fds = OpenDescriptors();
    const std::string stdio = StandardDescriptors();
    const char* target = std::getenv("QUIBREL_STANDIN_RECORD");
    if (target == nullptr || *target == '\0')
        return 3;

    std::string record;
    Field(record, "monotonic_ns", std::to_string(now.tv_sec * 1000000000ll + now.tv_nsec));
    for (int i = 0; i < argc; ++i)
        Field(record, "arg", argv[i]);
    Field(record, "cwd", CurrentDirectory());
    Field(record, "exe", OwnFile());
    Field(record, "fds", fds);
    Field(record, "pid", std::to_string(::getpid()));
    Field(record, "sid", std::to_string(::getsid(0)));
    Field(record, "blocked", std::to_string(SignalBits(false)));
    Field(record, "ignored", std::to_string(SignalBits(true)));
    Field(record, "cwd_id", FileId("."));
    Field(record, "exe_id", FileId("/proc/self/exe"));
    Field(record, "stdio", stdio);
    Field(record, "environ", Environment());

    const std::string partial = std::string(target) + ".part";
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return 4;
    for (std::size_t done = 0; done < record.size();) {
        const ssize_t written = ::write(fd, record.data() + done, record.size() - done);
        if (written <= 0)
            return 5;
        done += static_cast<std::size_t>(written);
    }
    if (::close(fd) != 0 || std::rename(partial.c_str(), target) != 0)
        return 6;
    if (const char* linger = std::getenv("QUIBREL_STANDIN_LINGER")) {
        timespec rest{std::atoi(linger), 0};
        while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
        }
    }
    return 0;
}
