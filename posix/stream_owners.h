#pragma once

#include <dirent.h>

#include <cstdio>
#include <memory>

namespace quibrel {

struct FileStreamClose {
    void operator()(FILE* file) const noexcept { std::fclose(file); }
};

// Owns a stdio stream from fopen to fclose.
using FileStream = std::unique_ptr<FILE, FileStreamClose>;

struct DirectoryStreamClose {
    void operator()(DIR* directory) const noexcept { ::closedir(directory); }
};

// Owns a directory stream from opendir to closedir.
using DirectoryStream = std::unique_ptr<DIR, DirectoryStreamClose>;

} // namespace quibrel
