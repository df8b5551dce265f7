// Time from the press of Demo to the exec of the demo, measured from outside the launcher.
//
//   quibrel-bench-demo-press [--runs N] [--warm-up N] [--preload LIBRARY] [--program NAME]
//                            LAUNCHER STAND_IN_DIRECTORY
//
// Each run starts the launcher with STAND_IN_DIRECTORY first on PATH (where the stand-in
// demo, "Quibrel.exe", lies) and its standard output on a pipe, waits for its window, lets
// it settle, then clicks Demo through XTest: the pointer moves onto the button and presses,
// and once that has settled the release, which is what makes a push button click, goes out.
// The timestamp is taken just before the release is flushed to the server; the stand-in's
// first act is to read the same clock and write it to the pipe it inherited. The figure thus
// holds the X server's delivery, the toolkit's dispatch, the launcher composing the
// arguments, looking up and spawning the program, and the exec.
//
// For a Windows build of the demo, STAND_IN_DIRECTORY holds a file with a Windows program's
// header as "Quibrel.exe" and the stand-in as "wine": the figure then ends at Wine's exec, and
// NAME ("wine") says so in what is printed.

#include "bench_support.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xtest.h>

namespace {

using namespace quibrel::bench;

// The Demo button's centre in the launcher window, from its window description (108, 60,
// 75 x 25).
constexpr int ButtonX = 108 + 75 / 2;
constexpr int ButtonY = 60 + 25 / 2;

// Time for the window to finish its first paint before the pointer comes, and for the
// press to be handled before the release goes out.
constexpr int SettleMs = 300;
constexpr int PressSettleMs = 60;

struct Pipe {
    Descriptor read;
    Descriptor write;
    static std::optional<Pipe> Open()
    {
        int fds[2] = {-1, -1};
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return std::nullopt;
        return Pipe{Descriptor(fds[0]), Descriptor(fds[1])};
    }
};

// Reads lines from the pipe up to and with the stand-in's, or until the time-out passes.
std::optional<std::vector<std::string>> ReadUntilStandIn(int fd, int timeoutMs)
{
    std::vector<std::string> lines;
    std::string buffer;
    const std::int64_t deadline = MonotonicNanoseconds() + std::int64_t{timeoutMs} * 1'000'000;
    for (;;) {
        for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
            lines.push_back(buffer.substr(0, end));
            buffer.erase(0, end + 1);
            if (lines.back().rfind("quibrel-demo-exec ", 0) == 0)
                return lines;
        }
        const auto left = static_cast<int>((deadline - MonotonicNanoseconds()) / 1'000'000);
        if (left <= 0 || !WaitReadable({fd}, left))
            return std::nullopt;
        char chunk[512];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        buffer.append(chunk, static_cast<std::size_t>(got));
    }
}

// The number after a line's first word.
long long Stamp(const std::string& line)
{
    const auto blank = line.find(' ');
    return blank == std::string::npos ? 0 : std::strtoll(line.c_str() + blank + 1, nullptr, 10);
}

void FakeInput(const XConnection& x, std::uint8_t type, std::uint8_t detail, std::int16_t rootX = 0,
               std::int16_t rootY = 0)
{
    xcb_test_fake_input(x.Get(), type, detail, XCB_CURRENT_TIME, x.Root(), rootX, rootY, 0);
}

// Reaps the launcher's orphaned children: this process is their subreaper.
void ReapOrphans()
{
    int status = 0;
    while (::waitpid(-1, &status, 0) > 0 || errno == EINTR) {
    }
}

struct Press {
    double ms = 0;
    std::optional<double> handlerMs;
    std::string arguments;
};

std::optional<Press> RunOnce(const XConnection& x, const std::string& launcher,
                             const std::vector<std::string>& env)
{
    auto pipe = Pipe::Open();
    if (!pipe)
        return std::nullopt;
    Child child = Child::Spawn({launcher}, env, pipe->write.get());
    pipe->write = Descriptor();
    if (!child.Running())
        return std::nullopt;
    const auto mapped = WaitForMap(x, child, 20'000);
    if (!mapped || WaitReadable({child.ExitFd()}, SettleMs))
        return std::nullopt;

    const auto cookie = xcb_translate_coordinates(x.Get(), mapped->window, x.Root(), 0, 0);
    const XcbPointer<xcb_translate_coordinates_reply_t> where(
        xcb_translate_coordinates_reply(x.Get(), cookie, nullptr));
    if (!where)
        return std::nullopt;
    const auto px = static_cast<std::int16_t>(where->dst_x + ButtonX);
    const auto py = static_cast<std::int16_t>(where->dst_y + ButtonY);
    FakeInput(x, XCB_MOTION_NOTIFY, 0, px, py);
    FakeInput(x, XCB_BUTTON_PRESS, 1);
    xcb_flush(x.Get());
    if (WaitReadable({child.ExitFd()}, PressSettleMs))
        return std::nullopt;

    FakeInput(x, XCB_BUTTON_RELEASE, 1);
    const std::int64_t released = MonotonicNanoseconds();
    xcb_flush(x.Get());

    const auto lines = ReadUntilStandIn(pipe->read.get(), 5'000);
    if (!WaitReadable({child.ExitFd()}, 5'000))
        child.Terminate();
    else
        child.Wait();
    ReapOrphans();
    if (!lines)
        return std::nullopt;
    // "quibrel-demo-exec <nanoseconds> <arguments...>", after the preloaded library's
    // "quibrel-launcher-lookup <nanoseconds>" lines when there are any.
    const std::string& demo = lines->back();
    const long long execAt = Stamp(demo);
    Press press;
    press.ms = Milliseconds(execAt - released);
    for (const std::string& line : *lines) {
        if (line.rfind("quibrel-launcher-lookup ", 0) == 0 && Stamp(line) >= released)
            press.handlerMs = Milliseconds(execAt - Stamp(line));
    }
    const auto first = demo.find(' ');
    const auto second = first == std::string::npos ? first : demo.find(' ', first + 1);
    if (second != std::string::npos)
        press.arguments = demo.substr(second + 1);
    return press;
}

} // namespace

int main(int argc, char* argv[])
{
    int runs = 15;
    int warmUp = 2;
    std::string preload;
    std::string program = "the demo";
    int i = 1;
    for (; i + 1 < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--warm-up") == 0)
            warmUp = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--preload") == 0)
            preload = argv[i + 1];
        else if (std::strcmp(argv[i], "--program") == 0)
            program = argv[i + 1];
        else
            i = argc;
    }
    if (argc - i != 2 || runs < 1 || warmUp < 0) {
        std::fprintf(stderr,
                     "usage: %s [--runs N] [--warm-up N] [--preload LOOKUP_STAMP_LIBRARY] "
                     "[--program NAME] LAUNCHER STAND_IN_DIRECTORY\n",
                     argv[0]);
        return 2;
    }
    const std::string launcher = argv[i];
    const std::string standIn = argv[i + 1];

    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::perror("quibrel-bench-demo-press: PR_SET_CHILD_SUBREAPER");
        return 1;
    }
    const XConnection x;
    if (!x.Ok() || !WatchRootWindow(x)) {
        std::fprintf(stderr,
                     "quibrel-bench-demo-press: cannot watch the root window of $DISPLAY\n");
        return 1;
    }
    const XcbPointer<xcb_test_get_version_reply_t> xtest(
        xcb_test_get_version_reply(x.Get(), xcb_test_get_version(x.Get(), 2, 2), nullptr));
    if (!xtest) {
        std::fprintf(stderr, "quibrel-bench-demo-press: the X server has no XTest\n");
        return 1;
    }

    const char* path = std::getenv("PATH");
    // Appended piece by piece: GCC 12 misreads the inlined concatenation as overlapping copies.
    std::string searchPath = "PATH=" + standIn;
    if (path != nullptr)
        searchPath.append(":").append(path);
    std::vector<std::string> changes{searchPath};
    if (!preload.empty())
        changes.push_back("LD_PRELOAD=" + preload);
    const std::vector<std::string> env = EnvironmentWith(changes);

    std::vector<double> times;
    std::vector<double> handlerTimes;
    std::string arguments;
    int failures = 0;
    for (int run = 0; run < warmUp + runs; ++run) {
        const auto press = RunOnce(x, launcher, env);
        if (run < warmUp)
            continue;
        if (!press) {
            ++failures;
            continue;
        }
        times.push_back(press->ms);
        if (press->handlerMs)
            handlerTimes.push_back(*press->handlerMs);
        arguments = press->arguments;
    }
    const Summary summary = Summarise(times);
    const char* name = program.c_str();
    if (summary.count == 0) {
        std::printf("Demo press to %s's exec: it never started (%d runs)\n", name, failures);
        return 1;
    }
    std::printf("Demo press to %s's exec, %zu runs after %d warm-up; its arguments "
                "\"%s\"%s\n",
                name, summary.count, warmUp, arguments.c_str(),
                failures > 0 ? " (some runs failed)" : "");
    const std::string released = "button release sent -> " + program + "'s first act:";
    std::printf("  %-50s median %.3f ms, min %.3f ms, max %.3f ms\n", released.c_str(),
                summary.median, summary.min, summary.max);
    const std::string composed = "launcher composed, looks up -> " + program + "'s first act:";
    if (const Summary handler = Summarise(handlerTimes); handler.count > 0)
        std::printf("  %-50s median %.3f ms, min %.3f ms, max %.3f ms\n", composed.c_str(),
                    handler.median, handler.min, handler.max);
    return 0;
}
