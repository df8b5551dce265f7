// A stand-in for the demo: records how it was started into the file named by
// QUIBREL_STANDIN_RECORD, then lingers QUIBREL_STANDIN_LINGER seconds if asked to.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string OpenDescriptors()
{
    std::string list;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return "?";
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own)
            continue;
        list += list.empty() ? "" : ",";
        list += entry->d_name;
    }
    closedir(dir);
    return list;
}

std::string Link(const char* path)
{
    char buffer[8192];
    const ssize_t length = readlink(path, buffer, sizeof buffer);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

unsigned long long SignalBits(bool ignored)
{
    unsigned long long bits = 0;
    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    for (int sig = 1; sig < 64 && sig < NSIG; ++sig) {
        struct sigaction action {};
        if (ignored ? (sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
                    : sigismember(&mask, sig) == 1)
            bits |= 1ull << sig;
    }
    return bits;
}

} // namespace

int main(int argc, char* argv[])
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const char* record = std::getenv("QUIBREL_STANDIN_RECORD");
    if (record == nullptr)
        return 2;

    std::string text;
    text += "monotonic_ns=" + std::to_string(now.tv_sec * 1000000000ll + now.tv_nsec) + "\n";
    text += "pid=" + std::to_string(getpid()) + "\n";
    text += "sid=" + std::to_string(getsid(0)) + "\n";
    text += "exe=" + Link("/proc/self/exe") + "\n";
    text += "cwd=" + Link("/proc/self/cwd") + "\n";
    text += "fds=" + OpenDescriptors() + "\n";
    text += "blocked=" + std::to_string(SignalBits(false)) + "\n";
    text += "ignored=" + std::to_string(SignalBits(true)) + "\n";
    text += "argc=" + std::to_string(argc) + "\n";
    for (int i = 0; i < argc; ++i) {
        const std::string argument = argv[i];
        text += std::to_string(argument.size()) + ":" + argument + "\n";
    }

    // Written aside and renamed, so a reader never sees half a record.
    const std::string partial = std::string(record) + ".partial";
    FILE* out = std::fopen(partial.c_str(), "wb");
    if (out == nullptr)
        return 3;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    std::rename(partial.c_str(), record);

    if (const char* linger = std::getenv("QUIBREL_STANDIN_LINGER"))
        sleep(static_cast<unsigned>(std::atoi(linger)));
    return 0;
}
