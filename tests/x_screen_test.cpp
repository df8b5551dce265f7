// Qt 6.4's moc cannot read the C++20 library headers that these bring in.
#ifndef Q_MOC_RUN
#include "x_screen.h"
#include "xcb_owners.h"
#endif

#include <QTest>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>

namespace {

using quibrel::XcbConnection;
using quibrel::XcbReply;

// How the root window names its check window.
enum class Check {
    // Even here the row's marks are still set, so marks and check window can be tested apart.
    Absent,    // no _NET_SUPPORTING_WM_CHECK
    Named,     // a window with the row's WM_NAME
    Gone,      // a window destroyed after it was named
    // The number is the id of a real window that bears the row's name, so only the property's
    // type, CARDINAL instead of WINDOW, gives it away.
    NotWindow, // the property holds a number, not a window
};

const QStringList allMarks{"GAMESCOPE_FOCUSABLE_APPS", "GAMESCOPE_FOCUSED_WINDOW",
                           "GAMESCOPE_CURSOR_VISIBLE_FEEDBACK"};

// Creates the atom if the display lacks it, and it then lasts until the server resets; a failed
// request gives XCB_ATOM_NONE.
xcb_atom_t Atom(xcb_connection_t* connection, const QString& name)
{
    const QByteArray bytes = name.toLatin1();
    const XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(bytes.size()), bytes.constData()),
        nullptr));
    return reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The units are counted in the format's size: bytes for format 8, 32-bit values for format 32. The
// request is only queued, so a caller that needs it done must make a round trip.
void SetProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                 xcb_atom_t type, std::uint8_t format, const void* data, std::uint32_t units)
{
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, type, format, units,
                        data);
}

// Whether the display has made any of gamescope's atoms.
bool AnyMarkAtomExists(xcb_connection_t* connection)
{
    // The 1 passed to xcb_intern_atom asks for existing atoms only; with 0, as in Atom(), the
    // question itself would create them.
    for (const QString& mark : allMarks) {
        const QByteArray bytes = mark.toLatin1();
        const XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(bytes.size()),
                            bytes.constData()),
            nullptr));
        if (reply != nullptr && reply->atom != XCB_ATOM_NONE)
            return true;
    }
    return false;
}

// The sequence number the next request gets: the requests made in between are the difference.
unsigned NextSequence(xcb_connection_t* connection)
{
    // The number returned is that of this focus request itself, so a later call's result also
    // counts this one.
    const xcb_get_input_focus_cookie_t cookie = xcb_get_input_focus(connection);
    std::free(xcb_get_input_focus_reply(connection, cookie, nullptr));
    return cookie.sequence;
}

} // namespace

// Lets the data table carry a Check in a column; the macro has to stand at global scope, outside
// the namespace.
Q_DECLARE_METATYPE(Check)

class XScreenTest : public QObject {
    Q_OBJECT

private:
    // Open while the test runs: a server that resets when its last client leaves refuses the
    // connections made meanwhile.
    XcbConnection setter_;
    int number_ = 0;

private slots:
    void initTestCase()
    {
        // xcb_connect does not return null on failure, so the error state has to be asked for. It
        // also stores the screen number that DISPLAY names.
        setter_.reset(xcb_connect(nullptr, &number_));
        QVERIFY(xcb_connection_has_error(setter_.get()) == 0);
    }

    // First, on a display that has never seen gamescope's atoms, as most displays are.
    void shouldAskADisplayWithoutGamescopeOneBatchOfRequests()
    {
        xcb_connection_t* c = setter_.get();
        // Qt Test runs the slots in the order of their declaration, and the rows below create
        // these atoms, so this test has to stay ahead of them.
        QVERIFY2(!AnyMarkAtomExists(c), "the display has seen gamescope's atoms");
        const unsigned before = NextSequence(c);
        const quibrel::XScreen screen = quibrel::ReadXScreen(c, number_);
        const unsigned after = NextSequence(c);
        // With before at 10, the three marks and the check property take 11 to 14 and the second
        // probe 15: 15 - 10 - 1 = 4. One more request on a plain display fails the test.
        QVERIFY(!screen.gamescope);
        // The atoms asked for together: gamescope's marks and the check property's name.
        QCOMPARE(after - before - 1, static_cast<unsigned>(allMarks.size()) + 1);
    }

    void shouldTellGamescopesDisplayByItsMarksAndItsCompositorsName_data()
    {
        QTest::addColumn<QStringList>("marks");
        QTest::addColumn<Check>("check");
        QTest::addColumn<QByteArray>("checkName");
        QTest::addColumn<QByteArray>("resources"); // RESOURCE_MANAGER; empty: none
        QTest::addColumn<bool>("gamescope");
        QTest::addColumn<bool>("resourceDpi");
        const QByteArray name = "steamcompmgr";
        const QByteArray plain = "Xft.antialias:\t1\nXcursor.size:\t24\n";
        QTest::newRow("a plain display")
            << QStringList{} << Check::Absent << QByteArray() << QByteArray() << false << false;
        QTest::newRow("gamescope's marks and its check window")
            << allMarks << Check::Named << name << QByteArray() << true << false;
        // One mark is enough beside the check window. The resources here lack Xft.dpi, so having
        // some resources must not count as giving a dpi.
        for (const QString& mark : allMarks)
            QTest::addRow("%s alone, with the check window", qPrintable(mark))
                << QStringList{mark} << Check::Named << name << plain << true << false;
        QTest::newRow("marks without a check window")
            << allMarks << Check::Absent << QByteArray() << QByteArray() << false << false;
        QTest::newRow("the check window without marks: another manager's")
            << QStringList{} << Check::Named << name << QByteArray() << false << false;
        QTest::newRow("a check window of another name")
            << allMarks << Check::Named << QByteArray("openbox") << QByteArray() << false << false;
        // Fails a reader that compares only the beginning of the name.
        QTest::newRow("a name that runs on after the compositor's")
            << allMarks << Check::Named << QByteArray("steamcompmgr-and-more-and-more")
            << QByteArray() << false << false;
        // Fails a reader that compares only as many bytes as the window's name has, here 9 of 12.
        QTest::newRow("a name that stops short")
            << allMarks << Check::Named << QByteArray("steamcomp") << QByteArray() << false
            << false;
        QTest::newRow("a check window that is gone")
            << allMarks << Check::Gone << name << QByteArray() << false << false;
        QTest::newRow("a check property that names no window")
            << allMarks << Check::NotWindow << name << QByteArray() << false << false;
        QTest::newRow("resources that give Xft.dpi")
            << allMarks << Check::Named << name << QByteArray(plain + "Xft.dpi:\t192\n") << true
            << true;
        // Beyond what is read, Xft.dpi could still follow.
        QByteArray endless;
        // The text is 34 bytes long, so 15421 copies make 524314 bytes. That is more than a core
        // protocol request holds, so the server has to support BIG-REQUESTS.
        while (endless.size() < 512 * 1024)
            endless += plain;
        // No Xft.dpi is in the text, yet true is expected: what cannot be read whole counts as
        // giving it.
        QTest::newRow("resources too long to read whole")
            << allMarks << Check::Named << name << endless << true << true;
    }

    // Sets up the root window through setter_, reads it through a second connection, clears it,
    // and only then compares, since a failed comparison returns at once and would leave the row's
    // properties to the next.
    void shouldTellGamescopesDisplayByItsMarksAndItsCompositorsName()
    {
        QFETCH(QStringList, marks);
        QFETCH(Check, check);
        QFETCH(QByteArray, checkName);
        QFETCH(QByteArray, resources);
        QFETCH(bool, gamescope);
        QFETCH(bool, resourceDpi);

        xcb_connection_t* c = setter_.get();
        const xcb_window_t root = quibrel::RootWindowOf(c, number_);
        // The marks hold zero and still count, so it is their presence that matters and not their
        // value.
        const std::uint32_t zero = 0;
        for (const QString& mark : marks)
            SetProperty(c, root, Atom(c, mark), XCB_ATOM_CARDINAL, 32, &zero, 1);
        const xcb_atom_t checkAtom = Atom(c, QStringLiteral("_NET_SUPPORTING_WM_CHECK"));
        xcb_window_t window = XCB_WINDOW_NONE;
        if (check != Check::Absent) {
            window = xcb_generate_id(c);
            // The window is never mapped, so nothing shows on the display. An input-only window
            // must have depth and border width 0, and XCB_COPY_FROM_PARENT is 0 as a depth.
            xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, -1, -1, 1, 1, 0,
                              XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
            SetProperty(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, checkName.constData(),
                        static_cast<std::uint32_t>(checkName.size()));
            SetProperty(c, root, checkAtom,
                        check == Check::NotWindow ? XCB_ATOM_CARDINAL : XCB_ATOM_WINDOW, 32,
                        &window, 1);
            if (check == Check::Gone) {
                // The root's property keeps the dead id, which is the case wanted. Clearing the
                // variable keeps the cleanup from destroying the window twice.
                xcb_destroy_window(c, window);
                window = XCB_WINDOW_NONE;
            }
        }
        if (!resources.isEmpty())
            SetProperty(c, root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 8,
                        resources.constData(), static_cast<std::uint32_t>(resources.size()));
        // The server keeps no order between two connections. Waiting for this reply makes sure
        // that the requests above are carried out before the reader asks.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

        int readerNumber = 0;
        const XcbConnection reader(xcb_connect(nullptr, &readerNumber));
        QVERIFY(xcb_connection_has_error(reader.get()) == 0);
        const quibrel::XScreen screen = quibrel::ReadXScreen(reader.get(), readerNumber);

        // The next row starts from a bare root again.
        for (const QString& mark : allMarks)
            xcb_delete_property(c, root, Atom(c, mark));
        // Deleting a property that the row never set is no error, so the cleanup need not know the
        // row.
        xcb_delete_property(c, root, checkAtom);
        xcb_delete_property(c, root, XCB_ATOM_RESOURCE_MANAGER);
        if (window != XCB_WINDOW_NONE)
            xcb_destroy_window(c, window);
        // Waiting for the reply also sends the deletions off and has them done before the next
        // row. The size comes from the server, so the test fits any display.
        const XcbReply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, root), nullptr));
        QVERIFY(geometry != nullptr);

        QCOMPARE(screen.gamescope, gamescope);
        QCOMPARE(screen.resourceDpi, resourceDpi);
        QCOMPARE(screen.size.width, static_cast<int>(geometry->width));
        QCOMPARE(screen.size.height, static_cast<int>(geometry->height));
    }

    void shouldReadNothingOfAScreenTheDisplayLacks()
    {
        // Screens count from 0, so on a display with one screen this asks for screen 1. It needs
        // DISPLAY to name the last screen.
        const quibrel::XScreen screen = quibrel::ReadXScreen(setter_.get(), number_ + 1);
        QCOMPARE(screen.size, quibrel::ScreenSize{});
        QVERIFY(!screen.gamescope);
    }
};

// Without a GUI application Qt opens no display connection of its own.
QTEST_GUILESS_MAIN(XScreenTest)
#include "x_screen_test.moc"
