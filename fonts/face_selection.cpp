#include "face_selection.h"

#include "fontconfig_owners.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <unordered_set>
#include <utility>

namespace quibrel {

namespace {

// The window's text asks for nothing bold, slanted or narrowed: it is matched to a family's
// regular, upright, normal-width face. Each of these values is rejected by a pattern of its own: a
// pattern's values must all be found in a face, so one pattern can name only one. Values between
// them (a weight that fontconfig interpolated from an unusual OpenType class) are kept. A face is
// tested against one pattern after another until one matches: those that match the most faces
// of large sets (Noto's) come first.
constexpr std::array<RejectedValue, 21> rejected{{
    {FC_WIDTH, FC_WIDTH_CONDENSED},      {FC_WIDTH, FC_WIDTH_SEMICONDENSED},
    {FC_WIDTH, FC_WIDTH_EXTRACONDENSED}, {FC_WEIGHT, FC_WEIGHT_BOLD},
    {FC_WEIGHT, FC_WEIGHT_DEMIBOLD},     {FC_WEIGHT, FC_WEIGHT_MEDIUM},
    {FC_WEIGHT, FC_WEIGHT_LIGHT},        {FC_WEIGHT, FC_WEIGHT_THIN},
    {FC_WEIGHT, FC_WEIGHT_BLACK},        {FC_WEIGHT, FC_WEIGHT_EXTRALIGHT},
    {FC_WEIGHT, FC_WEIGHT_EXTRABOLD},    {FC_SLANT, FC_SLANT_ITALIC},
    {FC_SLANT, FC_SLANT_OBLIQUE},        {FC_WEIGHT, FC_WEIGHT_BOOK},
    {FC_WEIGHT, FC_WEIGHT_DEMILIGHT},    {FC_WEIGHT, FC_WEIGHT_EXTRABLACK},
    {FC_WIDTH, FC_WIDTH_ULTRACONDENSED}, {FC_WIDTH, FC_WIDTH_SEMIEXPANDED},
    {FC_WIDTH, FC_WIDTH_EXPANDED},       {FC_WIDTH, FC_WIDTH_EXTRAEXPANDED},
    {FC_WIDTH, FC_WIDTH_ULTRAEXPANDED},
}};

// Whether one of a face's values of a property is, or holds, a value. A face has one value of
// each, which answers at once in most faces.
bool HasValue(const FcPattern* face, const char* object, int wanted)
{
    FcValue value;
    for (int id = 0; FcPatternGet(face, object, id, &value) == FcResultMatch; ++id) {
        double begin = 0;
        double end = 0;
        if (value.type == FcTypeInteger)
            begin = end = value.u.i;
        else if (value.type == FcTypeDouble)
            begin = end = value.u.d;
        else if (value.type != FcTypeRange || FcRangeGetDouble(value.u.r, &begin, &end) == FcFalse)
            continue;
        if (begin <= wanted && wanted <= end)
            return true;
    }
    return false;
}

// Whether the long form rejects a face: fontconfig rejects it when one of its values equals a
// rejection pattern's value, or is a range that holds it.
bool RejectedByRules(const FcPattern* face)
{
    return std::ranges::any_of(rejected, [face](const RejectedValue& rule) {
        return HasValue(face, rule.object, rule.value);
    });
}

// Whether the short form's accept pattern takes a face: all its values are among the face's.
// The weight tells most faces apart, and nearly every face is scalable.
bool AcceptedAsRegular(const FcPattern* face)
{
    if (!HasValue(face, FC_WEIGHT, FC_WEIGHT_REGULAR) ||
        !HasValue(face, FC_SLANT, FC_SLANT_ROMAN) || !HasValue(face, FC_WIDTH, FC_WIDTH_NORMAL))
        return false;
    FcBool scalable = FcFalse;
    for (int id = 0; FcPatternGetBool(face, FC_SCALABLE, id, &scalable) == FcResultMatch; ++id) {
        if (scalable == FcTrue)
            return true;
    }
    return false;
}

int CountAcceptedAsRegular(const FcFontSet& faces)
{
    int count = 0;
    for (int i = 0; i < faces.nfont; ++i)
        count += AcceptedAsRegular(faces.fonts[i]) ? 1 : 0;
    return count;
}

} // namespace

std::span<const RejectedValue> RejectedValues()
{
    return rejected;
}

RuleForm FormFor(FcConfig* config, const FcFontSet& built)
{
    // The build took every face of these directories' caches that the system's rules accept:
    // where the caches hold as many, it left none out. A directory whose cache cannot be read
    // again (one fontconfig could not write) may hold anything.
    std::vector<Cache> caches;
    int cached = 0;
    const StrList directories(FcConfigGetFontDirs(config));
    while (directories) {
        const FcChar8* directory = FcStrListNext(directories.get());
        if (directory == nullptr)
            break;
        Cache cache(FcDirCacheLoad(directory, config, nullptr));
        if (!cache && FcFileIsDir(directory) == FcFalse)
            continue; // a directory the configuration names that is not there holds no face
        if (!cache)
            return RuleForm::Long;
        cached += FcCacheNumFont(cache.get());
        caches.push_back(std::move(cache));
    }
    if (!directories || cached < built.nfont)
        return RuleForm::Long;
    if (cached == built.nfont)
        return RuleForm::Short;
    // Some were left out: harmless unless one of them is a face the short form takes.
    int regularCached = 0;
    for (const Cache& cache : caches) {
        const FontSet faces(FcCacheCopySet(cache.get()));
        if (!faces)
            return RuleForm::Long;
        regularCached += CountAcceptedAsRegular(*faces);
    }
    return regularCached == CountAcceptedAsRegular(built) ? RuleForm::Short : RuleForm::Long;
}

std::optional<Selection> Select(const FcFontSet& faces, RuleForm form)
{
    std::vector<bool> kept(static_cast<size_t>(faces.nfont));
    Selection selection;
    selection.form = form;
    const CharSet drawn(FcCharSetCreate());
    if (!drawn)
        return std::nullopt;
    // fontconfig's caches hold each distinct character set once, shared by the faces that have
    // it: each is merged or tested once, and a rejected face that shares one already known to be
    // drawn is passed over without reading it.
    std::unordered_set<const FcCharSet*> known;
    for (size_t i = 0; i < kept.size(); ++i) {
        kept[i] = form == RuleForm::Short ? AcceptedAsRegular(faces.fonts[i])
                                          : !RejectedByRules(faces.fonts[i]);
        FcCharSet* characters = nullptr;
        if (kept[i] &&
            FcPatternGetCharSet(faces.fonts[i], FC_CHARSET, 0, &characters) == FcResultMatch &&
            known.insert(characters).second)
            FcCharSetMerge(drawn.get(), characters, nullptr);
    }
    // The faces that carry a character no kept face has, each character set once, with how
    // many they add.
    struct Candidate {
        size_t face;
        const FcCharSet* characters;
        FcChar32 added;
    };
    std::vector<Candidate> candidates;
    for (size_t i = 0; i < kept.size(); ++i) {
        FcCharSet* characters = nullptr;
        if (kept[i] ||
            FcPatternGetCharSet(faces.fonts[i], FC_CHARSET, 0, &characters) != FcResultMatch ||
            !known.insert(characters).second)
            continue;
        if (const FcChar32 added = FcCharSetSubtractCount(characters, drawn.get()); added > 0)
            candidates.push_back({i, characters, added});
    }
    // Each kept face costs a test of every face of the set, so the one that adds the most
    // characters is kept first (the first in the set of those that add as many): fewer faces
    // come to cover the rest. What a face adds only shrinks as faces are kept, so a count made
    // earlier bounds it, and only the leader's is made again.
    const auto before = [](const Candidate& a, const Candidate& b) {
        return a.added > b.added || (a.added == b.added && a.face < b.face);
    };
    while (!candidates.empty()) {
        const auto leader = std::min_element(candidates.begin(), candidates.end(), before);
        const FcChar32 added = FcCharSetSubtractCount(leader->characters, drawn.get());
        if (added != leader->added) {
            leader->added = added;
            if (added == 0)
                candidates.erase(leader);
            continue;
        }
        selection.exceptions.push_back(faces.fonts[leader->face]);
        FcCharSetMerge(drawn.get(), leader->characters, nullptr);
        candidates.erase(leader);
    }
    return selection;
}

} // namespace quibrel
