// The stored font selection: what is written reads back the same, and a file that is not a
// whole selection reads as none, so that the launcher works the selection out again.

#include "font_selection_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <string>

class FontSelectionStoreTest : public QObject {
    Q_OBJECT

private:
    // Shared by the tests of this class, so each of them uses a file name of its own.
    QTemporaryDir work_;

    std::string Path(const char* name) const
    {
        // encodeName gives the bytes that the file system uses for the name, which is the form the
        // store's functions take.
        return QFile::encodeName(work_.filePath(QString::fromLatin1(name))).toStdString();
    }

private slots:
    void shouldReadBackWhatWasWritten()
    {
        quibrel::StoredSelection written;
        written.eachValueRejected = true;
        // The counts are stored in their own right: 12 faces are kept although the kept list below
        // has one entry, and both must come back unchanged.
        written.keptFaces = 12;
        written.setFaces = 40;
        // The sample holds what a line format could trip over: a backslash before a colon here, a
        // space in a file name and several lines of sources below.
        written.kept = {":slant=100:weight=80:file=/fonts/a\\:b.ttf:index=0"};
        written.files = {"/fonts/one.ttf", "/fonts/two words.otf"};
        written.sources = "fontconfig 21401\nfile 1.2 3 /etc/fonts/fonts.conf\ndir - /nowhere\n";
        // In a directory that is not there yet.
        const std::string path = Path("cache/quibrel-launcher/font-selection-1");
        // The two directories above the file do not exist yet, so writing has to create them.
        QVERIFY(quibrel::WriteStoredSelection(path, written));
        const std::optional<quibrel::StoredSelection> read = quibrel::ReadStoredSelection(path);
        QVERIFY(read);
        QCOMPARE(read->eachValueRejected, true);
        QCOMPARE(read->keptFaces, 12);
        QCOMPARE(read->setFaces, 40);
        QCOMPARE(read->kept, written.kept);
        QCOMPARE(read->files, written.files);
        QCOMPARE(read->sources, written.sources);
        // Nothing is left beside it.
        QCOMPARE(
            QDir(work_.filePath(QStringLiteral("cache/quibrel-launcher"))).entryList(QDir::Files),
            QStringList{QStringLiteral("font-selection-1")});
    }

    void shouldReadNoSelectionFromAnIncompleteFile_data()
    {
        QTest::addColumn<QByteArray>("text");
        // The rows are put together from the same parts, so that a row can leave out or spoil one
        // line while the others keep their usual form.
        const QByteArray head = "quibrel-launcher font selection 1\n";
        const QByteArray sources = "sources\nfontconfig 21401\n";
        QTest::newRow("empty") << QByteArray();
        // Only the number at the end of the first line differs from the head used elsewhere, and
        // that is enough for the file to be refused.
        QTest::newRow("another format") << QByteArray("quibrel-launcher font selection 2\n"
                                                      "form short\nkept 3\nof 9\n") +
                                               sources;
        // Ends in the middle of a line and before the sources, as a write broken off would leave
        // it.
        QTest::newRow("cut short") << head + "form short\nkept 3\nof 9\nface :fi";
        QTest::newRow("no sources") << head + "form short\nkept 3\nof 9\n";
        QTest::newRow("empty sources") << head + "form short\nkept 3\nof 9\nsources\n";
        QTest::newRow("no form") << head + "kept 3\nof 9\n" + sources;
        QTest::newRow("unknown form") << head + "form wide\nkept 3\nof 9\n" + sources;
        QTest::newRow("no count") << head + "form short\nof 9\n" + sources;
        // The whole word must be a number: 3x may not be read as 3 with the rest ignored.
        QTest::newRow("count not a number") << head + "form short\nkept 3x\nof 9\n" + sources;
        // A well-formed number that is still refused, since a selection that keeps no faces is not
        // a usable one.
        QTest::newRow("no faces kept") << head + "form short\nkept 0\nof 9\n" + sources;
        QTest::newRow("unknown line") << head + "form short\nkept 3\nof 9\nwhat\n" + sources;
    }

    void shouldReadNoSelectionFromAnIncompleteFile()
    {
        QFETCH(QByteArray, text);
        const std::string path = Path("incomplete");
        QFile file(QString::fromStdString(path));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        // Closing flushes the buffered text; reading the path before that could find an empty file
        // and pass for the wrong reason.
        file.close();
        QVERIFY(!quibrel::ReadStoredSelection(path));
    }

    void shouldReadNoSelectionWhereThereIsNone()
    {
        QVERIFY(!quibrel::ReadStoredSelection(Path("not-there")));
    }

    void shouldNotStoreWhatWouldNotReadBack()
    {
        quibrel::StoredSelection selection;
        selection.keptFaces = 1;
        selection.setFaces = 1;
        // The file is made of lines, so a name with a line break would come back as two. Writing
        // must refuse it and leave no file at the path.
        selection.files = {"/fonts/line\nbreak.ttf"};
        selection.sources = "fontconfig 21401\n";
        QVERIFY(!quibrel::WriteStoredSelection(Path("line-break"), selection));
        QVERIFY(!QFile::exists(QString::fromStdString(Path("line-break"))));
    }

    void shouldFindTheStoreInTheUsersCacheDirectory_data()
    {
        QTest::addColumn<QByteArray>("cache");
        QTest::addColumn<QByteArray>("home");
        QTest::addColumn<QString>("expected");
        QTest::newRow("cache directory")
            << QByteArray("/c") << QByteArray("/h") << QStringLiteral("/c/quibrel-launcher");
        // A cache directory that is not an absolute path counts as unset, and the place falls back
        // to .cache under the home directory.
        QTest::newRow("relative cache directory, ignored")
            << QByteArray("c") << QByteArray("/h") << QStringLiteral("/h/.cache/quibrel-launcher");
        QTest::newRow("home only")
            << QByteArray() << QByteArray("/h") << QStringLiteral("/h/.cache/quibrel-launcher");
        // With nothing to build on, the result is an empty string rather than a path relative to
        // the current directory.
        QTest::newRow("neither") << QByteArray() << QByteArray() << QString();
        // fontconfig names the files of "/c//d/../e/" as "/c/e/…".
        QTest::newRow("written loosely") << QByteArray("/c//d/../e/") << QByteArray("/h")
                                         << QStringLiteral("/c/e/quibrel-launcher");
    }

    void shouldFindTheStoreInTheUsersCacheDirectory()
    {
        QFETCH(QByteArray, cache);
        QFETCH(QByteArray, home);
        QFETCH(QString, expected);
        const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
        const QByteArray savedHome = qgetenv("HOME");
        // An empty value stands for a variable that is not set, both in the rows and when the
        // saved values are put back.
        const auto set = [](const char* name, const QByteArray& value) {
            if (value.isEmpty())
                qunsetenv(name);
            else
                qputenv(name, value);
        };
        set("XDG_CACHE_HOME", cache);
        set("HOME", home);
        // The variables are restored between this call and the comparison, because a failing
        // QCOMPARE returns at once and would leave the changed values to later tests.
        const std::string found = quibrel::SelectionStoreDirectory();
        set("XDG_CACHE_HOME", savedCache);
        set("HOME", savedHome);
        QCOMPARE(QString::fromStdString(found), expected);
    }
};

QTEST_GUILESS_MAIN(FontSelectionStoreTest)
#include "font_selection_store_test.moc"
