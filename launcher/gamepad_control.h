#pragma once

#include "gamepad_input.h"
#include "gamepad_source.h"

#include <QObject>
#include <QPointer>
#include <QRect>

#include <memory>

class QWidget;

namespace quibrel {

class FocusMark;

// Drives a window's controls with the pads, within the window's own keyboard rules, and only
// while that window (or a box or list of its own) is the active one: the D-pad and the left
// stick move the focus to the nearest control that way, A does what Space does on a button or
// switch and opens the box's list as Alt+Down does, and in the open list the D-pad walks the
// items, A takes one and B closes it.
class GamepadControl : public QObject {
    Q_OBJECT

public:
    explicit GamepadControl(QWidget* window);
    ~GamepadControl() override;

    // Starts reading the pads of the source.
    void Start(std::unique_ptr<GamepadSource> source);

    // The mapping from the pads' events, for a look at its state.
    [[nodiscard]] const GamepadInput& Input() const { return input_; }

    // Whether the focused control carries the mark that a move by the pad puts on it.
    [[nodiscard]] bool Marked() const;
    // Where that mark is drawn in the window; empty while there is none.
    [[nodiscard]] QRect MarkedArea() const;

private:
    void Apply(PadAction action, Direction direction);
    [[nodiscard]] bool Ours(const QWidget* active) const;
    void MoveFocus(QWidget* active, Direction direction);
    void Mark(QWidget* active);

    QWidget* window_;
    GamepadInput input_;
    QPointer<FocusMark> mark_;
};

} // namespace quibrel
