#pragma once

#include <QRect>

class QCheckBox;

namespace quibrel {

// Whether a check box's icon belongs to the part that shows.
enum class CheckBoxIcon { Counted, Left };

// The part of the check box that shows what it is, in the box's own coordinates: its mark and
// its caption, with its icon where that counts; it may be much narrower than the check box.
[[nodiscard]] QRect CheckBoxShownPart(const QCheckBox* box, CheckBoxIcon icon);

} // namespace quibrel
