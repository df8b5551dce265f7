#include "own_fonts.h"

#include "cache_pages.h"
#include "face_selection.h"
#include "fontconfig_owners.h"
#include "selection_rules.h"

#include <fontconfig/fontconfig.h>

#include <memory>
#include <optional>
#include <string>

namespace quibrel {

namespace {

bool HasCacheDirectory(FcConfig* config)
{
    const StrList directories(FcConfigGetCacheDirs(config));
    return directories && FcStrListNext(directories.get()) != nullptr;
}

} // namespace

const OwnFontCalls& FontconfigCalls()
{
    static const OwnFontCalls calls{
        [](FcConfig* config, const std::string& rules) {
            return FcConfigParseAndLoadFromMemory(
                       config, reinterpret_cast<const FcChar8*>(rules.c_str()), FcTrue) == FcTrue;
        },
        [](FcConfig* config) { return FcConfigSetCurrent(config) == FcTrue; }};
    return calls;
}

OwnFonts UseOwnFontConfiguration(const OwnFontCalls& calls)
{
    // The system's files, as fontconfig's own start reads them, but for the descriptions of the
    // rules that are not enabled (conf.avail), which only fc-conflist shows.
    const Config config(FcConfigCreate());
    if (!config || FcConfigParseAndLoad(config.get(), nullptr, FcTrue) == FcFalse)
        return OwnFonts::SystemFilesDoNotParse;
    // Without one, fontconfig's start adds its own default; the same fonts would be scanned anew.
    if (!HasCacheDirectory(config.get()))
        return OwnFonts::NoCacheDirectory;
    if (FcConfigBuildFonts(config.get()) == FcFalse)
        return OwnFonts::NotMadeCurrent;
    const FcFontSet* all = FcConfigGetFonts(config.get(), FcSetSystem);
    if (all == nullptr || all->nfont == 0)
        return OwnFonts::NoFont;
    const int built = all->nfont;
    const std::optional<Selection> selection = Select(*all, FormFor(config.get(), *all));
    if (!selection || !calls.loadRules(config.get(), SelectionRules(*selection)))
        return OwnFonts::RulesRejected;
    // Built again, with the rules: the first set goes, and the selection's faces with it.
    if (FcConfigBuildFonts(config.get()) == FcFalse)
        return OwnFonts::NotMadeCurrent;
    const FcFontSet* selected = FcConfigGetFonts(config.get(), FcSetSystem);
    if (selected == nullptr || selected->nfont == 0)
        return OwnFonts::NoFont;
    if (!calls.makeCurrent(config.get()))
        return OwnFonts::NotMadeCurrent;
    // Where most faces are left out, most of the pages read hold their records; elsewhere giving
    // them back costs more than it saves, as the toolkit reads most of them again.
    if (built - selected->nfont > selected->nfont)
        ReleaseCachePages(*selected);
    return OwnFonts::Current;
}

const char* OwnFontsName(OwnFonts outcome)
{
    switch (outcome) {
    case OwnFonts::Current:
        return "current";
    case OwnFonts::SystemFilesDoNotParse:
        return "the system's files do not parse";
    case OwnFonts::NoCacheDirectory:
        return "no cache directory";
    case OwnFonts::NoFont:
        return "no font";
    case OwnFonts::RulesRejected:
        return "own rules rejected";
    case OwnFonts::NotMadeCurrent:
        return "not made current";
    }
    return "?";
}

} // namespace quibrel
