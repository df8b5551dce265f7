#pragma once

#include <string>
#include <vector>

struct _FcConfig;

namespace quibrel {

// The launcher's own font directory: a link to each file that holds a kept face, so that
// fontconfig reads one small cache of its own in place of every directory's whole one.

// The path of the link to the index'th of a directory's files.
[[nodiscard]] std::string FaceLinkPath(const std::string& directory, size_t index,
                                       const std::string& file);

// Makes the directory anew with a link to each file, replacing what was there in one step.
// Returns whether it did.
bool WriteFaceDirectory(const std::string& directory, const std::vector<std::string>& files);

// Whether fontconfig has a cache of the directory that is up to date under a configuration:
// then reading the directory costs no scan.
[[nodiscard]] bool HasUpToDateCache(const std::string& directory, _FcConfig* config);

// Has fontconfig scan the directory and write its cache, under a configuration of the system's
// files: the long part, done once the window is up. Returns whether the cache is there.
bool BuildFaceDirectoryCache(const std::string& directory);

} // namespace quibrel
