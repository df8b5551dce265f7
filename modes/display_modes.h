#pragma once

#include "catalogue.h"

#include <QString>

#include <functional>
#include <string>

class QScreen;

namespace quibrel {

// The current display device: the name of its output (empty when unknown) and its mode sizes.
struct DisplayDevice {
    QString outputName;
    QList<Resolution> modes;
};

// The current display device: RandR's on X11; on native Wayland, the modes of the X display
// that accepted the launcher at start (empty: none did), else the primary screen's size.
[[nodiscard]] DisplayDevice CurrentDisplay(const std::string& acceptingXDisplay);

// The screen that shows the output of that name, else the primary screen; null without screens.
[[nodiscard]] QScreen* ScreenOfOutput(const QString& outputName);

// Replaces the query of the display's modes while set: tests give a platform without a display
// server its modes, or make the query fail.
void OverrideDisplayModes(std::function<QList<Resolution>()> query);

} // namespace quibrel
