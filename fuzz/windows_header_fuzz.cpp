// Whether a file is a Windows program, for files of any content, read in pieces of any size and
// interrupted by signals. The check reads only from a path, so each input is written into a file
// in memory, opened again by its name under /proc.
// Input: a byte for the reads (its lowest bit interrupts every other one, the rest is the most
// that one read gives, none for no limit), then the file's content.
#include "demo_program.h"
#include "fuzz_input.h"
#include "system_calls.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using quibrel::IsWindowsProgram;
using quibrel::fuzz::Check;

namespace {

class MemoryFile {
public:
    MemoryFile() : fd_(::memfd_create("windows-header-fuzz", MFD_CLOEXEC))
    {
        if (fd_ < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    void Hold(std::string_view content) const
    {
        if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, content.data(), content.size(), 0) !=
                                            static_cast<ssize_t>(content.size())) {
            std::perror("memfd");
            std::abort();
        }
    }

    [[nodiscard]] const std::string& Path() const { return path_; }

private:
    int fd_;
    std::string path_;
};

// How the reads go: the most that one gives, and whether every other one is interrupted.
std::size_t readLimit = 0;
bool interrupting = false;
bool interruptNext = false;

ssize_t PieceByPiece(int fd, void* buffer, std::size_t size, off_t offset)
{
    if (interrupting) {
        interruptNext = !interruptNext;
        if (interruptNext) {
            errno = EINTR;
            return -1;
        }
    }
    return ::pread(fd, buffer, readLimit == 0 ? size : std::min(size, readLimit), offset);
}

// The header's rule, read from the content itself.
bool WindowsByRule(std::string_view content)
{
    if (content.size() < 64 || content[0] != 'M' || content[1] != 'Z')
        return false;
    std::uint32_t offset = 0;
    for (int i = 3; i >= 0; --i)
        offset = (offset << 8) | static_cast<unsigned char>(content[0x3C + i]);
    return offset <= content.size() - 4 && std::memcmp(content.data() + offset, "PE\0\0", 4) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const MemoryFile file;
    quibrel::fuzz::Input input(data, size);
    const std::uint8_t reads = input.Byte();
    const std::string_view content = input.Rest();
    file.Hold(content);

    quibrel::sys::ScopedCalls calls;
    calls->pread = PieceByPiece;
    interrupting = (reads & 1) != 0;
    interruptNext = false;
    readLimit = reads >> 1;
    Check(IsWindowsProgram(file.Path()) == WindowsByRule(content),
          "a Windows program has \"MZ\", and \"PE\\0\\0\" where its offset at 0x3C says");
    return 0;
}
