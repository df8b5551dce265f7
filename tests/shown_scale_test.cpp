/*
 * Checks the path from what the user has set to the scale factor the toolkit is given: whether a
 * scale variable or an Xft.dpi resource is present, whether a gamescope screen is then to be
 * filled, which factor fills it, and how that factor is written and set. Each check is a slot with
 * a partner ending in _data, whose rows QTest feeds to it one by one. The environment is replaced
 * by maps and plain functions, so the process's own variables play no part in the results.
 */
#include "shown_scale.h"

#include <QTest>

#include <cerrno>
#include <map>
#include <optional>
#include <string>

using quibrel::ScreenSize;
using quibrel::XScreen;

// QTest keeps a column's values as QVariant, so a type of our own has to be declared to the
// meta-type system before addColumn and QFETCH can use it. The macro specialises a template and
// must stand at global scope.
Q_DECLARE_METATYPE(ScreenSize)
Q_DECLARE_METATYPE(std::optional<ScreenSize>)

using Variables = std::map<std::string, std::string>;
// The alias is needed here: the comma in std::map<std::string, std::string> would split the
// macro's argument in two.
Q_DECLARE_METATYPE(Variables)

namespace {

// What the stand-ins for setenv were handed.
Variables setVariables;

// Has setenv's signature and reports success with 0. The overwrite flag is dropped, so the tests
// say nothing about which one was passed.
int RecordVariable(const char* name, const char* value, int /*overwrite*/)
{
    setVariables[name] = value;
    return 0;
}

// Fails as setenv does when memory runs out: -1 with errno set. It records nothing, which is why
// the "refused" row expects an empty map.
int RefuseVariable(const char* /*name*/, const char* /*value*/, int /*overwrite*/)
{
    errno = ENOMEM;
    return -1;
}

} // namespace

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
        // Set but empty differs from unset: the lookup returns a pointer to "" here, not null, and
        // the answer must still be false.
        QTest::newRow("empty: the toolkit passes it over")
            << Variables{{"QT_SCALE_FACTOR", ""}, {"QT_SCREEN_SCALE_FACTORS", ""}} << false;
    }

    void shouldTakeAnyScaleVariableWithAValueAsTheUsers()
    {
        QFETCH(Variables, variables);
        QFETCH(bool, given);
        // The lookup behaves like getenv, with null for a missing name. The pointer it returns
        // belongs to the map's string, which outlives the call.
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
        // The name must match as a whole: this one merely begins with Xft.dpi.
        QTest::newRow("another Xft resource") << QByteArray("Xft.dpiScale:\t2\n") << false;
        QTest::newRow("a wildcard the toolkit does not read")
            << QByteArray("*dpi:\t192\n") << false;
        // The text "Xft.dpi: 192" does occur here, but after another name's colon, so a plain
        // search for it would wrongly answer true.
        QTest::newRow("inside another resource's value")
            << QByteArray("Demo.note:\tXft.dpi: 192\n") << false;
        QTest::newRow("a name with no value") << QByteArray("Xft.dpi\n") << false;
    }

    void shouldFindXftDpiAsTheToolkitReadsIt()
    {
        QFETCH(QByteArray, resources);
        QFETCH(bool, given);
        // Pointer and length are passed together, so the end of the data comes from the size and
        // the "none" row is simply a length of 0.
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
        // Same screen as the first row with one flag changed, so the empty result can come from
        // nothing but that flag. The next row does the same for the user's scale.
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
        // Filled by position: the two flags are both bool, so swapping them would still compile
        // and mix up the rows.
        const XScreen screen{{1280, 800}, gamescope, resourceDpi};
        QCOMPARE(quibrel::ScreenToFill(screen, userScale), filled);
    }

    // From the smallest screen gamescope is run at to the largest, the shapes of panels and
    // televisions among them: the factor, and the window it gives as the toolkit rounds it.
    void shouldFillTheScreenToItsEdges_data()
    {
        QTest::addColumn<ScreenSize>("screen");
        QTest::addColumn<double>("factor");
        QTest::addColumn<ScreenSize>("window");
        const auto row = [](int width, int height, double factor, ScreenSize window) {
            QTest::addRow("%dx%d", width, height) << ScreenSize{width, height} << factor << window;
        };
        row(640, 480, 640.0 / 274, {640, 217});
        // The width decides: 800 / 274 is about 2.92, while 600 / 93 would allow 6.45. The height
        // is then 93 * 2.92, about 271.5, which rounds up to 272.
        row(800, 600, 800.0 / 274, {800, 272});
        row(1024, 768, 1024.0 / 274, {1024, 348});
        row(1280, 720, 1280.0 / 274, {1280, 434});
        row(1280, 800, 1280.0 / 274, {1280, 434}); // the Steam Deck's panel
        row(1366, 768, 1366.0 / 274, {1366, 464});
        row(1440, 900, 1440.0 / 274, {1440, 489});
        row(1600, 900, 1600.0 / 274, {1600, 543});
        row(1680, 1050, 1680.0 / 274, {1680, 570});
        row(1920, 1080, 1920.0 / 274, {1920, 652});
        row(1920, 1200, 1920.0 / 274, {1920, 652});
        row(2560, 1080, 2560.0 / 274, {2560, 869});
        row(2560, 1440, 2560.0 / 274, {2560, 869});
        row(2560, 1600, 2560.0 / 274, {2560, 869});
        row(3440, 1440, 3440.0 / 274, {3440, 1168});
        // 1080 / 93 is about 11.61, less than 3840 / 274 at about 14.01, so the smaller factor
        // wins and the width becomes 274 * 11.61, rounded to 3182.
        row(3840, 1080, 1080.0 / 93, {3182, 1080}); // the height comes first
        row(3840, 2160, 3840.0 / 274, {3840, 1303});
        row(548, 186, 2, {548, 186}); // exactly twice the form
        row(274, 93, 1, {274, 93});   // exactly the form
        // 200 / 274 is about 0.73, which would shrink the window; the factor stops at 1 and the
        // window stays larger than the screen.
        row(200, 100, 1, {274, 93});  // smaller than the form: never shrunk
        row(0, 0, 1, {274, 93});      // no size at all
    }

    void shouldFillTheScreenToItsEdges()
    {
        QFETCH(ScreenSize, screen);
        QFETCH(double, factor);
        QFETCH(ScreenSize, window);
        const double found = quibrel::FillingScale(screen);
        // QCOMPARE allows doubles a tiny relative difference, so the last bits of the division
        // need not agree.
        QCOMPARE(found, factor);
        const ScreenSize form = quibrel::windowAtScaleOne;
        // The extra parentheses keep the commas inside the braces from being taken for further
        // macro arguments.
        QCOMPARE((ScreenSize{qRound(form.width * found), qRound(form.height * found)}), window);
    }

    void shouldWriteTheFactorAsTheToolkitReadsIt_data()
    {
        QTest::addColumn<double>("factor");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("whole") << 7.0 << QByteArray("7");
        QTest::newRow("a quarter") << 4.5 << QByteArray("4.5");
        QTest::newRow("an eighth") << 2.875 << QByteArray("2.875");
        // Needs enough digits to give the same double when read back; a short form such as 4.67
        // would draw the window narrower than the screen.
        QTest::newRow("unrounded") << 1280.0 / 274 << QByteArray("4.671532846715328");
    }

    void shouldWriteTheFactorAsTheToolkitReadsIt()
    {
        QFETCH(double, factor);
        QFETCH(QByteArray, text);
        QCOMPARE(QByteArray::fromStdString(quibrel::ScaleFactorText(factor)), text);
        // Reads the text back as a number, so a row whose two columns disagree fails too.
        QCOMPARE(text.toDouble(), factor);
    }

    void shouldTellTheToolkitTheFactorOrSayItDidNot_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::addColumn<Variables>("set");
        QTest::newRow("taken") << false << Variables{{"QT_SCALE_FACTOR", "4.671532846715328"}};
        QTest::newRow("refused") << true << Variables{};
    }

    void shouldTellTheToolkitTheFactorOrSayItDidNot()
    {
        QFETCH(bool, refused);
        QFETCH(Variables, set);
        // The map outlives a row: without this, the entry left by "taken" would still be there
        // when "refused" expects none.
        setVariables.clear();
        const bool took =
            quibrel::DrawToFill({1280, 800}, refused ? &RefuseVariable : &RecordVariable);
        QCOMPARE(took, !refused);
        QCOMPARE(setVariables, set);
    }
};

// Runs without a GUI application object, so the tests need no display.
QTEST_GUILESS_MAIN(ShownScaleTest)
#include "shown_scale_test.moc"
