#include "display_modes.h"

#include "randr_source.h"
#include "xcb_owners.h"

#include <QGuiApplication>
#include <QScreen>

namespace quibrel {

namespace {

std::function<QList<Resolution>()>& Override()
{
    static std::function<QList<Resolution>()> query;
    return query;
}

// A native Wayland window gets only the output's current size from the compositor; the X
// display of the same session (Xwayland) lists the sizes that X11 programs can ask for. It is
// asked on a connection of our own, once it has accepted the launcher's bounded check at start
// (libxcb itself would wait for a silent server for ever): the toolkit on Wayland has no X
// connection, and start-up's is closed as soon as the toolkit has started, so that none of the
// launcher's stays open on the X display while the window is up.
QList<Resolution> ModesOfReachableXDisplay(const std::string& acceptingXDisplay)
{
    if (acceptingXDisplay.empty())
        return {};
    int screen = 0;
    const XcbConnection connection(xcb_connect(acceptingXDisplay.c_str(), &screen));
    if (xcb_connection_has_error(connection.get()) != 0)
        return {};
    return QueryRandrModes(connection.get(), screen);
}

} // namespace

void OverrideDisplayModes(std::function<QList<Resolution>()> query)
{
    Override() = std::move(query);
}

DisplayDevice CurrentDisplay(const std::string& acceptingXDisplay)
{
    if (Override())
        return {QString(), Override()()};
    if (const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        if (xcb_connection_t* connection = x11->connection()) {
            RandrDisplay display = QueryRandrDisplay(connection, DisplayScreenNumber());
            return {std::move(display.outputName), std::move(display.modes)};
        }
    }
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        // Xwayland's output names are not the compositor's: the window takes the primary screen.
        if (QList<Resolution> modes = ModesOfReachableXDisplay(acceptingXDisplay); !modes.isEmpty())
            return {QString(), std::move(modes)};
    }
    // Without X there is no list of modes to ask for; the screen's own size is the one mode.
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return {};
    const QSize size = screen->size() * screen->devicePixelRatio();
    return {screen->name(), {Resolution{size.width(), size.height()}}};
}

QScreen* ScreenOfOutput(const QString& outputName)
{
    if (!outputName.isEmpty()) {
        for (QScreen* screen : QGuiApplication::screens()) {
            if (screen->name() == outputName)
                return screen;
        }
    }
    // Monitors made with xrandr --setmonitor carry names of their own; Qt names one primary.
    return QGuiApplication::primaryScreen();
}

} // namespace quibrel
