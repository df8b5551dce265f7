#pragma once

#include "face_selection.h"

#include <string>
#include <string_view>

namespace quibrel {

// Whether a text reaches fontconfig unchanged inside the rules' XML: well-formed UTF-8 of
// characters that XML carries, with no carriage return, which its parser turns into a newline.
[[nodiscard]] bool CarriedByXml(std::string_view text);

// The rules, as fontconfig's configuration text, that keep a selection's faces: each exception by
// its file and index, or where the file's name is one the text cannot carry, by its family,
// style and the rest of what names it.
[[nodiscard]] std::string SelectionRules(const Selection& selection);

} // namespace quibrel
