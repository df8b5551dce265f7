#include "preferred.h"

#include <algorithm>

namespace quibrel {

namespace {

constexpr char16_t FoldCase(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b)
{
    return std::ranges::equal(a, b, {}, FoldCase, FoldCase);
}

} // namespace

std::optional<std::size_t> PreferredIndex(std::span<const std::u16string> items)
{
    for (const std::u16string_view preferred : PreferredResolutions) {
        const auto found = std::ranges::find_if(
            items, [&](const std::u16string& item) { return EqualIgnoringCase(item, preferred); });
        if (found != items.end())
            return static_cast<std::size_t>(found - items.begin());
    }
    return std::nullopt;
}

} // namespace quibrel
