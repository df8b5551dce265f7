#include "startup.h"

#include "own_toolkit.h"
#include "program_path.h"
#include "session_bus_check.h"

#include <QStringList>
#include <QtGlobal>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace quibrel {

namespace {

// Qt's message handler is a plain function: it finds the watch's start-up here.
const Startup* watchedStartup = nullptr;
QtMessageHandler previousHandler = nullptr;
QStringList heldMessages;

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed; called before anything
// else opens a descriptor.
void OpenClosedStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is taken: the closed one.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd)
            ::close(opened);
    }
}

// A write to a standard stream whose reader has gone fails instead of ending the launcher.
void IgnoreBrokenPipes()
{
    ::signal(SIGPIPE, SIG_IGN);
}

void StartupMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg && watchedStartup != nullptr) {
        const std::string unloadable = PluginLoadFailure(watchedStartup->platformTried);
        FailToOpen(watchedStartup->programName,
                   !unloadable.empty()
                       ? unloadable
                       : FailureCause(watchedStartup->display, watchedStartup->platformTried,
                                      WaylandPluginFound()));
    }
    if (!IsKnownToolkitNoise(context.category, text))
        heldMessages.append(qFormatLogMessage(type, context, text));
}

void QuietMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (!IsKnownToolkitNoise(context.category, text))
        previousHandler(type, context, text);
}

// The toolkit's arguments: the launcher's own choices only, never the user's arguments.
std::vector<std::string> ToolkitArguments(const std::string& name, const PlatformPlan& plan)
{
    std::vector<std::string> arguments{name};
    if (!plan.platform.empty())
        arguments.insert(arguments.end(), {"-platform", plan.platform});
    // The X11 instance name (WM_CLASS) matches the desktop entry, as the Wayland app id does.
    arguments.insert(arguments.end(), {"-name", desktopFileName});
    return arguments;
}

} // namespace

bool IsKnownToolkitNoise(const char* category, const QString& text)
{
    // Qt 6.11's AT-SPI bridge answers at-spi2-core 2.62's question for the application's own
    // bus address with a warning per client, though nothing is amiss.
    return category != nullptr && std::strcmp(category, "qt.accessibility.atspi") == 0 &&
           text.startsWith(QLatin1String(
               R"(AtSpiAdaptor::applicationInterface does not implement "GetApplicationBusAddress")"));
}

std::string FailureLine(const std::string& programName, const std::string& cause)
{
    return programName + ": cannot open a display: " + cause + "\n";
}

void FailToOpen(const std::string& programName, const std::string& cause)
{
    std::fputs(FailureLine(programName, cause).c_str(), stderr);
    std::fflush(stderr);
    ::_exit(1);
}

Startup PrepareStartup(int argc, char* argv[])
{
    // Before anything else opens a descriptor, and before anything changes the environment.
    OpenClosedStandardDescriptors();
    IgnoreBrokenPipes();
    Startup startup;
    startup.demoEnvironment = KeptEnvironment::OfThisProcess();
    AvoidSilentSessionBus();
    startup.programPath = ReadProgramPath().value_or(std::string());
    KeepToOwnToolkit(startup.programPath);

    const bool named = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0';
    startup.programName = named ? argv[0] : "quibrel-launcher";
    startup.display = ReadDisplaySituation([&](const DisplaySituation& silent) {
        return FailureLine(startup.programName, FailureCause(silent, "xcb", true));
    });
    const PlatformPlan plan = PlanPlatform(startup.display);
    if (plan.failure)
        FailToOpen(startup.programName, *plan.failure);
    startup.platformTried = plan.platform.empty() ? startup.display.chosenPlatform : plan.platform;
    // gamescope shows a window of its X display, not one the toolkit opens elsewhere.
    if (FirstPlatform(startup.platformTried) == "xcb")
        startup.screenToFill =
            ScreenToFill(startup.display.x.screen,
                         UserScaleGiven([](const char* name) { return std::getenv(name); }));
    // The launcher reads no arguments, and the toolkit must not see them either.
    startup.toolkitArguments = ToolkitArguments(startup.programName, plan);
    // Before the toolkit's first font look-up, which lists every face the configuration has.
    startup.fonts = UseOwnFontConfiguration();
    return startup;
}

ToolkitStartWatch::ToolkitStartWatch(const Startup& startup)
{
    watchedStartup = &startup;
    previousHandler = qInstallMessageHandler(StartupMessageHandler);
}

ToolkitStartWatch::~ToolkitStartWatch()
{
    Finish();
}

void ToolkitStartWatch::Finish()
{
    if (!watching_)
        return;
    watching_ = false;
    qInstallMessageHandler(QuietMessageHandler);
    watchedStartup = nullptr;
    for (const QString& message : std::as_const(heldMessages))
        std::fprintf(stderr, "%s\n", qPrintable(message));
    heldMessages.clear();
}

} // namespace quibrel
