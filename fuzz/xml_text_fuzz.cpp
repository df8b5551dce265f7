// Whether a text reaches fontconfig unchanged inside its rules' XML, against the parser that
// fontconfig itself reads them with: a text is carried exactly when expat, given it escaped as
// the rules escape it, reads it back as it was.
// Input: the text, any bytes.
#include "fuzz_input.h"
#include "selection_rules.h"

#include <expat.h>

#include <memory>
#include <string>

using quibrel::CarriedByXml;
using quibrel::fuzz::Check;

namespace {

struct ParserFree {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using Parser = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree>;

void AppendCharacters(void* text, const XML_Char* characters, int length)
{
    static_cast<std::string*>(text)->append(characters, static_cast<std::size_t>(length));
}

// What expat reads from the text inside an element of a rule; nothing where it refuses it.
std::optional<std::string> ReadBack(std::string_view text)
{
    std::string document = "<?xml version=\"1.0\"?>\n<fontconfig><string>";
    for (const char c : text) {
        switch (c) {
        case '&':
            document += "&amp;";
            break;
        case '<':
            document += "&lt;";
            break;
        case '>':
            document += "&gt;";
            break;
        default:
            document += c;
        }
    }
    document += "</string></fontconfig>\n";
    // As fontconfig makes its parser.
    const Parser parser(XML_ParserCreate("UTF-8"));
    Check(parser != nullptr, "expat makes a parser");
    std::string read;
    XML_SetUserData(parser.get(), &read);
    XML_SetCharacterDataHandler(parser.get(), AppendCharacters);
    if (XML_Parse(parser.get(), document.data(), static_cast<int>(document.size()), XML_TRUE) !=
        XML_STATUS_OK)
        return std::nullopt;
    return read;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> read = ReadBack(text);
    const bool unchanged = read && *read == text;
    Check(CarriedByXml(text) == unchanged,
          "a text is carried exactly when fontconfig's parser reads it back unchanged");
    return 0;
}
