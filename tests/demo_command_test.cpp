// Qt 6.4's moc cannot read the C++20 library headers that these bring in.
#ifndef Q_MOC_RUN
#include "demo_command.h"
#endif
#include <QTest>

// Checks how a resolution text and three switches become the demo's argument list and its one-line
// form. A table of rows feeds one test function that passes the same inputs to both builders, so
// list and line are held to the same case. A separate test covers a very long text. The rows pin
// the split at the first lower-case x, the order of the switches and the passing on of text
// unchanged.
class DemoCommandTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest pairs this with the test of the same name without _data and runs that test once per
    // row. Each row must stream its values in the order and with the types of the columns.
    void shouldComposeArgumentsAndCommandLine_data()
    {
        QTest::addColumn<QString>("resolution");
        QTest::addColumn<bool>("windowed");
        QTest::addColumn<bool>("vsync");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("line");

        const QString demo = QStringLiteral("Quibrel.exe");
        QTest::newRow("preselected with vsync")
            << "1280x720" << false << true << false << QStringList{demo, "-w1280", "-h720", "-v"}
            << "Quibrel.exe -w1280 -h720 -v";
        QTest::newRow("windowed before vsync") << "1280x720" << true << true << false
                                               << QStringList{demo, "-w1280", "-h720", "-win", "-v"}
                                               << "Quibrel.exe -w1280 -h720 -win -v";
        QTest::newRow("all switches in order")
            << "1920x1080" << true << true << true
            << QStringList{demo, "-w1920", "-h1080", "-win", "-v", "-s"}
            << "Quibrel.exe -w1920 -h1080 -win -v -s";
        QTest::newRow("empty text, vsync")
            << "" << false << true << false << QStringList{demo, "-v"} << "Quibrel.exe -v";
        QTest::newRow("nothing at all")
            << "" << false << false << false << QStringList{demo} << "Quibrel.exe";
        // Without a lower-case x there is no split, and both size arguments are left out, not just
        // one; the switch still follows.
        QTest::newRow("upper-case X does not split")
            << "800X600" << false << false << true << QStringList{demo, "-s"} << "Quibrel.exe -s";
        // An x at index 0 counts as a split too: the empty width leaves a bare -w, and 600 becomes
        // the height.
        QTest::newRow("x first") << "x600" << false << false << false
                                 << QStringList{demo, "-w", "-h600"} << "Quibrel.exe -w -h600";
        QTest::newRow("x last") << "1024x" << false << false << false
                                << QStringList{demo, "-w1024", "-h"} << "Quibrel.exe -w1024 -h";
        QTest::newRow("x alone") << "x" << false << false << false << QStringList{demo, "-w", "-h"}
                                 << "Quibrel.exe -w -h";
        QTest::newRow("only the first x splits")
            << "1x2x3" << false << false << false << QStringList{demo, "-w1", "-h2x3"}
            << "Quibrel.exe -w1 -h2x3";
        QTest::newRow("letters pass")
            << "abcxdef" << false << false << false << QStringList{demo, "-wabc", "-hdef"}
            << "Quibrel.exe -wabc -hdef";
        // The width keeps its trailing blank, so the line shows two blanks before -h: one from the
        // text, one from the joining.
        QTest::newRow("blanks around the x stay")
            << "1280 x 720" << false << false << false << QStringList{demo, "-w1280 ", "-h 720"}
            << "Quibrel.exe -w1280  -h 720";
        // The -s and -win inside the text add no entries: the list still has three. The line
        // carries the quotes unescaped, so it cannot be split back into the same arguments.
        QTest::newRow("quotes and shell characters stay in one argument")
            << "1\"2 -s;$(id)x'3 -win'" << false << false << false
            << QStringList{demo, "-w1\"2 -s;$(id)", "-h'3 -win'"}
            << "Quibrel.exe -w1\"2 -s;$(id) -h'3 -win'";
        // The multiplication sign is not an x, so the split comes at the later x, before the 9.
        QTest::newRow("non-ASCII passes")
            << QString::fromUtf8("1280×720x9") << false << false << false
            << QStringList{demo, QString::fromUtf8("-w1280×720"), "-h9"}
            << QString::fromUtf8("Quibrel.exe -w1280×720 -h9");
    }

    void shouldComposeArgumentsAndCommandLine()
    {
        QFETCH(QString, resolution);
        QFETCH(bool, windowed);
        QFETCH(bool, vsync);
        QFETCH(bool, silent);
        QFETCH(QStringList, arguments);
        QFETCH(QString, line);
        QCOMPARE(quibrel::BuildDemoArguments(resolution, windowed, vsync, silent), arguments);
        QCOMPARE(quibrel::BuildDemoCommandLine(resolution, windowed, vsync, silent), line);
    }

    void shouldCopyLongTextWhole()
    {
        const QString width(40000, u'7');
        const QStringList arguments =
            quibrel::BuildDemoArguments(QString(width + QStringLiteral("x1")), false, false, false);
        // A shorter list ends the test here, before the index below could run past its end.
        QCOMPARE(arguments.size(), 3);
        // The two extra characters are the -w prefix: 40000 digits give 40002.
        QCOMPARE(arguments[1].size(), width.size() + 2);
    }
};

// No row needs a window, so the test runs with a core application and without a display.
QTEST_GUILESS_MAIN(DemoCommandTest)
#include "demo_command_test.moc"
