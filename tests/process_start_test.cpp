#include "program_headers.h"
#include "standin_record.h"

// Qt 6.4's moc cannot read the C++20 library headers that these bring in.
#ifndef Q_MOC_RUN
#include "kept_environment.h"
#include "process_start.h"
#include "system_calls.h"
#endif

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Only the comparison of two counts in the same process means anything, since the test runner
// holds descriptors of its own. System is asked for besides Files because a descriptor may stand
// for a pipe, a socket or a device such as /dev/null.
int CountOpenDescriptors()
{
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

bool InstallStandin(const QString& path)
{
    // QFile::copy refuses to overwrite, so an earlier file has to go first. The result is ignored
    // because there is often nothing to remove.
    QFile::remove(path);
    return QFile::copy(QStringLiteral(STANDIN_PATH), path) &&
           QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

bool WriteWindowsProgram(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(WindowsProgramHeader()) > 0;
}

QByteArray FileId(const char* path)
{
    struct stat info{};
    if (::stat(path, &info) != 0)
        return "?";
    return QByteArray::number(static_cast<qulonglong>(info.st_dev)) + ':' +
           QByteArray::number(static_cast<qulonglong>(info.st_ino));
}

// Copies the entries, so later changes to the environment do not alter the result. They are sorted
// because their order in environ carries no meaning and would make equal environments compare as
// different.
QByteArrayList SortedEnvironment()
{
    QByteArrayList entries;
    for (char** entry = environ; *entry != nullptr; ++entry)
        entries.append(*entry);
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The situation a row sets up, as distinct from StartRefusal, the cause reported for it. Several
// situations share one cause: a missing demo, one without execute permission, a directory and a
// demo only in the current directory are all NotFound.
enum class Refusal {
    Missing,
    NotExecutable,
    NotAnExecutable,
    Directory,
    OnlyInCurrentDirectory,
    ArgumentTooLong,
    EmbeddedNul,
    LoneSurrogate,
    CurrentDirectoryDeleted,
    CurrentDirectoryUnreadable,
    SpawnRefused,
    WindowsProgramWithoutWine,
    WineNotStartable,
    NoArguments,
};

} // namespace

using quibrel::StartRefusal;

// The table columns carry both enums inside QVariant, which needs them declared as metatypes. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Refusal)
Q_DECLARE_METATYPE(StartRefusal)

class ProcessStartTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> temp_;
    QString bin_;
    QString work_;
    QString record_;
    QByteArray savedPath_;
    QString savedDirectory_;

private slots:
    void initTestCase()
    {
        // The demo is looked up beside the running program first; nothing may stand there.
        QVERIFY(!QFile::exists(QCoreApplication::applicationDirPath() + "/Quibrel.exe"));
        // Taken once, before the first init overwrites both; cleanup puts them back after each
        // test.
        savedPath_ = qgetenv("PATH");
        savedDirectory_ = QDir::currentPath();
    }

    // Runs before each row of a table too, so a row may damage the demo or the work directory
    // without affecting the next one.
    void init()
    {
        temp_ = std::make_unique<QTemporaryDir>();
        QVERIFY(temp_->isValid());
        bin_ = temp_->filePath("bin");
        work_ = temp_->filePath("work dir with blanks");
        record_ = temp_->filePath("record");
        QVERIFY(QDir().mkpath(bin_) && QDir().mkpath(work_));
        QVERIFY(InstallStandin(bin_ + "/Quibrel.exe"));
        // PATH is replaced and not extended, so a Wine installed on the machine cannot be found by
        // the tests that expect none.
        qputenv("PATH", bin_.toUtf8());
        qputenv("QUIBREL_STANDIN_RECORD", record_.toUtf8());
        // The current directory differs from the demo's, so a record with the wrong cwd shows up,
        // and the blanks in its name would expose any splitting of the path.
        QVERIFY(QDir::setCurrent(work_));
    }

    void cleanup()
    {
        // The process has to leave the work directory before temp_ removes it.
        QDir::setCurrent(savedDirectory_);
        qputenv("PATH", savedPath_);
        // Collects finished children that a failed test did not wait for; otherwise the refusal
        // test would find them and not get ECHILD. WNOHANG keeps a child that is still running
        // from blocking the cleanup.
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        temp_.reset();
    }

    void shouldStartTheDemoAsAskedFor()
    {
        // What the launcher holds must not reach the demo: an open descriptor, a blocked and
        // an ignored signal.
        const int stray = ::open("/dev/null", O_RDONLY);
        // Standard input, output and error must already be open. If the stray descriptor took one
        // of their numbers, the "0 1 2" expected below could not show that it was kept from the
        // demo.
        QVERIFY(stray > 2);
        sigset_t block, saved;
        sigemptyset(&block);
        sigaddset(&block, SIGUSR1);
        // A blocked signal stays blocked across exec, and so does an ignored one. A signal with a
        // handler would prove nothing, since exec resets it to the default.
        sigprocmask(SIG_BLOCK, &block, &saved);
        const auto previous = std::signal(SIGUSR2, SIG_IGN);

        // A shell or a second splitting would change these: a trailing blank, inner quotes, a
        // command substitution and a semicolon. The last argument has characters of two, three and
        // four bytes in UTF-8.
        const QStringList sent{"Quibrel.exe", "-w1280 ", "-h 720 \"quoted\" $(id);", "-win",
                               QString::fromUtf8("-v\u00fc\u20ac\U0001F600")};
        // Counted with the stray descriptor open and compared before it is closed, so a difference
        // comes from the start alone.
        const int before = CountOpenDescriptors();
        const bool started = static_cast<bool>(quibrel::StartDemoProcess(sent));

        // The signal state is restored before the first check, because a failing QVERIFY or
        // QCOMPARE returns from the function at once.
        std::signal(SIGUSR2, previous);
        sigprocmask(SIG_SETMASK, &saved, nullptr);
        QCOMPARE(CountOpenDescriptors(), before);
        ::close(stray);
        QVERIFY(started);

        const StandinRecord record = StandinRecord::Read(record_);
        QByteArrayList expected;
        for (const QString& argument : sent)
            expected.append(argument.toUtf8());
        // The first argument arrives as the plain name that was sent, although the program was
        // found by its full path, which the exe field shows.
        QCOMPARE(record.arguments, expected);
        QCOMPARE(record.field("cwd"), work_.toUtf8());
        QCOMPARE(record.field("exe"), (bin_ + "/Quibrel.exe").toUtf8());
        QCOMPARE(record.field("fds"), QByteArray("0 1 2"));
        // A session id equal to the pid means that the demo leads a session of its own and does
        // not share the launcher's.
        QCOMPARE(record.number("sid"), record.number("pid"));
        QCOMPARE(record.number("blocked"), 0ll);
        QCOMPARE(record.number("ignored"), 0ll);
        // Waiting for this very pid shows that the demo is a direct child, and it collects the
        // child so that none is left for later tests.
        QCOMPARE(::waitpid(static_cast<pid_t>(record.number("pid")), nullptr, 0),
                 static_cast<pid_t>(record.number("pid")));
    }

    void shouldStartAWindowsDemoThroughWine_data()
    {
        QTest::addColumn<QStringList>("wines"); // the Wine programs on PATH, each a stand-in
        QTest::addColumn<QString>("expected");
        // wine64 is listed first here, so the expected "wine" shows a preference by name and not
        // by the order of installation.
        QTest::newRow("wine first") << QStringList{"wine64", "wine"} << "wine";
        QTest::newRow("wine64 where there is no wine") << QStringList{"wine64"} << "wine64";
    }

    void shouldStartAWindowsDemoThroughWine()
    {
        QFETCH(QStringList, wines);
        QFETCH(QString, expected);
        const QString demo = bin_ + "/Quibrel.exe";
        QVERIFY(WriteWindowsProgram(demo));
        const QString wineDir = temp_->filePath("wine bin");
        QVERIFY(QDir().mkpath(wineDir));
        for (const QString& wine : wines)
            QVERIFY(InstallStandin(wineDir + '/' + wine));
        // The demo and Wine lie in different directories of PATH, so the search for Wine has to go
        // on past the first one.
        qputenv("PATH", (bin_ + ':' + wineDir).toUtf8());
        const int stray = ::open("/dev/null", O_RDONLY);
        QVERIFY(stray > 2);

        const QStringList options{"-w800", "-h600", "-win", "-v", "-s"};
        const bool started =
            static_cast<bool>(quibrel::StartDemoProcess(QStringList{"Quibrel.exe"} + options));
        ::close(stray);
        QVERIFY(started);

        const StandinRecord record = StandinRecord::Read(record_);
        // Wine gets its own name, then the demo's full path in place of the plain "Quibrel.exe",
        // then the options unchanged: "wine", the path, "-w800" and so on.
        QByteArrayList arguments{expected.toUtf8(), demo.toUtf8()};
        for (const QString& option : options)
            arguments.append(option.toUtf8());
        QCOMPARE(record.arguments, arguments);
        QCOMPARE(record.field("exe"), (wineDir + '/' + expected).toUtf8());
        QCOMPARE(record.field("cwd"), work_.toUtf8());
        QCOMPARE(record.field("fds"), QByteArray("0 1 2"));
        QCOMPARE(record.number("sid"), record.number("pid"));
        QCOMPARE(record.number("blocked"), 0ll);
        QCOMPARE(record.number("ignored"), 0ll);
        const auto pid = static_cast<pid_t>(record.number("pid"));
        QCOMPARE(::waitpid(pid, nullptr, 0), pid);
    }

    void shouldFindTheDemoBesideTheLauncherFirst_data()
    {
        QTest::addColumn<bool>("besideExecutable");
        QTest::addColumn<bool>("besideNotExecutable");
        QTest::addColumn<bool>("besideWins");
        QTest::addColumn<QString>("launcherDirName");

        QTest::newRow("beside the launcher and on PATH") << true << false << true << "launcher";
        QTest::newRow("only on PATH") << false << false << false << "launcher";
        QTest::newRow("beside but not executable") << false << true << false << "launcher";
        // The long path is 200 + 1 + 200 = 401 characters below the temporary directory. It takes
        // two levels because a single file name may have at most 255 bytes on common Linux file
        // systems.
        QTest::newRow("beside a launcher with a long path")
            << true << false << true
            << QString(200, QLatin1Char('l')) + "/" + QString(200, QLatin1Char('m'));
    }

    void shouldFindTheDemoBesideTheLauncherFirst()
    {
        QFETCH(bool, besideExecutable);
        QFETCH(bool, besideNotExecutable);
        QFETCH(bool, besideWins);
        QFETCH(QString, launcherDirName);
        const QString launcherDir = temp_->filePath(launcherDirName);
        QVERIFY(QDir().mkpath(launcherDir));
        const QString beside = launcherDir + "/Quibrel.exe";
        if (besideExecutable)
            QVERIFY(InstallStandin(beside));
        if (besideNotExecutable) {
            QVERIFY(InstallStandin(beside));
            // The file beside the launcher stays in place but loses its execute permission, so the
            // search must pass over it and take the one on PATH.
            QVERIFY(QFile::setPermissions(beside, QFile::ReadOwner | QFile::WriteOwner));
        }
        // No file is created under this name; only the directory part matters for finding the demo
        // beside it.
        const std::string launcher = (launcherDir + "/quibrel-launcher").toStdString();

        QVERIFY(quibrel::StartDemoProcess(QStringList{"Quibrel.exe"}, nullptr, launcher));
        const StandinRecord record = StandinRecord::Read(record_);
        QCOMPARE(record.field("exe"), (besideWins ? beside : bin_ + "/Quibrel.exe").toUtf8());
        const auto pid = static_cast<pid_t>(record.number("pid"));
        QCOMPARE(::waitpid(pid, nullptr, 0), pid);
    }

    void shouldStartInACurrentDirectoryOfAnyLength()
    {
        // Deeper than the 4095 bytes a path may have: reached and left one step at a time.
        const QByteArray step(100, 'd');
        int depth = 0;
        // 45 levels of 100 characters and a slash add 45 * 101 = 4545 bytes. Each mkdir and chdir
        // takes a relative name, so no single call meets the path limit.
        for (; depth < 45; ++depth) {
            QVERIFY(::mkdir(step.constData(), 0700) == 0 && ::chdir(step.constData()) == 0);
        }
        // The full path cannot be used here, so the directory is identified by device and inode.
        const QByteArray deep = FileId(".");
        const bool started =
            static_cast<bool>(quibrel::StartDemoProcess(QStringList{"Quibrel.exe"}));
        // Climbs out before the result is checked, so a failed start does not leave the deep tree
        // for the temporary directory to remove. Going innermost first matters, since rmdir takes
        // only empty directories.
        for (; depth > 0; --depth)
            QVERIFY(::chdir("..") == 0 && ::rmdir(step.constData()) == 0);
        QVERIFY(started);
        const StandinRecord record = StandinRecord::Read(record_);
        QCOMPARE(record.field("cwd_id"), deep);
        const auto pid = static_cast<pid_t>(record.number("pid"));
        QCOMPARE(::waitpid(pid, nullptr, 0), pid);
    }

    // The launcher keeps its environment at start; what it or the toolkit change afterwards
    // (a variable set for itself, one consumed and removed) never reaches the demo.
    void shouldHandTheDemoTheEnvironmentTheLauncherWasGiven()
    {
        // One variable each for the three kinds of change made after the environment is kept: a
        // changed value, a removed variable and an added one.
        qputenv("QUIBREL_GIVEN", "as given");
        qputenv("QUIBREL_CONSUMED", "start-up token");
        qunsetenv("QUIBREL_NOT_GIVEN");
        const QByteArrayList given = SortedEnvironment();
        const quibrel::KeptEnvironment kept = quibrel::KeptEnvironment::OfThisProcess();
        qputenv("QUIBREL_GIVEN", "launcher only");
        qputenv("QUIBREL_NOT_GIVEN", "launcher only");
        qunsetenv("QUIBREL_CONSUMED");

        const bool started = static_cast<bool>(
            quibrel::StartDemoProcess(QStringList{"Quibrel.exe"}, kept.Pointers()));
        // Removed before the check, so a failure does not pass these variables on to the tests
        // that follow.
        qunsetenv("QUIBREL_NOT_GIVEN");
        qunsetenv("QUIBREL_GIVEN");
        QVERIFY(started);
        const StandinRecord record = StandinRecord::Read(record_);
        // Each entry ends with a NUL, so "A=1\0B=2\0" splits into "A=1", "B=2" and an empty piece.
        // That last piece is taken off and must be empty, which also shows that the record was not
        // cut short.
        QByteArrayList received = record.field("environ").split('\0');
        QCOMPARE(received.takeLast(), QByteArray());
        std::sort(received.begin(), received.end());
        QCOMPARE(received, given);
        const auto pid = static_cast<pid_t>(record.number("pid"));
        QCOMPARE(::waitpid(pid, nullptr, 0), pid);
    }

    void shouldRefuseAndLeaveNothingBehind_data()
    {
        QTest::addColumn<Refusal>("refusal");
        QTest::addColumn<StartRefusal>("cause");
        QTest::addColumn<int>("error"); // the errno that comes with the cause; 0 for none
        QTest::newRow("no demo anywhere") << Refusal::Missing << StartRefusal::NotFound << 0;
        QTest::newRow("demo not executable")
            << Refusal::NotExecutable << StartRefusal::NotFound << 0;
        QTest::newRow("demo not a valid executable")
            << Refusal::NotAnExecutable << StartRefusal::SpawnFailed << ENOEXEC;
        QTest::newRow("demo is a directory") << Refusal::Directory << StartRefusal::NotFound << 0;
        QTest::newRow("demo only in the current directory")
            << Refusal::OnlyInCurrentDirectory << StartRefusal::NotFound << 0;
        QTest::newRow("argument list too long")
            << Refusal::ArgumentTooLong << StartRefusal::SpawnFailed << E2BIG;
        QTest::newRow("argument with a NUL")
            << Refusal::EmbeddedNul << StartRefusal::BadArgument << 0;
        QTest::newRow("argument with a lone surrogate")
            << Refusal::LoneSurrogate << StartRefusal::BadArgument << 0;
        QTest::newRow("no arguments at all")
            << Refusal::NoArguments << StartRefusal::BadArgument << 0;
        QTest::newRow("current directory deleted")
            << Refusal::CurrentDirectoryDeleted << StartRefusal::RemovedDirectory << 0;
        QTest::newRow("current directory cannot be examined")
            << Refusal::CurrentDirectoryUnreadable << StartRefusal::DirectoryUnknown << EACCES;
        QTest::newRow("system refuses the start")
            << Refusal::SpawnRefused << StartRefusal::SpawnFailed << EAGAIN;
        QTest::newRow("Windows program, no Wine on PATH")
            << Refusal::WindowsProgramWithoutWine << StartRefusal::NoWine << 0;
        QTest::newRow("Windows program, Wine not a valid executable")
            << Refusal::WineNotStartable << StartRefusal::SpawnFailed << ENOENT;
    }

    void shouldRefuseAndLeaveNothingBehind()
    {
        QFETCH(Refusal, refusal);
        QFETCH(StartRefusal, cause);
        QFETCH(int, error);
        const QString demo = bin_ + "/Quibrel.exe";
        QStringList arguments{"Quibrel.exe", "-w800", "-h600"};
        // Declared outside the switch, so that a replacement made in one of its cases is still
        // there when StartDemoProcess runs.
        quibrel::sys::ScopedCalls calls;
        switch (refusal) {
        case Refusal::Missing:
            QVERIFY(QFile::remove(demo));
            break;
        case Refusal::NotExecutable:
            QVERIFY(QFile::setPermissions(demo, QFile::ReadOwner | QFile::WriteOwner));
            break;
        // The braces end the file's life here, which writes out and closes it before the start.
        // Its execute permission stays, so the demo is found and only the exec fails.
        case Refusal::NotAnExecutable: {
            QFile file(demo);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("this is not a program\n");
            break;
        }
        case Refusal::Directory:
            QVERIFY(QFile::remove(demo));
            // A directory normally has execute permission as well, so a check of that permission
            // alone would take it for a program.
            QVERIFY(QDir().mkpath(demo));
            break;
        case Refusal::OnlyInCurrentDirectory:
            // The demo now lies in the current directory, which is not on PATH, and it must not be
            // picked up from there.
            QVERIFY(QFile::rename(demo, work_ + "/Quibrel.exe"));
            break;
        case Refusal::ArgumentTooLong:
            // Linux limits a single argument to 128 KiB with 4 KiB pages, which 200000 bytes
            // exceed, so the exec fails with E2BIG.
            arguments.append(QString(200000, QLatin1Char('7')));
            break;
        case Refusal::EmbeddedNul:
            // As a C string this would end at the NUL: "-w80" would reach the demo and "0 -s"
            // would be lost. It has to be refused, not shortened.
            arguments[1] = QStringLiteral("-w80") + QChar(0) + QStringLiteral("0 -s");
            break;
        case Refusal::LoneSurrogate:
            // 0xD800 is the first half of a surrogate pair without its second half, which has no
            // valid UTF-8 form.
            arguments[1] = QStringLiteral("-w") + QChar(0xD800);
            break;
        case Refusal::CurrentDirectoryDeleted:
            // Linux lets a directory be removed while a process is in it, so the test goes on with
            // a current directory that no longer has a path.
            QVERIFY(QDir(work_).removeRecursively());
            break;
        case Refusal::CurrentDirectoryUnreadable:
            calls->stat = [](const char* path, struct stat* info) {
                // Only the current directory fails; other paths still get the real answer, so the
                // search for the demo works as usual.
                if (std::string_view(path) != ".")
                    return ::stat(path, info);
                errno = EACCES;
                return -1;
            };
            break;
        case Refusal::SpawnRefused:
            // posix_spawn returns its error number and does not report it through errno, and the
            // replacement does the same.
            calls->spawn = [](pid_t*, const char*, const posix_spawn_file_actions_t*,
                              const posix_spawnattr_t*, char* const*,
                              char* const*) { return EAGAIN; };
            break;
        case Refusal::WindowsProgramWithoutWine:
            QVERIFY(WriteWindowsProgram(demo));
            break;
        case Refusal::WineNotStartable: {
            QVERIFY(WriteWindowsProgram(demo));
            QFile wine(bin_ + "/wine");
            QVERIFY(wine.open(QIODevice::WriteOnly));
            // Its interpreter is missing: ENOENT, where starting the demo itself gives ENOEXEC.
            wine.write("#!/nonexistent/wine-loader\n");
            // The script has to be written out and closed before the start, since Linux refuses to
            // execute a file that is open for writing.
            wine.close();
            QVERIFY(wine.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            break;
        }
        case Refusal::NoArguments:
            // Not even the program's name is left, so there is nothing to look up.
            arguments.clear();
            break;
        }

        const int before = CountOpenDescriptors();
        const quibrel::DemoStart start = quibrel::StartDemoProcess(arguments);
        QVERIFY(!start);
        // The optional is checked first because the next line dereferences it.
        QVERIFY(start.refusal.has_value());
        QCOMPARE(*start.refusal, cause);
        QCOMPARE(start.error, error);
        QCOMPARE(CountOpenDescriptors(), before);
        errno = 0;
        // -1 with ECHILD means that there is no child at all. A child still running would give 0,
        // and a finished one its pid.
        QCOMPARE(::waitpid(-1, nullptr, WNOHANG), -1);
        QCOMPARE(errno, ECHILD);
        QVERIFY(!QFile::exists(record_));
    }
};

// The guiless main still creates a QCoreApplication, which applicationDirPath needs.
QTEST_GUILESS_MAIN(ProcessStartTest)
#include "process_start_test.moc"
