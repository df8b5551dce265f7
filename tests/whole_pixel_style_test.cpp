#include "application.h"
#include "display_modes.h"
#include "unit1.h"
#include "whole_pixel_style.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QStyleOptionComboBox>
#include <QTest>

#include <memory>
#include <set>

namespace {

// The grey values of the middle row of the combo box's picture across the line between its text
// and its arrow, from just before the line to just after it, in device pixels.
QList<int> SeparatorRow(QComboBox& box)
{
    QStyleOptionComboBox option;
    option.initFrom(&box);
    option.editable = box.isEditable();
    option.subControls = QStyle::SC_All;
    const QRect arrow =
        box.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, &box);
    const QImage picture =
        box.window()->grab().toImage().convertToFormat(QImage::Format_Grayscale8);
    const qreal ratio = picture.devicePixelRatio();
    const QPoint atWindow = box.mapTo(box.window(), arrow.topLeft());
    const int y = qRound((atWindow.y() + arrow.height() / 2.0) * ratio);
    const int x = qRound(atWindow.x() * ratio);
    QList<int> row;
    for (int at = x - qRound(2 * ratio); at <= x + qRound(2 * ratio); ++at)
        row.append(qGray(picture.pixel(at, y)));
    return row;
}

} // namespace

// At a fractional factor the style's frames and lines must land on whole device pixels: the line
// between the combo box's text and its arrow is one grey, without a column of mixed colour.
class WholePixelStyleTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TApplication> application_;

private slots:
    void initTestCase() { application_ = std::make_unique<TApplication>(); }

    void shouldDrawTheSeparatorOnWholePixels_data()
    {
        QTest::addColumn<bool>("wholePixels");
        QTest::newRow("the application's style") << false;
        QTest::newRow("copied pixel for pixel") << true;
    }

    void shouldDrawTheSeparatorOnWholePixels()
    {
        QFETCH(bool, wholePixels);
        if (wholePixels)
            QApplication::setStyle(new quibrel::WholePixelStyle);
        quibrel::OverrideDisplayModes(
            [] { return QList<quibrel::Resolution>{{1280, 800}, {1024, 768}, {800, 600}}; });
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QList<int> row = SeparatorRow(*form.Resolutions);
        // Between the text's white and the arrow button's face, the line's grey alone; a second
        // grey is an edge that fell between two pixels.
        std::set<int> greys;
        const int lightest = std::min(row.front(), row.back());
        for (const int grey : row)
            if (grey < lightest - 8)
                greys.insert(grey);
        QString seen;
        for (const int grey : row)
            seen += QString::number(grey) + QLatin1Char(' ');
        qInfo("at %s: %s", qPrintable(QString::number(form.devicePixelRatioF())), qPrintable(seen));
        QVERIFY2(!greys.empty(), "no line found");
        if (!wholePixels && greys.size() == 1)
            QSKIP("this toolkit copies the style's pictures onto whole pixels itself");
        QVERIFY2(greys.size() == (wholePixels ? 1 : 2), qPrintable(seen));
        quibrel::OverrideDisplayModes(nullptr);
    }
};

QTEST_MAIN(WholePixelStyleTest)
#include "whole_pixel_style_test.moc"
