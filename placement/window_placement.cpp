/*
 * Turns the toolkit's screen signals into ScreensChanged calls and does the centring that goes
 * through the toolkit. The subclass picked at installation decides when to move the window.
 * CentreAtShow stores the output name before it calls Shown, because Screen looks the screen up by
 * that name.
 */
#include "window_placement.h"

#include "display_modes.h"
#include "toolkit_placement.h"
#include "x11_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace quibrel {

WindowPlacement::WindowPlacement(QWidget* window) : QObject(window), window_(window)
{
    const auto watchScreen = [this](QScreen* screen) {
        connect(screen, &QScreen::geometryChanged, this, [this] { ScreensChanged(); });
    };
    // Screens already present send no screenAdded, so they are watched from here; later ones are
    // hooked up as they arrive.
    for (QScreen* screen : QGuiApplication::screens())
        watchScreen(screen);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this, watchScreen](QScreen* s) {
        watchScreen(s);
        ScreensChanged();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this] { ScreensChanged(); });
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, [this] { ScreensChanged(); });
}

void WindowPlacement::CentreAtShow(const QString& outputName)
{
    outputName_ = outputName;
    Shown();
}

QScreen* WindowPlacement::Screen() const
{
    return ScreenOfOutput(outputName_);
}

std::optional<QPoint> WindowPlacement::MoveFrameThroughToolkit()
{
    // Moved by the toolkit, the window asks the window manager for the place as the user's.
    const QScreen* screen = Screen();
    if (screen == nullptr)
        return std::nullopt;
    const QRect area = screen->geometry();
    const QSize outer = window_->frameGeometry().size();
    // A window's move() sets its frame's corner, so the outer size counts: a frame 800 wide on an
    // area 1280 wide starting at 1920 goes to 1920 + 240 = 2160.
    window_->move(area.x() + (area.width() - outer.width()) / 2,
                  area.y() + (area.height() - outer.height()) / 2);
    return window_->frameGeometry().topLeft();
}

WindowPlacement* InstallWindowPlacement(QWidget* window)
{
    // Null where the toolkit runs on a platform other than X11.
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 != nullptr && x11->connection() != nullptr)
        return new X11Placement(window, x11->connection());
    return new ToolkitPlacement(window);
}

} // namespace quibrel
