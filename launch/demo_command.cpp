/*
 * Turns the display and sound choices into the demo's argument list, program name first; the
 * command-line text is a plain join of that same list, without quoting, so the two forms agree.
 */
#include "demo_command.h"

namespace quibrel {

QStringList BuildDemoArguments(QStringView resolution, bool windowed, bool vsync, bool silent)
{
    QStringList arguments{DemoProgramName.toString()};
    // A leading "x" counts too: "x720" gives a bare "-w", then "-h720".
    if (const qsizetype x = resolution.indexOf(u'x'); x >= 0) {
        arguments.append(QStringLiteral("-w").append(resolution.left(x)));
        arguments.append(QStringLiteral("-h").append(resolution.mid(x + 1)));
    }
    if (windowed)
        arguments.append(QStringLiteral("-win"));
    if (vsync)
        arguments.append(QStringLiteral("-v"));
    if (silent)
        arguments.append(QStringLiteral("-s"));
    return arguments;
}

QString BuildDemoCommandLine(QStringView resolution, bool windowed, bool vsync, bool silent)
{
    return BuildDemoArguments(resolution, windowed, vsync, silent).join(u' ');
}

} // namespace quibrel
