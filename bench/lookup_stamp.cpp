// Preloaded into the launcher by quibrel-bench-demo-press only: marks the moment the launcher
// starts to look up the demo program, without any timing code in the launcher itself.
//
// The launcher's Demo handler composes the demo's arguments and then, as the first call that
// leaves the program, reads /proc/self/exe to find its own directory. This readlink() passes
// the call on unchanged and, for that path, first writes "quibrel-launcher-lookup
// <CLOCK_MONOTONIC nanoseconds>" to standard output (a pipe of the benchmark's). The toolkit
// reads the same link at start-up; the benchmark takes the last line before the demo's.

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

using ReadLink = ssize_t (*)(const char*, char*, size_t);

ReadLink NextReadLink()
{
    static const auto next = reinterpret_cast<ReadLink>(dlsym(RTLD_NEXT, "readlink"));
    return next;
}

} // namespace

extern "C" ssize_t readlink(const char* path, char* buffer, size_t size)
{
    if (std::strcmp(path, "/proc/self/exe") == 0) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        char line[64];
        const int length =
            std::snprintf(line, sizeof line, "quibrel-launcher-lookup %lld\n",
                          static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
        if (length > 0 && ::write(STDOUT_FILENO, line, static_cast<size_t>(length)) < 0) {
            // Nothing to do: the figure is missing, the launcher goes on.
        }
    }
    const ReadLink next = NextReadLink();
    return next != nullptr ? next(path, buffer, size) : -1;
}
