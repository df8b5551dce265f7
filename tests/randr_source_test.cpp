// Qt 6.4's moc cannot read the C++20 library headers that these bring in.
#ifndef Q_MOC_RUN
#include "catalogue.h"
#include "display_modes.h"
#include "randr_source.h"
#include "xcb_owners.h"
#endif

#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <xcb/randr.h>

namespace {

using Connection = quibrel::XcbConnection;

// Brings the modes into the "1920x1080" form that XrandrModes builds, with order and duplicates
// kept.
QStringList Texts(const QList<quibrel::Resolution>& modes)
{
    QStringList texts;
    for (const auto& mode : modes)
        texts.append(quibrel::ResolutionText(mode));
    return texts;
}

// xrandr's own list of the modes of the primary output (or the first connected one).
QStringList XrandrModes()
{
    QProcess xrandr;
    xrandr.start(QStringLiteral("xrandr"), {QStringLiteral("--query")});
    // The text returned on a timeout or a failed start equals no mode, so the comparison fails and
    // shows the reason.
    if (!xrandr.waitForFinished(10000))
        return {QStringLiteral("xrandr did not answer")};
    const QStringList lines = QString::fromUtf8(xrandr.readAllStandardOutput()).split('\n');
    // The blank before "connected" keeps "disconnected" outputs from matching.
    static const QRegularExpression output(QStringLiteral(R"(^\S+ connected( primary)?)"));
    // A line such as "   1920x1080     60.00*+" gives 1920 and 1080. The \S* passes over a suffix,
    // as in "1920x1080i", so an interlaced mode yields the same text again.
    static const QRegularExpression mode(QStringLiteral(R"(^\s+(\d+)x(\d+)\S*\s)"));
    QStringList modes;
    bool inOutput = false;
    for (const QString& line : lines) {
        // Modes are indented below their output. The first connected output opens the list and the
        // next line without indentation ends it, so modes of a second output are not mixed in.
        if (!line.startsWith(' ')) {
            if (inOutput)
                break;
            inOutput = output.match(line).hasMatch();
            continue;
        }
        if (const auto m = mode.match(line); inOutput && m.hasMatch())
            modes.append(m.captured(1) + 'x' + m.captured(2));
    }
    return modes;
}

} // namespace

// Compares the modes read through RandR with what the xrandr program prints for the same server.
// The same tests also run against a server without the extension, where the lists must be empty.
class RandrSourceTest : public QObject {
    Q_OBJECT

private:
    // Anything but "absent", including an unset variable, means that RandR is expected.
    bool expectRandr_ = qEnvironmentVariable("QUIBREL_TEST_RANDR") != QLatin1String("absent");

private slots:
    void shouldReportTheServersModesInItsOrder()
    {
        int screen = 0;
        Connection connection(xcb_connect(nullptr, &screen));
        QCOMPARE(xcb_connection_has_error(connection.get()), 0);
        const auto* randr = xcb_get_extension_data(connection.get(), &xcb_randr_id);
        // Makes sure that the server is the kind the run claims to have, before an empty list is
        // taken as right.
        QCOMPARE(randr != nullptr && randr->present != 0, expectRandr_);

        const QStringList modes = Texts(quibrel::QueryRandrModes(connection.get(), screen));
        if (expectRandr_) {
            QVERIFY(!modes.isEmpty());
            QCOMPARE(modes, XrandrModes());
        } else {
            QVERIFY(modes.isEmpty());
        }
    }

    void shouldReadTheDisplayThroughTheToolkitsConnection()
    {
        // Another platform plugin would have no X connection to read the display through.
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        const QStringList items =
            quibrel::ItemList(quibrel::BuildCatalogue(quibrel::CurrentDisplay({}).modes));
        if (expectRandr_) {
            QStringList oracle = XrandrModes();
            // The catalogue lists each resolution once, while xrandr may repeat one.
            // removeDuplicates keeps the first of each, so the order is still compared.
            oracle.removeDuplicates();
            QCOMPARE(items, oracle);
        } else {
            QVERIFY(items.isEmpty());
        }
    }

    void shouldEndQuietlyOnABrokenConnection()
    {
        // xcb_connect returns an object even when no server answers, so the failure shows only in
        // its error state. A null connection is a separate case below.
        Connection dead(xcb_connect(":65000", nullptr));
        QVERIFY(xcb_connection_has_error(dead.get()) != 0);
        QVERIFY(quibrel::QueryRandrModes(dead.get(), 0).isEmpty());
        QVERIFY(quibrel::QueryRandrModes(nullptr, 0).isEmpty());

        int screen = 0;
        Connection live(xcb_connect(nullptr, &screen));
        // The connection works here, but the number lies seven past the default screen, which an
        // ordinary server does not have.
        QVERIFY(quibrel::QueryRandrModes(live.get(), screen + 7).isEmpty());
    }
};

QTEST_MAIN(RandrSourceTest)
#include "randr_source_test.moc"
