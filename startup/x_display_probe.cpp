#include "x_display_probe.h"

#include "descriptor.h"
#include "x_screen.h"
#include "xcb_owners.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace quibrel {

namespace {

// libxcb writes a refusing server's reason to standard error itself. While the connection is
// made, standard error is a pipe, so that the reason reaches the user once: in the one line.
class CapturedStandardError {
public:
    CapturedStandardError()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        read_ = Descriptor(ends[0]);
        const Descriptor write(ends[1]);
        saved_ = Descriptor(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
        if (!saved_.valid() || ::dup2(write.get(), STDERR_FILENO) < 0)
            saved_ = Descriptor();
    }
    ~CapturedStandardError() { static_cast<void>(Restore()); }

    // Standard error as it was before the capture, or -1.
    [[nodiscard]] int Saved() const { return saved_.valid() ? saved_.get() : -1; }
    CapturedStandardError(const CapturedStandardError&) = delete;
    CapturedStandardError& operator=(const CapturedStandardError&) = delete;

    // Standard error as it was; the text written to it meanwhile. A writer left behind writes
    // to the real standard error from then on.
    [[nodiscard]] std::string Restore()
    {
        if (!saved_.valid())
            return {};
        while (::dup2(saved_.get(), STDERR_FILENO) < 0 && errno == EINTR) {
        }
        saved_ = Descriptor();
        std::string text;
        char buffer[256];
        for (;;) {
            const ssize_t n = ::read(read_.get(), buffer, sizeof buffer);
            if (n > 0)
                text.append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR)
                break;
        }
        return text;
    }

private:
    Descriptor read_;
    Descriptor saved_;
};

// What the connecting thread found; shared with the thread, which may outlive the wait.
struct ConnectionAttempt {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false; // the wait is over: the thread closes what it opens
    int error = 0;          // xcb_connection_has_error
    std::shared_ptr<void> connection;
    XScreen screen;
};

std::shared_ptr<void> Owned(xcb_connection_t* connection)
{
    return {connection, XcbDisconnect{}};
}

// Runs f on a thread of its own that takes no signal, left to run on by itself.
template <class F> bool RunDetached(F f)
{
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    bool started = true;
    try {
        std::thread(std::move(f)).detach();
    } catch (const std::system_error&) {
        started = false;
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
}

// What the alarm's handler needs, set before the alarm is armed.
struct LastWords {
    const char* text = nullptr;
    std::size_t length = 0;
    int standardError = -1; // the real one, while libxcb's words are captured
};
LastWords lastWords;

extern "C" void EndOnSilence(int /*signal*/)
{
    if (lastWords.standardError >= 0)
        ::dup2(lastWords.standardError, STDERR_FILENO);
    const ssize_t written = ::write(STDERR_FILENO, lastWords.text, lastWords.length);
    static_cast<void>(written);
    ::_exit(1);
}

// An alarm that ends the process with its last words unless disarmed first; SIGALRM is
// unblocked meanwhile, whatever mask the launcher was started with.
class SilenceAlarm {
public:
    SilenceAlarm(std::chrono::milliseconds wait, const std::string& words, int standardError)
    {
        lastWords = {words.c_str(), words.size(), standardError};
        struct sigaction action{};
        action.sa_handler = EndOnSilence;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGALRM, &action, &previousAction_);
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        ::pthread_sigmask(SIG_UNBLOCK, &alarm, &previousMask_);
        const auto micro = std::chrono::duration_cast<std::chrono::microseconds>(wait).count();
        itimerval timer{};
        timer.it_value.tv_sec = static_cast<time_t>(micro / 1000000);
        timer.it_value.tv_usec = static_cast<suseconds_t>(micro % 1000000);
        ::setitimer(ITIMER_REAL, &timer, nullptr);
    }
    ~SilenceAlarm()
    {
        const itimerval off{};
        ::setitimer(ITIMER_REAL, &off, nullptr);
        ::pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
        ::sigaction(SIGALRM, &previousAction_, nullptr);
        lastWords = {};
    }
    SilenceAlarm(const SilenceAlarm&) = delete;
    SilenceAlarm& operator=(const SilenceAlarm&) = delete;

private:
    struct sigaction previousAction_{};
    sigset_t previousMask_{};
};

// The answer that libxcb's result and the captured words make.
XProbe AnswerOf(int error, std::shared_ptr<void> connection, std::string reason,
                const XScreen& screen)
{
    if (error == 0)
        return {XAnswer::Accepted, {}, std::move(connection), screen};
    if (error == XCB_CONN_CLOSED_INVALID_SCREEN)
        return {XAnswer::Refused, "it has no such screen"};
    // A refusal comes with the server's reason; a failed connection with none.
    if (error == XCB_CONN_ERROR && !reason.empty())
        return {XAnswer::Refused, std::move(reason)};
    return {XAnswer::NoServer, {}};
}

std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\0'))
        text.pop_back();
    return text;
}

} // namespace

XProbe ProbeXDisplay(const std::string& display, std::chrono::milliseconds wait)
{
    if (display.empty())
        return {};
    const auto attempt = std::make_shared<ConnectionAttempt>();
    CapturedStandardError captured;
    // libxcb waits for ever on a server that accepts and stays silent; the thread that waits
    // with it then stays behind, holding nothing but the attempt and the display's name.
    const bool started = RunDetached([attempt, display] {
        int screen = 0;
        std::shared_ptr<void> connection = Owned(xcb_connect(display.c_str(), &screen));
        auto* const opened = static_cast<xcb_connection_t*>(connection.get());
        const int error = xcb_connection_has_error(opened);
        const XScreen facts = error == 0 ? ReadXScreen(opened, screen) : XScreen{};
        {
            const std::lock_guard lock(attempt->mutex);
            attempt->error = error;
            attempt->done = true;
            if (error == 0 && !attempt->abandoned) {
                attempt->connection = std::move(connection);
                attempt->screen = facts;
            }
        }
        attempt->finished.notify_all();
    });
    if (!started)
        return {XAnswer::NoServer, {}};
    std::unique_lock lock(attempt->mutex);
    const bool done = attempt->finished.wait_for(lock, wait, [&] { return attempt->done; });
    attempt->abandoned = true;
    const int error = attempt->error;
    std::shared_ptr<void> connection = std::move(attempt->connection);
    const XScreen screen = attempt->screen;
    lock.unlock();
    std::string reason = Trimmed(captured.Restore());
    if (!done)
        return {XAnswer::Silent, {}};
    return AnswerOf(error, std::move(connection), std::move(reason), screen);
}

XProbe ConnectXOrEnd(const std::string& display, std::chrono::milliseconds wait,
                     const std::string& lastWordsOnSilence)
{
    if (display.empty())
        return {};
    CapturedStandardError captured;
    std::shared_ptr<void> connection;
    int error = 0;
    XScreen facts;
    {
        // The screen is read under the same alarm: a server that takes the connection and
        // never answers a request is as silent as one that never answers it.
        const SilenceAlarm alarm(wait, lastWordsOnSilence, captured.Saved());
        int screen = 0;
        connection = Owned(xcb_connect(display.c_str(), &screen));
        auto* const opened = static_cast<xcb_connection_t*>(connection.get());
        error = xcb_connection_has_error(opened);
        if (error == 0)
            facts = ReadXScreen(opened, screen);
    }
    return AnswerOf(error, std::move(connection), Trimmed(captured.Restore()), facts);
}

} // namespace quibrel
