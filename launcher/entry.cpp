#include "entry.h"

#include "application.h"
#include "platform_choice.h"
#include "string_pointers.h"
#include "unit1.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

int QuibrelMain()
{
    try {
        Application->Initialize();
        Application->MainFormOnTaskBar = true;
        Application->CreateForm(Form1);
        Application->Run();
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

namespace {

const char* programName = "quibrel-launcher";

// While the toolkit starts, its messages are held back: if no platform can start, Qt ends
// with a fatal message and a core dump, and the user gets one clear line instead.
QtMessageHandler previousHandler = nullptr;
QStringList heldMessages;
quibrel::DisplaySituation displaySituation;
std::string platformTried;

[[noreturn]] void FailToOpen(const std::string& cause)
{
    std::fprintf(stderr, "%s: cannot open a display: %s\n", programName, cause.c_str());
    std::fflush(stderr);
    ::_exit(1);
}

void StartupMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg)
        FailToOpen(quibrel::FailureCause(displaySituation, platformTried,
                                         quibrel::WaylandPluginFound()));
    heldMessages.append(qFormatLogMessage(type, context, text));
}

// The toolkit's arguments: the launcher's own choices only, never the user's arguments.
std::vector<std::string> ToolkitArguments(const char* name, const quibrel::PlatformPlan& plan)
{
    std::vector<std::string> arguments{name};
    if (!plan.platform.empty())
        arguments.insert(arguments.end(), {"-platform", plan.platform});
    // The X11 instance name (WM_CLASS) matches the desktop entry, as the Wayland app id does.
    arguments.insert(arguments.end(), {"-name", quibrel::desktopFileName});
    return arguments;
}

} // namespace

int LauncherMain(int argc, char* argv[])
{
    if (argc > 0 && argv[0] != nullptr && argv[0][0] != '\0')
        programName = argv[0];

    displaySituation = quibrel::ReadDisplaySituation();
    const quibrel::PlatformPlan plan = quibrel::PlanPlatform(displaySituation);
    if (plan.failure)
        FailToOpen(*plan.failure);
    platformTried = plan.platform.empty() ? displaySituation.chosenPlatform : plan.platform;

    // The launcher reads no arguments, and the toolkit must not see them either.
    std::vector<std::string> arguments =
        ToolkitArguments(argc > 0 && argv[0] != nullptr ? argv[0] : "quibrel-launcher", plan);
    std::vector<char*> toolkitArgv = quibrel::NullTerminatedPointers(arguments);
    int toolkitArgc = static_cast<int>(arguments.size());

    QGuiApplication::setDesktopFileName(QString::fromLatin1(quibrel::desktopFileName));
    previousHandler = qInstallMessageHandler(StartupMessageHandler);
    QApplication toolkit(toolkitArgc, toolkitArgv.data());
    qInstallMessageHandler(previousHandler);
    for (const QString& message : std::as_const(heldMessages))
        std::fprintf(stderr, "%s\n", qPrintable(message));
    heldMessages.clear();

    // The title of error boxes: the executable's file name without its extension.
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (!executable.isEmpty())
        QCoreApplication::setApplicationName(QFileInfo(executable).completeBaseName());

    QCoreApplication::setApplicationVersion(QStringLiteral(QUIBREL_VERSION));
    QApplication::setWindowIcon(MainIcon());

    TApplication application;
    return QuibrelMain();
}
