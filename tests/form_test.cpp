#include "message_box_watcher.h"
#include "standin_record.h"

// Qt 6.4's moc cannot read the C++20 library headers that these bring in.
#ifndef Q_MOC_RUN
#include "application.h"
#include "display_modes.h"
#include "kept_environment.h"
#include "system_calls.h"
#include "unit1.h"
#endif

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>
#include <sys/wait.h>

using quibrel::Resolution;
using Modes = QList<Resolution>;

namespace {

void UseModes(Modes modes)
{
    // The list moves into the closure, which hands out a copy on each call, so a window that is
    // shown again gets the same modes.
    quibrel::OverrideDisplayModes([modes = std::move(modes)] { return modes; });
}

// Out of order and with 800x600 twice on purpose. The box is expected to sort the seven entries
// and drop the repeat, which is where the count of 6 in later tests comes from.
const Modes typicalModes{{1920, 1080}, {1280, 1024}, {1280, 720}, {1024, 768},
                         {800, 600},   {800, 600},   {640, 480}};

QStringList Items(const QComboBox* box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items.append(box->itemText(i));
    return items;
}

} // namespace

class FormTest : public QObject {
    Q_OBJECT

private:
    // Declared before form_, and so destroyed after it.
    std::unique_ptr<TApplication> application_;
    std::unique_ptr<TForm1> form_;
    QTemporaryDir temp_;

    // The modes are set before the form exists, so that it never sees the real ones. The pointer
    // returned is only lent: form_ owns the window, and the next Show or cleanup destroys it. A
    // window that does not become active gives just a warning here; tests that depend on the focus
    // then fail at their own checks.
    TForm1* Show(const Modes& modes = typicalModes)
    {
        UseModes(modes);
        form_ = std::make_unique<TForm1>();
        form_->show();
        if (!QTest::qWaitForWindowActive(form_.get()))
            qWarning("window did not become active");
        return form_.get();
    }

    // Presses Demo where no demo can start, answers the box, and keeps what it showed.
    void PressDemoUnstartable(MessageBoxWatcher::Seen& box, TForm1*& form)
    {
        // The watcher ends with this method, so the caller gets a copy of what it saw. The checks
        // here return only from this method on failure, so callers must ask currentTestFailed
        // before they use box or form.
        MessageBoxWatcher boxes;
        form = Show();
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QTRY_VERIFY(!form->isVisible());
        QCOMPARE(boxes.boxes().size(), 1);
        box = boxes.boxes().front();
    }

    // Sends a key to whichever widget has the focus, as the keyboard would.
    static void Press(int key, const QString& text = {})
    {
        // The focus is looked up afresh for each key, so a Tab sends the next key to the widget it
        // moved to.
        QWidget* target = QApplication::focusWidget();
        QVERIFY(target != nullptr);
        QTest::sendKeyEvent(QTest::Click, target, Qt::Key(key), text, Qt::NoModifier);
    }

private slots:
    void initTestCase()
    {
        application_ = std::make_unique<TApplication>();
        QCOMPARE(Application, application_.get());
        QVERIFY(temp_.isValid());
        QVERIFY(QDir().mkpath(temp_.filePath("empty")));
        QVERIFY(QDir().mkpath(temp_.filePath("bin")));
        QVERIFY(QFile::copy(QStringLiteral(STANDIN_PATH), temp_.filePath("bin/Quibrel.exe")));
        QVERIFY(QFile::setPermissions(temp_.filePath("bin/Quibrel.exe"),
                                      QFile::ReadOwner | QFile::ExeOwner));
        // Nothing may be started unless a test puts the stand-in on PATH.
        qputenv("PATH", temp_.filePath("empty").toUtf8());
    }

    void cleanup()
    {
        // The window goes first, while its overrides are still in place. The handler hook is not
        // reset here; the test that sets one removes it itself.
        form_.reset();
        quibrel::OverrideDisplayModes(nullptr);
        SetFormConstructionHook(nullptr);
        qputenv("PATH", temp_.filePath("empty").toUtf8());
        // Collects children that have already ended, without waiting: the loop stops at 0 when
        // those left are still running and at -1 when there are none.
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    void shouldPlaceEachControlAsDescribed_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");

        QTest::newRow("Label1") << "Label1" << QRect(8, 8, 55, 13) << "Resolutions";
        QTest::newRow("Label2") << "Label2" << QRect(8, 65, 93, 13) << "Press this button->";
        QTest::newRow("Resolutions") << "Resolutions" << QRect(8, 24, 105, 21) << "";
        QTest::newRow("VSync") << "VSync" << QRect(128, 8, 161, 17) << "Use VSync";
        QTest::newRow("Windowed") << "Windowed" << QRect(128, 23, 161, 17) << "Run in window";
        QTest::newRow("Silent") << "Silent" << QRect(128, 38, 161, 17) << "Silent";
        QTest::newRow("Button1") << "Button1" << QRect(108, 60, 75, 25) << "Demo";
        QTest::newRow("Button2") << "Button2" << QRect(189, 60, 75, 25) << "Die";
    }

    void shouldPlaceEachControlAsDescribed()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);
        // Never shown, so the controls must have their places and captions as soon as the form is
        // constructed.
        TForm1 form;
        auto* control = form.findChild<QWidget*>(name);
        QVERIFY(control != nullptr);
        QCOMPARE(control->parentWidget(), &form);
        if (auto* label = qobject_cast<QLabel*>(control)) {
            // Labels take their caption's width in the face the system has for Tahoma.
            QCOMPARE(label->text(), caption);
            QCOMPARE(label->pos(), geometry.topLeft());
            QCOMPARE(label->height(), geometry.height());
            QCOMPARE(label->width(), label->sizeHint().width());
            // Font versions differ slightly in width, so the table's figure is only a guide: for
            // Label1, listed at 55, anything from 52 to 58 will do.
            QVERIFY(qAbs(label->width() - geometry.width()) <= 3);
        } else {
            QCOMPARE(control->geometry(), geometry);
            // A combo box is neither a label nor a button, so the empty caption in the Resolutions
            // row is not compared with anything.
            if (auto* button = qobject_cast<QAbstractButton*>(control))
                QCOMPARE(button->text(), caption);
        }
        QCOMPARE(QFontInfo(control->font()).pixelSize(), 11);
        QVERIFY(control->isEnabled());
    }

    void shouldBeAFixedDialogWithCloseBoxOnly()
    {
        TForm1* form = Show();
        QCOMPARE(form->windowTitle(), QStringLiteral("Quibrel - Dornip - Plovarke"));
        QCOMPARE(form->size(), QSize(274, 93));
        // Equal smallest and largest sizes are what keep the user from resizing the window.
        QCOMPARE(form->minimumSize(), QSize(274, 93));
        QCOMPARE(form->maximumSize(), QSize(274, 93));
        const Qt::WindowFlags flags = form->windowFlags();
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        // The window type is a plain window although the accessible role, checked further down, is
        // that of a dialog.
        QCOMPARE(form->windowType(), Qt::Window);
        QVERIFY(!form->windowIcon().isNull());
        // The sizes a window shows; docks take the larger ones from the icon theme.
        const QList<QSize> iconSizes{{16, 16}, {24, 24}, {32, 32}, {48, 48}};
        QCOMPARE(form->windowIcon().availableSizes(), iconSizes);
        QCOMPARE(MainIcon().availableSizes(), iconSizes);
        const QRect screen = form->screen()->geometry();
        // The sum of both distances may reach 2, which leaves room for rounding in each direction.
        // The frame is measured, not the contents, so the title bar counts towards the centring.
        QVERIFY((form->frameGeometry().center() - screen.center()).manhattanLength() <= 2);
        // Label2 ends before Demo begins, and the check box captions fit the window.
        QVERIFY(form->Label2->geometry().right() < form->Button1->x());
        QCOMPARE(QFontInfo(form->font()).family(), QStringLiteral("Tahoma"));
        QVERIFY(form->Windowed->x() + form->Windowed->sizeHint().width() <= form->width());
    }

    void shouldPresentEachControlToAssistiveTechnologies_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("checked");
        // An empty control name stands for the form itself.
        QTest::newRow("window is a dialog named by its title")
            << "" << int(QAccessible::Dialog) << "Quibrel - Dornip - Plovarke" << false;
        // An editable box could just as well be announced by its current text, 1280x720 here,
        // which would not tell the user what the box is for.
        QTest::newRow("box is named by its label, not its text")
            << "Resolutions" << int(QAccessible::ComboBox) << "Resolutions" << false;
        QTest::newRow("ticked switch")
            << "VSync" << int(QAccessible::CheckBox) << "Use VSync" << true;
        QTest::newRow("unticked switch")
            << "Windowed" << int(QAccessible::CheckBox) << "Run in window" << false;
        QTest::newRow("Demo") << "Button1" << int(QAccessible::Button) << "Demo" << false;
        QTest::newRow("Die") << "Button2" << int(QAccessible::Button) << "Die" << false;
        QTest::newRow("caption") << "Label1" << int(QAccessible::StaticText) << "Resolutions"
                                 << false;
    }

    void shouldPresentEachControlToAssistiveTechnologies()
    {
        QFETCH(QString, control);
        QFETCH(int, role);
        QFETCH(QString, name);
        QFETCH(bool, checked);
        TForm1* form = Show();
        // findChild looks only among the form's descendants and would not return the form, hence
        // the separate case.
        QObject* object =
            control.isEmpty() ? static_cast<QObject*>(form) : form->findChild<QWidget*>(control);
        QVERIFY(object != nullptr);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
        QVERIFY(accessible != nullptr);
        QCOMPARE(int(accessible->role()), role);
        QCOMPARE(accessible->text(QAccessible::Name), name);
        QCOMPARE(bool(accessible->state().checked), checked);
    }

    void shouldRelateEachLabelToItsControl_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("control");
        QTest::newRow("Resolutions") << "Label1" << "Resolutions";
        QTest::newRow("Press this button") << "Label2" << "Button1";
    }

    void shouldRelateEachLabelToItsControl()
    {
        QFETCH(QString, label);
        QFETCH(QString, control);
        TForm1* form = Show();
        QAccessibleInterface* labelled =
            QAccessible::queryAccessibleInterface(form->findChild<QWidget*>(control));
        // Asked of the control, not of the label: the result pairs each object that labels it with
        // the kind of relation. Exactly one is expected, so a second label would fail as well.
        const auto relations = labelled->relations(QAccessible::Label);
        QCOMPARE(relations.size(), 1);
        QCOMPARE(relations.front().first->object(), form->findChild<QWidget*>(label));
    }

    void shouldStartTheDemoThroughTheAccessiblePressAction()
    {
        TForm1* form = Show();
        QSignalSpy clicked(form->Button1, &QPushButton::clicked);
        QAccessibleActionInterface* actions =
            QAccessible::queryAccessibleInterface(form->Button1)->actionInterface();
        QVERIFY(actions != nullptr);
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
        // A refused start shows the error box, which proves the click's handler ran. The demo
        // is on PATH, so the start gets as far as the system call, which refuses it.
        qputenv("PATH", temp_.filePath("bin").toUtf8());
        // The replacement has to be a plain function pointer, so the lambda cannot capture and
        // counts in a static. A static outlives the test, so it is set to 0 first.
        static int spawnCalls;
        spawnCalls = 0;
        quibrel::sys::ScopedCalls calls;
        calls->spawn = [](pid_t*, const char*, const posix_spawn_file_actions_t*,
                          const posix_spawnattr_t*, char* const*, char* const*) {
            ++spawnCalls;
            // posix_spawn returns its error number directly and does not report it through errno.
            return EAGAIN;
        };
        MessageBoxWatcher boxes;
        actions->doAction(QAccessibleActionInterface::pressAction());
        // The press may be delivered after doAction has returned, so the count is polled rather
        // than read once.
        QTRY_COMPARE(clicked.size(), 1);
        QCOMPARE(spawnCalls, 1);
        QCOMPARE(boxes.boxes().size(), 1);
        QCOMPARE(boxes.boxes().front().text,
                 QStringLiteral("Error starting demo, please reinstall"));
        QVERIFY(!form->isVisible());
    }

    void shouldOpenWithVSyncTickedAndDemoFocused()
    {
        // The first pass leaves VSync off and Silent on; the second would find them so if a choice
        // were kept anywhere outside the window.
        for (int run = 0; run < 2; ++run) {
            TForm1* form = Show();
            QVERIFY(form->VSync->isChecked());
            QVERIFY(!form->Windowed->isChecked());
            QVERIFY(!form->Silent->isChecked());
            QCOMPARE(QApplication::focusWidget(), form->Button1);
            // Whatever was chosen before does not carry over to the next window.
            form->VSync->setChecked(false);
            form->Silent->setChecked(true);
        }
    }

    void shouldTabThroughTheControlsInOrder()
    {
        TForm1* form = Show();
        // Demo has the focus when the window opens, so the first Tab leads to Die. The seven steps
        // go once round and end on Die again, which shows that the order wraps.
        const QList<QWidget*> order{form->Button2, form->Resolutions, form->VSync,  form->Windowed,
                                    form->Silent,  form->Button1,     form->Button2};
        for (QWidget* expected : order) {
            Press(Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            // The focus may rest on a part inside the control, such as the line edit of the
            // editable box, so a direct child of the expected widget counts too.
            QVERIFY2(focus == expected || focus->parentWidget() == expected,
                     qPrintable(focus->objectName()));
        }
    }

    void shouldIgnoreEscapeAndEnterOffTheButtons()
    {
        TForm1* form = Show();
        QSignalSpy demo(form->Button1, &QPushButton::clicked);
        QSignalSpy die(form->Button2, &QPushButton::clicked);
        const QString text = form->Resolutions->currentText();
        const QList<QWidget*> controls{form->Resolutions, form->VSync,   form->Windowed,
                                       form->Silent,      form->Button1, form->Button2};
        for (QWidget* control : controls) {
            control->setFocus();
            Press(Qt::Key_Escape);
            // Return and Enter are meant to press a focused button, which the next test covers, so
            // here they go only to the other four controls. Escape goes to all six.
            if (control != form->Button1 && control != form->Button2) {
                Press(Qt::Key_Return);
                Press(Qt::Key_Enter);
            }
        }
        QVERIFY(form->isVisible());
        QCOMPARE(demo.count(), 0);
        QCOMPARE(die.count(), 0);
        QCOMPARE(form->Resolutions->currentText(), text);
        QCOMPARE(form->Resolutions->count(), 6);
        // The switches had the focus while Return and Enter were sent, so this also shows that
        // those keys do not toggle them.
        QVERIFY(form->VSync->isChecked());
        QVERIFY(!form->Windowed->isChecked());
    }

    void shouldActivateTheFocusedButtonOnEnterAndSpace_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");
        QTest::newRow("Return") << int(Qt::Key_Return) << "\r";
        QTest::newRow("Enter") << int(Qt::Key_Enter) << "\r";
        QTest::newRow("Space") << int(Qt::Key_Space) << " ";
    }

    void shouldActivateTheFocusedButtonOnEnterAndSpace()
    {
        QFETCH(int, key);
        QFETCH(QString, text);
        MessageBoxWatcher boxes;
        TForm1* form = Show();
        QSignalSpy die(form->Button2, &QPushButton::clicked);
        QSignalSpy demo(form->Button1, &QPushButton::clicked);
        // Moving the focus from Demo to Die shows that the key acts on the focused button and not
        // on a fixed default one.
        form->Button2->setFocus();
        Press(key, text);
        QCOMPARE(die.count(), 1);
        QCOMPARE(demo.count(), 0);
        QVERIFY(!form->isVisible());
        QVERIFY(boxes.boxes().isEmpty());
    }

    void shouldListModesAndPreselectTheFavourite_data()
    {
        QTest::addColumn<Modes>("modes");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<int>("selected");

        // The order is by number, width first and then height. As text, 1024x768 would come before
        // 640x480 and 1280x1024 before 1280x720. The last column is the index in the sorted list,
        // so 3 is 1280x720.
        QTest::newRow("1280x720 preferred")
            << typicalModes
            << QStringList{"640x480", "800x600", "1024x768", "1280x720", "1280x1024", "1920x1080"}
            << 3;
        QTest::newRow("800x600 as last resort")
            << Modes{{800, 600}, {640, 480}} << QStringList{"640x480", "800x600"} << 1;
        // With neither favourite in the list nothing is selected, and the box stays empty with
        // index -1.
        QTest::newRow("none preferred") << Modes{{1600, 900}, {640, 480}, {1280, 800}}
                                        << QStringList{"640x480", "1280x800", "1600x900"} << -1;
        QTest::newRow("no modes at all") << Modes{} << QStringList{} << -1;
    }

    void shouldListModesAndPreselectTheFavourite()
    {
        QFETCH(Modes, modes);
        QFETCH(QStringList, items);
        QFETCH(int, selected);
        TForm1* form = Show(modes);
        // A second showing rebuilds the list; it never doubles it.
        form->hide();
        form->show();
        QCOMPARE(Items(form->Resolutions), items);
        QCOMPARE(form->Resolutions->currentIndex(), selected);
        // The test for a negative index also keeps items from being read at -1.
        QCOMPARE(form->Resolutions->currentText(), selected < 0 ? QString() : items[selected]);
        QCOMPARE(form->Resolutions->maxVisibleItems(), 8);
    }

    void shouldOfferTheScreenSizeWithoutX()
    {
        quibrel::OverrideDisplayModes(nullptr);
        // On xcb the modes would come from the X server, so the expectation below holds only on
        // another platform.
        QCOMPARE_NE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        const QScreen* screen = QGuiApplication::primaryScreen();
        // Qt gives the size in device-independent pixels, while the box offers real ones: a screen
        // of 1280x800 at a ratio of 1.5 is expected as 1920x1200.
        const QSize pixels = screen->size() * screen->devicePixelRatio();
        // Built by hand because Show would put an override of the modes back in place.
        form_ = std::make_unique<TForm1>();
        form_->show();
        QCOMPARE(Items(form_->Resolutions),
                 QStringList{QStringLiteral("%1x%2").arg(pixels.width()).arg(pixels.height())});
    }

    void shouldCompleteTypedTextKeepingWhatWasTyped_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("selected");

        QTest::newRow("first item beginning with the text") << "1" << "1024x768" << "024x768";
        QTest::newRow("list order, not length") << "1280x" << "1280x720" << "720";
        // Matching ignores case, but only the missing part is added: the four characters typed
        // stay and 600 from 800x600 follows them.
        QTest::newRow("typed case kept") << "800X" << "800X600" << "600";
        // The text matches 640x480 until the last 0 is typed; then no item begins with it and it
        // must stand as typed.
        QTest::newRow("nothing begins with it") << "640x4800" << "640x4800" << "";
        QTest::newRow("whole item typed") << "800x600" << "800x600" << "";
    }

    void shouldCompleteTypedTextKeepingWhatWasTyped()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(QString, selected);
        TForm1* form = Show();
        form->Resolutions->setFocus();
        QLineEdit* edit = form->Resolutions->lineEdit();
        edit->selectAll();
        // The keys arrive one by one and each may complete. For \"1280x\" the 1 gives 1024x768
        // with 024x768 selected, the 2 replaces that selection, and 12 is completed to 1280x720.
        QTest::keyClicks(QApplication::focusWidget(), typed);
        QCOMPARE(edit->text(), shown);
        QCOMPARE(edit->selectedText(), selected);
        // Leaving the box keeps the text exactly as it stands.
        Press(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form->VSync);
        QCOMPARE(form->Resolutions->currentText(), shown);
        QCOMPARE(form->Resolutions->count(), 6);
    }

    void shouldNotCompleteWhileDeleting()
    {
        TForm1* form = Show();
        QLineEdit* edit = form->Resolutions->lineEdit();
        form->Resolutions->setFocus();
        edit->selectAll();
        QTest::keyClicks(QApplication::focusWidget(), "12");
        QCOMPARE(edit->text(), QStringLiteral("1280x720"));
        // The first Backspace removes only the selected completion, 80x720, and the second removes
        // the 2. If a deletion completed as typing does, the text would spring back to 1280x720
        // each time.
        Press(Qt::Key_Backspace);
        QCOMPARE(edit->text(), QStringLiteral("12"));
        Press(Qt::Key_Backspace);
        QCOMPARE(edit->text(), QStringLiteral("1"));
    }

    void shouldTakeTypedTextOfAnyLength()
    {
        // A QLineEdit holds 32767 characters unless told otherwise, so 40000 digits fit only if
        // the form has raised that limit.
        TForm1* form = Show();
        QLineEdit* edit = form->Resolutions->lineEdit();
        form->Resolutions->setFocus();
        edit->selectAll();
        // Pasted, then typed: one keystroke at a time would take minutes at this length.
        const QString pasted = QString(40000, QLatin1Char('9'));
        QGuiApplication::clipboard()->setText(pasted);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::ControlModifier);
        QTest::keyClicks(QApplication::focusWidget(), "x1");
        Press(Qt::Key_Return);
        QCOMPARE(form->Resolutions->currentText().size(), pasted.size() + 2);
        QCOMPARE(form->Resolutions->currentText(), pasted + "x1");
        // By default an editable combo box adds its text to the list on Return. The count of 6
        // shows that this one does not.
        QCOMPARE(form->Resolutions->count(), 6);
    }

    void shouldStartTheDemoAndClose()
    {
        MessageBoxWatcher boxes;
        const QString record = temp_.filePath("record");
        // A record left by an earlier run could otherwise be read as this one's.
        QFile::remove(record);
        qputenv("QUIBREL_STANDIN_RECORD", record.toUtf8());
        qputenv("PATH", temp_.filePath("bin").toUtf8());
        TForm1* form = Show();
        form->Windowed->setChecked(true);
        form->Silent->setChecked(true);
        form->Resolutions->setFocus();
        form->Resolutions->lineEdit()->selectAll();
        // Completion turns this into 800X600 with a capital X. The expected arguments below have
        // neither -w nor -h, so such text starts the demo without a resolution.
        QTest::keyClicks(QApplication::focusWidget(), "800X");
        form->Button1->setFocus();
        Press(Qt::Key_Return);
        QVERIFY(!form->isVisible());
        QVERIFY(boxes.boxes().isEmpty());
        const StandinRecord started = StandinRecord::Read(record);
        // The -v comes from VSync, which is ticked from the start; -win and -s come from the two
        // switches set above.
        QCOMPARE(started.arguments, (QByteArrayList{"Quibrel.exe", "-win", "-v", "-s"}));
        QCOMPARE(started.field("cwd"), QDir::currentPath().toUtf8());
        const auto pid = static_cast<pid_t>(started.number("pid"));
        // Waiting by process id works only for a child of this process, so this shows that the
        // launcher started the demo itself, and it also collects the child before cleanup.
        QCOMPARE(::waitpid(pid, nullptr, 0), pid);
    }

    // What start-up found reaches the window through the application object that creates it:
    // the demo is looked up beside the launcher's path and starts in the environment kept at
    // start, which alone names the stand-in's record.
    void shouldStartTheDemoWithWhatStartUpFound()
    {
        const QString record = temp_.filePath("found-record");
        QFile::remove(record);
        qputenv("QUIBREL_STANDIN_RECORD", record.toUtf8());
        // The order matters: the variable is set, the environment is kept, and only then is the
        // variable removed. A demo given the current environment would therefore write no record.
        // kept is declared before application, so it outlives it.
        const quibrel::KeptEnvironment kept = quibrel::KeptEnvironment::OfThisProcess();
        qunsetenv("QUIBREL_STANDIN_RECORD");
        UseModes(typicalModes);
        // PATH still names the empty directory, so the demo can only be found beside the
        // launcher's path. No file called quibrel-launcher is created in bin; its directory is
        // what counts.
        TApplication application(quibrel::StartFindings{
            std::string(), kept.Pointers(), temp_.filePath("bin/quibrel-launcher").toStdString()});
        TForm1* form = nullptr;
        application.CreateForm(form);
        QVERIFY(form != nullptr);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QTRY_VERIFY(!form->isVisible());
        const StandinRecord started = StandinRecord::Read(record);
        QCOMPARE(started.field("exe"), temp_.filePath("bin/Quibrel.exe").toUtf8());
        const auto pid = static_cast<pid_t>(started.number("pid"));
        QCOMPARE(::waitpid(pid, nullptr, 0), pid);
    }

    void shouldReportARefusedStartThenClose()
    {
        MessageBoxWatcher::Seen box;
        TForm1* form = nullptr;
        PressDemoUnstartable(box, form);
        // A failed check in the helper ends only the helper, and form may then still be null.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(box.title, QStringLiteral("Error"));
        QCOMPARE(box.text, QStringLiteral("Error starting demo, please reinstall"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        // form is still alive here although the window has closed, because form_ owns it until
        // cleanup.
        QCOMPARE(box.owner, form);
        QCOMPARE(box.modality, Qt::ApplicationModal);
    }

    // Where the window is drawn to fill a small screen, the screen is narrow in the toolkit's
    // pixels: the message keeps to one line where the screen has the room, and otherwise takes
    // the screen's whole width rather than a word a line.
    void shouldFitTheErrorBoxToTheScreen()
    {
        MessageBoxWatcher::Seen box;
        TForm1* form = nullptr;
        PressDemoUnstartable(box, form);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(
            box.width <= box.screenWidth,
            qPrintable(
                QStringLiteral("%1 px on a screen of %2").arg(box.width).arg(box.screenWidth)));
        // Which branch applies depends on the screen the test runs on. If one line needs 300
        // pixels, a screen of 320 must show one line, while on a screen of 240 the box must be
        // exactly 240 wide.
        if (box.oneLineWidth <= box.screenWidth)
            QCOMPARE(box.textLines, 1);
        else
            QCOMPARE(box.width, box.screenWidth);
        // Logged so that a passing run still tells which of the two cases it covered.
        qInfo("box %d px wide on a screen of %d, the message on %d line(s)", box.width,
              box.screenWidth, box.textLines);
    }

    void shouldReportAHandlersErrorAndStayOpen_data()
    {
        // The values show and demo choose a branch in the test; the other two are the handler
        // names the hook is called with.
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("text");
        QTest::newRow("while showing") << "show" << "Unable to insert a line.";
        // The text of a standard exception is shown here, with a full stop added. In EntryTest the
        // same kind of exception, escaping from the form's construction, gives an empty box.
        QTest::newRow("while starting the demo") << "demo" << "disk on fire.";
        QTest::newRow("while completing typed text") << "CompleteTypedText" << "No completion.";
        QTest::newRow("while watching the keys typed") << "WatchTyping" << "No key.";
    }

    void shouldReportAHandlersErrorAndStayOpen()
    {
        QFETCH(QString, where);
        QFETCH(QString, text);
        MessageBoxWatcher boxes;
        quibrel::sys::ScopedCalls calls;
        if (where == "show") {
            quibrel::OverrideDisplayModes(
                []() -> Modes { throw Exception(QStringLiteral("Unable to insert a line")); });
            // Show would replace the throwing override with a working list of modes, so this
            // branch builds the form itself.
            form_ = std::make_unique<TForm1>();
            form_->show();
        } else if (where == "demo") {
            calls->stat = [](const char*, struct stat*) -> int {
                throw std::runtime_error("disk on fire");
            };
            qputenv("PATH", temp_.filePath("bin").toUtf8());
            Show();
            QTest::mouseClick(form_->Button1, Qt::LeftButton);
        } else {
            Show();
            bool thrown = false;
            SetHandlerHook([&thrown, where, text](const char* name) {
                // A handler can run more than once for a single key, so the hook throws only the
                // first time; a second throw would bring a second box and spoil the count below.
                if (!thrown && where == QLatin1String(name)) {
                    thrown = true;
                    // Reporting adds the full stop, so it is taken off first: \"No key\" is thrown
                    // and \"No key.\" is expected in the box.
                    throw Exception(text.chopped(1));
                }
            });
            form_->Resolutions->setFocus();
            form_->Resolutions->lineEdit()->selectAll();
            QTest::keyClicks(QApplication::focusWidget(), "1");
            // Removed before thrown, which the hook refers to, goes out of scope, and before a
            // check that could leave the test early.
            SetHandlerHook(nullptr);
            QVERIFY(thrown);
        }
        QTRY_COMPARE(boxes.boxes().size(), 1);
        // The line above is satisfied by the first box. The pause gives a second one time to
        // appear before the count is checked again.
        QTest::qWait(50);
        QCOMPARE(boxes.boxes().size(), 1);
        QCOMPARE(boxes.boxes().front().text, text);
        QCOMPARE(boxes.boxes().front().title, QCoreApplication::applicationName());
        QCOMPARE(boxes.boxes().front().icon, QMessageBox::Critical);
        QCOMPARE(boxes.boxes().front().buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        // Unlike a start that is refused, which closes the window after its message, an error in a
        // handler leaves it open.
        QVERIFY(form_->isVisible());
        QVERIFY((form_->frameGeometry().center() - form_->screen()->geometry().center())
                    .manhattanLength() <= 2);
        // Still usable: Die works as ever.
        QTest::mouseClick(form_->Button2, Qt::LeftButton);
        QVERIFY(!form_->isVisible());
        // Closing through Die must not bring up another message.
        QCOMPARE(boxes.boxes().size(), 1);
    }
};

QTEST_MAIN(FormTest)
#include "form_test.moc"
