#include "platform_choice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QPluginLoader>

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <utility>

namespace quibrel {

namespace {

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : std::string();
}

} // namespace

std::string FirstPlatform(const std::string& platforms)
{
    return platforms.substr(0, platforms.find_first_of(";:"));
}

DisplaySituation
ReadDisplaySituation(const std::function<std::string(const DisplaySituation&)>& lastWordsOnSilence)
{
    DisplaySituation situation;
    situation.chosenPlatform = Environment("QT_QPA_PLATFORM");
    situation.xDisplay = Environment("DISPLAY");
    situation.waylandDisplay = Environment("WAYLAND_DISPLAY");
    if (situation.waylandDisplay.empty() && !Environment("WAYLAND_SOCKET").empty())
        situation.waylandDisplay = "(socket)";
    // A platform the user chose needs no answer, unless X is tried first, or a Wayland window
    // is to take its list of modes from the X display.
    const std::string first = FirstPlatform(situation.chosenPlatform);
    // Where only X can open the window, a silent server ends the launcher: the connection is
    // made right here, without a thread to wait for, and an alarm bounds it.
    const bool onlyX = first == "xcb" || (first.empty() && situation.waylandDisplay.empty());
    if (onlyX && lastWordsOnSilence) {
        DisplaySituation silent = situation;
        silent.x.answer = XAnswer::Silent;
        situation.x = ConnectXOrEnd(situation.xDisplay, xAnswerWait, lastWordsOnSilence(silent));
    } else if (first.empty() || first == "xcb" || first.rfind("wayland", 0) == 0) {
        situation.x = ProbeXDisplay(situation.xDisplay, xAnswerWait);
    }
    return situation;
}

PlatformPlan PlanPlatform(const DisplaySituation& situation)
{
    const XAnswer x = situation.x.answer;
    if (!situation.chosenPlatform.empty()) {
        // libxcb waits for ever on a silent server and writes a refusal to stderr itself.
        if (FirstPlatform(situation.chosenPlatform) == "xcb" &&
            (x == XAnswer::Silent || x == XAnswer::Refused))
            return {{}, FailureCause(situation, "xcb", true)};
        return {};
    }
    if (x == XAnswer::Accepted)
        return {"xcb", std::nullopt};
    if (!situation.waylandDisplay.empty())
        return {"wayland", std::nullopt};
    return {{}, FailureCause(situation, "xcb", true)};
}

std::string FailureCause(const DisplaySituation& situation, const std::string& platform,
                         bool waylandPluginFound)
{
    const std::string tried = FirstPlatform(platform);
    if (tried.rfind("wayland", 0) == 0) {
        if (situation.waylandDisplay.empty())
            return "no Wayland display is set (WAYLAND_DISPLAY is empty)";
        if (!waylandPluginFound)
            return "the Wayland display " + situation.waylandDisplay +
                   " needs Qt's Wayland platform plugin, which is not installed: install "
                   "qt6-wayland";
        return "cannot connect to the Wayland display " + situation.waylandDisplay;
    }
    if (tried != "xcb")
        return "Qt's platform \"" + platform + "\" (QT_QPA_PLATFORM) could not start";
    switch (situation.x.answer) {
    case XAnswer::Silent:
        return "the X display " + situation.xDisplay + " did not answer within " +
               std::to_string(xAnswerWait.count() / 1000) + " s";
    case XAnswer::Refused:
        return "the X display " + situation.xDisplay + " refused the connection" +
               (situation.x.reason.empty() ? std::string() : ": " + situation.x.reason);
    case XAnswer::NoServer:
        return "no X server at the X display " + situation.xDisplay;
    case XAnswer::Accepted:
        return "the X display " + situation.xDisplay + " could not be used";
    case XAnswer::NotAsked:
        break;
    }
    if (situation.xDisplay.empty())
        return "nothing to connect to: no X11 or Wayland display is set (DISPLAY and "
               "WAYLAND_DISPLAY are empty)";
    return "cannot connect to the X display " + situation.xDisplay;
}

namespace {

// Where the toolkit looks for its platform plugins, in its order.
QStringList PlatformPluginDirectories()
{
    QStringList directories;
    if (const QString own = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH"); !own.isEmpty())
        directories.append(own);
    for (const QString& path : QCoreApplication::libraryPaths())
        directories.append(path + QStringLiteral("/platforms"));
    directories.append(QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                       QStringLiteral("/platforms"));
    return directories;
}

bool HasKey(const QString& plugin, const QString& key)
{
    // Read from the file's metadata section, without loading it.
    const QJsonArray keys = QPluginLoader(plugin)
                                .metaData()
                                .value(QStringLiteral("MetaData"))
                                .toObject()
                                .value(QStringLiteral("Keys"))
                                .toArray();
    return std::any_of(keys.begin(), keys.end(), [&](const QJsonValue& value) {
        return value.toString().compare(key, Qt::CaseInsensitive) == 0;
    });
}

std::string PlatformName(const std::string& key)
{
    if (key == "xcb")
        return "the X11 platform";
    if (key.rfind("wayland", 0) == 0)
        return "the Wayland platform";
    return "Qt's platform \"" + key + "\"";
}

} // namespace

std::string PluginLoadFailure(const std::string& platform)
{
    const std::string key = FirstPlatform(platform);
    for (const QString& directory : PlatformPluginDirectories()) {
        for (const QFileInfo& file :
             QDir(directory).entryInfoList({QStringLiteral("*.so")}, QDir::Files)) {
            if (!HasKey(file.filePath(), QString::fromStdString(key)))
                continue;
            // The toolkit's own error text leaves the loader's reason out unless its plugin
            // debugging is on; the loader is asked again for it.
            void* plugin =
                ::dlopen(QFile::encodeName(file.filePath()).constData(), RTLD_NOW | RTLD_LOCAL);
            if (plugin != nullptr) {
                ::dlclose(plugin);
                return {};
            }
            const char* reason = ::dlerror();
            return PlatformName(key) + " could not be loaded: " +
                   (reason != nullptr ? reason : "the loader gave no reason");
        }
    }
    return {};
}

bool WaylandPluginFound()
{
    const QStringList directories = PlatformPluginDirectories();
    // Qt ships its Wayland platform as libqwayland-generic.so and libqwayland-egl.so, and in
    // later releases as the one libqwayland.so.
    for (const QString& directory : directories) {
        if (!QDir(directory).entryList({QStringLiteral("libqwayland*.so")}, QDir::Files).isEmpty())
            return true;
    }
    return false;
}

} // namespace quibrel
