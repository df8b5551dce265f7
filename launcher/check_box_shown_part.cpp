/*
 * Computes a check box's click rectangle through its own style.
 */
#include "check_box_shown_part.h"

#include <QCheckBox>
#include <QStyle>
#include <QStyleOptionButton>

namespace quibrel {

QRect CheckBoxShownPart(const QCheckBox* box, CheckBoxIcon icon)
{
    QStyleOptionButton option;
    option.initFrom(box);
    option.text = box->text();
    // With Left the option carries no icon, so the style measures mark and caption alone.
    if (icon == CheckBoxIcon::Counted) {
        option.icon = box->icon();
        option.iconSize = box->iconSize();
    }
    return box->style()->subElementRect(QStyle::SE_CheckBoxClickRect, &option, box);
}

} // namespace quibrel
