// Time from a pad's press to what it does in the real launcher window: the focus moved by the
// D-pad, and the demo's exec for A on Demo.
//
//   quibrel-bench-pad-press [--runs N] STAND_IN_DIRECTORY
//
// The window is the launcher's own (its library, on the platform that $QT_QPA_PLATFORM names,
// Xvfb in tools/bench.sh). Its pads are a socket pair read as the launcher reads an evdev node:
// a QSocketNotifier in the event loop wakes, the records are read and go through the same
// mapping, the queued command and the window's move. The clock is read just before the
// records are written; for a move it is read again when the window's focus changes, for A on
// Demo by the stand-in demo (STAND_IN_DIRECTORY/Quibrel.exe), first thing after its exec. What
// the kernel adds between a real pad and its node is not in the figures.

#include "bench_support.h"

#ifndef Q_MOC_RUN
#include "application.h"
#include "gamepad_input.h"
#include "unit1.h"
#endif

#include <QApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/input-event-codes.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace quibrel::bench;

// A pad whose records come over a socket, read when the event loop finds them there.
class SocketPad : public quibrel::GamepadSource {
public:
    explicit SocketPad(int fd) : fd_(fd) {}
    ~SocketPad() override
    {
        notifier_.reset();
        ::close(fd_);
    }
    SocketPad(const SocketPad&) = delete;
    SocketPad& operator=(const SocketPad&) = delete;
    void Start(quibrel::GamepadInput& input) override
    {
        input_ = &input;
        input.PadAppeared(1, {{true, -32768, 32767}, {true, -32768, 32767}});
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
            input_event events[16];
            const ssize_t got = ::read(fd_, events, sizeof events);
            for (ssize_t i = 0; i < got / static_cast<ssize_t>(sizeof(input_event)); ++i)
                input_->PadEvent(1, events[i]);
        });
    }

private:
    int fd_;
    quibrel::GamepadInput* input_ = nullptr;
    std::unique_ptr<QSocketNotifier> notifier_;
};

void Write(int fd, std::initializer_list<std::array<int, 3>> records)
{
    std::vector<input_event> events;
    for (const auto& [type, code, value] : records) {
        input_event event{};
        event.type = static_cast<unsigned short>(type);
        event.code = static_cast<unsigned short>(code);
        event.value = value;
        events.push_back(event);
    }
    const auto size = events.size() * sizeof(input_event);
    if (::write(fd, events.data(), size) != static_cast<ssize_t>(size))
        std::perror("write");
}

// Runs the event loop until the condition holds or the time-out passes. The figures' ends are
// stamped where they happen (the focus signal, the demo's first act), not by this look.
bool RunUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check.start(1);
    loop.exec();
    return condition();
}

struct Window {
    std::unique_ptr<TForm1> form;
    Descriptor feed;
};

std::optional<Window> Open()
{
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
        return std::nullopt;
    Window window{std::make_unique<TForm1>(), Descriptor(fds[1])};
    auto pad = std::make_unique<SocketPad>(fds[0]);
    window.form->UseGamepadSource(std::move(pad));
    window.form->show();
    // Without a window manager nothing gives the window the focus: it takes it itself.
    if (!QTest::qWaitForWindowExposed(window.form.get()))
        return std::nullopt;
    window.form->activateWindow();
    if (!QTest::qWaitForWindowActive(window.form.get()) ||
        !QTest::qWaitFor([&] { return window.form->Gamepads() != nullptr; }))
        return std::nullopt;
    QTest::qWait(100);
    return window;
}

} // namespace

int main(int argc, char* argv[])
{
    int runs = 41;
    const char* standIn = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else
            standIn = argv[i];
    }
    if (standIn == nullptr) {
        std::fprintf(stderr, "usage: %s [--runs N] STAND_IN_DIRECTORY\n", argv[0]);
        return 2;
    }
    ::setenv("PATH", standIn, 1);
    QApplication toolkit(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TApplication application;

    // The focus moved: up from Demo and back down, each press timed.
    std::vector<double> moves;
    {
        auto window = Open();
        if (!window) {
            std::fprintf(stderr, "the window did not open\n");
            return 1;
        }
        std::int64_t moved = 0;
        const QMetaObject::Connection watch = QObject::connect(
            qApp, &QApplication::focusChanged, [&] { moved = MonotonicNanoseconds(); });
        for (int i = 0; i < runs * 2; ++i) {
            const int value = i % 2 == 0 ? -1 : 1;
            moved = 0;
            const std::int64_t pressed = MonotonicNanoseconds();
            Write(window->feed.get(), {{EV_ABS, ABS_HAT0Y, value}, {EV_SYN, SYN_REPORT, 0}});
            if (!RunUntil([&] { return moved != 0; }, 5000)) {
                std::fprintf(stderr, "the focus did not move\n");
                return 1;
            }
            moves.push_back(Milliseconds(moved - pressed));
            Write(window->feed.get(), {{EV_ABS, ABS_HAT0Y, 0}, {EV_SYN, SYN_REPORT, 0}});
            QTest::qWait(20);
        }
        QObject::disconnect(watch);
    }

    // A on Demo: a window for each press, the demo's stamp read from the pipe that it inherits
    // as its standard output.
    std::vector<double> starts;
    for (int i = 0; i < runs; ++i) {
        auto window = Open();
        if (!window)
            return 1;
        int out[2] = {-1, -1};
        if (::pipe2(out, O_CLOEXEC) != 0)
            return 1;
        const Descriptor reader(out[0]);
        const Descriptor saved(::dup(STDOUT_FILENO));
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[1]);
        const std::int64_t pressed = MonotonicNanoseconds();
        Write(window->feed.get(), {{EV_KEY, BTN_SOUTH, 1}, {EV_SYN, SYN_REPORT, 0}});
        if (!RunUntil([&] { return !window->form->isVisible(); }, 5000)) {
            std::fprintf(stderr, "the window stayed open\n");
            return 1;
        }
        ::dup2(saved.get(), STDOUT_FILENO);
        char line[256] = {};
        const ssize_t got = ::read(reader.get(), line, sizeof line - 1);
        long long stamp = 0;
        if (got <= 0 || std::sscanf(line, "quibrel-demo-exec %lld", &stamp) != 1) {
            std::fprintf(stderr, "the demo did not start\n");
            return 1;
        }
        starts.push_back(Milliseconds(stamp - pressed));
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    const Summary move = Summarise(moves);
    const Summary start = Summarise(starts);
    std::printf("Pad press to focus moved: median %.3f ms (min %.3f, max %.3f, %zu presses)\n",
                move.median, move.min, move.max, move.count);
    std::printf("Pad A on Demo to the demo's exec: median %.3f ms (min %.3f, max %.3f, %zu "
                "presses)\n",
                start.median, start.min, start.max, start.count);
    return 0;
}
