/*
 * Launches the demo as a separate process, or says why it could not. StartDemoProcess encodes the
 * arguments, finds the program, settles whether Wine has to run it, checks the current directory
 * and then spawns. Each step returns its own refusal, with an error number where a system call
 * gave one, and nothing is spawned until the earlier steps have passed.
 */
#include "process_start.h"

#include "demo_program.h"
#include "spawn_objects.h"
#include "string_pointers.h"
#include "system_calls.h"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>
#include <vector>

extern char** environ;

namespace quibrel {

namespace {

DemoStart Refused(StartRefusal refusal, int error = 0)
{
    return DemoStart{refusal, error};
}

// A directory that has been removed still serves as the current one, but has no links left.
std::optional<DemoStart> CurrentDirectoryRefusal()
{
    struct stat info{};
    if (sys::Current().stat(".", &info) != 0)
        return Refused(StartRefusal::DirectoryUnknown, errno);
    if (info.st_nlink == 0)
        return Refused(StartRefusal::RemovedDirectory);
    return std::nullopt;
}

// Beside the launcher first, then along PATH.
std::optional<std::string> FindProgram(std::string_view name, const std::string& launcherPath)
{
    if (!launcherPath.empty()) {
        // A launcher path without a slash has an empty parent, which JoinPath turns into the
        // current directory.
        const std::string own = std::filesystem::path(launcherPath).parent_path();
        if (std::string path = JoinPath(own, name); IsExecutableFile(path))
            return path;
    }
    return FindOnPath(name);
}

} // namespace

std::optional<QByteArray> ArgumentBytes(QStringView text)
{
    // An argument of a C program ends at its first null character, so text holding one would
    // arrive cut short. Unpaired surrogates have no UTF-8 form and would not arrive as they were.
    if (!text.isValidUtf16() || text.contains(QChar(u'\0')))
        return std::nullopt;
    return text.toUtf8();
}

DemoStart StartDemoProcess(const QStringList& arguments, char* const* environment,
                           const std::string& launcherPath)
{
    if (arguments.isEmpty())
        return Refused(StartRefusal::BadArgument);
    std::vector<std::string> encoded;
    encoded.reserve(static_cast<std::size_t>(arguments.size()));
    for (const QString& argument : arguments) {
        const auto bytes = ArgumentBytes(argument);
        if (!bytes)
            return Refused(StartRefusal::BadArgument);
        encoded.push_back(bytes->toStdString());
    }
    // The lookup needs argument 0, so it comes before the list is moved into ChooseProgramStart.
    const std::optional<std::string> found = FindProgram(encoded.front(), launcherPath);
    if (!found)
        return Refused(StartRefusal::NotFound);
    std::optional<ProgramStart> program = ChooseProgramStart(*found, std::move(encoded));
    if (!program)
        return Refused(StartRefusal::NoWine);
    // The char pointers own no text, so program has to stay alive and unchanged until the spawn
    // call.
    const std::vector<char*> argv = NullTerminatedPointers(program->arguments);

    // The demo inherits the current directory itself; one that has been removed refuses it.
    if (auto refusal = CurrentDirectoryRefusal())
        return *refusal;

    SpawnFileActions actions;
    SpawnAttributes attributes;
    if (!actions.ok() || !attributes.ok())
        return Refused(StartRefusal::SpawnSetup, ENOMEM);
    sigset_t allSignals;
    sigset_t noSignals;
    sigfillset(&allSignals);
    sigemptyset(&noSignals);
    // These calls return their error number instead of setting errno, and the chain stops at the
    // first failure. The child keeps descriptors 0 to 2 and loses those from 3 up.
    int error = posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
    if (error == 0)
        error = posix_spawnattr_setsigdefault(attributes.get(), &allSignals);
    if (error == 0)
        error = posix_spawnattr_setsigmask(attributes.get(), &noSignals);
    // The signal set and mask take effect only with their flags. Ignored signals and the signal
    // mask would otherwise pass through exec to the demo. The new session separates it from the
    // launcher's controlling terminal and process group.
    if (error == 0)
        error = posix_spawnattr_setflags(
            attributes.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
    if (error != 0)
        return Refused(StartRefusal::SpawnSetup, error);

    // glibc reports a failed exec here, and reaps that child itself.
    pid_t pid = 0;
    error = sys::Current().spawn(&pid, program->program.c_str(), actions.get(), attributes.get(),
                                 argv.data(), environment != nullptr ? environment : environ);
    if (error != 0)
        return Refused(StartRefusal::SpawnFailed, error);
    return {};
}

} // namespace quibrel
