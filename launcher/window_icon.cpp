/*
 * Builds one icon from the compiled-in pixel tables, adding a pixmap per size.
 */
#include "window_icon.h"

#include <QImage>
#include <QPixmap>

QIcon WindowIcon()
{
    QIcon icon;
    for (const IconPixels& size : windowIconPixels) {
        // The image borrows the pixels without copying them; rows are unpadded, so 16 pixels take
        // 16 * 4 = 64 bytes.
        const QImage image(reinterpret_cast<const uchar*>(size.pixels), size.size, size.size,
                           size.size * static_cast<qsizetype>(sizeof *size.pixels),
                           QImage::Format_ARGB32_Premultiplied);
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}
