/*
 * Runs the program's entry function, QuibrelMain, and checks its result, the main form and the
 * message boxes shown on the way. A construction hook throws to stand for start-up failures, and a
 * timer presses Die to end an ordinary run; both must return 0. The remaining tests call
 * TApplication::ExceptionText directly to pin down which message of an exception chain is shown
 * and how it is punctuated. The construction hook is global, so it is removed after each test.
 */
#include "message_box_watcher.h"

// Qt 6.4's moc cannot read the C++20 library headers that these bring in.
#ifndef Q_MOC_RUN
#include "application.h"
#include "entry.h"
#include "unit1.h"
#endif

#include <QPushButton>
#include <QTest>

#include <stdexcept>

namespace {

enum class Failure { None, LibraryError, ChainedError, OtherError };

} // namespace

Q_DECLARE_METATYPE(Failure)

class EntryTest : public QObject {
    Q_OBJECT

private slots:
    // Without this the hook of the last failing row would still throw when the next test builds
    // its form.
    void cleanup() { SetFormConstructionHook(nullptr); }

    void shouldReportWhatEscapesAndReturnZero_data()
    {
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<QString>("text");

        QTest::newRow("library error shows its message")
            << Failure::LibraryError << "Resource TFORM1 not found.";
        // The innermost message is empty, so the outermost one is used. The middle one, about
        // inserting a line, is passed over.
        QTest::newRow("chained error with an empty innermost message shows its own")
            << Failure::ChainedError << "Window creation failed.";
        QTest::newRow("any other error shows an empty box") << Failure::OtherError << "";
    }

    void shouldReportWhatEscapesAndReturnZero()
    {
        QFETCH(Failure, failure);
        QFETCH(QString, text);
        // The exception leaves the form's construction, so Form1 must still be null once
        // QuibrelMain has returned.
        SetFormConstructionHook([failure] {
            switch (failure) {
            case Failure::LibraryError:
                throw Exception(QStringLiteral("Resource TFORM1 not found"));
            case Failure::ChainedError:
                throw Exception(
                    QStringLiteral("Window creation failed"),
                    Exception(QStringLiteral("Unable to insert a line"), Exception(QString())));
            case Failure::OtherError:
                throw std::runtime_error("not shown to the user");
            case Failure::None:
                break;
            }
        });
        TApplication application;
        MessageBoxWatcher boxes;
        QCOMPARE(QuibrelMain(), 0);
        QCOMPARE(Form1, nullptr);
        QCOMPARE(boxes.boxes().size(), 1);
        const auto& box = boxes.boxes().front();
        QCOMPARE(box.text, text);
        QCOMPARE(box.title, QCoreApplication::applicationName());
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }

    void shouldRunUntilDieAndReturnZero()
    {
        TApplication application;
        MessageBoxWatcher boxes;
        bool wasShown = false;
        // Queued before QuibrelMain is entered, this fires once an event loop runs inside it, when
        // the form should exist and be visible. A QVERIFY in here returns only from the lambda, so
        // wasShown is checked again outside; it also catches a timer that never fired.
        QTimer::singleShot(0, [&] {
            QVERIFY(Form1 != nullptr);
            wasShown = Form1->isVisible();
            QTest::mouseClick(Form1->Button2, Qt::LeftButton);
        });
        QCOMPARE(QuibrelMain(), 0);
        QVERIFY(wasShown);
        QVERIFY(boxes.boxes().isEmpty());
        QCOMPARE(application.MainForm(), static_cast<QWidget*>(Form1));
    }

    void shouldShowTheInnermostMessageElseTheOwn_data()
    {
        QTest::addColumn<QStringList>("chain"); // outermost first
        QTest::addColumn<QString>("shown");
        // Only the two ends of the chain count: with A, B and an empty innermost message the text
        // comes from A, not from the nearer B.
        QTest::newRow("innermost empty: the outer one's own") << QStringList{"A", "B", ""} << "A.";
        QTest::newRow("innermost given: the innermost") << QStringList{"A", "", "C"} << "C.";
        QTest::newRow("innermost given, outer empty") << QStringList{"", "B"} << "B.";
        QTest::newRow("all empty") << QStringList{"", "", ""} << "";
        QTest::newRow("no inner exception") << QStringList{"A"} << "A.";
    }

    void shouldShowTheInnermostMessageElseTheOwn()
    {
        QFETCH(QStringList, chain);
        QFETCH(QString, shown);
        // An exception takes its inner one when it is constructed, so the chain is built from the
        // inside out. For {A, B, ""} that gives "", then B around it, then A around both.
        Exception chained(chain.takeLast());
        while (!chain.isEmpty())
            chained = Exception(chain.takeLast(), chained);
        QCOMPARE(TApplication::ExceptionText(chained), shown);
    }

    void shouldEndEachMessageWithAFullStop_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain text") << "Unable to insert a line" << "Unable to insert a line.";
        QTest::newRow("full stop kept single") << "Done." << "Done.";
        // The last character is compared with the full stop by its code: ! is 0x21, below 0x2E,
        // and gets nothing added, while the 2 of \"Error 42\" is 0x32, above it, and does.
        QTest::newRow("below the full stop") << "Stop!" << "Stop!";
        QTest::newRow("digit above it") << "Error 42" << "Error 42.";
        QTest::newRow("empty stays empty") << "" << "";
    }

    void shouldEndEachMessageWithAFullStop()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(TApplication::ExceptionText(Exception(message)), shown);
    }
};

QTEST_MAIN(EntryTest)
#include "entry_test.moc"
