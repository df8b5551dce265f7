/*
 * Centres the frame through the toolkit and keeps the top left it got, which later screen changes
 * are judged against.
 */
#include "toolkit_placement.h"

#include "screen_change_rule.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace quibrel {

ToolkitPlacement::ToolkitPlacement(QWidget* window) : WindowPlacement(window) {}

void ToolkitPlacement::Shown()
{
    Centre();
}

void ToolkitPlacement::Centre()
{
    if (const auto placed = MoveFrameThroughToolkit())
        placedFrame_ = *placed;
}

void ToolkitPlacement::ScreensChanged()
{
    const QScreen* own = Screen();
    if (!Window()->isVisible() || own == nullptr)
        return;
    const QRect frame = Window()->frameGeometry();
    QList<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens())
        areas.append(screen->geometry());
    // A top left other than the kept one counts as the user's move, which lets the frame stay
    // wholly on another screen.
    if (CentresAgain(frame, own->geometry(), areas, frame.topLeft() != placedFrame_))
        Centre();
}

} // namespace quibrel
