// Qt 6.4's moc cannot read the C++20 library headers that these bring in.
#ifndef Q_MOC_RUN
#include "catalogue.h"
#include "preferred.h"
#endif
#include <QTest>

#include <climits>

using quibrel::Resolution;
using Modes = QList<Resolution>;

class ModesTest : public QObject {
    Q_OBJECT

private slots:
    void shouldListEachSizeOnceInNumericOrder_data()
    {
        QTest::addColumn<Modes>("reported");
        QTest::addColumn<QStringList>("items");

        QTest::newRow("depths and rates of one size collapse")
            << Modes{{800, 600}, {800, 600}, {800, 600}, {800, 600}} << QStringList{"800x600"};
        QTest::newRow("numeric order, not textual")
            << Modes{{1280, 1024}, {1024, 768}, {1280, 720}, {800, 600}}
            << QStringList{"800x600", "1024x768", "1280x720", "1280x1024"};
        QTest::newRow("portrait sorts by its width")
            << Modes{{800, 600}, {768, 1024}, {1024, 768}}
            << QStringList{"768x1024", "800x600", "1024x768"};
        QTest::newRow("nine digits against ten")
            << Modes{{10000, 1}, {9999, 2}} << QStringList{"9999x2", "10000x1"};
        QTest::newRow("signed extremes")
            << Modes{{INT32_MAX, 0}, {INT32_MIN, -1}, {0, 0}}
            << QStringList{"-2147483648x-1", "0x0", "2147483647x0"};
        QTest::newRow("nothing reported") << Modes{} << QStringList{};
    }

    void shouldListEachSizeOnceInNumericOrder()
    {
        QFETCH(Modes, reported);
        QFETCH(QStringList, items);
        QCOMPARE(quibrel::ItemList(quibrel::BuildCatalogue(reported)), items);
    }

    // The display reports a list; the catalogue holds what it reported and nothing past it.
    void shouldListExactlyTheReportedModes_data()
    {
        QTest::addColumn<Modes>("modes");
        QTest::addColumn<int>("reportedCount");
        QTest::addColumn<QStringList>("items");

        const Modes five{{640, 480}, {800, 600}, {1024, 768}, {1280, 720}, {1920, 1080}};
        QTest::newRow("three reported, later modes absent")
            << five << 3 << QStringList{"640x480", "800x600", "1024x768"};
        QTest::newRow("none reported gives nothing") << five << 0 << QStringList{};
        QTest::newRow("all reported")
            << five << 5
            << QStringList{"640x480", "800x600", "1024x768", "1280x720", "1920x1080"};
    }

    void shouldListExactlyTheReportedModes()
    {
        QFETCH(Modes, modes);
        QFETCH(int, reportedCount);
        QFETCH(QStringList, items);
        const quibrel::DisplayModeCatalogue catalogue =
            quibrel::BuildCatalogue(modes.first(reportedCount));
        QCOMPARE(quibrel::ItemList(catalogue), items);
        QCOMPARE(static_cast<int>(catalogue.size()), reportedCount);
    }

    void shouldPreferTheFirstListedResolutionPresent_data()
    {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<int>("expected");

        QTest::newRow("1280x720 before larger ones")
            << QStringList{"640x480", "800x600", "1024x768", "1280x720", "1920x1080"} << 3;
        QTest::newRow("1920x1080 without 1280x720")
            << QStringList{"800x600", "1024x768", "1920x1080"} << 2;
        QTest::newRow("1024x768 next") << QStringList{"800x600", "1024x768"} << 1;
        QTest::newRow("800x600 last") << QStringList{"640x480", "800x600"} << 1;
        QTest::newRow("none preferred") << QStringList{"640x480", "1280x800", "1600x900"} << -1;
        QTest::newRow("empty list") << QStringList{} << -1;
        QTest::newRow("whole text only")
            << QStringList{"1280x7200", "12800x720", "1920x1080"} << 2;
        QTest::newRow("letter case ignored") << QStringList{"640x480", "1024X768"} << 1;
    }

    void shouldPreferTheFirstListedResolutionPresent()
    {
        QFETCH(QStringList, items);
        QFETCH(int, expected);
        const auto index = quibrel::PreferredIndex(items);
        QCOMPARE(index ? static_cast<int>(*index) : -1, expected);
    }
};

QTEST_GUILESS_MAIN(ModesTest)
#include "modes_test.moc"
