#include "own_fonts.h"

#include "stream_owners.h"

#include <fontconfig/fontconfig.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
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

// The window's text asks for nothing bold, slanted or narrowed: it is matched to a family's
// regular, upright, normal-width face. Each of these values is rejected by a pattern of its own: a
// pattern's values must all be found in a face, so one pattern can name only one. Values between
// them (a weight that fontconfig interpolated from an unusual OpenType class) are kept. A face is
// tested against one pattern after another until one matches: those that match the most faces
// of large sets (Noto's) come first. fontconfig's parser stacks the patterns of one element and
// takes them off last first, so they are written in the opposite order.
struct Rejected {
    const char* object;
    int value;
};
constexpr std::array<Rejected, 21> rejected{{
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

// The values of one of a face's properties, each as the range it covers: a single value is a
// range of its own. A face has one value of each; a few more are passed over.
struct Ranges {
    std::array<std::pair<double, double>, 4> ranges{};
    size_t count = 0;
    bool single = false; // one plain value, which a pattern can name
};

Ranges RangesOf(const FcPattern* face, const char* object)
{
    Ranges found;
    FcValue value;
    bool plain = true;
    for (int id = 0; found.count < found.ranges.size() &&
                     FcPatternGet(face, object, id, &value) == FcResultMatch;
         ++id) {
        double begin = 0;
        double end = 0;
        if (value.type == FcTypeInteger) {
            begin = end = value.u.i;
        } else if (value.type == FcTypeDouble) {
            begin = end = value.u.d;
        } else {
            plain = false;
            if (value.type != FcTypeRange || FcRangeGetDouble(value.u.r, &begin, &end) == FcFalse)
                continue;
        }
        found.ranges[found.count++] = {begin, end};
    }
    found.single = plain && found.count == 1;
    return found;
}

bool Holds(const Ranges& found, int wanted)
{
    for (size_t i = 0; i < found.count; ++i) {
        if (found.ranges[i].first <= wanted && wanted <= found.ranges[i].second)
            return true;
    }
    return false;
}

// Whether the rules reject a face: fontconfig rejects it when one of its values equals a
// rejection pattern's value, or is a range that holds it.
bool RejectedByRules(const FcPattern* face)
{
    const std::array<Ranges, 3> ranges{RangesOf(face, FC_WIDTH), RangesOf(face, FC_WEIGHT),
                                       RangesOf(face, FC_SLANT)};
    for (const Rejected& rule : rejected) {
        const Ranges& values = rule.object == std::string_view(FC_WIDTH)    ? ranges[0]
                               : rule.object == std::string_view(FC_WEIGHT) ? ranges[1]
                                                                            : ranges[2];
        if (Holds(values, rule.value))
            return true;
    }
    return false;
}

// Two forms of the same selection. The short one accepts the regular, scalable faces by one
// pattern and rejects every other: a face is tested against one pattern, the exceptions' and an
// empty one. An accept pattern wins over every rejection, the system's too, so it holds only
// where it accepts no face that the system's own rules reject; the long form rejects each value
// by a pattern of its own, beside the system's rules.
enum class RuleForm { Short, Long };

// Whether the short form's accept pattern takes a face: all its values are among the face's.
bool AcceptedAsRegular(const FcPattern* face)
{
    FcBool scalable = FcFalse;
    bool anyScalable = false;
    for (int id = 0; FcPatternGetBool(face, FC_SCALABLE, id, &scalable) == FcResultMatch; ++id)
        anyScalable = anyScalable || scalable == FcTrue;
    return anyScalable && Holds(RangesOf(face, FC_SLANT), FC_SLANT_ROMAN) &&
           Holds(RangesOf(face, FC_WEIGHT), FC_WEIGHT_REGULAR) &&
           Holds(RangesOf(face, FC_WIDTH), FC_WIDTH_NORMAL);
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

// The pattern of exactly one face: its file and its index in it. Its slant, weight and width come
// first, as fontconfig compares a pattern's elements in that order: most faces differ in one of
// them, and the file's name is compared only where none does.
bool AppendFacePattern(std::string& xml, const FcPattern* face)
{
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(face, FC_FILE, 0, &file) != FcResultMatch || file == nullptr ||
        FcPatternGetInteger(face, FC_INDEX, 0, &index) != FcResultMatch)
        return false;
    xml += "<pattern>";
    for (const char* object : {FC_SLANT, FC_WEIGHT, FC_WIDTH}) {
        // Only a whole number is written as it is compared.
        const Ranges ranges = RangesOf(face, object);
        const double value = ranges.ranges[0].first;
        if (ranges.single && value == std::floor(value) && std::abs(value) < 1e6)
            xml += std::string("<patelt name=\"") + object + "\"><int>" +
                   std::to_string(static_cast<int>(value)) + "</int></patelt>";
    }
    xml += "<patelt name=\"file\"><string>";
    AppendEscaped(xml, reinterpret_cast<const char*>(file));
    xml += "</string></patelt><patelt name=\"index\"><int>" + std::to_string(index) +
           "</int></patelt></pattern>\n";
    return true;
}

struct PatternRelease {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternRelease>;

struct ObjectSetRelease {
    void operator()(FcObjectSet* objects) const { FcObjectSetDestroy(objects); }
};

// Which faces of a built set the rules keep.
struct Selection {
    bool eachValueRejected = false; // the rules reject each other value, beside the system's own
    int keptFaces = 0;              // how many faces the rules keep
    std::vector<std::string> kept;  // each face kept besides the regular ones, in fontconfig's
                                    // name syntax
};

// A face that must stay, in fontconfig's name syntax: what its pattern names of it.
std::optional<std::string> FaceName(const FcPattern* face)
{
    const std::unique_ptr<FcObjectSet, ObjectSetRelease> objects(
        FcObjectSetBuild(FC_SLANT, FC_WEIGHT, FC_WIDTH, FC_FILE, FC_INDEX, nullptr));
    if (!objects)
        return std::nullopt;
    const Pattern named(FcPatternFilter(const_cast<FcPattern*>(face), objects.get()));
    if (!named)
        return std::nullopt;
    FcChar8* text = FcNameUnparse(named.get());
    if (text == nullptr)
        return std::nullopt;
    std::string name(reinterpret_cast<const char*>(text));
    FcStrFree(text);
    return name;
}

// Which faces of a built set the rules keep: every face of another weight, slant or width is
// left out, but for those that carry a character that no face kept so far has. Nothing when a
// face that must stay cannot be named.
std::optional<Selection> Select(const FcFontSet& faces, RuleForm form)
{
    std::vector<bool> kept(static_cast<size_t>(faces.nfont));
    Selection selection;
    selection.eachValueRejected = form == RuleForm::Long;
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
    // The faces that carry a character no kept face has, each character set once.
    std::vector<std::pair<size_t, const FcCharSet*>> candidates;
    for (size_t i = 0; i < kept.size(); ++i) {
        FcCharSet* characters = nullptr;
        if (!kept[i] &&
            FcPatternGetCharSet(faces.fonts[i], FC_CHARSET, 0, &characters) == FcResultMatch &&
            known.insert(characters).second &&
            FcCharSetIsSubset(characters, drawn.get()) == FcFalse)
            candidates.emplace_back(i, characters);
    }
    // Each kept face costs a test of every face of the set at each start, so the one that adds
    // the most characters is kept first: fewer faces come to cover the rest.
    while (!candidates.empty()) {
        size_t best = 0;
        FcChar32 bestAdded = 0;
        for (size_t c = 0; c < candidates.size(); ++c) {
            const FcChar32 added = FcCharSetSubtractCount(candidates[c].second, drawn.get());
            if (added > bestAdded) {
                best = c;
                bestAdded = added;
            }
        }
        if (bestAdded == 0)
            break;
        const auto [face, characters] = candidates[best];
        std::optional<std::string> name = FaceName(faces.fonts[face]);
        if (!name)
            return std::nullopt;
        selection.kept.push_back(std::move(*name));
        kept[face] = true;
        FcCharSetMerge(drawn.get(), characters, nullptr);
        candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(best));
    }
    selection.keptFaces = static_cast<int>(std::count(kept.begin(), kept.end(), true));
    return selection;
}

// The selection rules that keep a selection's faces. Empty when a face's name does not parse.
std::string SelectionRules(const Selection& selection)
{
    std::string accepted;
    for (const std::string& name : selection.kept) {
        const Pattern face(FcNameParse(reinterpret_cast<const FcChar8*>(name.c_str())));
        if (!face || !AppendFacePattern(accepted, face.get()))
            return {};
    }
    std::string xml = "<?xml version=\"1.0\"?>\n<fontconfig>\n";
    xml += "<selectfont>\n<acceptfont>\n";
    const bool shortForm = !selection.eachValueRejected;
    if (shortForm)
        xml += "<pattern><patelt name=\"slant\"><int>" + std::to_string(FC_SLANT_ROMAN) +
               "</int></patelt><patelt name=\"weight\"><int>" + std::to_string(FC_WEIGHT_REGULAR) +
               "</int></patelt><patelt name=\"width\"><int>" + std::to_string(FC_WIDTH_NORMAL) +
               "</int></patelt><patelt name=\"scalable\"><bool>true</bool></patelt></pattern>\n";
    xml += accepted + "</acceptfont>\n<rejectfont>\n";
    if (shortForm)
        xml += "<pattern/>\n";
    else
        for (auto rule = rejected.rbegin(); rule != rejected.rend(); ++rule)
            xml += std::string("<pattern><patelt name=\"") + rule->object + "\"><int>" +
                   std::to_string(rule->value) + "</int></patelt></pattern>\n";
    xml += "</rejectfont>\n</selectfont></fontconfig>\n";
    return xml;
}

// A line that getline() grows as it needs.
struct Line {
    char* text = nullptr;
    size_t size = 0;
    Line() = default;
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    ~Line() { std::free(text); }
};

// fontconfig maps its cache files and reads every face's record in them while it builds a set:
// those pages stay resident, though the toolkit reads only the kept faces' records. The mappings
// that hold the kept faces are read-only views of files, so giving their pages back loses
// nothing: what is read again comes from the file. Mappings of anything else are left alone.
void ReleaseCachePages(const FcFontSet& faces)
{
    std::vector<std::uintptr_t> records;
    for (int i = 0; i < faces.nfont; ++i)
        records.push_back(reinterpret_cast<std::uintptr_t>(faces.fonts[i]));
    std::sort(records.begin(), records.end());
    // Read with stdio: the C++ streams would bring pages of their library's code in.
    const FileStream maps(std::fopen("/proc/self/maps", "re"));
    if (!maps)
        return;
    Line line;
    while (getline(&line.text, &line.size, maps.get()) != -1) {
        // "begin-end perms offset device inode path", read field by field: the formatted scan
        // costs more than the rest of this together.
        char* next = nullptr;
        const unsigned long begin = std::strtoul(line.text, &next, 16);
        if (*next != '-')
            continue;
        const unsigned long end = std::strtoul(next + 1, &next, 16);
        if (std::strncmp(next, " r--", 4) != 0)
            continue;
        next += 4;
        for (int field = 0; field < 3 && next != nullptr; ++field)
            next = std::strchr(next + 1, ' ');
        if (next == nullptr || std::strtoul(next, nullptr, 10) == 0)
            continue;
        const auto first = std::lower_bound(records.begin(), records.end(), begin);
        if (first != records.end() && *first < end)
            madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
    }
}

bool HasCacheDirectory(FcConfig* config)
{
    const std::unique_ptr<FcStrList, StrListRelease> directories(FcConfigGetCacheDirs(config));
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

namespace {

// A configuration of the system's files, or why there is none.
std::variant<Config, OwnFonts> SystemConfiguration()
{
    Config config(FcConfigCreate());
    if (!config)
        return OwnFonts::NotCreated;
    // The system's files, as fontconfig's own start reads them, but for the descriptions of the
    // rules that are not enabled (conf.avail), which only fc-conflist shows.
    if (FcConfigParseAndLoad(config.get(), nullptr, FcTrue) == FcFalse)
        return OwnFonts::SystemFilesDoNotParse;
    // Without one, fontconfig's start adds its own default; the same fonts would be scanned anew.
    if (!HasCacheDirectory(config.get()))
        return OwnFonts::NoCacheDirectory;
    return config;
}

// Makes a built configuration current, and gives back the pages of the records it left out.
OwnFonts MakeBuiltCurrent(const OwnFontCalls& calls, FcConfig* config, int built)
{
    const FcFontSet* selected = FcConfigGetFonts(config, FcSetSystem);
    if (!calls.makeCurrent(config))
        return OwnFonts::NotMadeCurrent;
    // Where most faces are left out, most of the pages read hold their records; elsewhere giving
    // them back costs more than it saves, as the toolkit reads most of them again.
    if (built - selected->nfont > selected->nfont)
        ReleaseCachePages(*selected);
    return OwnFonts::Current;
}

// Builds a configuration of the system's files with one form of the rules. An empty result means
// that the short form kept faces the system's own rules reject: the long form is then needed.
std::optional<OwnFonts> MakeCurrent(const OwnFontCalls& calls, FcConfig* config, RuleForm form)
{
    if (FcConfigBuildFonts(config) == FcFalse)
        return OwnFonts::NotMadeCurrent;
    const FcFontSet* all = FcConfigGetFonts(config, FcSetSystem);
    if (all == nullptr || all->nfont == 0)
        return OwnFonts::NoFont;
    const int built = all->nfont;
    const std::optional<Selection> selection = Select(*all, form);
    if (!selection)
        return OwnFonts::RulesRejected;
    const std::string rules = SelectionRules(*selection);
    if (rules.empty() || !calls.loadRules(config, rules))
        return OwnFonts::RulesRejected;
    // Built again, with the rules: the first set goes.
    if (FcConfigBuildFonts(config) == FcFalse)
        return OwnFonts::NotMadeCurrent;
    const FcFontSet* selected = FcConfigGetFonts(config, FcSetSystem);
    if (selected == nullptr || selected->nfont == 0)
        return OwnFonts::NoFont;
    // The short form's accept pattern also takes the faces that the system's rules reject, which
    // the first set did not hold: then there are more than the faces it was written for.
    if (form == RuleForm::Short && selected->nfont != selection->keptFaces)
        return std::nullopt;
    return MakeBuiltCurrent(calls, config, built);
}

} // namespace

OwnFonts UseOwnFontConfiguration(const OwnFontCalls& calls)
{
    auto made = SystemConfiguration();
    for (const RuleForm form : {RuleForm::Short, RuleForm::Long}) {
        if (const OwnFonts* failure = std::get_if<OwnFonts>(&made))
            return *failure;
        if (const std::optional<OwnFonts> outcome =
                MakeCurrent(calls, std::get<Config>(made).get(), form))
            return *outcome;
        made = SystemConfiguration();
    }
    return OwnFonts::NotMadeCurrent;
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
