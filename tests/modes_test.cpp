// Qt 6.4's moc cannot read the C++20 library headers that these bring in.
#ifndef Q_MOC_RUN
#include "catalogue.h"
#include "output_choice.h"
#include "preferred.h"
#endif
#include <QTest>

#include <climits>

using quibrel::Resolution;
using Modes = QList<Resolution>;
using quibrel::OutputState;
using Outputs = QList<OutputState>;

namespace {

// Connected, driving a CRTC, with modes: a monitor in use.
OutputState Lit(std::uint32_t id, const char* name)
{
    // The flags are, in order, connected and driving a CRTC, and the last number counts the modes;
    // the rows below vary these one at a time.
    return {id, QString::fromLatin1(name), true, true, 3};
}

// The opposite of Lit: disconnected, without a CRTC and without modes, so it must never be chosen,
// even when it is the primary.
OutputState Dark(std::uint32_t id, const char* name)
{
    return {id, QString::fromLatin1(name), false, false, 0};
}

} // namespace

// Qt Test calls each slot once for every row that the slot of the same name ending in _data adds.
// A column's name and type must match the QFETCH that reads it, or the test aborts. As the class
// is declared in a .cpp file, moc's output has to be included at the end.
class ModesTest : public QObject {
    Q_OBJECT

private slots:
    void shouldListEachSizeOnceInNumericOrder_data()
    {
        QTest::addColumn<Modes>("reported");
        QTest::addColumn<QStringList>("items");

        QTest::newRow("depths and rates of one size collapse")
            << Modes{{800, 600}, {800, 600}, {800, 600}, {800, 600}} << QStringList{"800x600"};
        // As text, "1024x768" would come before "800x600" and "1280x1024" before "1280x720". Equal
        // widths are ordered by height, so 720 precedes 1024.
        QTest::newRow("numeric order, not textual")
            << Modes{{1280, 1024}, {1024, 768}, {1280, 720}, {800, 600}}
            << QStringList{"800x600", "1024x768", "1280x720", "1280x1024"};
        // 768 is less than 800, so 768x1024 comes first although it has more pixels than 800x600.
        QTest::newRow("portrait sorts by its width")
            << Modes{{800, 600}, {768, 1024}, {1024, 768}}
            << QStringList{"768x1024", "800x600", "1024x768"};
        QTest::newRow("nine digits against ten")
            << Modes{{10000, 1}, {9999, 2}} << QStringList{"9999x2", "10000x1"};
        // Subtracting one width from the other to compare them would overflow here; the order must
        // still be right, and negative numbers keep their sign in the text.
        QTest::newRow("signed extremes") << Modes{{INT32_MAX, 0}, {INT32_MIN, -1}, {0, 0}}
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
            << five << 5 << QStringList{"640x480", "800x600", "1024x768", "1280x720", "1920x1080"};
    }

    void shouldListExactlyTheReportedModes()
    {
        QFETCH(Modes, modes);
        QFETCH(int, reportedCount);
        QFETCH(QStringList, items);
        // first() needs a count between 0 and the size of the list, so a new row must not claim
        // more modes than it supplies.
        const quibrel::DisplayModeCatalogue catalogue =
            quibrel::BuildCatalogue(modes.first(reportedCount));
        QCOMPARE(quibrel::ItemList(catalogue), items);
        // The sizes in the rows are all different, so merging repeats cannot make this count
        // differ.
        QCOMPARE(static_cast<int>(catalogue.size()), reportedCount);
    }

    void shouldChooseTheDisplayDevice_data()
    {
        QTest::addColumn<Outputs>("outputs");
        QTest::addColumn<uint>("primary");
        QTest::addColumn<QString>("chosen");

        // Connected with two modes but driving no CRTC: good enough as the primary, otherwise only
        // a last resort.
        const OutputState idle{3, QStringLiteral("DP-2"), true, false, 2};
        QTest::newRow("primary connected with modes")
            << Outputs{Lit(1, "HDMI-1"), Lit(2, "DP-1")} << 2u << "DP-1";
        // Being primary outweighs driving a CRTC: id 3 wins over the lit HDMI-1 listed before it.
        QTest::newRow("primary connected with modes, driving no CRTC")
            << Outputs{Lit(1, "HDMI-1"), idle} << 3u << "DP-2";
        // An unusable primary is passed over, and the first lit output in list order wins, so DP-1
        // and not DP-3.
        QTest::newRow("primary disconnected")
            << Outputs{Dark(1, "HDMI-1"), Lit(2, "DP-1"), Lit(4, "DP-3")} << 1u << "DP-1";
        QTest::newRow("primary without modes")
            << Outputs{Lit(1, "HDMI-1"), {2, QStringLiteral("DP-1"), true, true, 0}} << 2u
            << "HDMI-1";
        QTest::newRow("primary not among the outputs")
            << Outputs{Lit(1, "HDMI-1"), Lit(2, "DP-1")} << 9u << "HDMI-1";
        QTest::newRow("no primary")
            << Outputs{Dark(1, "HDMI-1"), Lit(2, "DP-1"), Lit(4, "DP-3")} << 0u << "DP-1";
        // DP-2 is connected and listed earlier, but DP-3 drives a CRTC and so goes first.
        QTest::newRow("first connected output without a CRTC")
            << Outputs{Dark(1, "HDMI-1"), idle, Lit(4, "DP-3")} << 0u << "DP-3";
        // With no CRTC in use anywhere, list order decides among the connected outputs.
        QTest::newRow("no connected output drives a CRTC")
            << Outputs{Dark(1, "HDMI-1"), idle, {4, QStringLiteral("DP-3"), true, false, 1}} << 0u
            << "DP-2";
        QTest::newRow("none connected") << Outputs{Dark(1, "HDMI-1"), Dark(2, "DP-1")} << 1u << "";
        QTest::newRow("no outputs") << Outputs{} << 0u << "";
    }

    void shouldChooseTheDisplayDevice()
    {
        QFETCH(Outputs, outputs);
        QFETCH(uint, primary);
        QFETCH(QString, chosen);
        const auto index = quibrel::ChooseOutput(outputs, primary);
        // The result is empty when no output qualifies, so it is dereferenced only after the
        // check.
        QCOMPARE(index ? outputs.at(*index).name : QString(), chosen);
    }

    void shouldPreferTheFirstListedResolutionPresent_data()
    {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<int>("expected");

        // Preference goes by a fixed order, not by size: 1280x720 at index 3 beats 1920x1080 at
        // index 4.
        QTest::newRow("1280x720 before larger ones")
            << QStringList{"640x480", "800x600", "1024x768", "1280x720", "1920x1080"} << 3;
        QTest::newRow("1920x1080 without 1280x720")
            << QStringList{"800x600", "1024x768", "1920x1080"} << 2;
        QTest::newRow("1024x768 next") << QStringList{"800x600", "1024x768"} << 1;
        QTest::newRow("800x600 last") << QStringList{"640x480", "800x600"} << 1;
        QTest::newRow("none preferred") << QStringList{"640x480", "1280x800", "1600x900"} << -1;
        QTest::newRow("empty list") << QStringList{} << -1;
        // Matching by prefix would stop at index 0, as "1280x7200" begins with "1280x720"; the
        // whole text must match, which leaves index 2.
        QTest::newRow("whole text only") << QStringList{"1280x7200", "12800x720", "1920x1080"} << 2;
        QTest::newRow("letter case ignored") << QStringList{"640x480", "1024X768"} << 1;
    }

    void shouldPreferTheFirstListedResolutionPresent()
    {
        QFETCH(QStringList, items);
        QFETCH(int, expected);
        const auto index = quibrel::PreferredIndex(items);
        // No real index is negative, so -1 can stand for an empty result in the rows.
        QCOMPARE(index ? static_cast<int>(*index) : -1, expected);
    }
};

// Runs the slots under a QCoreApplication, so the test needs no display; a slot that used widgets
// would need QTEST_MAIN instead.
QTEST_GUILESS_MAIN(ModesTest)
#include "modes_test.moc"
