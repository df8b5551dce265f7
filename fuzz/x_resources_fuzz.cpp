// The X resources' text (RESOURCE_MANAGER, of any bytes) and the X screen's size, as the display
// hands them to start-up.
// Input: the screen's width and height (two bytes each), then the resources' text, the rest.
#include "fuzz_input.h"
#include "shown_scale.h"

#include <charconv>
#include <cmath>
#include <string>

using quibrel::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quibrel::fuzz::Input input(data, size);
    const quibrel::ScreenSize screen{input.Read<std::uint16_t>(), input.Read<std::uint16_t>()};
    const std::string_view resources = input.Rest();

    const bool dpi = quibrel::ResourcesGiveDpi(resources);
    if (dpi)
        Check(resources.find("Xft.dpi") != std::string_view::npos,
              "the resources name Xft.dpi where they are read as giving it");
    // A line of its own that gives it is read, whatever comes before.
    std::string given(resources);
    given += "\nXft.dpi:\t96\n";
    Check(quibrel::ResourcesGiveDpi(given), "a line that gives Xft.dpi is read");

    const double factor = quibrel::FillingScale(screen);
    Check(std::isfinite(factor) && factor >= 1.0, "the factor is finite and never shrinks");
    if (factor > 1.0) {
        // The window at that factor fits the screen, and fills one of its sides.
        const double width = factor * quibrel::windowAtScaleOne.width;
        const double height = factor * quibrel::windowAtScaleOne.height;
        Check(width <= screen.width + 1e-6 && height <= screen.height + 1e-6,
              "the window at the factor fits the screen");
        Check(std::abs(width - screen.width) < 1e-6 || std::abs(height - screen.height) < 1e-6,
              "the window at the factor fills the screen's width or height");
    }
    const std::string text = quibrel::ScaleFactorText(factor);
    double read = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), read);
    Check(error == std::errc() && end == text.data() + text.size() && read == factor,
          "the factor's text reads back as the factor");
    return 0;
}
