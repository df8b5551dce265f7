/*
 * Keeps a font selection between runs as a text file: a fixed header, labelled lines, and last a
 * "sources" line after which the rest of the file is taken verbatim. The writer and the reader
 * share that layout only by spelling the same labels, so a label changed in one must be changed in
 * the other. Reading is strict: an unknown label, a bad count or a missing part gives nothing, not
 * a half-filled selection. Writing fills a temporary file and renames it over the path once its
 * text is complete.
 */
#include "font_selection_store.h"

#include "descriptor.h"
#include "stream_owners.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

namespace quibrel {

namespace {

constexpr std::string_view header = "quibrel-launcher font selection 1\n";

// The search starts at 1 so that the leading slash of an absolute path gives no empty part. For
// "/a/b" the loop makes "/a" and the last call makes "/a/b"; a part that already exists is no
// failure.
bool MakeDirectories(const std::string& path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

bool WriteAll(int fd, std::string_view text)
{
    // One write may take only part of the text, so what was taken is cut off and the rest is tried
    // again. A result of zero counts as failure, or the loop might never end.
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        text.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// The text after a line's label, when the line has it.
std::optional<std::string_view> After(std::string_view line, std::string_view label)
{
    if (line.substr(0, label.size()) != label)
        return std::nullopt;
    return line.substr(label.size());
}

bool ReadCount(std::string_view text, int* count)
{
    const std::string digits(text);
    char* parsed = nullptr;
    const long value = std::strtol(digits.c_str(), &parsed, 10);
    // An empty text also leaves parsed at a terminator, hence its own test; "12x" stops at the x
    // and is refused. A number too large for long comes back as the largest long, which the upper
    // bound refuses, and the bound keeps the cast to int in range.
    if (digits.empty() || *parsed != '\0' || value <= 0 || value > 10'000'000)
        return false;
    *count = static_cast<int>(value);
    return true;
}

} // namespace

std::string SelectionStoreDirectory()
{
    // A relative XDG_CACHE_HOME is not a place of the user's: desktops ignore it, and so does the
    // launcher.
    const char* cache = std::getenv("XDG_CACHE_HOME");
    std::string base;
    if (cache != nullptr && cache[0] == '/') {
        base = cache;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/')
            return {};
        base = std::string(home) + "/.cache";
    }
    // In the form fontconfig gives the paths of a directory's files: its rules name them.
    std::string directory = (std::filesystem::path(base) / "quibrel-launcher").lexically_normal();
    while (directory.size() > 1 && directory.back() == '/')
        directory.pop_back();
    return directory;
}

std::optional<StoredSelection> ReadStoredSelection(const std::string& path)
{
    const FileStream file(std::fopen(path.c_str(), "re"));
    if (!file)
        return std::nullopt;
    std::string text;
    char buffer[16384];
    for (size_t read; (read = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;)
        text.append(buffer, read);
    if (std::ferror(file.get()) || text.substr(0, header.size()) != header)
        return std::nullopt;

    StoredSelection selection;
    // The views point into text, which must stay unchanged while they are in use; what goes into
    // the selection is copied.
    std::string_view rest = std::string_view(text).substr(header.size());
    bool formRead = false;
    bool countRead = false;
    bool setRead = false;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        if (end == std::string_view::npos)
            return std::nullopt; // cut short
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        // The only way to succeed. The stamp may hold line breaks of its own, so nothing can
        // follow it.
        if (line == "sources") {
            selection.sources = std::string(rest);
            if (!formRead || !countRead || !setRead || selection.sources.empty())
                return std::nullopt;
            return selection;
        }
        // These lines may come in any order. The space that ends "kept " keeps a "kept-file " line
        // from being taken for a count.
        if (const auto form = After(line, "form ")) {
            if (*form != "short" && *form != "long")
                return std::nullopt;
            selection.eachValueRejected = *form == "long";
            formRead = true;
        } else if (const auto count = After(line, "kept ")) {
            countRead = ReadCount(*count, &selection.keptFaces);
            if (!countRead)
                return std::nullopt;
        } else if (const auto set = After(line, "of ")) {
            setRead = ReadCount(*set, &selection.setFaces);
            if (!setRead)
                return std::nullopt;
        } else if (const auto face = After(line, "face ")) {
            selection.kept.emplace_back(*face);
        } else if (const auto file = After(line, "kept-file ")) {
            selection.files.emplace_back(*file);
        } else {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool WriteStoredSelection(const std::string& path, const StoredSelection& selection)
{
    std::string text(header);
    text += selection.eachValueRejected ? "form long\n" : "form short\n";
    text += "kept " + std::to_string(selection.keptFaces) + "\n";
    text += "of " + std::to_string(selection.setFaces) + "\n";
    for (const std::string& face : selection.kept) {
        // A line break inside a name would end its line early, and the reader would take the
        // remainder for a label.
        if (face.find('\n') != std::string::npos)
            return false;
        text += "face " + face + "\n";
    }
    for (const std::string& file : selection.files) {
        if (file.find('\n') != std::string::npos)
            return false;
        text += "kept-file " + file + "\n";
    }
    text += "sources\n" + selection.sources;

    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0 || !MakeDirectories(path.substr(0, slash)))
        return false;
    // Written beside and renamed over: a launcher starting meanwhile reads the old or the new.
    std::string temporary = path + ".XXXXXX";
    // mkostemp puts the real name into temporary, which the rename and the unlink below then use.
    const Descriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.valid())
        return false;
    if (!WriteAll(fd.get(), text) || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace quibrel
