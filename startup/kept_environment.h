#pragma once

#include <string>
#include <vector>

namespace quibrel {

// A copy of the environment as it was when the copy was taken, for the demo: the toolkit
// removes the variables it has consumed (DESKTOP_STARTUP_ID), and the launcher may steer itself
// away from a silent session bus, but the demo gets what the launcher was given.
class KeptEnvironment {
public:
    KeptEnvironment() = default;
    KeptEnvironment(const KeptEnvironment& other);
    KeptEnvironment& operator=(const KeptEnvironment& other);
    KeptEnvironment(KeptEnvironment&& other) noexcept = default;
    KeptEnvironment& operator=(KeptEnvironment&& other) noexcept = default;
    ~KeptEnvironment() = default;

    // Copies the process environment as it is now.
    [[nodiscard]] static KeptEnvironment OfThisProcess();

    // The copy as the null-terminated array that envp is, valid while this object lives
    // unchanged; a copy that was never taken is an empty environment.
    [[nodiscard]] char* const* Pointers() const { return pointers_.data(); }

private:
    void Point();

    std::vector<std::string> entries_;
    std::vector<char*> pointers_{nullptr};
};

} // namespace quibrel
