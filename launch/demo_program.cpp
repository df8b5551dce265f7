/*
 * Finds an executable by name and decides how it has to be launched. FindOnPath joins each search
 * directory with the name and takes the first regular file that may be executed.
 * ChooseProgramStart reads the headers of a given file and, for a Windows program, uses the same
 * search to find Wine and puts it in front of the arguments.
 */
#include "demo_program.h"

#include "descriptor.h"
#include "system_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iterator>

namespace quibrel {

namespace {

// Reads exactly size bytes at offset; false on an error or a short file.
bool ReadAt(int fd, unsigned char* buffer, std::size_t size, off_t offset)
{
    std::size_t done = 0;
    while (done < size) {
        // A read may return fewer bytes than asked for, so each pass continues after those already
        // stored. A result of 0 is the end of the file and counts as failure.
        const ssize_t got =
            sys::Current().pread(fd, buffer + done, size - done, offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace

bool IsWindowsProgram(const std::string& path)
{
    const Descriptor file(sys::Current().open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0)
        return false;
    // The DOS header is 64 bytes; its last four hold the PE header's offset, little-endian.
    std::array<unsigned char, 64> dos{};
    if (!ReadAt(file.get(), dos.data(), dos.size(), 0) || dos[0] != 'M' || dos[1] != 'Z')
        return false;
    // Bytes 80 00 00 00 give offset 128. The top byte is widened before its shift, because a value
    // of 0x80 or more would not fit a signed int.
    const std::uint32_t offset = dos[0x3C] | (dos[0x3D] << 8) | (dos[0x3E] << 16) |
                                 (static_cast<std::uint32_t>(dos[0x3F]) << 24);
    std::array<unsigned char, 4> signature{};
    return ReadAt(file.get(), signature.data(), signature.size(), static_cast<off_t>(offset)) &&
           signature == std::array<unsigned char, 4>{'P', 'E', 0, 0};
}

bool IsExecutableFile(const std::string& path)
{
    struct stat info{};
    // The file type is checked as well, since directories usually carry execute permission too.
    // stat follows symbolic links, so a link to a program counts.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::string JoinPath(std::string_view directory, std::string_view name)
{
    std::string path(directory.empty() ? "." : directory);
    if (path.back() != '/')
        path.push_back('/');
    path += name;
    return path;
}

std::optional<std::string> FindOnPath(std::string_view name)
{
    std::string searchPath;
    if (const char* path = ::getenv("PATH"))
        searchPath = path;
    else if (const std::size_t size = ::confstr(_CS_PATH, nullptr, 0); size > 0) {
        // confstr counts the terminating null in its size, so it is cut off again after the copy.
        searchPath.resize(size);
        ::confstr(_CS_PATH, searchPath.data(), size);
        searchPath.resize(size - 1);
    }
    std::string_view rest = searchPath;
    // An entry is tried before the end is tested, so the last one is not missed. For
    // "/usr/bin::/bin" the directories are "/usr/bin", an empty one and "/bin". A PATH that is set
    // but empty gives one empty entry.
    for (;;) {
        const auto colon = rest.find(':');
        const std::string_view directory = rest.substr(0, colon);
        if (std::string path = JoinPath(directory, name); IsExecutableFile(path))
            return path;
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::optional<ProgramStart> ChooseProgramStart(const std::string& path,
                                               std::vector<std::string> arguments)
{
    if (!IsWindowsProgram(path))
        return ProgramStart{path, std::move(arguments)};
    // Debian's wine package provides "wine"; a system with only the 64-bit loader has "wine64".
    for (const std::string_view wine : {std::string_view("wine"), std::string_view("wine64")}) {
        if (auto program = FindOnPath(wine)) {
            // Wine's name replaces argument 0 and the program's path follows. {"Quibrel.exe",
            // "-v"} found at /opt/Quibrel.exe becomes {"wine", "/opt/Quibrel.exe", "-v"}. The
            // check for an empty list keeps begin() + 1 within range.
            std::vector<std::string> wineArguments{std::string(wine), path};
            if (!arguments.empty())
                wineArguments.insert(wineArguments.end(),
                                     std::make_move_iterator(arguments.begin() + 1),
                                     std::make_move_iterator(arguments.end()));
            return ProgramStart{std::move(*program), std::move(wineArguments)};
        }
    }
    return std::nullopt;
}

} // namespace quibrel
