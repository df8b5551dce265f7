#pragma once

#include "gamepad_source.h"
#include "pad_mapping.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <map>
#include <memory>

namespace quibrel {

// Turns the pads' events into what they ask of the window: a held direction moves at once and
// then repeats as a held key does, until it is let go or its pad goes away.
class GamepadInput : public QObject {
    Q_OBJECT

public:
    // The X server's default keyboard repeat.
    static constexpr std::chrono::milliseconds repeatDelay{660};
    static constexpr std::chrono::milliseconds repeatInterval{40};

    explicit GamepadInput(QObject* parent = nullptr);
    ~GamepadInput() override;

    // Takes the source and starts it.
    void Start(std::unique_ptr<GamepadSource> source);

    // Whether any pad holds a direction now.
    [[nodiscard]] bool Repeating() const;

    // A pad is there, with its left stick's ranges, by a number of its source's choosing.
    void PadAppeared(int pad, const PadAxes& axes);
    // One event record of a pad, as the kernel hands it on.
    void PadEvent(int pad, const input_event& event);
    // A pad has gone (unplugged, or no longer readable); its presses end with it.
    void PadGone(int pad);

signals:
    // Move (with its direction, at once and at each repeat), Accept or Back.
    void Asked(quibrel::PadAction action, quibrel::Direction direction);

private:
    struct Pad {
        PadAxes axes;
        PadState state;
        std::unique_ptr<QTimer> repeat;
    };

    std::map<int, Pad> pads_;
    std::unique_ptr<GamepadSource> source_;
};

} // namespace quibrel
