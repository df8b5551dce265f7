// A line of /proc/PID/maps, of any bytes, and one written as the kernel writes it.
// Input: a line of any bytes, ended by a NUL; then the fields of a line as the kernel would write
// them: its first and last address (eight bytes each), a byte of permissions (its lowest bits
// read, write, execute, shared), the offset (four bytes), the device's major and minor numbers
// (a byte each), the inode (eight bytes), and the path, which the rest of the input is.
#include "cache_pages.h"
#include "fuzz_input.h"

#include <cinttypes>
#include <cstdio>
#include <string>

using quibrel::Mapping;
using quibrel::ReadOnlyFileMapping;
using quibrel::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quibrel::fuzz::Input input(data, size);
    const std::string_view line = input.Piece();
    if (const std::optional<Mapping> mapping = ReadOnlyFileMapping(line)) {
        Check(mapping->begin < mapping->end, "a mapping ends after it begins");
        Check(line.find(" r--") != std::string_view::npos, "a mapping is read-only");
    }

    const auto begin = static_cast<std::uintptr_t>(input.Read<std::uint64_t>());
    const auto end = static_cast<std::uintptr_t>(input.Read<std::uint64_t>());
    const std::uint8_t permissions = input.Byte();
    const std::uint32_t offset = input.Read<std::uint32_t>();
    const unsigned major = input.Byte();
    const unsigned minor = input.Byte();
    const std::uint64_t inode = input.Read<std::uint64_t>();
    const std::string_view path = input.Rest();
    const char perms[] = {(permissions & 1) != 0 ? 'r' : '-', (permissions & 2) != 0 ? 'w' : '-',
                          (permissions & 4) != 0 ? 'x' : '-', (permissions & 8) != 0 ? 's' : 'p',
                          '\0'};
    char fields[128];
    std::snprintf(fields, sizeof fields,
                  "%08" PRIxPTR "-%08" PRIxPTR " %s %08" PRIx32 " %02x:%02x %" PRIu64, begin, end,
                  perms, offset, major, minor, inode);
    std::string written = fields;
    if (!path.empty()) {
        written += "                          ";
        written += path;
    }
    written += '\n';
    const bool kept = (permissions & 7) == 1 && inode != 0 && end > begin;
    const std::optional<Mapping> mapping = ReadOnlyFileMapping(written);
    Check(mapping.has_value() == kept,
          "a line is read exactly when it maps a file read-only, over some addresses");
    if (mapping)
        Check(mapping->begin == begin && mapping->end == end,
              "a mapping covers the addresses that its line gives");
    return 0;
}
