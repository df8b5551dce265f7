#pragma once

#include <fontconfig/fontconfig.h>

#include <memory>

namespace quibrel {

struct ConfigRelease {
    void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};

// Owns a reference to a configuration.
using Config = std::unique_ptr<FcConfig, ConfigRelease>;

struct CharSetRelease {
    void operator()(FcCharSet* set) const { FcCharSetDestroy(set); }
};

// Owns a character set.
using CharSet = std::unique_ptr<FcCharSet, CharSetRelease>;

struct StrListRelease {
    void operator()(FcStrList* list) const { FcStrListDone(list); }
};

// Owns the walk over a list of strings.
using StrList = std::unique_ptr<FcStrList, StrListRelease>;

struct CacheRelease {
    void operator()(FcCache* cache) const { FcDirCacheUnload(cache); }
};

// Owns a reference to a directory's cache.
using Cache = std::unique_ptr<FcCache, CacheRelease>;

struct FontSetRelease {
    void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};

// Owns a font set and its references to the faces.
using FontSet = std::unique_ptr<FcFontSet, FontSetRelease>;

} // namespace quibrel
