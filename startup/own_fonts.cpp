#include "own_fonts.h"

#include <fontconfig/fontconfig.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quibrel {

namespace {

struct ConfigRelease {
    void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
using Config = std::unique_ptr<FcConfig, ConfigRelease>;

struct CharSetRelease {
    void operator()(FcCharSet* set) const { FcCharSetDestroy(set); }
};
using CharSet = std::unique_ptr<FcCharSet, CharSetRelease>;

struct StrListRelease {
    void operator()(FcStrList* list) const { FcStrListDone(list); }
};

// The one face of a family that the window's text is matched to: the window asks for nothing
// bold, slanted or narrowed.
constexpr int regularWeight = FC_WEIGHT_REGULAR;
constexpr int uprightSlant = FC_SLANT_ROMAN;
constexpr int normalWidth = FC_WIDTH_NORMAL;

// Each of these values is rejected by a pattern of its own: a pattern's values must all be found
// in a face, so one pattern can name only one. Values between them (a weight that fontconfig
// interpolated from an unusual OpenType class) are kept.
struct Rejected {
    const char* object;
    std::vector<int> values;
};
const Rejected& RejectedWeights()
{
    static const Rejected weights{FC_WEIGHT,
                                  {FC_WEIGHT_THIN, FC_WEIGHT_EXTRALIGHT, FC_WEIGHT_LIGHT,
                                   FC_WEIGHT_DEMILIGHT, FC_WEIGHT_BOOK, FC_WEIGHT_MEDIUM,
                                   FC_WEIGHT_DEMIBOLD, FC_WEIGHT_BOLD, FC_WEIGHT_EXTRABOLD,
                                   FC_WEIGHT_BLACK, FC_WEIGHT_EXTRABLACK}};
    return weights;
}
const Rejected& RejectedSlants()
{
    static const Rejected slants{FC_SLANT, {FC_SLANT_ITALIC, FC_SLANT_OBLIQUE}};
    return slants;
}
const Rejected& RejectedWidths()
{
    static const Rejected widths{FC_WIDTH,
                                 {FC_WIDTH_ULTRACONDENSED, FC_WIDTH_EXTRACONDENSED,
                                  FC_WIDTH_CONDENSED, FC_WIDTH_SEMICONDENSED, FC_WIDTH_SEMIEXPANDED,
                                  FC_WIDTH_EXPANDED, FC_WIDTH_EXTRAEXPANDED,
                                  FC_WIDTH_ULTRAEXPANDED}};
    return widths;
}

// Whether a face has a value of the object equal to the given one, or a range that holds it: the
// test fontconfig applies to a rejection pattern's element.
bool HasValue(const FcPattern* face, const char* object, int wanted)
{
    FcValue value;
    for (int id = 0; FcPatternGet(face, object, id, &value) == FcResultMatch; ++id) {
        double begin = 0;
        double end = 0;
        switch (value.type) {
        case FcTypeInteger:
            begin = end = value.u.i;
            break;
        case FcTypeDouble:
            begin = end = value.u.d;
            break;
        case FcTypeRange:
            if (FcRangeGetDouble(value.u.r, &begin, &end) == FcFalse)
                continue;
            break;
        default:
            continue;
        }
        if (begin <= wanted && wanted <= end)
            return true;
    }
    return false;
}

bool RejectedByRules(const FcPattern* face)
{
    for (const Rejected* rejected : {&RejectedWeights(), &RejectedSlants(), &RejectedWidths()}) {
        for (int value : rejected->values) {
            if (HasValue(face, rejected->object, value))
                return true;
        }
    }
    return false;
}

// A face the rules keep and that is regular: its family has the face its text is matched to.
bool Regular(const FcPattern* face)
{
    return !RejectedByRules(face) && HasValue(face, FC_WEIGHT, regularWeight) &&
           HasValue(face, FC_SLANT, uprightSlant) && HasValue(face, FC_WIDTH, normalWidth);
}

// A family as the toolkit tells families apart: by name and foundry.
std::string FamilyOf(const FcPattern* face)
{
    std::string family;
    FcChar8* value = nullptr;
    if (FcPatternGetString(face, FC_FAMILY, 0, &value) == FcResultMatch && value != nullptr)
        family = reinterpret_cast<const char*>(value);
    family += '\0';
    if (FcPatternGetString(face, FC_FOUNDRY, 0, &value) == FcResultMatch && value != nullptr)
        family += reinterpret_cast<const char*>(value);
    return family;
}

void AppendEscaped(std::string& xml, std::string_view text)
{
    for (char c : text) {
        switch (c) {
        case '&':
            xml += "&amp;";
            break;
        case '<':
            xml += "&lt;";
            break;
        case '>':
            xml += "&gt;";
            break;
        default:
            xml += c;
        }
    }
}

// The pattern of exactly one face: its file and its index in it.
bool AppendFacePattern(std::string& xml, const FcPattern* face)
{
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(face, FC_FILE, 0, &file) != FcResultMatch || file == nullptr ||
        FcPatternGetInteger(face, FC_INDEX, 0, &index) != FcResultMatch)
        return false;
    xml += "<pattern><patelt name=\"file\"><string>";
    AppendEscaped(xml, reinterpret_cast<const char*>(file));
    xml += "</string></patelt><patelt name=\"index\"><int>" + std::to_string(index) +
           "</int></patelt></pattern>\n";
    return true;
}

// The selection rules for the faces of a built set: every face of another weight, slant or width
// is rejected, but for those that must stay. A face stays when its family has no regular face
// (matching then picks among its others), or when it carries a character that no face kept so
// far has. Empty when a face that must stay cannot be named.
std::string SelectionRules(const FcFontSet& faces)
{
    std::unordered_set<std::string> familiesWithRegular;
    std::vector<bool> kept(static_cast<size_t>(faces.nfont));
    for (int i = 0; i < faces.nfont; ++i) {
        if (Regular(faces.fonts[i]))
            familiesWithRegular.insert(FamilyOf(faces.fonts[i]));
    }
    std::string accepted;
    const CharSet drawn(FcCharSetCreate());
    if (!drawn)
        return {};
    for (int i = 0; i < faces.nfont; ++i) {
        const FcPattern* face = faces.fonts[i];
        const bool keptAnyway = !familiesWithRegular.contains(FamilyOf(face));
        kept[static_cast<size_t>(i)] = !RejectedByRules(face) || keptAnyway;
        if (keptAnyway && RejectedByRules(face) && !AppendFacePattern(accepted, face))
            return {};
        FcCharSet* characters = nullptr;
        if (kept[static_cast<size_t>(i)] &&
            FcPatternGetCharSet(face, FC_CHARSET, 0, &characters) == FcResultMatch)
            FcCharSetMerge(drawn.get(), characters, nullptr);
    }
    for (int i = 0; i < faces.nfont; ++i) {
        FcCharSet* characters = nullptr;
        if (kept[static_cast<size_t>(i)] ||
            FcPatternGetCharSet(faces.fonts[i], FC_CHARSET, 0, &characters) != FcResultMatch ||
            FcCharSetIsSubset(characters, drawn.get()) == FcTrue)
            continue;
        if (!AppendFacePattern(accepted, faces.fonts[i]))
            return {};
        FcCharSetMerge(drawn.get(), characters, nullptr);
    }

    std::string xml = "<?xml version=\"1.0\"?>\n<fontconfig><selectfont>\n";
    if (!accepted.empty())
        xml += "<acceptfont>\n" + accepted + "</acceptfont>\n";
    xml += "<rejectfont>\n";
    for (const Rejected* rejected : {&RejectedWeights(), &RejectedSlants(), &RejectedWidths()}) {
        for (int value : rejected->values)
            xml += std::string("<pattern><patelt name=\"") + rejected->object + "\"><int>" +
                   std::to_string(value) + "</int></patelt></pattern>\n";
    }
    xml += "</rejectfont>\n</selectfont></fontconfig>\n";
    return xml;
}

bool HasCacheDirectory(FcConfig* config)
{
    const std::unique_ptr<FcStrList, StrListRelease> directories(FcConfigGetCacheDirs(config));
    return directories && FcStrListNext(directories.get()) != nullptr;
}

} // namespace

OwnFonts UseOwnFontConfiguration()
{
    const Config config(FcConfigCreate());
    if (!config)
        return OwnFonts::NotCreated;
    // The system's files, as fontconfig's own start reads them, but for the descriptions of the
    // rules that are not enabled (conf.avail), which only fc-conflist shows.
    if (FcConfigParseAndLoad(config.get(), nullptr, FcTrue) == FcFalse)
        return OwnFonts::SystemFilesDoNotParse;
    // Without one, fontconfig's start adds its own default; the same fonts would be scanned anew.
    if (!HasCacheDirectory(config.get()))
        return OwnFonts::NoCacheDirectory;
    if (FcConfigBuildFonts(config.get()) == FcFalse)
        return OwnFonts::NotMadeCurrent;
    const FcFontSet* all = FcConfigGetFonts(config.get(), FcSetSystem);
    if (all == nullptr || all->nfont == 0)
        return OwnFonts::NoFont;
    const std::string rules = SelectionRules(*all);
    if (rules.empty() ||
        FcConfigParseAndLoadFromMemory(
            config.get(), reinterpret_cast<const FcChar8*>(rules.c_str()), FcTrue) == FcFalse)
        return OwnFonts::RulesRejected;
    // Built again, with the rules: the first set goes.
    if (FcConfigBuildFonts(config.get()) == FcFalse)
        return OwnFonts::NotMadeCurrent;
    const FcFontSet* selected = FcConfigGetFonts(config.get(), FcSetSystem);
    if (selected == nullptr || selected->nfont == 0)
        return OwnFonts::NoFont;
    if (FcConfigSetCurrent(config.get()) == FcFalse)
        return OwnFonts::NotMadeCurrent;
    return OwnFonts::Current;
}

const char* OwnFontsName(OwnFonts outcome)
{
    switch (outcome) {
    case OwnFonts::Current:
        return "current";
    case OwnFonts::NotCreated:
        return "not created";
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
