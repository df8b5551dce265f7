#include "shown_scale.h"

#include <algorithm>
#include <iterator>

namespace quibrel {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view WithoutLeadingBlanks(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    return text;
}

} // namespace

bool UserScaleGiven(const std::function<const char*(const char*)>& variable)
{
    // An empty variable is one the toolkit passes over, as if it were unset.
    return std::any_of(std::begin(userScaleVariables), std::end(userScaleVariables),
                       [&](const char* name) {
                           const char* value = variable(name);
                           return value != nullptr && value[0] != '\0';
                       });
}

bool ResourcesGiveDpi(std::string_view resources)
{
    constexpr std::string_view name = "Xft.dpi";
    while (!resources.empty()) {
        const std::size_t end = std::min(resources.find('\n'), resources.size());
        std::string_view line = WithoutLeadingBlanks(resources.substr(0, end));
        resources.remove_prefix(std::min(end + 1, resources.size()));
        if (line.starts_with(name) &&
            WithoutLeadingBlanks(line.substr(name.size())).starts_with(':'))
            return true;
    }
    return false;
}

std::optional<ScreenSize> ScreenToFill(const XScreen& screen, bool userScaleGiven)
{
    // A scale the user chose, in the toolkit's variables or the X resources, is theirs to keep.
    if (!screen.gamescope || screen.resourceDpi || userScaleGiven)
        return std::nullopt;
    return screen.size;
}

} // namespace quibrel
