#include "cache_pages.h"

#include "stream_owners.h"

#include <fontconfig/fontconfig.h>
#include <sys/mman.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace quibrel {

namespace {

// A line that getline() grows as it needs.
struct Line {
    char* text = nullptr;
    size_t size = 0;
    Line() = default;
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    ~Line() { std::free(text); }
};

// Reads a number in a base up to the first character that is not one of its digits, and passes
// the line on past one separator.
template <typename Number>
bool ReadNumber(std::string_view& line, Number& number, int base, char separator)
{
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), number, base);
    if (error != std::errc() || end == line.data() + line.size() || *end != separator)
        return false;
    line.remove_prefix(static_cast<size_t>(end - line.data()) + 1);
    return true;
}

// Passes the line on past the next separator.
bool Skip(std::string_view& line, char separator)
{
    const size_t at = line.find(separator);
    if (at == std::string_view::npos)
        return false;
    line.remove_prefix(at + 1);
    return true;
}

} // namespace

std::optional<Mapping> ReadOnlyFileMapping(std::string_view line)
{
    // "begin-end perms offset major:minor inode path", read field by field: a formatted scan
    // costs more than the rest of the pass together.
    Mapping mapping;
    std::uint64_t inode = 0;
    if (!ReadNumber(line, mapping.begin, 16, '-') || !ReadNumber(line, mapping.end, 16, ' ') ||
        !line.starts_with("r--") || !Skip(line, ' ') || !Skip(line, ' ') || !Skip(line, ' '))
        return std::nullopt;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), inode);
    if (error != std::errc() || inode == 0 || mapping.end <= mapping.begin)
        return std::nullopt;
    return mapping;
}

void ReleaseCachePages(const FcFontSet& faces)
{
    std::vector<std::uintptr_t> records;
    records.reserve(static_cast<size_t>(faces.nfont));
    for (int i = 0; i < faces.nfont; ++i)
        records.push_back(reinterpret_cast<std::uintptr_t>(faces.fonts[i]));
    std::sort(records.begin(), records.end());
    // Read with stdio: the C++ streams would bring pages of their library's code in.
    const FileStream maps(std::fopen("/proc/self/maps", "re"));
    if (!maps)
        return;
    Line line;
    ssize_t length = 0;
    while ((length = getline(&line.text, &line.size, maps.get())) != -1) {
        const std::optional<Mapping> mapping =
            ReadOnlyFileMapping(std::string_view(line.text, static_cast<size_t>(length)));
        if (!mapping)
            continue;
        const auto first = std::lower_bound(records.begin(), records.end(), mapping->begin);
        if (first != records.end() && *first < mapping->end)
            madvise(reinterpret_cast<void*>(mapping->begin), mapping->end - mapping->begin,
                    MADV_DONTNEED);
    }
}

} // namespace quibrel
