#include "shown_scale.h"

#include <QTest>

#include <map>
#include <optional>
#include <string>

using quibrel::ScreenSize;
using quibrel::XScreen;

Q_DECLARE_METATYPE(ScreenSize)
Q_DECLARE_METATYPE(std::optional<ScreenSize>)

using Variables = std::map<std::string, std::string>;
Q_DECLARE_METATYPE(Variables)

class ShownScaleTest : public QObject {
    Q_OBJECT

private slots:
    void shouldTakeAnyScaleVariableWithAValueAsTheUsers_data()
    {
        QTest::addColumn<Variables>("variables");
        QTest::addColumn<bool>("given");
        QTest::newRow("none") << Variables{} << false;
        QTest::newRow("another toolkit variable") << Variables{{"QT_QPA_PLATFORM", "xcb"}} << false;
        QTest::newRow("QT_SCALE_FACTOR") << Variables{{"QT_SCALE_FACTOR", "1"}} << true;
        QTest::newRow("QT_SCREEN_SCALE_FACTORS")
            << Variables{{"QT_SCREEN_SCALE_FACTORS", "XWAYLAND0=2"}} << true;
        QTest::newRow("QT_ENABLE_HIGHDPI_SCALING, even off")
            << Variables{{"QT_ENABLE_HIGHDPI_SCALING", "0"}} << true;
        QTest::newRow("empty: the toolkit passes it over")
            << Variables{{"QT_SCALE_FACTOR", ""}, {"QT_SCREEN_SCALE_FACTORS", ""}} << false;
    }

    void shouldTakeAnyScaleVariableWithAValueAsTheUsers()
    {
        QFETCH(Variables, variables);
        QFETCH(bool, given);
        QCOMPARE(quibrel::UserScaleGiven([&](const char* name) -> const char* {
                     const auto found = variables.find(name);
                     return found != variables.end() ? found->second.c_str() : nullptr;
                 }),
                 given);
    }

    void shouldFindXftDpiAsTheToolkitReadsIt_data()
    {
        QTest::addColumn<QByteArray>("resources");
        QTest::addColumn<bool>("given");
        QTest::newRow("none") << QByteArray() << false;
        QTest::newRow("as xrdb writes it") << QByteArray("Xft.dpi:\t192\n") << true;
        QTest::newRow("among others, last, without a newline")
            << QByteArray("Xft.antialias:\t1\nXcursor.size:\t24\nXft.dpi:\t96") << true;
        QTest::newRow("blanks around the name") << QByteArray("  Xft.dpi :\t144\n") << true;
        QTest::newRow("another Xft resource") << QByteArray("Xft.dpiScale:\t2\n") << false;
        QTest::newRow("a wildcard the toolkit does not read")
            << QByteArray("*dpi:\t192\n") << false;
        QTest::newRow("inside another resource's value")
            << QByteArray("Demo.note:\tXft.dpi: 192\n") << false;
        QTest::newRow("a name with no value") << QByteArray("Xft.dpi\n") << false;
    }

    void shouldFindXftDpiAsTheToolkitReadsIt()
    {
        QFETCH(QByteArray, resources);
        QFETCH(bool, given);
        QCOMPARE(quibrel::ResourcesGiveDpi(
                     {resources.constData(), static_cast<std::size_t>(resources.size())}),
                 given);
    }

    void shouldFillOnlyGamescopesScreenWithoutTheUsersScale_data()
    {
        QTest::addColumn<bool>("gamescope");
        QTest::addColumn<bool>("resourceDpi");
        QTest::addColumn<bool>("userScale");
        QTest::addColumn<std::optional<ScreenSize>>("filled");
        const ScreenSize deck{1280, 800};
        QTest::newRow("gamescope") << true << false << false << std::optional(deck);
        QTest::newRow("elsewhere") << false << false << false << std::optional<ScreenSize>();
        QTest::newRow("gamescope, Xft.dpi set")
            << true << true << false << std::optional<ScreenSize>();
        QTest::newRow("gamescope, a scale variable set")
            << true << false << true << std::optional<ScreenSize>();
        QTest::newRow("elsewhere, both set")
            << false << true << true << std::optional<ScreenSize>();
    }

    void shouldFillOnlyGamescopesScreenWithoutTheUsersScale()
    {
        QFETCH(bool, gamescope);
        QFETCH(bool, resourceDpi);
        QFETCH(bool, userScale);
        QFETCH(std::optional<ScreenSize>, filled);
        const XScreen screen{{1280, 800}, gamescope, resourceDpi};
        QCOMPARE(quibrel::ScreenToFill(screen, userScale), filled);
    }
};

QTEST_GUILESS_MAIN(ShownScaleTest)
#include "shown_scale_test.moc"
