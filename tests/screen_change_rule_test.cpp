/*
 * Checks with a table of screens and window frames when a window has to be centred again. The test
 * turns each screen's geometry into device pixels with DevicePixelArea and hands the areas, the
 * window's own one among them, to CentresAgain with the frame. In the rows, a frame wholly on its
 * own screen stays, one wholly on another screen stays only if the user moved it there, and the
 * others are centred. It is plain arithmetic, so the test runs without an application object.
 */
#include "screen_change_rule.h"

#include <QTest>

// The rule for a window when the screens change, with the screens as the toolkit reports them
// (their geometry and their scale) and the frame in device pixels as X has it.
class ScreenChangeRuleTest : public QObject {
    Q_OBJECT

private slots:
    void CentresAgainWhenNoLongerWhollyOnItsScreen_data();
    void CentresAgainWhenNoLongerWhollyOnItsScreen();
};

using Screens = QList<QRect>;

void ScreenChangeRuleTest::CentresAgainWhenNoLongerWhollyOnItsScreen_data()
{
    QTest::addColumn<Screens>("screens");
    QTest::addColumn<qreal>("scale");
    // An index into screens, which names the window's own screen after the change.
    QTest::addColumn<int>("own");
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<bool>("movedByUser");
    QTest::addColumn<bool>("centresAgain");

    const QRect left(0, 0, 1920, 1080);
    const QRect right(1920, 0, 1280, 1024);
    const QSize size(280, 130);
    // still on its screen
    QTest::newRow("centred") << Screens{left} << 1.0 << 0 << QRect({820, 475}, size) << false
                             << false;
    // The limit that still counts as on the screen: 1640 + 280 = 1920 and 950 + 130 = 1080, so the
    // frame's last pixels are the screen's last.
    QTest::newRow("touching its screen's corner")
        << Screens{left} << 1.0 << 0 << QRect({1640, 950}, size) << false << false;
    QTest::newRow("moved by the user, still on its screen")
        << Screens{left, right} << 1.0 << 0 << QRect({0, 0}, size) << true << false;
    // partly off
    QTest::newRow("partly off its screen")
        << Screens{left} << 1.0 << 0 << QRect({1800, 475}, size) << false << true;
    // 1641 + 280 = 1921, one more than the width of 1920.
    QTest::newRow("one pixel off its screen")
        << Screens{left} << 1.0 << 0 << QRect({1641, 475}, size) << false << true;
    // The frame covers x from 1800 to 2079 and crosses the border at 1920. It is wholly on neither
    // screen, so the user's move does not keep it there.
    QTest::newRow("moved by the user across two screens")
        << Screens{left, right} << 1.0 << 0 << QRect({1800, 475}, size) << true << true;
    // moved by the user
    QTest::newRow("moved by the user onto another screen")
        << Screens{left, right} << 1.0 << 0 << QRect({2200, 300}, size) << true << false;
    // The same frame and screens as the row before; only the user's move differs, and it decides
    // the result.
    QTest::newRow("on another screen, not moved by the user")
        << Screens{left, right} << 1.0 << 0 << QRect({2200, 300}, size) << false << true;
    // on a screen that went away
    QTest::newRow("on a screen that went away")
        << Screens{left} << 1.0 << 0 << QRect({2200, 300}, size) << false << true;
    QTest::newRow("moved by the user onto a screen that went away")
        << Screens{left} << 1.0 << 0 << QRect({2200, 300}, size) << true << true;
    // The remaining screen begins at x = 1920, and the frame ends before that at 1100.
    QTest::newRow("its screen went away, now on the other")
        << Screens{right} << 1.0 << 0 << QRect({820, 475}, size) << true << true;
    // HiDPI scale 2: a screen keeps its top left as X has it and its size is scaled
    QTest::newRow("scale 2, on its screen beyond its unscaled size")
        << Screens{QRect(0, 0, 960, 540)} << 2.0 << 0 << QRect({1640, 950}, size) << false << false;
    // The screen is 960 * 2 = 1920 pixels wide, and 1800 + 280 = 2080 goes past it.
    QTest::newRow("scale 2, partly off its screen")
        << Screens{QRect(0, 0, 960, 540)} << 2.0 << 0 << QRect({1800, 950}, size) << false << true;
    // The second screen keeps its left edge at 1920 and reaches 1920 + 960 * 2 = 3840. The frame
    // ends at 3780, so it fits; were the width not scaled, the screen would end at 2880.
    QTest::newRow("scale 2, moved by the user onto another screen")
        << Screens{QRect(0, 0, 960, 540), QRect(1920, 0, 960, 540)} << 2.0 << 0
        << QRect({3500, 900}, size) << true << false;
    // 3700 + 280 = 3980 lies beyond the second screen's end at 3840.
    QTest::newRow("scale 2, moved by the user beyond the other screen")
        << Screens{QRect(0, 0, 960, 540), QRect(1920, 0, 960, 540)} << 2.0 << 0
        << QRect({3700, 900}, size) << true << true;
}

void ScreenChangeRuleTest::CentresAgainWhenNoLongerWhollyOnItsScreen()
{
    QFETCH(Screens, screens);
    QFETCH(qreal, scale);
    QFETCH(int, own);
    QFETCH(QRect, frame);
    QFETCH(bool, movedByUser);
    QFETCH(bool, centresAgain);

    // Filled in the order of screens, so that own picks the same screen in both lists.
    QList<QRect> areas;
    for (const QRect& geometry : screens)
        areas.append(quibrel::DevicePixelArea(geometry, scale));
    QCOMPARE(quibrel::CentresAgain(frame, areas.at(own), areas, movedByUser), centresAgain);
}

QTEST_APPLESS_MAIN(ScreenChangeRuleTest)
#include "screen_change_rule_test.moc"
