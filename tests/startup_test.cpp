// Qt 6.4's moc cannot read the C++20 library headers that these bring in.
#ifndef Q_MOC_RUN
#include "session_bus_check.h"
#include "startup.h"
#endif

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using quibrel::BusAnswer;
using quibrel::CheckBusAnswers;

namespace {

// None opens no socket at all, so the address under test leads nowhere; the other three listen and
// differ in what follows the accept.
enum class Server { Answers, Rejects, Silent, None };

// A Unix socket that answers the first line of the D-Bus authentication, rejects it, or
// accepts and never says a word.
class FakeBus {
public:
    // Binds and listens before the thread starts, so a client may connect as soon as the
    // constructor returns. A failure is not thrown but shows in ready(), which the caller has to
    // check. The name must fit sun_path together with one NUL.
    FakeBus(Server kind, const QByteArray& name, bool abstract) : kind_(kind)
    {
        if (kind == Server::None)
            return;
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // An abstract name starts after a zero byte, which the initialisation above has left at
        // index 0. A path starts at index 0 and is ended by the zero that follows it.
        std::memcpy(address.sun_path + (abstract ? 1 : 0), name.constData(),
                    static_cast<std::size_t>(name.size()));
        // The 1 counts the NUL before an abstract name or after a path. The length must be exact
        // for an abstract name, as every byte within it belongs to the name: passing the whole
        // structure would bind a longer name that no client asks for. With a 2-byte family, a name
        // of 10 bytes gives 13.
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        bound_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                 ::listen(listener_, 8) == 0;
        // Started last, when bound_ and listener_ have their final values, so the thread can read
        // them without a lock.
        server_ = std::thread([this] { Serve(); });
    }
    // The order matters: wake the thread, join it, and close the descriptors only then, so that
    // none is closed, or its number reused, while the thread still works with it.
    ~FakeBus()
    {
        // Wakes an accept that no client came to.
        if (listener_ >= 0)
            ::shutdown(listener_, SHUT_RDWR);
        // With Server::None no thread was started, and joining it would throw.
        if (server_.joinable())
            server_.join();
        // Read without a lock because the thread that fills it has ended.
        for (const int fd : held_)
            ::close(fd);
        if (listener_ >= 0)
            ::close(listener_);
    }
    // The thread holds this object's address, and the descriptors have one owner, so the object
    // must neither be copied nor moved.
    FakeBus(const FakeBus&) = delete;
    FakeBus& operator=(const FakeBus&) = delete;
    [[nodiscard]] bool ready() const { return kind_ == Server::None || bound_; }

private:
    // Runs on the server thread and serves a single client. Later ones can still connect, since
    // the kernel queues them on the listener, but they get no answer.
    void Serve()
    {
        if (!bound_)
            return;
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0)
            return;
        // Kept open until the destructor, in the silent case too: closing it here would show the
        // client a hang-up instead of silence.
        held_.push_back(client);
        if (kind_ == Server::Silent)
            return;
        std::string line;
        char c = 0;
        // Reads byte by byte up to the line's end, and stops as well when the client closes or the
        // read fails. A D-Bus client sends a NUL before its first line; it just lands in the
        // buffer.
        while (line.find("\r\n") == std::string::npos && ::read(client, &c, 1) == 1)
            line.push_back(c);
        // Either reply is a complete line of the authentication, so both count as an answer to the
        // check, though only the first accepts the client.
        const char* answer = kind_ == Server::Answers ? "OK 0123456789abcdef0123456789abcdef\r\n"
                                                      : "REJECTED EXTERNAL\r\n";
        // A client that gave up has closed its end: that is a failed row, not a SIGPIPE.
        (void)!::send(client, answer, std::strlen(answer), MSG_NOSIGNAL);
    }

    Server kind_;
    // Stays -1 for Server::None, which tells the destructor that there is nothing to shut down or
    // close.
    int listener_ = -1;
    bool bound_ = false;
    std::vector<int> held_;
    // Must be joined before it is destroyed, or the program is terminated.
    std::thread server_;
};

// The kinds differ in how far the child gets with a request: it answers after a delay, reads it
// and stops there, accepts without reading, or is halted before any client comes.
enum class Process { AnswersLate, ReadsAndHolds, SleepsOverTheRequest, Stopped };

// A bus in a process of its own, as the check sees a real one: it answers the first line late,
// reads it and never answers, never reads it, or is stopped with SIGSTOP.
class BusProcess {
public:
    // Returns once the child is listening, or with ready() false if the pipe, the fork, the bind
    // or the stop failed. The child never leaves this constructor, so it cannot run the test's own
    // code a second time.
    BusProcess(Process kind, const QByteArray& path)
    {
        // Lets the child report that it is listening, so the parent need not guess at a delay. If
        // the child exits early, its end closes and the parent reads an end of file instead of the
        // byte.
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        // Filled in before the fork, so the child has it ready for use. The path must fit sun_path
        // with its closing NUL.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls from here: the test runs threads.
            ::close(ready[0]);
            const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
            // The whole structure's size will do for a path, which ends at its first NUL; an
            // abstract name would need the exact length.
            if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                ::listen(listener, 8) != 0)
                ::_exit(1);
            (void)!::write(ready[1], "r", 1);
            ::close(ready[1]);
            const int client = ::accept(listener, nullptr, nullptr);
            // SleepsOverTheRequest skips the reading, so the request stays in the socket's buffer.
            // That is what sets it apart from ReadsAndHolds, which takes the line in and then
            // falls silent.
            if (kind != Process::SleepsOverTheRequest) {
                char c = 0;
                while (::read(client, &c, 1) == 1 && c != '\n') {
                }
            }
            if (kind == Process::AnswersLate) {
                // 300 ms: beyond the 50 ms of quiet time the test allows, far below its bound of
                // 20 s.
                const timespec late{0, 300'000'000};
                ::nanosleep(&late, nullptr);
                // An array rather than a pointer, so sizeof gives the text's length; the 1 taken
                // off is the closing NUL, which is not part of the line.
                const char answer[] = "OK 0123456789abcdef0123456789abcdef\r\n";
                (void)!::write(client, answer, sizeof answer - 1);
            }
            // Keeps the process alive and the connection open, so the client sees neither a
            // hang-up nor a vanished peer. The destructor's SIGKILL ends it.
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char c = 0;
        // The parent has closed its own writing end just before; otherwise this read would hang
        // forever when the child fails to bind.
        ready_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
        // Stopped only after it listens. The kernel still completes connections to a stopped
        // process's listener, so the check gets as far as sending its request.
        if (ready_ && kind == Process::Stopped) {
            int status = 0;
            // kill returns before the stop has necessarily taken effect. Waiting with WUNTRACED
            // reports the stop itself, so the check cannot meet a child that is still running.
            ready_ = ::kill(pid_, SIGSTOP) == 0 && ::waitpid(pid_, &status, WUNTRACED) == pid_ &&
                     WIFSTOPPED(status);
        }
    }
    // SIGKILL ends a stopped process too, without a SIGCONT first, and the wait that follows
    // leaves no zombie behind.
    ~BusProcess()
    {
        // Guards more than a needless call: kill with -1 would signal every process the user may
        // signal.
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // A copy would kill and wait for the same child a second time, when its number may already
    // belong to another process.
    BusProcess(const BusProcess&) = delete;
    BusProcess& operator=(const BusProcess&) = delete;
    [[nodiscard]] bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

} // namespace

// Declared outside the unnamed namespace, because the macro must stand at global scope, and before
// the class whose columns use these types.
Q_DECLARE_METATYPE(Server)
Q_DECLARE_METATYPE(Process)
Q_DECLARE_METATYPE(std::chrono::milliseconds)
Q_DECLARE_METATYPE(BusAnswer)

class StartupTest : public QObject {
    Q_OBJECT

private slots:
    void shouldTellASilentBusFromOneThatAnswers_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<bool>("abstract");
        QTest::addColumn<QString>("address"); // %1: the socket's path or abstract name
        QTest::addColumn<BusAnswer>("answer");

        QTest::newRow("answers") << Server::Answers << false << "unix:path=%1"
                                 << BusAnswer::Answered;
        // REJECTED refuses the client but proves the bus alive. The row also shows that a guid
        // after the path does not stop the address from being checked.
        QTest::newRow("rejects, which is an answer")
            << Server::Rejects << false << "unix:path=%1,guid=00ff" << BusAnswer::Answered;
        QTest::newRow("accepts and stays silent")
            << Server::Silent << false << "unix:path=%1" << BusAnswer::Silent;
        QTest::newRow("silent, abstract name")
            << Server::Silent << true << "unix:abstract=%1" << BusAnswer::Silent;
        QTest::newRow("answers, abstract name")
            << Server::Answers << true << "unix:abstract=%1" << BusAnswer::Answered;
        // Unknown and not Silent: nobody accepted the connection, so nothing was seen to keep
        // quiet.
        QTest::newRow("nothing listening")
            << Server::None << false << "unix:path=%1" << BusAnswer::Unknown;
        // Entries are separated by semicolons. The first path does not exist, so the answer has to
        // come from the second.
        QTest::newRow("first entry refused, the next one silent")
            << Server::Silent << false << "unix:path=%1-none;unix:path=%1" << BusAnswer::Silent;
        // The silent socket in the second entry must not be reported: an unchecked transport ahead
        // of it leaves the result open.
        QTest::newRow("a transport that is not checked")
            << Server::Silent << false << "tcp:host=localhost,port=1;unix:path=%1"
            << BusAnswer::Unknown;
        QTest::newRow("a key that is not understood")
            << Server::Silent << false << "unix:path=%1,mystery=1" << BusAnswer::Unknown;
        // The "=" between key and value is missing.
        QTest::newRow("an address libdbus cannot read")
            << Server::Silent << false << "unix:path%1" << BusAnswer::Unknown;
        // The ending is a marker for the test function, which cuts it off; it never reaches the
        // check.
        QTest::newRow("escaped characters in the path")
            << Server::Silent << false << "unix:path=%1,escaped" << BusAnswer::Silent;
    }

    void shouldTellASilentBusFromOneThatAnswers()
    {
        QFETCH(Server, server);
        QFETCH(bool, abstract);
        QFETCH(QString, address);
        QFETCH(BusAnswer, answer);
        QTemporaryDir directory;
        QVERIFY(directory.isValid());
        // ",escaped": every "-" of the name is written as "%2d" instead.
        const bool escaped = address.endsWith(",escaped");
        // Abstract names are shared by the processes of a network namespace, so the process number
        // keeps parallel runs apart. A path is already unique through its temporary directory.
        const QString name = abstract ? QStringLiteral("quibrel-test-%1").arg(::getpid())
                                      : directory.filePath("bus-socket");
        const FakeBus bus(server, name.toUtf8(), abstract);
        QVERIFY(bus.ready());
        // chopped(8) removes ",escaped". The server is bound to the plain name while the address
        // says, for example, "bus%2dsocket", so the row passes only if the check decodes it. A
        // further arg() call would take the "%2" for a place marker.
        const QString text =
            escaped ? address.chopped(8).arg(QString(name).replace("-", "%2d")) : address.arg(name);
        // A silent server is waited for the whole deadline, so it is short; one that answers
        // gets time enough on a loaded machine.
        const auto deadline = server == Server::Silent ? std::chrono::milliseconds(100)
                                                       : std::chrono::milliseconds(10000);
        QCOMPARE(CheckBusAnswers(text.toStdString(), deadline), answer);
    }

    // A bus that has not answered yet is waited for while its process may still answer: up to
    // the bound while it is at work or has taken the request in, no longer than the quiet time
    // while it sleeps over the request, not at all once it is stopped.
    void shouldWaitForABusOnlyWhileItMayAnswer_data()
    {
        using std::chrono::milliseconds;
        QTest::addColumn<Process>("process");
        QTest::addColumn<milliseconds>("bound");
        QTest::addColumn<BusAnswer>("answer");
        QTest::addColumn<bool>("wholeBound"); // whether the check waited until the bound

        QTest::newRow("answers after the quiet time")
            << Process::AnswersLate << milliseconds(20000) << BusAnswer::Answered << false;
        // The one row that waits out its bound, hence the short 500 ms.
        QTest::newRow("reads the request and never answers")
            << Process::ReadsAndHolds << milliseconds(500) << BusAnswer::Silent << true;
        // With a bound of 20 s, giving up after the quiet time and waiting to the end are easy to
        // tell apart.
        QTest::newRow("sleeps over the request")
            << Process::SleepsOverTheRequest << milliseconds(20000) << BusAnswer::Silent << false;
        QTest::newRow("stopped") << Process::Stopped << milliseconds(20000) << BusAnswer::Silent
                                 << false;
    }

    void shouldWaitForABusOnlyWhileItMayAnswer()
    {
        using std::chrono::milliseconds;
        QFETCH(Process, process);
        QFETCH(milliseconds, bound);
        QFETCH(BusAnswer, answer);
        QFETCH(bool, wholeBound);
        QTemporaryDir directory;
        QVERIFY(directory.isValid());
        const QString path = directory.filePath(QStringLiteral("bus-socket"));
        const BusProcess bus(process, path.toUtf8());
        QVERIFY(bus.ready());
        // Taken after ready(), so the time spent on forking and binding does not count as waiting.
        const auto start = std::chrono::steady_clock::now();
        // The second argument is the quiet time, the third the bound on the whole wait.
        QCOMPARE(CheckBusAnswers(("unix:path=" + path).toStdString(), milliseconds(50), bound),
                 answer);
        const auto waited = std::chrono::steady_clock::now() - start;
        // Compares both ways: a return before the bound fails the row that expects the full wait,
        // and reaching the bound fails the others.
        QCOMPARE(waited >= bound, wholeBound);
    }

    // Guards against the fakes above agreeing with the check while a real bus does not. Skipped
    // where dbus-daemon is missing.
    void shouldFindARealBusAnswering()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            QSKIP("dbus-daemon is not installed");
        QProcess bus;
        // Without forking, the daemon stays this QProcess's own child, so terminate() reaches it.
        // The address comes on descriptor 1, which the QProcess reads.
        bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                           QStringLiteral("--print-address=1")});
        QVERIFY(bus.waitForStarted(10000));
        QVERIFY(bus.waitForReadyRead(10000));
        const QByteArray address = bus.readLine().trimmed();
        const BusAnswer answer =
            CheckBusAnswers(address.toStdString(), std::chrono::milliseconds(2000));
        // Stopped before the comparison, because a failing QCOMPARE returns from the function at
        // once.
        bus.terminate();
        QVERIFY(bus.waitForFinished(10000));
        QCOMPARE(answer, BusAnswer::Answered);
    }

    // Only the one known message of the toolkit is spared stderr, by its category and text.
    void shouldHoldBackOnlyTheKnownToolkitNoise_data()
    {
        QTest::addColumn<QByteArray>("category");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("held");
        const QString known = QStringLiteral(
            R"(AtSpiAdaptor::applicationInterface does not implement "GetApplicationBusAddress" )"
            R"("/org/a11y/atspi/accessible/root")");
        QTest::newRow("the AT-SPI bridge's bus address question")
            << QByteArray("qt.accessibility.atspi") << known << true;
        // Same category and the same opening words, so a test by category or by prefix alone would
        // wrongly hold this one back.
        QTest::newRow("another call the bridge does not implement")
            << QByteArray("qt.accessibility.atspi")
            << QStringLiteral(R"(AtSpiAdaptor::applicationInterface does not implement "Foo")")
            << false;
        QTest::newRow("the same text in another category")
            << QByteArray("qt.qpa.wayland") << known << false;
        QTest::newRow("the same text without a category") << QByteArray() << known << false;
    }

    void shouldHoldBackOnlyTheKnownToolkitNoise()
    {
        QFETCH(QByteArray, category);
        QFETCH(QString, text);
        QFETCH(bool, held);
        // constData() of a null QByteArray points to an empty string, so the null category has to
        // be passed by hand.
        QCOMPARE(
            quibrel::IsKnownToolkitNoise(category.isNull() ? nullptr : category.constData(), text),
            held);
    }

    // Without an address, the D-Bus library would autolaunch a bus that outlives the launcher
    // wherever the runtime directory has none that answers.
    void shouldKeepTheToolkitFromAutolaunchingABus_data()
    {
        QTest::addColumn<bool>("addressGiven");
        QTest::addColumn<Server>("runtimeBus");
        QTest::addColumn<QByteArray>("expected");
        // A word of the test's own for an unset variable, which qgetenv alone cannot tell from an
        // empty one.
        const QByteArray none = "(unset)";
        // Names a file that is no socket, so connecting fails at once; being an address all the
        // same, it leaves the D-Bus library no cause to autolaunch.
        const QByteArray refused = "unix:path=/dev/null";
        QTest::newRow("no address, no bus in the runtime directory: set aside")
            << false << Server::None << refused;
        QTest::newRow("no address, a silent bus there: set aside")
            << false << Server::Silent << refused;
        // The variable stays unset: the library can find this bus through the runtime directory by
        // itself.
        QTest::newRow("no address, a bus there that answers: kept")
            << false << Server::Answers << none;
        // An address that was given is kept even if nothing answers there. Here "expected" is also
        // the value the test sets beforehand.
        QTest::newRow("an address where nothing listens: kept as given")
            << true << Server::None << QByteArray("unix:path=/nonexistent/quibrel-bus");
    }

    void shouldKeepTheToolkitFromAutolaunchingABus()
    {
        QFETCH(bool, addressGiven);
        QFETCH(Server, runtimeBus);
        QFETCH(QByteArray, expected);
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        // Named "bus" because that is where a session bus is looked for in the runtime directory.
        const FakeBus bus(runtimeBus, QFile::encodeName(runtime.filePath("bus")), false);
        QVERIFY(bus.ready());
        const QByteArray savedBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        // Remembered separately so that the variable can be unset again afterwards, not left
        // behind empty.
        const bool hadBus = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
        const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        if (addressGiven)
            qputenv("DBUS_SESSION_BUS_ADDRESS", expected);
        else
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");

        quibrel::AvoidSilentSessionBus();
        // Read before the old values return, and compared only after that: a failing QCOMPARE
        // leaves the function and would skip the restoring.
        const QByteArray steered = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")
                                       ? qgetenv("DBUS_SESSION_BUS_ADDRESS")
                                       : QByteArray("(unset)");

        qputenv("XDG_RUNTIME_DIR", savedRuntime);
        if (hadBus)
            qputenv("DBUS_SESSION_BUS_ADDRESS", savedBus);
        else
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        QCOMPARE(steered, expected);
    }

    // Start-up hands on one value: the toolkit sees the launcher's own arguments only, never the
    // user's, the demo gets the environment as the launcher was given it, and the program's
    // path is its file's.
    void shouldHandOnTheToolkitsArgumentsAndTheGivenEnvironment_data()
    {
        QTest::addColumn<QByteArray>("chosen");  // QT_QPA_PLATFORM
        QTest::addColumn<QByteArray>("wayland"); // WAYLAND_DISPLAY
        QTest::addColumn<QByteArray>("name");    // argument 0
        QTest::addColumn<QStringList>("toolkit");
        QTest::addColumn<QString>("programName");
        const QString id = QString::fromLatin1(quibrel::desktopFileName);
        // The test passes "-platform xcb" as the user's arguments in each row; neither word may
        // turn up in these lists.
        QTest::newRow("the user's platform kept, the user's arguments dropped")
            << QByteArray("offscreen") << QByteArray() << QByteArray("/usr/bin/quibrel-launcher")
            << QStringList{"/usr/bin/quibrel-launcher", "-name", id} << "/usr/bin/quibrel-launcher";
        // The platform is named on the toolkit's command line here, since neither QT_QPA_PLATFORM
        // nor DISPLAY is set.
        QTest::newRow("no X display, a Wayland one: Wayland chosen")
            << QByteArray() << QByteArray("wayland-9") << QByteArray("ql")
            << QStringList{"ql", "-platform", "wayland", "-name", id} << "ql";
        QTest::newRow("an empty argument 0: the line and the toolkit name the program")
            << QByteArray("offscreen") << QByteArray() << QByteArray()
            << QStringList{"quibrel-launcher", "-name", id} << "quibrel-launcher";
    }

    void shouldHandOnTheToolkitsArgumentsAndTheGivenEnvironment()
    {
        QFETCH(QByteArray, chosen);
        QFETCH(QByteArray, wayland);
        QFETCH(QByteArray, name);
        QFETCH(QStringList, toolkit);
        QFETCH(QString, programName);
        const QByteArray savedPlatform = qgetenv("QT_QPA_PLATFORM");
        const QByteArray savedBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        // An empty value would still count as set, so the rows without a platform remove the
        // variable right afterwards.
        qputenv("QT_QPA_PLATFORM", chosen);
        if (chosen.isEmpty())
            qunsetenv("QT_QPA_PLATFORM");
        qunsetenv("DISPLAY");
        qputenv("WAYLAND_DISPLAY", wayland);
        // A silent bus: start-up steers the launcher away from it, but not the demo.
        const QString socket = QStringLiteral("quibrel-test-start-%1").arg(::getpid());
        // Bound to an abstract name that holds the process number, so no file is left over and
        // parallel runs do not meet.
        const FakeBus bus(Server::Silent, socket.toUtf8(), true);
        QVERIFY(bus.ready());
        const QByteArray given = "unix:abstract=" + socket.toUtf8();
        qputenv("DBUS_SESSION_BUS_ADDRESS", given);

        // Strings of our own give argv writable storage, as main's has, and live until the end of
        // the function.
        std::string argument0 = name.toStdString();
        std::string user1 = "-platform";
        std::string user2 = "xcb";
        // The closing null is part of what main receives, but the count of 3 leaves it out.
        char* argv[] = {argument0.data(), user1.data(), user2.data(), nullptr};
        const quibrel::Startup startup = quibrel::PrepareStartup(3, argv);
        // PrepareStartup changes this process's environment, so the result has to be read before
        // the saved address is put back.
        const QByteArray steered = qgetenv("DBUS_SESSION_BUS_ADDRESS");

        qputenv("QT_QPA_PLATFORM", savedPlatform);
        qputenv("DBUS_SESSION_BUS_ADDRESS", savedBus);
        qunsetenv("WAYLAND_DISPLAY");
        QStringList arguments;
        for (const std::string& argument : startup.toolkitArguments)
            arguments.append(QString::fromStdString(argument));
        QCOMPARE(arguments, toolkit);
        QCOMPARE(QString::fromStdString(startup.programName), programName);
        // The program's own path, whatever argument 0 says: where the build put this test.
        QCOMPARE(QString::fromStdString(startup.programPath),
                 QFileInfo(QStringLiteral(TEST_PROGRAM_PATH)).canonicalFilePath());
        // The launcher's own environment was steered away from the silent bus; the check below
        // shows that the demo's copy still has the address as given.
        QCOMPARE(steered, QByteArray("unix:path=/dev/null"));
        QStringList kept;
        // The array ends with a null pointer, like environ.
        for (char* const* entry = startup.demoEnvironment.Pointers(); *entry != nullptr; ++entry)
            kept.append(QString::fromLocal8Bit(*entry));
        // On failure the whole environment is printed, one entry per line, to show what the demo
        // would have received.
        QVERIFY2(kept.contains(QString::fromLatin1("DBUS_SESSION_BUS_ADDRESS=" + given)),
                 qPrintable(kept.join(u'\n')));
    }
};

QTEST_GUILESS_MAIN(StartupTest)
#include "startup_test.moc"
