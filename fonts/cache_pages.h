#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

struct _FcFontSet;

namespace quibrel {

// The addresses a mapping covers, from its first byte to the one past its last.
struct Mapping {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
};

// The mapping that one line of /proc/PID/maps describes, where it is a read-only, private or
// shared view of a file (an inode); nothing for any other line.
[[nodiscard]] std::optional<Mapping> ReadOnlyFileMapping(std::string_view line);

// Gives back the pages of the read-only file mappings that hold a record of a built set's faces:
// fontconfig's cache files, whose every record a build reads. What is read again comes from the
// file.
void ReleaseCachePages(const _FcFontSet& faces);

} // namespace quibrel
