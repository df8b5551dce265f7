// Qt 6.4's moc cannot read the C++20 library headers that these bring in.
#ifndef Q_MOC_RUN
#include "catalogue.h"
#include "preferred.h"
#endif
#include <QTest>

#include <climits>
#include <optional>
#include <vector>

using quibrel::Resolution;

namespace {

using Modes = std::vector<Resolution>;
using Texts = std::vector<std::u16string>;

QStringList ToQt(const Texts& texts)
{
    QStringList list;
    for (const auto& text : texts)
        list.append(QString::fromStdU16String(text));
    return list;
}

// A source that reports the given modes and then nothing, recording which indices it was asked.
struct RecordingSource {
    Modes modes;
    std::optional<std::uint32_t> endAt;
    std::vector<std::uint32_t> asked;

    quibrel::DisplayModeSource Source()
    {
        return [this](std::uint32_t index) -> std::optional<Resolution> {
            asked.push_back(index);
            if ((endAt && index >= *endAt) || index >= modes.size())
                return std::nullopt;
            return modes[index];
        };
    }
};

} // namespace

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
        QCOMPARE(ToQt(quibrel::ItemList(quibrel::BuildCatalogue(reported))), items);

        RecordingSource source{reported, std::nullopt, {}};
        QCOMPARE(ToQt(quibrel::ItemList(quibrel::EnumerateCatalogue(source.Source()))), items);
    }

    void shouldStopAtTheFirstIndexWithoutMode_data()
    {
        QTest::addColumn<Modes>("modes");
        QTest::addColumn<int>("endAt");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<int>("queries");

        const Modes five{{640, 480}, {800, 600}, {1024, 768}, {1280, 720}, {1920, 1080}};
        QTest::newRow("end at index 3 hides later modes")
            << five << 3 << QStringList{"640x480", "800x600", "1024x768"} << 4;
        QTest::newRow("end at index 0 gives nothing") << five << 0 << QStringList{} << 1;
        QTest::newRow("end after the last mode") << five << 5 << ToQt(quibrel::ItemList(
                                                                 quibrel::BuildCatalogue(five)))
                                                 << 6;
    }

    void shouldStopAtTheFirstIndexWithoutMode()
    {
        QFETCH(Modes, modes);
        QFETCH(int, endAt);
        QFETCH(QStringList, items);
        QFETCH(int, queries);
        RecordingSource source{modes, static_cast<std::uint32_t>(endAt), {}};
        QCOMPARE(ToQt(quibrel::ItemList(quibrel::EnumerateCatalogue(source.Source()))), items);
        QCOMPARE(static_cast<int>(source.asked.size()), queries);
        for (std::size_t i = 0; i < source.asked.size(); ++i)
            QCOMPARE(source.asked[i], static_cast<std::uint32_t>(i));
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
        Texts texts;
        for (const QString& item : items)
            texts.push_back(item.toStdU16String());
        const auto index = quibrel::PreferredIndex(texts);
        QCOMPARE(index ? static_cast<int>(*index) : -1, expected);
    }
};

QTEST_GUILESS_MAIN(ModesTest)
#include "modes_test.moc"
