#include "display_modes.h"

#include "platform_choice.h"
#include "randr_source.h"

#include <QGuiApplication>
#include <QScreen>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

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

struct ConnectionDeleter {
    void operator()(xcb_connection_t* connection) const noexcept { xcb_disconnect(connection); }
};

// A native Wayland window gets only the output's current size from the compositor; the X
// display of the same session (Xwayland) lists the sizes that X11 programs can ask for. It is
// asked on a connection of our own, once it has answered the bounded probe (libxcb itself
// would wait for a silent server for ever).
std::optional<std::vector<Resolution>> ModesOfReachableXDisplay()
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || XDisplayAnswer(display).answer != XAnswer::Accepted)
        return std::nullopt;
    int screen = 0;
    const std::unique_ptr<xcb_connection_t, ConnectionDeleter> connection(
        xcb_connect(display, &screen));
    if (xcb_connection_has_error(connection.get()) != 0)
        return std::nullopt;
    std::vector<Resolution> modes = QueryRandrModes(connection.get(), screen);
    if (modes.empty())
        return std::nullopt;
    return modes;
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
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        if (auto modes = ModesOfReachableXDisplay()) {
            auto list = std::make_shared<std::vector<Resolution>>(std::move(*modes));
            return [list](std::uint32_t index) -> std::optional<Resolution> {
                if (index < list->size())
                    return (*list)[index];
                return std::nullopt;
            };
        }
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
