#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace quibrel {

// The demo's program name, bare, as it is looked up and as its argument 0.
inline constexpr QStringView DemoProgramName = u"Quibrel.exe";

// The demo's arguments, program name first: "-w"+width and "-h"+height when the resolution
// text holds a lower-case "x" (split at the first one, both parts copied as they stand), then
// "-win", "-v" and "-s" for the switches that are on, in that order.
[[nodiscard]] QStringList BuildDemoArguments(QStringView resolution, bool windowed, bool vsync,
                                             bool silent);

// The demo's arguments joined with single blanks, e.g. "Quibrel.exe -w1280 -h720 -v".
[[nodiscard]] QString BuildDemoCommandLine(QStringView resolution, bool windowed, bool vsync,
                                           bool silent);

} // namespace quibrel
