#include "display_modes.h"

#include "randr_source.h"

#include <QGuiApplication>
#include <QScreen>

#include <xcb/xcb.h>

#include <cstdlib>

namespace quibrel {

namespace {

std::optional<DisplayModeSource>& Override()
{
    static std::optional<DisplayModeSource> source;
    return source;
}

int ScreenNumberOfDisplay()
{
    char* host = nullptr;
    int display = 0;
    int screen = 0;
    if (xcb_parse_display(nullptr, &host, &display, &screen) == 0)
        screen = 0;
    std::free(host);
    return screen;
}

} // namespace

void OverrideDisplayModes(std::optional<DisplayModeSource> source)
{
    Override() = std::move(source);
}

DisplayModeSource CurrentDisplayModes()
{
    if (Override())
        return *Override();
    if (const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        if (xcb_connection_t* connection = x11->connection())
            return RandrModeSource(connection, ScreenNumberOfDisplay());
    }
    // Without X there is no list of modes to ask for; the screen's own size is the one mode.
    return [](std::uint32_t index) -> std::optional<Resolution> {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (index != 0 || screen == nullptr)
            return std::nullopt;
        const QSize size = screen->size() * screen->devicePixelRatio();
        return Resolution{size.width(), size.height()};
    };
}

} // namespace quibrel
