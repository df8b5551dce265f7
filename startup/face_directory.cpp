#include "face_directory.h"

#include "stream_owners.h"

#include <dirent.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace quibrel {

namespace {

// Removes a directory that holds only links and plain files.
void RemoveFlatDirectory(const std::string& directory)
{
    if (const DirectoryStream dir(::opendir(directory.c_str())); dir) {
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                ::unlink((directory + "/" + name).c_str());
        }
    }
    ::rmdir(directory.c_str());
}

} // namespace

std::string FaceLinkPath(const std::string& directory, size_t index, const std::string& file)
{
    // Numbered in the set's order: fontconfig reads a directory's files in the order of their
    // names, and faces that match equally well are taken in that order.
    char number[16];
    std::snprintf(number, sizeof number, "/%05zu-", index);
    const size_t slash = file.rfind('/');
    return directory + number + (slash == std::string::npos ? file : file.substr(slash + 1));
}

bool WriteFaceDirectory(const std::string& directory, const std::vector<std::string>& files)
{
    std::string fresh = directory + ".XXXXXX";
    if (::mkdtemp(fresh.data()) == nullptr)
        return false;
    for (size_t i = 0; i < files.size(); ++i) {
        if (::symlink(files[i].c_str(), FaceLinkPath(fresh, i, files[i]).c_str()) != 0) {
            RemoveFlatDirectory(fresh);
            return false;
        }
    }
    // A directory is not renamed over one that holds anything: the old one is moved aside first.
    std::string old = directory + ".old.XXXXXX";
    const bool aside = ::mkdtemp(old.data()) != nullptr;
    if (aside)
        ::rename(directory.c_str(), old.c_str());
    const bool replaced = ::rename(fresh.c_str(), directory.c_str()) == 0;
    if (!replaced)
        RemoveFlatDirectory(fresh);
    if (aside)
        RemoveFlatDirectory(old);
    return replaced;
}

bool HasUpToDateCache(const std::string& directory, FcConfig* config)
{
    FcCache* cache =
        FcDirCacheLoad(reinterpret_cast<const FcChar8*>(directory.c_str()), config, nullptr);
    if (cache == nullptr)
        return false;
    FcDirCacheUnload(cache);
    return true;
}

bool BuildFaceDirectoryCache(const std::string& directory)
{
    FcConfig* config = FcConfigCreate();
    if (config == nullptr)
        return false;
    bool built = false;
    if (FcConfigParseAndLoad(config, nullptr, FcTrue) == FcTrue) {
        const auto* path = reinterpret_cast<const FcChar8*>(directory.c_str());
        if (FcCache* cache = FcDirCacheRead(path, FcFalse, config); cache != nullptr) {
            FcDirCacheUnload(cache);
            built = HasUpToDateCache(directory, config);
        }
    }
    FcConfigDestroy(config);
    return built;
}

} // namespace quibrel
