#include "shown_scale.h"

#include <algorithm>
#include <array>
#include <charconv>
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

double FillingScale(ScreenSize screen)
{
    const double fits = std::min(static_cast<double>(screen.width) / windowAtScaleOne.width,
                                 static_cast<double>(screen.height) / windowAtScaleOne.height);
    // Smaller than its form, the window's captions would not fit. Not brought down to a step
    // either: gamescope stretches a window that falls short of the screen by a pixel with its
    // linear filter over the whole picture, which smears the lines that a whole or a quarter
    // factor draws on whole pixels, and the text with them.
    return fits > 1.0 ? fits : 1.0;
}

std::string ScaleFactorText(double factor)
{
    std::array<char, 32> text{};
    const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), factor);
    if (error != std::errc())
        return {};
    return {text.data(), end};
}

bool DrawToFill(ScreenSize screen, SetVariable set)
{
    // Only the launcher's own environment changes: the demo gets the copy kept at start.
    const std::string factor = ScaleFactorText(FillingScale(screen));
    return !factor.empty() && set("QT_SCALE_FACTOR", factor.c_str(), 1) == 0;
}

} // namespace quibrel
