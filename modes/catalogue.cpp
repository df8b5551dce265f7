#include "catalogue.h"

namespace quibrel {

DisplayModeCatalogue BuildCatalogue(std::span<const Resolution> reported)
{
    return DisplayModeCatalogue(reported.begin(), reported.end());
}

DisplayModeCatalogue EnumerateCatalogue(const DisplayModeSource& source)
{
    DisplayModeCatalogue catalogue;
    if (!source)
        return catalogue;
    for (std::uint32_t index = 0;; ++index) {
        const std::optional<Resolution> mode = source(index);
        if (!mode)
            break;
        catalogue.insert(*mode);
        if (index == UINT32_MAX)
            break;
    }
    return catalogue;
}

namespace {

void AppendDecimal(std::u16string& text, std::int32_t value)
{
    // Widened first so that the smallest value negates without overflow.
    std::int64_t magnitude = value;
    if (magnitude < 0) {
        text.push_back(u'-');
        magnitude = -magnitude;
    }
    char16_t digits[12];
    int count = 0;
    do {
        digits[count++] = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (count > 0)
        text.push_back(digits[--count]);
}

} // namespace

std::u16string ResolutionText(Resolution resolution)
{
    std::u16string text;
    text.reserve(24);
    AppendDecimal(text, resolution.width);
    text.push_back(u'x');
    AppendDecimal(text, resolution.height);
    return text;
}

std::vector<std::u16string> ItemList(const DisplayModeCatalogue& catalogue)
{
    std::vector<std::u16string> items;
    items.reserve(catalogue.size());
    for (const Resolution& resolution : catalogue)
        items.push_back(ResolutionText(resolution));
    return items;
}

} // namespace quibrel
