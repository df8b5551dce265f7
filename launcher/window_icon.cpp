#include "window_icon.h"

#include "application.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QWidget>

namespace {

class LargeIconSizes : public QObject {
public:
    explicit LargeIconSizes(QWidget* window) : QObject(window), window_(window)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window_ && event->type() == QEvent::Paint) {
            window_->removeEventFilter(this);
            // Queued, so that the paint in progress reaches the screen first.
            QMetaObject::invokeMethod(this, &LargeIconSizes::Complete, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void Complete()
    {
        const QIcon icon = WithMainIconSizes(MainIcon(), {64, 128, 256});
        window_->setWindowIcon(icon);
        QApplication::setWindowIcon(icon);
        deleteLater();
    }

    QWidget* window_;
};

} // namespace

void AddLargeIconSizesAfterFirstPaint(QWidget* window)
{
    new LargeIconSizes(window);
}
