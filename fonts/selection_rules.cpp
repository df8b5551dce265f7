#include "selection_rules.h"

#include <QByteArrayView>
#include <QList>
#include <QStringDecoder>

#include <fontconfig/fontconfig.h>

#include <cmath>
#include <string>

namespace quibrel {

namespace {

// Only code points that XML 1.0 allows in text, and no carriage return.
bool CarriedCharacter(char32_t c)
{
    return c == '\t' || c == '\n' || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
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

// The element's pieces are appended one by one: a chain of std::string's operator+ makes a
// temporary at each step, where GCC 12 also warns of overlapping copies that cannot happen.
void AppendElementStart(std::string& xml, const char* object, const char* type)
{
    xml += "<patelt name=\"";
    xml += object;
    xml += "\"><";
    xml += type;
    xml += '>';
}

void AppendInteger(std::string& xml, const char* object, int value)
{
    AppendElementStart(xml, object, "int");
    xml += std::to_string(value);
    xml += "</int></patelt>";
}

// A string the face has for an object, where the text can carry it.
const char* CarriedString(const FcPattern* face, const char* object)
{
    FcChar8* text = nullptr;
    if (FcPatternGetString(face, object, 0, &text) != FcResultMatch || text == nullptr ||
        !CarriedByXml(reinterpret_cast<const char*>(text)))
        return nullptr;
    return reinterpret_cast<const char*>(text);
}

void AppendString(std::string& xml, const char* object, const char* text)
{
    AppendElementStart(xml, object, "string");
    AppendEscaped(xml, text);
    xml += "</string></patelt>";
}

// The pattern of exactly one face: its file and its index in it. Its slant, weight and width come
// first, as fontconfig compares a pattern's elements in that order: most faces differ in one of
// them, and the file's name is compared only where none does. A file's name is any string of
// bytes, which XML cannot always carry: such a face is named by what its font says of it, which
// may name a copy of it elsewhere as well, a face more kept.
void AppendFacePattern(std::string& xml, const FcPattern* face)
{
    xml += "<pattern>";
    for (const char* object : {FC_SLANT, FC_WEIGHT, FC_WIDTH}) {
        // Only a single whole number is written as it is compared.
        FcValue value;
        FcValue another;
        if (FcPatternGet(face, object, 0, &value) != FcResultMatch ||
            FcPatternGet(face, object, 1, &another) == FcResultMatch)
            continue;
        if (value.type == FcTypeInteger)
            AppendInteger(xml, object, value.u.i);
        else if (value.type == FcTypeDouble && value.u.d == std::floor(value.u.d) &&
                 std::abs(value.u.d) < 1e6)
            AppendInteger(xml, object, static_cast<int>(value.u.d));
    }
    if (const char* file = CarriedString(face, FC_FILE)) {
        AppendString(xml, FC_FILE, file);
    } else {
        for (const char* object : {FC_FAMILY, FC_STYLE, FC_POSTSCRIPT_NAME}) {
            if (const char* text = CarriedString(face, object))
                AppendString(xml, object, text);
        }
        int version = 0;
        if (FcPatternGetInteger(face, FC_FONTVERSION, 0, &version) == FcResultMatch)
            AppendInteger(xml, FC_FONTVERSION, version);
    }
    int index = 0;
    if (FcPatternGetInteger(face, FC_INDEX, 0, &index) == FcResultMatch)
        AppendInteger(xml, FC_INDEX, index);
    xml += "</pattern>\n";
}

} // namespace

bool CarriedByXml(std::string_view text)
{
    // The toolkit's decoder refuses what XML's parser refuses: stray and overlong sequences,
    // surrogates, code points past U+10FFFF.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    const QString decoded =
        decoder(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    if (decoder.hasError())
        return false;
    for (const uint c : decoded.toUcs4()) {
        if (!CarriedCharacter(static_cast<char32_t>(c)))
            return false;
    }
    return true;
}

std::string SelectionRules(const Selection& selection)
{
    std::string xml = "<?xml version=\"1.0\"?>\n<fontconfig>\n<selectfont>\n<acceptfont>\n";
    const bool shortForm = selection.form == RuleForm::Short;
    if (shortForm) {
        xml += "<pattern>";
        AppendInteger(xml, FC_SLANT, FC_SLANT_ROMAN);
        AppendInteger(xml, FC_WEIGHT, FC_WEIGHT_REGULAR);
        AppendInteger(xml, FC_WIDTH, FC_WIDTH_NORMAL);
        xml += "<patelt name=\"scalable\"><bool>true</bool></patelt></pattern>\n";
    }
    for (const FcPattern* face : selection.exceptions)
        AppendFacePattern(xml, face);
    xml += "</acceptfont>\n<rejectfont>\n";
    if (shortForm) {
        xml += "<pattern/>\n";
    } else {
        // fontconfig's parser stacks the patterns of one element and takes them off last first,
        // so they are written in the opposite order to the one they are to be tested in.
        const auto values = RejectedValues();
        for (auto rule = values.rbegin(); rule != values.rend(); ++rule) {
            xml += "<pattern>";
            AppendInteger(xml, rule->object, rule->value);
            xml += "</pattern>\n";
        }
    }
    xml += "</rejectfont>\n</selectfont>\n</fontconfig>\n";
    return xml;
}

} // namespace quibrel
