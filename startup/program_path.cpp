#include "program_path.h"

#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace quibrel {

namespace {

std::optional<std::string> ReadLink(const char* path)
{
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink(path, buffer.data(), buffer.size());
        if (length <= 0)
            return std::nullopt;
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool SameFile(const char* first, const char* second)
{
    struct stat a{};
    struct stat b{};
    return ::stat(first, &a) == 0 && ::stat(second, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// Linux names no file whose path exceeds 4095 bytes in /proc/self/exe. Such a program was
// started by a shorter path relative to the current directory: that path, its symbolic links
// followed, still leads to the running file.
std::optional<std::string> PathFromExecPath()
{
    const auto* given = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    if (given == nullptr || *given == '\0')
        return std::nullopt;
    std::filesystem::path path = given;
    for (int links = 0; links < 40; ++links) {
        struct stat info{};
        if (::lstat(path.c_str(), &info) != 0)
            return std::nullopt;
        if (!S_ISLNK(info.st_mode))
            break;
        const auto target = ReadLink(path.c_str());
        if (!target)
            return std::nullopt;
        // A relative target is taken from the link's directory; an absolute one replaces it.
        path = path.parent_path() / *target;
    }
    if (!SameFile(path.c_str(), "/proc/self/exe"))
        return std::nullopt;
    return path.string();
}

} // namespace

std::optional<std::string> ReadProgramPath()
{
    if (auto own = ReadLink("/proc/self/exe"); own && own->front() == '/')
        return own;
    return PathFromExecPath();
}

} // namespace quibrel
