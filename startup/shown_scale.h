#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quibrel {

// An X screen's size in its own pixels.
struct ScreenSize {
    int width = 0;
    int height = 0;

    friend bool operator==(const ScreenSize&, const ScreenSize&) = default;
};

// The window's client area at scale one, as the form lays it out.
inline constexpr ScreenSize windowAtScaleOne{274, 93};

// What the X display says of the screen the launcher opens on, read once at start.
struct XScreen {
    ScreenSize size;
    bool gamescope = false;   // gamescope's compositor runs the display
    bool resourceDpi = false; // the X resources give Xft.dpi, or are too long to tell
};

// The variables through which the user gives the toolkit a scale of their own.
inline constexpr const char* userScaleVariables[] = {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS",
                                                     "QT_ENABLE_HIGHDPI_SCALING"};

// Returns whether any of the user's scale variables is set to a value, as `variable` reads them.
[[nodiscard]] bool UserScaleGiven(const std::function<const char*(const char*)>& variable);

// Returns whether a resource string (RESOURCE_MANAGER) gives Xft.dpi.
[[nodiscard]] bool ResourcesGiveDpi(std::string_view resources);

// Returns the screen the window is to fill: the X screen where gamescope shows the launcher and
// neither the user's variables nor the X resources chose a scale; none elsewhere.
[[nodiscard]] std::optional<ScreenSize> ScreenToFill(const XScreen& screen, bool userScaleGiven);

// Returns the factor at which the window fills a screen of this size as far as it fits: as wide
// as the screen, or as high where that comes first.
[[nodiscard]] double FillingScale(ScreenSize screen);

// Returns the factor written as the toolkit reads QT_SCALE_FACTOR, whatever the locale.
[[nodiscard]] std::string ScaleFactorText(double factor);

// The call that sets a variable of the launcher's own environment, as setenv does; tests make
// it refuse.
using SetVariable = int (*)(const char* name, const char* value, int overwrite);

// Tells the toolkit, before it starts, to draw at the factor that fills the screen. Returns
// whether the variable took.
[[nodiscard]] bool DrawToFill(ScreenSize screen, SetVariable set);

} // namespace quibrel
