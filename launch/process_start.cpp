#include "process_start.h"

#include "demo_program.h"
#include "original_environment.h"
#include "system_calls.h"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <unistd.h>

#include <string_view>
#include <vector>

namespace quibrel {

namespace {

// Owns one of posix_spawn's attribute objects from init to destroy.
template <class T, int (*Init)(T*), int (*Destroy)(T*)> class SpawnObject {
public:
    SpawnObject() : ok_(Init(&object_) == 0) {}
    ~SpawnObject()
    {
        if (ok_)
            Destroy(&object_);
    }
    SpawnObject(const SpawnObject&) = delete;
    SpawnObject& operator=(const SpawnObject&) = delete;
    [[nodiscard]] bool ok() const { return ok_; }
    T* get() { return &object_; }

private:
    T object_{};
    bool ok_;
};

using SpawnAttributes =
    SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;
using SpawnFileActions = SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
                                     posix_spawn_file_actions_destroy>;

std::optional<std::string> CurrentDirectory()
{
    std::string buffer(256, '\0');
    for (;;) {
        if (sys::Current().getcwd(buffer.data(), buffer.size()) != nullptr) {
            buffer.resize(std::string_view(buffer.c_str()).size());
            // Linux reports a directory that is no longer reachable as "(unreachable)/...".
            if (buffer.empty() || buffer.front() != '/')
                return std::nullopt;
            return buffer;
        }
        if (errno != ERANGE || buffer.size() > (1u << 20))
            return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<std::string> LauncherDirectory()
{
    std::string buffer(4096, '\0');
    const ssize_t length = sys::Current().readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size())
        return std::nullopt;
    buffer.resize(static_cast<std::size_t>(length));
    const auto slash = buffer.rfind('/');
    if (slash == std::string::npos)
        return std::nullopt;
    buffer.resize(slash == 0 ? 1 : slash);
    return buffer;
}

// Beside the launcher first, then along PATH.
std::optional<std::string> FindProgram(std::string_view name)
{
    if (const auto own = LauncherDirectory()) {
        if (std::string path = JoinPath(*own, name); IsExecutableFile(path))
            return path;
    }
    return FindOnPath(name);
}

} // namespace

std::optional<QByteArray> ArgumentBytes(QStringView text)
{
    if (!text.isValidUtf16() || text.contains(QChar(u'\0')))
        return std::nullopt;
    return text.toUtf8();
}

bool StartDemoProcess(const QStringList& arguments)
{
    if (arguments.isEmpty())
        return false;
    std::vector<std::string> encoded;
    encoded.reserve(static_cast<std::size_t>(arguments.size()));
    for (const QString& argument : arguments) {
        const auto bytes = ArgumentBytes(argument);
        if (!bytes)
            return false;
        encoded.push_back(bytes->toStdString());
    }
    const std::optional<std::string> found = FindProgram(encoded.front());
    if (!found)
        return false;
    std::optional<ProgramStart> program = ChooseProgramStart(*found, std::move(encoded));
    if (!program)
        return false;
    std::vector<char*> argv;
    argv.reserve(program->arguments.size() + 1);
    for (std::string& argument : program->arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // Read just before the start; a directory that cannot be named is never swapped for another.
    const std::optional<std::string> directory = CurrentDirectory();
    if (!directory)
        return false;

    SpawnFileActions actions;
    SpawnAttributes attributes;
    if (!actions.ok() || !attributes.ok())
        return false;
    sigset_t allSignals;
    sigset_t noSignals;
    sigfillset(&allSignals);
    sigemptyset(&noSignals);
    if (posix_spawn_file_actions_addchdir_np(actions.get(), directory->c_str()) != 0 ||
        posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1) != 0 ||
        posix_spawnattr_setsigdefault(attributes.get(), &allSignals) != 0 ||
        posix_spawnattr_setsigmask(attributes.get(), &noSignals) != 0 ||
        posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                                       POSIX_SPAWN_SETSID) != 0)
        return false;

    // glibc reports a failed exec here, and reaps that child itself.
    pid_t pid = 0;
    return sys::Current().spawn(&pid, program->program.c_str(), actions.get(), attributes.get(),
                                argv.data(), OriginalEnvironment()) == 0;
}

} // namespace quibrel
