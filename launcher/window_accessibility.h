#pragma once

#include <memory>

class QWidget;

namespace quibrel {

class InputWatch;

// Makes assistive technologies see the launcher window as a dialog named by its title (a plain
// top-level widget is announced as a "filler"), a combo box by its accessible name, and a check
// box with the one action "Toggle" on every toolkit, for as long as it lives; it keeps what the
// window's controls need to know for their actions.
class WindowAccessibility {
public:
    // Presents the window, which outlives this, so.
    explicit WindowAccessibility(QWidget* window);
    ~WindowAccessibility();
    WindowAccessibility(const WindowAccessibility&) = delete;
    WindowAccessibility& operator=(const WindowAccessibility&) = delete;

private:
    QWidget* window_;
    // Whether an input event has come, where the box's list cannot open before one; null where
    // it can.
    std::unique_ptr<InputWatch> inputWatch_;
};

} // namespace quibrel
