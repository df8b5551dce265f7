/*
 * Drives the settings window TForm1 with invented gamepad events and checks what they do to focus,
 * switches, the resolution list, the buttons and the error box. Show builds the form around a
 * FedPads source and waits until the pads are being read; Do then feeds one press at a time
 * through Feed and lets the event loop act on it with Settle. The form owns the pads while the
 * test keeps a plain pointer to them, so that pointer is good only while the form lives. After
 * each test or data row, cleanup drops the form and restores the display modes and PATH, so no row
 * depends on the one before it.
 */
#include "fed_pads.h"
#include "message_box_watcher.h"
#include "standin_record.h"

// Qt 6.4's moc cannot read the C++20 library headers that these bring in.
#ifndef Q_MOC_RUN
#include "application.h"
#include "display_modes.h"
#include "gamepad_control.h"
#include "unit1.h"
#endif

#include <QAbstractItemView>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <linux/input-event-codes.h>
#include <sys/wait.h>

using quibrel::Resolution;

namespace {

// The expected texts of the list tests rest on these modes. The combo box shows them in the
// opposite order: from 1280x720, down leads to 1280x1024 and up to 1024x768.
const QList<Resolution> typicalModes{{1920, 1080}, {1280, 1024}, {1280, 720},
                                     {1024, 768},  {800, 600},   {640, 480}};

enum class Press { Up, Down, Left, Right, A, B };

// Sends a whole press, with its release. A direction is the hat axis going to -1 (up, left) or 1
// (down, right) and back to 0; without that return the direction would count as held, which the
// unplugging test uses by sending -1 alone.
void Feed(FedPads& pads, int pad, Press press)
{
    switch (press) {
    case Press::Up:
    case Press::Down:
        pads.Send(pad, EV_ABS, ABS_HAT0Y, press == Press::Up ? -1 : 1);
        pads.Send(pad, EV_ABS, ABS_HAT0Y, 0);
        break;
    case Press::Left:
    case Press::Right:
        pads.Send(pad, EV_ABS, ABS_HAT0X, press == Press::Left ? -1 : 1);
        pads.Send(pad, EV_ABS, ABS_HAT0X, 0);
        break;
    case Press::A:
        pads.Click(pad, BTN_SOUTH);
        break;
    case Press::B:
        pads.Click(pad, BTN_EAST);
        break;
    }
}

// Lets the window apply what the pads asked: it does so from the event loop.
void Settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace

// Lets Press travel through test data columns and QFETCH. The macro has to stand at global scope,
// hence its place after the unnamed namespace.
Q_DECLARE_METATYPE(Press)

class GamepadFormTest : public QObject {
    Q_OBJECT

private:
    // Declared before the form so that it is destroyed after it: members go in reverse order.
    std::unique_ptr<TApplication> application_;
    std::unique_ptr<TForm1> form_;
    // Borrowed from the form, which owns the source once Show has handed it over. Null outside a
    // test that called Show.
    FedPads* pads_ = nullptr;
    QTemporaryDir temp_;

    // The modes are overridden before the form is built and the source is in place before it is
    // shown, so the form can meet neither the real display nor real pads. A wait that runs out
    // only warns; the test goes on and fails at its own checks.
    TForm1* Show()
    {
        quibrel::OverrideDisplayModes([] { return typicalModes; });
        form_ = std::make_unique<TForm1>();
        auto pads = std::make_unique<FedPads>();
        pads_ = pads.get();
        pads_->Plug(1);
        form_->UseGamepadSource(std::move(pads));
        form_->show();
        if (!QTest::qWaitForWindowActive(form_.get()))
            qWarning("window did not become active");
        // The pads are read only once the window has mapped.
        if (!QTest::qWaitFor([this] { return form_->Gamepads() != nullptr; }))
            qWarning("the pads were not started");
        return form_.get();
    }

    // Looks a control up by object name, so the names in the data rows must match those exactly;
    // an unknown name gives null.
    QWidget* Control(const QString& name) const { return form_->findChild<QWidget*>(name); }

    // Settles after each press, so that every press meets the focus and the list as the one before
    // left them.
    void Do(std::initializer_list<Press> presses, int pad = 1)
    {
        for (const Press press : presses) {
            Feed(*pads_, pad, press);
            Settle();
        }
    }

    bool ListOpen() const { return form_->Resolutions->view()->isVisible(); }

private slots:
    void initTestCase()
    {
        application_ = std::make_unique<TApplication>();
        QVERIFY(temp_.isValid());
        QVERIFY(QDir().mkpath(temp_.filePath("empty")));
        QVERIFY(QDir().mkpath(temp_.filePath("bin")));
        QVERIFY(QFile::copy(QStringLiteral(STANDIN_PATH), temp_.filePath("bin/Quibrel.exe")));
        QVERIFY(QFile::setPermissions(temp_.filePath("bin/Quibrel.exe"),
                                      QFile::ReadOwner | QFile::ExeOwner));
        qputenv("PATH", temp_.filePath("empty").toUtf8());
    }

    // Runs after every test and every data row. The form goes first, taking the pads with it, and
    // only then is the pointer cleared.
    void cleanup()
    {
        form_.reset();
        pads_ = nullptr;
        quibrel::OverrideDisplayModes(nullptr);
        qputenv("PATH", temp_.filePath("empty").toUtf8());
        // Collects children that have already ended, without waiting: waitpid gives 0 when the
        // rest still run and -1 when there are none, and both end the loop.
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    void shouldNotOpenThePadsBeforeTheWindowMaps()
    {
        TForm1 form;
        auto pads = std::make_unique<FedPads>();
        // Stays valid after the move below, because the form keeps the same object alive until the
        // end of the test.
        const FedPads* fed = pads.get();
        form.UseGamepadSource(std::move(pads));
        Settle();
        QVERIFY(!fed->Started());
        QVERIFY(form.Gamepads() == nullptr);
    }

    void shouldMoveTheFocusToTheNearestControlThatWay_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<Press>("press");
        QTest::addColumn<QString>("to");
        // One row per control, with the control expected to hold the focus after each direction.
        // Up from Button1, for instance, must land on Silent. Six rows by four directions make 24
        // cases.
        const struct {
            const char* from;
            const char* up;
            const char* down;
            const char* left;
            const char* right;
        } layout[] = {
            // Where no control lies that way, the focus stays.
            {"Resolutions", "Resolutions", "Button1", "Resolutions", "Windowed"},
            {"VSync", "VSync", "Windowed", "Resolutions", "VSync"},
            {"Windowed", "VSync", "Silent", "Resolutions", "Windowed"},
            {"Silent", "Windowed", "Button1", "Resolutions", "Silent"},
            {"Button1", "Silent", "Button1", "Button1", "Button2"},
            {"Button2", "Silent", "Button2", "Button1", "Button2"},
        };
        for (const auto& row : layout) {
            const std::pair<Press, const char*> moves[] = {{Press::Up, row.up},
                                                           {Press::Down, row.down},
                                                           {Press::Left, row.left},
                                                           {Press::Right, row.right}};
            // Must keep the order of moves above, since both are read with the same index.
            const char* names[] = {"up", "down", "left", "right"};
            for (int i = 0; i < 4; ++i)
                QTest::addRow("%s %s", row.from, names[i])
                    << QString::fromLatin1(row.from) << moves[i].first
                    << QString::fromLatin1(moves[i].second);
        }
    }

    void shouldMoveTheFocusToTheNearestControlThatWay()
    {
        QFETCH(QString, from);
        QFETCH(Press, press);
        QFETCH(QString, to);
        Show();
        Control(from)->setFocus(Qt::OtherFocusReason);
        Do({press});
        QCOMPARE(QApplication::focusWidget(), Control(to));
        // The mark must show even where the focus had nowhere to go, as with left from
        // Resolutions.
        QVERIFY(form_->Gamepads()->Marked());
    }

    // A frame in the highlight colour around the focused control, at every scale; the picture
    // goes with the end-to-end artefacts.
    void shouldMarkTheFocusedControlPlainly()
    {
        Show();
        QVERIFY(!form_->Gamepads()->Marked());
        // The focus starts on Button1, so one step up reaches Silent.
        Do({Press::Up});
        QCOMPARE(QApplication::focusWidget(), form_->Silent);
        const QRect mark = form_->Gamepads()->MarkedArea();
        const QRect silent = form_->Silent->geometry();
        // Only the first 20 pixels of the switch are required, since the widget reaches further
        // right than its box and caption, which are all the mark surrounds.
        QVERIFY2(mark.contains(QRect(silent.left(), silent.top(), 20, silent.height())),
                 "the mark is around the switch's box and caption");
        const QImage picture = form_->grab().toImage();
        // The grab is in device pixels while the mark is in logical ones, so positions are
        // multiplied by this ratio before a pixel is read.
        const qreal scale = picture.devicePixelRatio();
        const QColor highlight = form_->palette().color(QPalette::Highlight);
        for (const QPoint& onFrame :
             {QPoint(mark.left(), mark.center().y()), QPoint(mark.center().x(), mark.top())}) {
            // Steps one logical pixel in from the mark's edge to land on the frame line. With an
            // edge at 100 and a scale of 1.5, the pixel read is int(101 * 1.5) = 151.
            const QColor seen = picture.pixelColor(
                QPoint(int((onFrame.x() + 1) * scale), int((onFrame.y() + 1) * scale)));
            // Each channel may differ by up to 39, which leaves room for blending at the frame's
            // edges.
            QVERIFY2(qAbs(seen.red() - highlight.red()) < 40 &&
                         qAbs(seen.green() - highlight.green()) < 40 &&
                         qAbs(seen.blue() - highlight.blue()) < 40,
                     qPrintable(seen.name() + " where the mark is, not " + highlight.name()));
        }
        // The picture is saved only when this variable names a directory. The scale goes into the
        // file name, so runs at 1 and 1.25 do not overwrite each other.
        const QString artifacts = qEnvironmentVariable("QUIBREL_ARTIFACTS");
        if (!artifacts.isEmpty() && QDir().mkpath(artifacts))
            picture.save(QDir(artifacts).filePath(
                QStringLiteral("gamepad-focus-x%1.png").arg(scale, 0, 'g', 3)));
        // The mark follows the focus, whatever moves it next.
        form_->Button2->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(form_->Gamepads()->MarkedArea().contains(form_->Button2->geometry()));
    }

    void shouldMarkASwitchWhereAssistiveTechnologiesSeeIt_data()
    {
        QTest::addColumn<QString>("name");
        // Steps up from Button1, where the focus starts: Silent, then Windowed, then VSync.
        QTest::addColumn<int>("ups");
        QTest::newRow("Silent") << "Silent" << 1;
        QTest::newRow("Windowed") << "Windowed" << 2;
        QTest::newRow("VSync") << "VSync" << 3;
    }

    // A screen magnifier follows the accessible extent, so it must show what the mark frames:
    // the switch's box and caption, not the whole switch, which reaches past the window's edge.
    void shouldMarkASwitchWhereAssistiveTechnologiesSeeIt()
    {
        QFETCH(QString, name);
        QFETCH(int, ups);
        Show();
        for (int up = 0; up < ups; ++up)
            Do({Press::Up});
        auto* box = form_->findChild<QCheckBox*>(name);
        QVERIFY(box != nullptr);
        QCOMPARE(QApplication::focusWidget(), box);
        const QRect extent = QAccessible::queryAccessibleInterface(box)->rect();
        // The accessible rectangle is in screen coordinates, the mark in those of the form.
        const QRect shown(form_->mapFromGlobal(extent.topLeft()), extent.size());
        QVERIFY(!shown.isEmpty());
        QVERIFY(shown.width() < box->width());
        const QRect mark = form_->Gamepads()->MarkedArea();
        // The margin is measured on the left and then demanded on all four sides: with the extent
        // starting at 40 and the mark at 37, the mark must be the extent grown by 3 all round.
        const int frame = shown.left() - mark.left();
        QVERIFY(frame > 0);
        QCOMPARE(mark, shown.adjusted(-frame, -frame, frame, frame));
    }

    void shouldMoveWithTheStickPastHalfItsTravelAndRepeatWhileHeld()
    {
        Show();
        QCOMPARE(QApplication::focusWidget(), form_->Button1);
        // Within the dead zone: nothing.
        pads_->Send(1, EV_ABS, ABS_Y, -16000);
        Settle();
        QCOMPARE(QApplication::focusWidget(), form_->Button1);
        QVERIFY(!form_->Gamepads()->Marked());
        // Past half: one move at once, then the repeat walks on up to the top.
        pads_->Send(1, EV_ABS, ABS_Y, -30000);
        Settle();
        QCOMPARE(QApplication::focusWidget(), form_->Silent);
        // No further event is sent, so only the repeat can carry the focus through Windowed to
        // VSync. Up from VSync leads nowhere, so extra repeats cannot overshoot the expected
        // control.
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), form_->VSync, 5000);
        pads_->Send(1, EV_ABS, ABS_Y, 0);
        Settle();
        QVERIFY(!form_->Gamepads()->Input().Repeating());
    }

    void shouldDoWhatSpaceDoesOnSwitchesAndButtons_data()
    {
        // The four flags are the state expected after A. The form starts with VSync ticked and the
        // other two switches clear, so each row differs from that start in one place.
        QTest::addColumn<QString>("control");
        QTest::addColumn<bool>("vsync");
        QTest::addColumn<bool>("windowed");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<bool>("open");
        QTest::newRow("VSync cleared") << "VSync" << false << false << false << true;
        QTest::newRow("Run in window ticked") << "Windowed" << true << true << false << true;
        QTest::newRow("Silent ticked") << "Silent" << true << false << true << true;
        QTest::newRow("Die closes") << "Button2" << true << false << false << false;
    }

    void shouldDoWhatSpaceDoesOnSwitchesAndButtons()
    {
        QFETCH(QString, control);
        QFETCH(bool, vsync);
        QFETCH(bool, windowed);
        QFETCH(bool, silent);
        QFETCH(bool, open);
        Show();
        Control(control)->setFocus(Qt::OtherFocusReason);
        Do({Press::A});
        QCOMPARE(form_->VSync->isChecked(), vsync);
        QCOMPARE(form_->Windowed->isChecked(), windowed);
        QCOMPARE(form_->Silent->isChecked(), silent);
        // Closing hides the form without destroying it, so the switches above can still be read in
        // the Die row.
        QCOMPARE(form_->isVisible(), open);
    }

    void shouldStartTheDemoOnAAtOnce()
    {
        MessageBoxWatcher boxes;
        const QString record = temp_.filePath("record");
        // Removes any earlier record, so that what is read below can only come from this start.
        QFile::remove(record);
        qputenv("QUIBREL_STANDIN_RECORD", record.toUtf8());
        qputenv("PATH", temp_.filePath("bin").toUtf8());
        Show();
        Do({Press::A});
        QVERIFY(!form_->isVisible());
        QVERIFY(boxes.boxes().isEmpty());
        const StandinRecord started = StandinRecord::Read(record);
        QCOMPARE(started.arguments, (QByteArrayList{"Quibrel.exe", "-w1280", "-h720", "-v"}));
        const auto pid = static_cast<pid_t>(started.number("pid"));
        QCOMPARE(::waitpid(pid, nullptr, 0), pid);
    }

    void shouldChooseFromTheListWithTheDPadAndA_data()
    {
        QTest::addColumn<QList<Press>>("presses");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("listOpen");
        using P = Press;
        QTest::newRow("A opens the list") << QList<P>{P::A} << "1280x720" << true;
        // From 1280x720 the presses go to 1280x1024, back, and to 1280x1024 again, which the last
        // A takes.
        QTest::newRow("down, up, down and A take the item below")
            << QList<P>{P::A, P::Down, P::Up, P::Down, P::A} << "1280x1024" << false;
        QTest::newRow("left and right do nothing in the list")
            << QList<P>{P::A, P::Up, P::Left, P::Right, P::A} << "1024x768" << false;
        // Up has moved to 1024x768 by then; B must drop that choice.
        QTest::newRow("B closes the list and keeps the text")
            << QList<P>{P::A, P::Up, P::B} << "1280x720" << false;
    }

    void shouldChooseFromTheListWithTheDPadAndA()
    {
        QFETCH(QList<Press>, presses);
        QFETCH(QString, text);
        QFETCH(bool, listOpen);
        Show();
        form_->Resolutions->setFocus(Qt::OtherFocusReason);
        // The first press is the A that opens the list. The later ones wait until it is visible,
        // or they would reach the form instead of the list.
        for (qsizetype i = 0; i < presses.size(); ++i) {
            Do({presses[i]});
            if (i == 0)
                QTRY_VERIFY(ListOpen());
        }
        QTRY_COMPARE(ListOpen(), listOpen);
        QCOMPARE(form_->Resolutions->currentText(), text);
        QVERIFY(form_->isVisible());
    }

    void shouldNeverCloseTheWindowByB()
    {
        Show();
        for (const char* name : {"Resolutions", "VSync", "Button1", "Button2"}) {
            Control(QString::fromLatin1(name))->setFocus(Qt::OtherFocusReason);
            Do({Press::B});
            QVERIFY(form_->isVisible());
            QCOMPARE(QApplication::focusWidget(), Control(QString::fromLatin1(name)));
        }
        // B must not act as a press on the focused switch either: VSync was among the controls
        // tried and is still ticked.
        QVERIFY(form_->VSync->isChecked());
    }

    // PATH is the empty directory here, so A on Button1 cannot start the demo and brings up the
    // error box. That box runs its own loop inside Do, so the answer has to come from a timer set
    // up beforehand.
    void shouldDismissTheErrorBoxWithA()
    {
        Show();
        bool seen = false;
        // Once the box is up (its own loop runs), A on the pad.
        QTimer answer;
        connect(&answer, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // Polled every 10 ms; seen keeps later ticks from answering a second time.
            if (box == nullptr || !box->isVisible() || seen)
                return;
            seen = true;
            // Feed without Settle, since this runs inside the box's loop, which goes on to handle
            // the events itself.
            Feed(*pads_, 1, Press::B);
            Feed(*pads_, 1, Press::A);
        });
        answer.start(10);
        // A box that A did not dismiss would hold the test in its loop.
        bool leftOpen = false;
        QTimer::singleShot(10000, this, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                leftOpen = true;
                box->reject();
            }
        });
        Do({Press::A});
        QTRY_VERIFY(!form_->isVisible());
        QVERIFY(seen);
        QVERIFY(!leftOpen);
    }

    void shouldTakeEachOfTwoPads()
    {
        Show();
        pads_->Plug(2);
        Do({Press::Up}, 2);
        Do({Press::Up}, 1);
        // Two steps up from Button1, one from each pad: Silent, then Windowed.
        QCOMPARE(QApplication::focusWidget(), form_->Windowed);
        pads_->Unplug(2);
        Do({Press::Down}, 2);
        // Had the unplugged pad still counted, its down would have moved the focus back to Silent.
        QCOMPARE(QApplication::focusWidget(), form_->Windowed);
    }

    void shouldStopRepeatingWhenThePadGoesInTheMiddleOfAPress()
    {
        Show();
        // The hat is left at -1, with no return to 0, so the direction is still held when the pad
        // goes.
        pads_->Send(1, EV_ABS, ABS_HAT0Y, -1);
        Settle();
        QCOMPARE(QApplication::focusWidget(), form_->Silent);
        pads_->Unplug(1);
        // Checked without settling first: the repeat must have stopped by the time Unplug returns.
        QVERIFY(!form_->Gamepads()->Input().Repeating());
        // Twice the delay is enough for a surviving repeat to show itself by moving on to
        // Windowed.
        QTest::qWait(static_cast<int>(quibrel::GamepadInput::repeatDelay.count() * 2));
        QCOMPARE(QApplication::focusWidget(), form_->Silent);
    }

    void shouldIgnoreThePadsWhileAnotherWindowIsActive()
    {
        Show();
        QWidget other;
        other.setWindowTitle(QStringLiteral("another program"));
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        Do({Press::Up, Press::A});
        // Asks the form for its own focus widget, because the application's focus now belongs to
        // the other window. Up would have moved this to Silent.
        QCOMPARE(form_->focusWidget(), form_->Button1);
        QVERIFY(form_->isVisible());
        QVERIFY(!form_->Gamepads()->Marked());
    }
};

// The moc output is included after this because the Q_OBJECT class is defined in a source file,
// not in a header.
QTEST_MAIN(GamepadFormTest)
#include "gamepad_form_test.moc"
