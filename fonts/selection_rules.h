#pragma once

#include "face_selection.h"

#include <string>

namespace quibrel {

// The rules, as fontconfig's configuration text, that keep a selection's faces: each exception by
// its file and index.
[[nodiscard]] std::string SelectionRules(const Selection& selection);

} // namespace quibrel
