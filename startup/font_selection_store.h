#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quibrel {

// Which faces the launcher's font configuration keeps, as worked out from one font set, and the
// stamp of the files and directories that set came from.
struct StoredSelection {
    bool eachValueRejected = false; // the rules reject each other value, beside the system's own
    int keptFaces = 0;              // how many faces the rules keep
    int setFaces = 0;               // how many the whole set has
    std::vector<std::string> kept;  // each face kept besides the regular ones, in fontconfig's
                                    // name syntax
    std::vector<std::string> files; // the files of the kept faces, in the set's order
    std::string sources;            // configuration files and font directories, stamped
};

// The directory where selections are kept between runs, in the user's cache directory. Empty when
// there is none.
[[nodiscard]] std::string SelectionStoreDirectory();

// The selection stored at a path; nothing when there is none or it cannot be read as one.
[[nodiscard]] std::optional<StoredSelection> ReadStoredSelection(const std::string& path);

// Stores a selection at a path, replacing what was there in one step. Returns whether it did.
bool WriteStoredSelection(const std::string& path, const StoredSelection& selection);

} // namespace quibrel
