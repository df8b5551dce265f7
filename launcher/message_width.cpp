#include "message_width.h"

#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QScreen>

#include <algorithm>

namespace quibrel {

void FitMessageToScreen(QMessageBox& box)
{
    // Where the window is drawn to fill a small X screen (gamescope's), the screen is only a
    // few hundred logical pixels wide, and the toolkit's limit of half of it puts each word of
    // a short message on a line of its own, in a box that the compositor then stretches.
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    const QScreen* screen = box.screen();
    if (label == nullptr || screen == nullptr || box.layout() == nullptr)
        return;
    const int available = screen->availableGeometry().width();
    label->setWordWrap(false);
    box.layout()->activate();
    const int whole = box.layout()->totalMinimumSize().width();
    if (whole <= available / 2)
        return; // the toolkit keeps it on one line itself
    const int text = label->minimumSizeHint().width();
    label->setMinimumWidth(std::clamp(available - (whole - text), 0, text));
}

} // namespace quibrel
