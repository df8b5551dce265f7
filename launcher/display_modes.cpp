#include "display_modes.h"

#include "randr_source.h"

#include <QGuiApplication>
#include <QScreen>

#include <xcb/xcb.h>

#include <cstdlib>

namespace quibrel {

namespace {

std::function<QList<Resolution>()>& Override()
{
    static std::function<QList<Resolution>()> query;
    return query;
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

void OverrideDisplayModes(std::function<QList<Resolution>()> query)
{
    Override() = std::move(query);
}

QList<Resolution> CurrentDisplayModes()
{
    if (Override())
        return Override()();
    if (const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        if (xcb_connection_t* connection = x11->connection())
            return QueryRandrModes(connection, ScreenNumberOfDisplay());
    }
    // Without X there is no list of modes to ask for; the screen's own size is the one mode.
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return {};
    const QSize size = screen->size() * screen->devicePixelRatio();
    return {Resolution{size.width(), size.height()}};
}

} // namespace quibrel
