/*
 * Checks two rules from tables of window frames. ChooseFirstPlace gets whether the manager lists
 * the request and its answer, if there was one, and either leaves the place to the manager or
 * returns the frame to reckon with. OffCentre gets a frame and a screen area and says whether
 * their centres lie more than a pixel apart. Both work on plain values, so no window or
 * application object is needed.
 */
#include "first_place_rule.h"

#include <QTest>

// How the window asks for its first place, from what the window manager lists and answers
// before the first map, and when its frame counts as off the centre. Frames are those the
// managers answer and report for the launcher's window.
class FirstPlaceRuleTest : public QObject {
    Q_OBJECT

private slots:
    void FirstPlaceFromTheManagersAnswer_data();
    void FirstPlaceFromTheManagersAnswer();
    void OffCentreByMoreThanAPixel_data();
    void OffCentreByMoreThanAPixel();
};

void FirstPlaceRuleTest::FirstPlaceFromTheManagersAnswer_data()
{
    QTest::addColumn<bool>("listsRequest");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<QMargins>("answer");
    QTest::addColumn<bool>("managersOwn");
    QTest::addColumn<QMargins>("frame"); // empty: a frame guessed for the window

    // left, top, right, bottom
    QTest::newRow("answered with borders and a title bar (openbox)")
        << true << true << QMargins(1, 22, 1, 1) << false << QMargins(1, 22, 1, 1);
    QTest::newRow("answered with a title bar alone (metacity)")
        << true << true << QMargins(0, 37, 0, 0) << false << QMargins(0, 37, 0, 0);
    // One margin other than zero is enough for the answer to be taken as it stands.
    QTest::newRow("answered with a border alone")
        << true << true << QMargins(0, 0, 0, 1) << false << QMargins(0, 0, 0, 1);
    // An answer of four zeros is not believed. The expected frame is null, which the test takes to
    // mean a guessed one, just as when no answer came.
    QTest::newRow("answered with an empty frame (mutter 48)")
        << true << true << QMargins() << false << QMargins();
    QTest::newRow("does not list the request (KWin, i3)")
        << false << false << QMargins() << true << QMargins();
    QTest::newRow("lists the request, no answer in time (fluxbox 1.3.5)")
        << true << false << QMargins() << false << QMargins();
}

void FirstPlaceRuleTest::FirstPlaceFromTheManagersAnswer()
{
    QFETCH(bool, listsRequest);
    QFETCH(bool, answered);
    QFETCH(QMargins, answer);
    QFETCH(bool, managersOwn);
    QFETCH(QMargins, frame);

    // An answer with an empty frame and no answer at all are different inputs, QMargins() and
    // nullopt, though the table expects a guess for both.
    const quibrel::FirstPlace first = quibrel::ChooseFirstPlace(
        listsRequest, answered ? std::optional<QMargins>(answer) : std::nullopt);
    QCOMPARE(first.managersOwn, managersOwn);
    // Once the manager places the window itself the frame has no bearing, so it is left unchecked.
    if (managersOwn)
        return;
    if (!frame.isNull()) {
        QCOMPARE(first.frame, frame);
        return;
    }
    // A frame guessed for the window: a title bar above, taller than any border.
    for (const int side : {first.frame.left(), first.frame.right(), first.frame.bottom()}) {
        // The guess is held to its shape, not to exact numbers: no side may be negative, and the
        // top must exceed the other three, which makes it at least 1.
        QVERIFY(side >= 0);
        QVERIFY(first.frame.top() > side);
    }
}

void FirstPlaceRuleTest::OffCentreByMoreThanAPixel_data()
{
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<bool>("off");

    const QRect screen(0, 0, 1920, 1080);
    const QRect second(1920, 0, 1280, 1024);
    // The centred place is half of what is left over: (1920 - 276) / 2 = 822 and (1080 - 116) / 2
    // = 482.
    QTest::newRow("centred") << screen << QRect(822, 482, 276, 116) << false;
    // The odd height puts the exact place at (1080 - 127) / 2 = 476.5, so 476 is as near as whole
    // pixels allow.
    QTest::newRow("half a pixel, an odd height") << screen << QRect(818, 476, 284, 127) << false;
    QTest::newRow("a pixel down") << screen << QRect(822, 483, 276, 116) << false;
    QTest::newRow("a pixel left") << screen << QRect(821, 482, 276, 116) << false;
    // Measured from the same 476.5, a top of 478 is 1.5 pixels off and is the smallest offset here
    // that counts.
    QTest::newRow("a pixel and a half down") << screen << QRect(818, 478, 284, 127) << true;
    QTest::newRow("two pixels up (fluxbox 1.3.7)") << screen << QRect(822, 481, 276, 114) << true;
    QTest::newRow("two pixels right") << screen << QRect(824, 482, 276, 116) << true;
    QTest::newRow("at the screen's corner (KWin before it places)")
        << screen << QRect(0, 0, 274, 134) << true;
    // The area's own origin has to be added: 1920 + (1280 - 276) / 2 = 2422. The next row has the
    // right place for the first screen, which is 1600 pixels too far left here.
    QTest::newRow("centred on a second screen") << second << QRect(2422, 454, 276, 116) << false;
    QTest::newRow("centred on the first screen, asked on the second")
        << second << QRect(822, 482, 276, 116) << true;
}

void FirstPlaceRuleTest::OffCentreByMoreThanAPixel()
{
    QFETCH(QRect, area);
    QFETCH(QRect, frame);
    QFETCH(bool, off);

    QCOMPARE(quibrel::OffCentre(frame, area), off);
}

QTEST_APPLESS_MAIN(FirstPlaceRuleTest)
#include "first_place_rule_test.moc"
