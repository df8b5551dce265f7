#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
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
        int width = 0;        // the box's
        int screenWidth = 0;  // what its screen makes available
        int textLines = 0;    // the message's, as the box wraps it
        int oneLineWidth = 0; // the box's, were the message on one line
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
        Seen seen{box->windowTitle(),     box->text(),         box->icon(),
                  box->standardButtons(), box->parentWidget(), box->windowModality()};
        seen.width = box->width();
        seen.screenWidth = box->screen()->availableGeometry().width();
        if (const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            const QFontMetrics metrics = label->fontMetrics();
            const QRect wrapped = metrics.boundingRect(
                QRect(0, 0, label->contentsRect().width(), 1 << 20), Qt::TextWordWrap, box->text());
            seen.textLines = wrapped.height() / metrics.lineSpacing();
            seen.oneLineWidth = box->width() - label->contentsRect().width() +
                                metrics.horizontalAdvance(box->text());
        }
        boxes_.append(seen);
        box->button(QMessageBox::Ok)->click();
    }

    QTimer timer_;
    QList<Seen> boxes_;
};
