#include "entry.h"

#include "application.h"
#include "startup.h"
#include "string_pointers.h"
#include "unit1.h"
#include "whole_pixel_style.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdlib>
#include <string>
#include <vector>

int QuibrelMain()
{
    try {
        Application->Initialize();
        Application->MainFormOnTaskBar = true;
        Application->CreateForm(Form1);
        // A toolkit that loses its display ends the loop with the connection's error code, which
        // need not be 1.
        return Application->Run() == 0 ? 0 : 1;
    } catch (const Exception& e) {
        Application->ShowException(e);
    } catch (...) {
        // Whatever else escaped is reported without its text, as an empty error.
        try {
            throw Exception(QString());
        } catch (const Exception& e) {
            Application->ShowException(e);
        }
    }
    return 0;
}

int LauncherMain(quibrel::Startup& startup)
{
    std::vector<char*> toolkitArgv = quibrel::NullTerminatedPointers(startup.toolkitArguments);
    int toolkitArgc = static_cast<int>(startup.toolkitArguments.size());

    QGuiApplication::setDesktopFileName(QString::fromLatin1(quibrel::desktopFileName));
    // gamescope shows a window as wide as its screen as it is drawn, and stretches a small one
    // with a linear filter. A refused variable leaves the window blurred there, but whole.
    const bool drawnToFill =
        startup.screenToFill && quibrel::DrawToFill(*startup.screenToFill, &::setenv);
    quibrel::ToolkitStartWatch watch(startup);
    QApplication toolkit(toolkitArgc, toolkitArgv.data());
    watch.Finish();
    // The factor that fills the screen is rarely a whole one.
    if (drawnToFill)
        QApplication::setStyle(new quibrel::WholePixelStyle);
    // The toolkit has its own connection now.
    startup.display.x.connection.reset();

    // The title of error boxes: the executable's file name without its extension.
    if (!startup.programPath.empty())
        QCoreApplication::setApplicationName(
            QFileInfo(QString::fromLocal8Bit(startup.programPath)).completeBaseName());

    QCoreApplication::setApplicationVersion(QStringLiteral(QUIBREL_VERSION));
    QApplication::setWindowIcon(MainIcon());

    const quibrel::DisplaySituation& display = startup.display;
    TApplication application(quibrel::StartFindings{
        display.x.answer == quibrel::XAnswer::Accepted ? display.xDisplay : std::string(),
        startup.demoEnvironment.Pointers(), startup.programPath});
    return QuibrelMain();
}
