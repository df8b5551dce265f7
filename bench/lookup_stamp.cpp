// Preloaded into the launcher by quibrel-bench-demo-press only: marks the moment the launcher
// starts to look up the demo program, without any timing code in the launcher itself.
//
// The launcher's Demo handler composes the demo's arguments and then, as the first call that
// leaves the program, asks for the file of the demo's name beside the launcher (its own path
// was read at start). This stat() passes the call on unchanged and, for the first path that
// ends in the demo's name, first writes "quibrel-launcher-lookup <CLOCK_MONOTONIC nanoseconds>"
// to standard output (a pipe of the benchmark's).

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

using Stat = int (*)(const char*, struct stat*);
using Stat64 = int (*)(const char*, struct stat64*);

void StampFirstLookup(const char* path)
{
    static bool stamped = false;
    constexpr char demo[] = "/Quibrel.exe";
    const std::size_t length = std::strlen(path);
    if (stamped || length < sizeof demo - 1 ||
        std::strcmp(path + length - (sizeof demo - 1), demo) != 0)
        return;
    stamped = true;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[64];
    const int written =
        std::snprintf(line, sizeof line, "quibrel-launcher-lookup %lld\n",
                      static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
    if (written > 0 && ::write(STDOUT_FILENO, line, static_cast<size_t>(written)) < 0) {
        // Nothing to do: the figure is missing, the launcher goes on.
    }
}

} // namespace

// glibc's headers name either call, as the build's file offsets ask.
extern "C" int stat(const char* path, struct stat* info)
{
    StampFirstLookup(path);
    static const auto next = reinterpret_cast<Stat>(dlsym(RTLD_NEXT, "stat"));
    return next != nullptr ? next(path, info) : -1;
}

extern "C" int stat64(const char* path, struct stat64* info)
{
    StampFirstLookup(path);
    static const auto next = reinterpret_cast<Stat64>(dlsym(RTLD_NEXT, "stat64"));
    return next != nullptr ? next(path, info) : -1;
}
