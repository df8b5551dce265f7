/*
 * Polls for an active modal QMessageBox with a 10 ms timer, records it and then clicks its OK
 * button. The timer also fires inside the nested event loop of a blocking exec(), so a test can
 * make such a call and read boxes() afterwards.
 */
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

// Answers every modal message box with OK, as a user would, and keeps what each one showed.
class MessageBoxWatcher : public QObject {
public:
    struct Seen {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        QWidget* owner = nullptr;
        Qt::WindowModality modality = Qt::NonModal;
    };

    MessageBoxWatcher()
    {
        connect(&timer_, &QTimer::timeout, this, [this] { Answer(); });
        timer_.start(10);
    }

    [[nodiscard]] const QList<Seen>& boxes() const { return boxes_; }

private:
    void Answer()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible())
            return;
        // Copied before the click, since clicking OK closes the box and its creator may then
        // destroy it.
        boxes_.append({box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                       box->parentWidget(), box->windowModality()});
        box->button(QMessageBox::Ok)->click();
    }

    QTimer timer_;
    QList<Seen> boxes_;
};
