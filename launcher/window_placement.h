#pragma once

#include <QObject>

#include <functional>

class QScreen;
class QWidget;

// Keeps a window's whole frame centred on its screen: when it is shown, once the window manager
// has framed it (however late its frame arrives and however often it changes before the user
// touches the window), and again when the screen changes under a window no longer wholly on it.
class WindowPlacement : public QObject {
public:
    using QObject::QObject;

    // Centres the frame as it is now known, and watches for the window manager's frame.
    virtual void CentreAtShow() = 0;
};

// Places the window on the screen that the function names each time it is asked; the window
// owns the placement.
[[nodiscard]] WindowPlacement* InstallWindowPlacement(QWidget* window,
                                                      std::function<QScreen*()> screen);
