#include "shown_scale.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <iterator>

namespace quibrel {

namespace {

// A step that draws cleanly may cost the window this part of the screen's width, and no more:
// beyond it the window no longer fills the screen.
constexpr double keptWidth = 0.95;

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
    // Smaller than its form, the window's captions would not fit.
    if (!(fits > 1.0))
        return 1.0;
    // The style's frames and the combo box's separator are a logical pixel wide: at a whole
    // factor they cover whole device pixels, at a quarter or an eighth the separator and the
    // outer frames still do, and in between the separator is smeared over a second column.
    for (const double step : {1.0, 0.25, 0.125}) {
        const double stepped = std::floor(fits / step) * step;
        if (stepped >= 1.0 && stepped >= fits * keptWidth)
            return stepped;
    }
    return fits;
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
