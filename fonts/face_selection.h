#pragma once

#include <optional>
#include <span>
#include <vector>

struct _FcConfig;
struct _FcFontSet;
struct _FcPattern;

namespace quibrel {

// Two forms of the rules that keep the same faces. The short one accepts the regular, scalable
// faces by one pattern and rejects every other: a face is tested against one pattern, the
// exceptions' and an empty one. An accept pattern wins over every rejection, the system's too,
// so it holds only where the system's own rules reject no face that it would accept; the long
// form rejects each other value by a pattern of its own, beside the system's rules.
enum class RuleForm { Short, Long };

// Which faces of a built set the rules keep: those the form keeps anyway, and the exceptions
// that carry a character none of them has. The exceptions are the set's own faces, valid as
// long as the set is.
struct Selection {
    RuleForm form = RuleForm::Short;
    std::vector<const _FcPattern*> exceptions;
};

// A value of a face's property that the long form rejects.
struct RejectedValue {
    const char* object;
    int value;
};

// The values the long form rejects, in the order that fontconfig is to test them.
[[nodiscard]] std::span<const RejectedValue> RejectedValues();

// The form that keeps the right faces of a configuration's built set: the short one unless the
// system's own rules left out a face that it would take back in.
[[nodiscard]] RuleForm FormFor(_FcConfig* config, const _FcFontSet& built);

// Which faces of a built set a form's rules keep: every face of another weight, slant or width
// is left out, but for those that carry a character that no face kept so far has. Nothing when
// fontconfig cannot make a character set.
[[nodiscard]] std::optional<Selection> Select(const _FcFontSet& faces, RuleForm form);

} // namespace quibrel
