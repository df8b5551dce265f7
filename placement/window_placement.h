#pragma once

#include <QObject>
#include <QPoint>
#include <QString>

#include <optional>

class QScreen;
class QWidget;

namespace quibrel {

// Keeps a window's whole frame centred on its screen: when it is shown, once the window manager
// has framed it (however late its frame arrives and however often it changes before the user
// touches the window), and again when the screen changes under a window no longer wholly on it.
class WindowPlacement : public QObject {
public:
    // Centres the frame as it is now known on the screen that shows the output of that name (the
    // primary screen where none does, or the name is empty), and watches for the window
    // manager's frame.
    void CentreAtShow(const QString& outputName);

protected:
    explicit WindowPlacement(QWidget* window);

    // The window is being shown: its frame is centred as it is now known.
    virtual void Shown() = 0;
    // A screen was added, removed or resized, or another became the primary one.
    virtual void ScreensChanged() = 0;

    [[nodiscard]] QWidget* Window() const { return window_; }
    // The screen that shows the window's output now; null without screens.
    [[nodiscard]] QScreen* Screen() const;

    // Moves the window for its frame, as the toolkit knows it, to be centred on the screen;
    // returns where the frame's top left went, nothing without a screen.
    std::optional<QPoint> MoveFrameThroughToolkit();

private:
    QWidget* window_;
    QString outputName_;
};

// Places the window over X where the toolkit has an X connection, else through the toolkit.
// The window owns the placement.
[[nodiscard]] WindowPlacement* InstallWindowPlacement(QWidget* window);

} // namespace quibrel
