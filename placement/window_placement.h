#pragma once

#include <QObject>
#include <QPoint>

#include <functional>
#include <optional>

class QScreen;
class QWidget;

namespace quibrel {

// Keeps a window's whole frame centred on its screen: when it is shown, once the window manager
// has framed it (however late its frame arrives and however often it changes before the user
// touches the window), and again when the screen changes under a window no longer wholly on it.
class WindowPlacement : public QObject {
public:
    // Centres the frame as it is now known, and watches for the window manager's frame.
    virtual void CentreAtShow() = 0;

protected:
    WindowPlacement(QWidget* window, std::function<QScreen*()> screen);

    // A screen was added, removed or resized, or another became the primary one.
    virtual void ScreensChanged() = 0;

    [[nodiscard]] QWidget* Window() const { return window_; }
    [[nodiscard]] QScreen* Screen() const { return screen_(); }

    // Moves the window for its frame, as the toolkit knows it, to be centred on the screen;
    // returns where the frame's top left went, nothing without a screen.
    std::optional<QPoint> MoveFrameThroughToolkit();

private:
    QWidget* window_;
    std::function<QScreen*()> screen_;
};

// Places the window on the screen that the function names each time it is asked: over X where
// the toolkit has an X connection, else through the toolkit. The window owns the placement.
[[nodiscard]] WindowPlacement* InstallWindowPlacement(QWidget* window,
                                                      std::function<QScreen*()> screen);

} // namespace quibrel
