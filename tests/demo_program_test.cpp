/*
 * Exercises the choice of how a demo file is started: as it is, through wine or wine64, or not at
 * all. A row supplies the file's bytes, the Wine programs to put on PATH and an optional system
 * call failure; the test builds that setting in a temporary directory and compares the chosen
 * program and arguments with the expected Start value. Further tests cover an empty argument list
 * and the PATH search by itself. PATH belongs to the whole process, so it is saved before the
 * first test and put back after each one.
 */
#include "program_headers.h"

// Qt 6.4's moc cannot read the C++20 library headers that these bring in.
#ifndef Q_MOC_RUN
#include "demo_program.h"
#include "system_calls.h"
#endif

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

namespace {

// Refused means that the file needs Wine and none was found, which shows as an empty result.
// Direct is also the expected outcome for a file that cannot be opened or read.
enum class Start { Direct, Wine, Wine64, Refused };
enum class Failure { None, Open, Read };

QByteArray Elf()
{
    // The literal is split after \x7f because a hex escape takes in as many hex digits as follow,
    // and the E of ELF is one. The length 7 counts 1 + 3 + 3 bytes; with the padding the array
    // comes to 127 bytes, none of which start with MZ.
    QByteArray bytes("\x7f"
                     "ELF\x02\x01\x01",
                     7);
    bytes.append(QByteArray(120, '\0'));
    return bytes;
}

// Returns true only if the file was opened, written in full and given its permissions. The
// permissions are set outright rather than left to the umask, so a file written with executable
// false has no execute bit for the PATH tests to trip over.
bool WriteFile(const QString& path, const QByteArray& bytes, bool executable)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
    if (executable)
        permissions |= QFile::ExeOwner;
    return QFile::setPermissions(path, permissions);
}

// Variadic because it takes the place of open, whose mode argument is optional. Like the real call
// it reports failure through errno and -1.
int RefuseOpen(const char*, int, ...)
{
    errno = EACCES;
    return -1;
}

std::vector<std::string> Strings(const QStringList& list)
{
    std::vector<std::string> strings;
    for (const QString& text : list)
        strings.push_back(text.toStdString());
    return strings;
}

} // namespace

// Lets the data columns carry these enums through QVariant. The macro belongs at global scope,
// which is why it comes after the unnamed namespace has closed.
Q_DECLARE_METATYPE(Start)
Q_DECLARE_METATYPE(Failure)

class DemoProgramTest : public QObject {
    Q_OBJECT

private:
    QByteArray savedPath_;

private slots:
    void initTestCase() { savedPath_ = qgetenv("PATH"); }
    // Runs after each data row as well as after each plain test, so a PATH that points into a
    // deleted temporary directory never reaches the next one.
    void cleanup() { qputenv("PATH", savedPath_); }

    void shouldChooseTheStartByTheFileHeader_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<QStringList>("wines"); // the Wine programs on PATH
        QTest::addColumn<Start>("start");

        const QByteArray pe = WindowsProgramHeader();
        const QStringList both{"wine", "wine64"};
        // 0x40 bytes are just the DOS header, whose last four bytes, from 0x3C, hold the offset of
        // the PE signature. The offset is little-endian, so 00 10 in its low bytes reads as
        // 0x1000.
        QByteArray peBeyondEnd = pe.left(0x40);
        peBeyondEnd[0x3C] = '\x00';
        peBeyondEnd[0x3D] = '\x10'; // 0x1000, past the end of the file
        QByteArray mzWithNe = pe;
        // The explicit length keeps the two zero bytes, at which the plain constructor would stop.
        // The replacement has the same length as what it replaces, so nothing after it moves.
        mzWithNe.replace(0x80, 4, QByteArray("NE\0\0", 4));
        QByteArray mzWithHugeOffset = pe;
        // An offset of 0xFFFFFFFF checks the range arithmetic: adding the signature's length in 32
        // bits would wrap round to a small number that looks as if it lay inside the file.
        mzWithHugeOffset.replace(0x3C, 4, QByteArray("\xff\xff\xff\xff", 4));

        QTest::newRow("PE program, wine and wine64 on PATH")
            << pe << Failure::None << both << Start::Wine;
        QTest::newRow("PE program right after the DOS header")
            << WindowsProgramHeader(0x40) << Failure::None << both << Start::Wine;
        // In this row the test also puts a wine without the execute bit into the directory, so
        // wine64 is chosen only if that one is passed over.
        QTest::newRow("PE program, only wine64 on PATH")
            << pe << Failure::None << QStringList{"wine64"} << Start::Wine64;
        QTest::newRow("PE program, no Wine on PATH")
            << pe << Failure::None << QStringList{} << Start::Refused;
        QTest::newRow("MZ with a signature other than PE")
            << mzWithNe << Failure::None << both << Start::Direct;
        QTest::newRow("MZ whose PE offset lies past the end")
            << peBeyondEnd << Failure::None << both << Start::Direct;
        QTest::newRow("MZ whose PE offset is 4 GiB - 1")
            << mzWithHugeOffset << Failure::None << both << Start::Direct;
        // The signature starts at 0x80 and has four bytes; cutting at 0x82 leaves the letters PE
        // without the two zero bytes that complete it.
        QTest::newRow("PE signature cut short")
            << pe.left(0x82) << Failure::None << both << Start::Direct;
        QTest::newRow("ELF program") << Elf() << Failure::None << both << Start::Direct;
        QTest::newRow("#! script")
            << QByteArray("#!/bin/sh\nexec true\n") << Failure::None << both << Start::Direct;
        QTest::newRow("empty file") << QByteArray() << Failure::None << both << Start::Direct;
        // 0x3E falls in the middle of the offset field at 0x3C to 0x3F, so the offset itself
        // cannot be read in full.
        QTest::newRow("truncated DOS header")
            << pe.left(0x3E) << Failure::None << both << Start::Direct;
        QTest::newRow("PE program that cannot be opened")
            << pe << Failure::Open << both << Start::Direct;
        QTest::newRow("PE program that cannot be read")
            << pe << Failure::Read << both << Start::Direct;
    }

    void shouldChooseTheStartByTheFileHeader()
    {
        QFETCH(QByteArray, header);
        QFETCH(Failure, failure);
        QFETCH(QStringList, wines);
        QFETCH(Start, start);

        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        const QString demo = temp.filePath("app/Quibrel.exe");
        const QString bin = temp.filePath("bin");
        QVERIFY(QDir().mkpath(temp.filePath("app")) && QDir().mkpath(bin));
        QVERIFY(WriteFile(demo, header, true));
        for (const QString& wine : wines)
            QVERIFY(WriteFile(bin + '/' + wine, "#!/bin/sh\n", true));
        // A Wine that is there but not executable is not one.
        if (!wines.contains("wine"))
            QVERIFY(WriteFile(bin + "/wine", "#!/bin/sh\n", false));
        // The first entry names a directory that does not exist, so the search has to go on past
        // it to reach bin.
        qputenv("PATH", (temp.filePath("nowhere") + ':' + bin).toUtf8());

        // The calls are replaced only after the files have been written, and stay replaced for
        // IsWindowsProgram below, so both functions meet the same failure.
        quibrel::sys::ScopedCalls calls;
        if (failure == Failure::Open)
            calls->open = RefuseOpen;
        if (failure == Failure::Read)
            calls->pread = [](int, void*, std::size_t, off_t) -> ssize_t {
                errno = EIO;
                return -1;
            };

        const QStringList options{"-w1280", "-h720", "-win", "-v", "-s"};
        const auto chosen = quibrel::ChooseProgramStart(
            demo.toStdString(), Strings(QStringList{"Quibrel.exe"} + options));
        // The file's kind must not depend on Wine being there: Refused still counts as a Windows
        // program, while the rows with a failing open or read do not.
        QCOMPARE(quibrel::IsWindowsProgram(demo.toStdString()),
                 start == Start::Wine || start == Start::Wine64 || start == Start::Refused);
        switch (start) {
        case Start::Direct:
            QVERIFY(chosen);
            QCOMPARE(chosen->program, demo.toStdString());
            QCOMPARE(chosen->arguments, Strings(QStringList{"Quibrel.exe"} + options));
            break;
        case Start::Wine:
        case Start::Wine64: {
            const QString wine = start == Start::Wine ? "wine" : "wine64";
            QVERIFY(chosen);
            QCOMPARE(chosen->program, (bin + '/' + wine).toStdString());
            // Wine's bare name takes the place of the first argument and the demo's full path
            // follows it, so {Quibrel.exe, -w1280, …} becomes {wine, <demo>, -w1280, …}.
            QCOMPARE(chosen->arguments, Strings(QStringList{wine, demo} + options));
            break;
        }
        case Start::Refused:
            QVERIFY(!chosen);
            break;
        }
    }

    void shouldPassAnEmptyArgumentListOnThroughWine()
    {
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        const QString demo = temp.filePath("Quibrel.exe");
        QVERIFY(WriteFile(demo, WindowsProgramHeader(), true));
        QVERIFY(WriteFile(temp.filePath("wine"), "#!/bin/sh\n", true));
        qputenv("PATH", temp.path().toUtf8());
        // With no arguments there is no program name to replace. The result must still name wine
        // and the demo, rather than dropping an element that is not there.
        const auto chosen = quibrel::ChooseProgramStart(demo.toStdString(), {});
        QVERIFY(chosen);
        QCOMPARE(chosen->arguments, Strings({"wine", demo}));
    }

    void shouldFindOnPathAsTheShellDoes_data()
    {
        QTest::addColumn<QString>("path"); // "<t>" stands for the temporary directory
        QTest::addColumn<QString>("found");

        QTest::newRow("first directory that has it") << "<t>/a:<t>/b:<t>/c" << "<t>/b/wine";
        QTest::newRow("not executable is skipped") << "<t>/n:<t>/c" << "<t>/c/wine";
        // A directory usually carries execute bits too, so a test of those bits alone would take
        // d/wine for a program.
        QTest::newRow("directory of that name is skipped") << "<t>/d:<t>/c" << "<t>/c/wine";
        // The empty entry lies between the two colons. Directory a has no wine, so the one in the
        // current directory is found before the one in c, and it is given as a relative path.
        QTest::newRow("empty entry is the current directory") << "<t>/a::<t>/c" << "./wine";
        QTest::newRow("trailing slash kept single") << "<t>/b/" << "<t>/b/wine";
        QTest::newRow("nowhere") << "<t>/a:<t>/n" << "";
    }

    void shouldFindOnPathAsTheShellDoes()
    {
        QFETCH(QString, path);
        QFETCH(QString, found);
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        // The entry d/wine creates a directory where the other places have a file. Directory a
        // stays empty.
        for (const char* directory : {"a", "b", "c", "n", "d/wine", "work"})
            QVERIFY(QDir().mkpath(temp.filePath(directory)));
        QVERIFY(WriteFile(temp.filePath("b/wine"), "#!/bin/sh\n", true));
        QVERIFY(WriteFile(temp.filePath("c/wine"), "#!/bin/sh\n", true));
        QVERIFY(WriteFile(temp.filePath("n/wine"), "#!/bin/sh\n", false));
        QVERIFY(WriteFile(temp.filePath("work/wine"), "#!/bin/sh\n", true));
        const QString saved = QDir::currentPath();
        QVERIFY(QDir::setCurrent(temp.filePath("work")));
        qputenv("PATH", path.replace("<t>", temp.path()).toUtf8());
        const auto result = quibrel::FindOnPath("wine");
        // The old directory is restored before the comparison, because a failing QCOMPARE returns
        // at once and would leave the process in a directory that is about to be deleted.
        QVERIFY(QDir::setCurrent(saved));
        QCOMPARE(QString::fromStdString(result.value_or("")), found.replace("<t>", temp.path()));
    }
};

QTEST_GUILESS_MAIN(DemoProgramTest)
#include "demo_program_test.moc"
