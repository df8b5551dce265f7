// Qt 6.4's moc cannot read the C++20 library headers that these bring in.
#ifndef Q_MOC_RUN
#include "platform_choice.h"
#endif

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

using quibrel::DisplaySituation;
using quibrel::XAnswer;
using quibrel::XProbe;

Q_DECLARE_METATYPE(XAnswer)

namespace {

// The arguments are the platform the user chose, the X display, its answer and the Wayland
// display; an empty string stands for unset. The probe is given no connection, since these tests
// only judge the answer.
DisplaySituation Situation(const char* chosen, const char* x, XAnswer answer, const char* wayland,
                           const char* reason = "")
{
    return {chosen, x, XProbe{answer, reason}, wayland};
}

// An Xvfb that picks its display number itself; ended when the object goes.
class Xvfb {
public:
    // Listens on its Unix socket only, unless the options say "-listen tcp". It never resets
    // when its last client leaves: each test asks it more than once.
    explicit Xvfb(const QStringList& options)
    {
        // Xvfb is told not to listen on TCP only if the caller does not ask for listening, so it
        // never gets two contrary options.
        const QStringList listening =
            options.contains(QStringLiteral("-listen"))
                ? QStringList{}
                : QStringList{QStringLiteral("-nolisten"), QStringLiteral("tcp")};
        // With -displayfd 1 the server writes the number it picked to standard output, which
        // QProcess captures. It does so once it is ready for clients, so the number's arrival also
        // marks the end of start-up.
        process_.start(QStringLiteral("Xvfb"),
                       QStringList{QStringLiteral("-displayfd"), QStringLiteral("1"),
                                   QStringLiteral("-noreset")} +
                           listening + options);
        QElapsedTimer waited;
        waited.start();
        // Output may come in pieces, so the loop waits for a complete line, in slices of 200 ms
        // and for about 20 s at most. If none comes, number_ stays empty and started() is false.
        while (!process_.canReadLine() && waited.elapsed() < 20000)
            process_.waitForReadyRead(200);
        number_ = process_.readLine().trimmed();
    }
    ~Xvfb()
    {
        // A polite request first, so that Xvfb can remove its socket and lock file; kill follows
        // if it still runs after 5 s. The last wait collects the process before its QProcess is
        // destroyed.
        process_.terminate();
        if (!process_.waitForFinished(5000))
            process_.kill();
        process_.waitForFinished(5000);
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    [[nodiscard]] QString display() const
    {
        return QStringLiteral(":") + QString::fromLatin1(number_);
    }
    [[nodiscard]] QString number() const { return QString::fromLatin1(number_); }
    [[nodiscard]] bool started() const { return !number_.isEmpty(); }

private:
    QProcess process_;
    QByteArray number_;
};

// A socket where an X server would listen for display :number, which accepts connections and
// never answers.
class SilentServer {
public:
    SilentServer()
    {
        // Takes the first free number from 700 to 799. A listening socket is enough: the kernel
        // completes connections up to the backlog without an accept, so a client connects and then
        // waits for a reply that nobody sends.
        for (number_ = 700; number_ < 800; ++number_) {
            fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string name = "/tmp/.X11-unix/X" + std::to_string(number_);
            // The zero left in sun_path[0] puts the name in Linux's abstract namespace: no file
            // appears under /tmp, and the name goes when the socket is closed.
            std::memcpy(address.sun_path + 1, name.data(), name.size());
            // Each byte within the length is part of an abstract name, so the length must leave
            // out the array's zero padding. For display 700 it covers the leading zero and 19
            // characters.
            const auto length =
                static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                ::listen(fd_, 4) == 0)
                return;
            ::close(fd_);
            // If no number could be bound, this leaves listening() false and the destructor with
            // nothing to close.
            fd_ = -1;
        }
    }
    ~SilentServer()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    [[nodiscard]] std::string display() const { return ":" + std::to_string(number_); }
    [[nodiscard]] bool listening() const { return fd_ >= 0; }

private:
    int number_ = 0;
    int fd_ = -1;
};

// Runs one xauth command on the file, which is created empty first if it is missing. The result is
// false if the file cannot be created, if xauth cannot be started or if it exits with an error.
bool RunXauth(const QString& file, const QStringList& arguments)
{
    QFile created(file);
    if (!created.exists() && !created.open(QIODevice::WriteOnly))
        return false;
    created.close();
    return QProcess::execute(QStringLiteral("xauth"),
                             QStringList{QStringLiteral("-q"), QStringLiteral("-f"), file} +
                                 arguments) == 0;
}

} // namespace

class PlatformChoiceTest : public QObject {
    Q_OBJECT

private slots:
    void shouldChooseXWhenItAnswersElseWayland_data()
    {
        QTest::addColumn<DisplaySituation>("situation");
        // Empty when the plan names no platform, either because the user's own choice stands or
        // because there is nothing to connect to.
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("failure"); // a part of the cause; empty when none

        QTest::newRow("X answers: X") << Situation("", ":0", XAnswer::Accepted, "") << "xcb"
                                      << "";
        QTest::newRow("X answers beside Wayland: X, for its list of modes")
            << Situation("", ":0", XAnswer::Accepted, "wayland-0") << "xcb"
            << "";
        QTest::newRow("X refuses beside Wayland: Wayland")
            << Situation("", ":0", XAnswer::Refused, "wayland-0") << "wayland"
            << "";
        QTest::newRow("X silent beside Wayland: Wayland")
            << Situation("", ":0", XAnswer::Silent, "wayland-0") << "wayland"
            << "";
        QTest::newRow("only Wayland: Wayland")
            << Situation("", "", XAnswer::NotAsked, "wayland-0") << "wayland"
            << "";
        QTest::newRow("the user's Wayland is kept beside X")
            << Situation("wayland", ":0", XAnswer::NotAsked, "wayland-0") << ""
            << "";
        QTest::newRow("the user's offscreen is kept")
            << Situation("offscreen", "", XAnswer::NotAsked, "") << ""
            << "";
        QTest::newRow("the user's X is kept without a display, for the toolkit to report")
            << Situation("xcb", "", XAnswer::NotAsked, "") << ""
            << "";
        // The user's choice does not spare the display from being checked: with a display set and
        // no answer the plan reports a failure, unlike the row before, where none was set.
        QTest::newRow("the user's X on a silent server: no endless wait")
            << Situation("xcb", ":3", XAnswer::Silent, "") << ""
            << "the X display :3 did not answer within 3 s";
        QTest::newRow("nothing set") << Situation("", "", XAnswer::NotAsked, "") << ""
                                     << "nothing to connect to: no X11 or Wayland display is set";
        QTest::newRow("X silent, no Wayland") << Situation("", ":3", XAnswer::Silent, "") << ""
                                              << "the X display :3 did not answer within 3 s";
        QTest::newRow("X refuses, no Wayland: the server's reason")
            << Situation("", ":3", XAnswer::Refused, "", "No protocol specified") << ""
            << "the X display :3 refused the connection: No protocol specified";
        QTest::newRow("no X server, no Wayland") << Situation("", ":3", XAnswer::NoServer, "") << ""
                                                 << "no X server at the X display :3";
    }

    void shouldChooseXWhenItAnswersElseWayland()
    {
        QFETCH(DisplaySituation, situation);
        QFETCH(QString, platform);
        QFETCH(QString, failure);
        const quibrel::PlatformPlan plan = quibrel::PlanPlatform(situation);
        QCOMPARE(QString::fromStdString(plan.platform), platform);
        // A row without a failure demands that no cause is given at all. Where there is one, only
        // its start has to match, so the message may go on after it.
        QCOMPARE(plan.failure.has_value(), !failure.isEmpty());
        if (plan.failure)
            QVERIFY2(QString::fromStdString(*plan.failure).startsWith(failure),
                     plan.failure->c_str());
    }

    void shouldNameWhatWaylandLacks_data()
    {
        QTest::addColumn<bool>("pluginFound");
        QTest::addColumn<QString>("cause");
        QTest::newRow("plugin missing: the plugin and its package")
            << false
            << "the Wayland display wayland-1 needs Qt's Wayland platform plugin, which is "
               "not installed: install qt6-wayland";
        QTest::newRow("plugin there: the display")
            << true << "cannot connect to the Wayland display wayland-1";
    }

    void shouldNameWhatWaylandLacks()
    {
        QFETCH(bool, pluginFound);
        QFETCH(QString, cause);
        // X has no server here either, but the platform passed is Wayland, so the cause must speak
        // of wayland-1 and not of :5. It is compared whole, not by its start.
        const auto situation = Situation("", ":5", XAnswer::NoServer, "wayland-1");
        QCOMPARE(QString::fromStdString(quibrel::FailureCause(situation, "wayland", pluginFound)),
                 cause);
    }

    void shouldFindTheInstalledWaylandPlugin()
    {
        // Looks for the plugin's files by itself, and the code under test then has to find the
        // plugin too. Only the installed case is checked.
        const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                             QStringLiteral("/platforms"));
        if (platforms.entryList({QStringLiteral("libqwayland*.so")}, QDir::Files).isEmpty())
            QSKIP("Qt's Wayland platform plugin is not installed here (package qt6-wayland)");
        QVERIFY(quibrel::WaylandPluginFound());
    }

    void shouldTellHowTheXDisplayAnswers_data()
    {
        // A key that the test body matches to set up the display. The key unset matches no branch
        // there, so the display name stays empty.
        QTest::addColumn<QString>("how");
        QTest::addColumn<XAnswer>("answer");
        QTest::newRow("open server") << "open" << XAnswer::Accepted;
        QTest::newRow("server with a cookie, client holding it") << "cookie" << XAnswer::Accepted;
        QTest::newRow("server with a cookie, client without") << "no cookie" << XAnswer::Refused;
        QTest::newRow("TCP server, the cookie filed under 127.0.0.2 only")
            << "loopback cookie" << XAnswer::Accepted;
        QTest::newRow("a screen the server does not have") << "no such screen" << XAnswer::Refused;
        QTest::newRow("nothing listening") << "nothing" << XAnswer::NoServer;
        QTest::newRow("unreadable name") << "garbage" << XAnswer::NoServer;
        QTest::newRow("listening, never answering") << "silent" << XAnswer::Silent;
        QTest::newRow("unset") << "unset" << XAnswer::NotAsked;
    }

    void shouldTellHowTheXDisplayAnswers()
    {
        QFETCH(QString, how);
        QFETCH(XAnswer, answer);
        // Declared before the servers and so destroyed after them: the authority files outlive the
        // Xvfb that was started with one.
        QTemporaryDir scratch;
        const QString serverAuth = scratch.filePath(QStringLiteral("server"));
        const QString clientAuth = scratch.filePath(QStringLiteral("client"));
        // xauth takes the key in hexadecimal, 32 digits for the 16 bytes of an MIT-MAGIC-COOKIE-1,
        // the protocol that the "." below is short for.
        const QString cookie = QStringLiteral("0123456789abcdef0123456789abcdef");
        std::unique_ptr<Xvfb> server;
        std::unique_ptr<SilentServer> silent;
        std::string display;
        // Points the X client code at the scratch file, so that the cookies of whoever runs the
        // test cannot change the answer. For "no cookie" the file is never created, and the client
        // has nothing to show.
        qputenv("XAUTHORITY", clientAuth.toLocal8Bit());
        if (how == QLatin1String("open") || how == QLatin1String("no such screen")) {
            server = std::make_unique<Xvfb>(QStringList{});
        } else if (how == QLatin1String("loopback cookie")) {
            // The display number is not known until the server runs, so the entry goes under :0;
            // the server accepts the keys in its file whatever display they are filed under.
            QVERIFY(RunXauth(serverAuth, {QStringLiteral("add"), QStringLiteral(":0"),
                                          QStringLiteral("."), cookie}));
            server =
                std::make_unique<Xvfb>(QStringList{QStringLiteral("-listen"), QStringLiteral("tcp"),
                                                   QStringLiteral("-auth"), serverAuth});
        } else if (how == QLatin1String("cookie") || how == QLatin1String("no cookie")) {
            QVERIFY(RunXauth(serverAuth, {QStringLiteral("add"), QStringLiteral(":0"),
                                          QStringLiteral("."), cookie}));
            server = std::make_unique<Xvfb>(QStringList{QStringLiteral("-auth"), serverAuth});
        } else if (how == QLatin1String("silent")) {
            silent = std::make_unique<SilentServer>();
            QVERIFY(silent->listening());
            display = silent->display();
        } else if (how == QLatin1String("nothing")) {
            display = ":799";
        } else if (how == QLatin1String("garbage")) {
            display = "no display here";
        }
        if (server) {
            if (!server->started())
                QSKIP("Xvfb did not start");
            display = server->display().toStdString();
            // Asks for screen 5. Xvfb starts with screen 0 alone, so there is a server to reach
            // but the connection still fails.
            if (how == QLatin1String("no such screen"))
                display += ".5";
            if (how == QLatin1String("loopback cookie")) {
                display = "127.0.0.2" + display;
                QVERIFY(
                    RunXauth(clientAuth, {QStringLiteral("add"), QString::fromStdString(display),
                                          QStringLiteral("."), cookie}));
            }
            if (how == QLatin1String("cookie"))
                QVERIFY(RunXauth(clientAuth, {QStringLiteral("add"), server->display(),
                                              QStringLiteral("."), cookie}));
        }
        // The silent server is given a short wait; the others the launcher's own.
        const auto wait =
            how == QLatin1String("silent") ? std::chrono::milliseconds(300) : quibrel::xAnswerWait;
        // Declared after the servers, so what the probes hold is released before a server is
        // stopped.
        std::vector<XProbe> probes;
        probes.push_back(quibrel::ProbeXDisplay(display, wait));
        // Connected on this thread (where a silent server would end the process), every other
        // answer is the same.
        if (answer != XAnswer::Silent)
            probes.push_back(quibrel::ConnectXOrEnd(display, wait, "not to be written\n"));
        // Comes before the comparisons, because a failed one returns from the test at once.
        qunsetenv("XAUTHORITY");
        for (const XProbe& probe : probes) {
            QCOMPARE(probe.answer, answer);
            if (answer == XAnswer::Refused)
                QVERIFY2(!probe.reason.empty(), "the server's reason");
            // Only an accepted connection is handed back, still open.
            QCOMPARE(probe.connection != nullptr, answer == XAnswer::Accepted);
            if (probe.connection) {
                // The probe holds the connection without its xcb type, hence the cast. A result of
                // 0 from xcb means that the connection has met no error.
                auto* connection = static_cast<xcb_connection_t*>(probe.connection.get());
                QCOMPARE(xcb_connection_has_error(connection), 0);
            }
        }
    }
};

// Creates a core application without a GUI: QProcess has an application object to work under, and
// the test program itself needs no display to start.
QTEST_GUILESS_MAIN(PlatformChoiceTest)
#include "platform_choice_test.moc"
