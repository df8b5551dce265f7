#pragma once

#include <functional>
#include <optional>
#include <string_view>

namespace quibrel {

// An X screen's size in its own pixels.
struct ScreenSize {
    int width = 0;
    int height = 0;

    friend bool operator==(const ScreenSize&, const ScreenSize&) = default;
};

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

} // namespace quibrel
