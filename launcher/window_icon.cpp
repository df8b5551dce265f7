#include "window_icon.h"

#include "application.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QWidget>

namespace {

// The same reading as the small sizes': the PNG reader named outright, no format probing.
QIcon WithLargeSizes(QIcon icon)
{
    for (const int size : {64, 128, 256}) {
        QImageReader reader(QStringLiteral(":/icons/quibrel-launcher-%1.png").arg(size), "png");
        reader.setAutoDetectImageFormat(false);
        const QImage image = reader.read();
        if (!image.isNull())
            icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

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
        const QIcon icon = WithLargeSizes(MainIcon());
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
