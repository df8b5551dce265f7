#include "selection_rules.h"

#include <fontconfig/fontconfig.h>

#include <cmath>
#include <string>

namespace quibrel {

namespace {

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

void AppendInteger(std::string& xml, const char* object, int value)
{
    xml += std::string("<patelt name=\"") + object + "\"><int>" + std::to_string(value) +
           "</int></patelt>";
}

void AppendString(std::string& xml, const char* object, const char* text)
{
    xml += std::string("<patelt name=\"") + object + "\"><string>";
    AppendEscaped(xml, text);
    xml += "</string></patelt>";
}

// The pattern of exactly one face: its file and its index in it. Its slant, weight and width come
// first, as fontconfig compares a pattern's elements in that order: most faces differ in one of
// them, and the file's name is compared only where none does.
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
    FcChar8* file = nullptr;
    if (FcPatternGetString(face, FC_FILE, 0, &file) == FcResultMatch && file != nullptr)
        AppendString(xml, FC_FILE, reinterpret_cast<const char*>(file));
    int index = 0;
    if (FcPatternGetInteger(face, FC_INDEX, 0, &index) == FcResultMatch)
        AppendInteger(xml, FC_INDEX, index);
    xml += "</pattern>\n";
}

} // namespace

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
