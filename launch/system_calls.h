#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

namespace quibrel::sys {

// The operating-system calls that starting the demo goes through. Tests swap single entries
// to make a call fail; everything else uses the real ones.
struct Calls {
    int (*spawn)(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attributes, char* const argv[],
                 char* const envp[]) = ::posix_spawn;
    int (*stat)(const char* path, struct stat* info) = ::stat;
    int (*open)(const char* path, int flags, ...) = ::open;
    ssize_t (*pread)(int fd, void* buffer, std::size_t size, off_t offset) = ::pread;
};

// The calls in force; a test may assign to its entries and must restore them.
[[nodiscard]] Calls& Current();

// Restores the real calls when it goes out of scope.
class ScopedCalls {
public:
    ScopedCalls() : saved_(Current()) {}
    ~ScopedCalls() { Current() = saved_; }
    ScopedCalls(const ScopedCalls&) = delete;
    ScopedCalls& operator=(const ScopedCalls&) = delete;
    Calls* operator->() { return &Current(); }

private:
    Calls saved_;
};

} // namespace quibrel::sys
