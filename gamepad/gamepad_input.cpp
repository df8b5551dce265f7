/*
 * Keeps a state and a repeat timer for each pad, and turns event records into move, accept and
 * back requests. Each record goes through Step, whose action starts or stops that pad's timer or
 * emits Asked. PadAppeared has to come before a pad's events, since PadEvent drops records of
 * unknown numbers.
 */
#include "gamepad_input.h"

namespace quibrel {

GamepadInput::GamepadInput(QObject* parent) : QObject(parent) {}

GamepadInput::~GamepadInput() = default;

void GamepadInput::Start(std::unique_ptr<GamepadSource> source)
{
    source_ = std::move(source);
    source_->Start(*this);
}

bool GamepadInput::Repeating() const
{
    for (const auto& [number, pad] : pads_) {
        if (pad.repeat->isActive())
            return true;
    }
    return false;
}

void GamepadInput::PadAppeared(int pad, const PadAxes& axes)
{
    Pad& entry = pads_[pad];
    entry.axes = axes;
    entry.state = RestingState(axes);
    entry.repeat = std::make_unique<QTimer>();
    QTimer* timer = entry.repeat.get();
    // The first timeout comes after 660 ms and shortens the interval, so the next follows at 700
    // ms. The entry owns the timer, so at() finds the pad.
    connect(timer, &QTimer::timeout, this, [this, pad, timer] {
        timer->setInterval(repeatInterval);
        emit Asked(PadAction::Move, pads_.at(pad).state.held);
    });
}

void GamepadInput::PadEvent(int pad, const input_event& event)
{
    const auto found = pads_.find(pad);
    if (found == pads_.end())
        return;
    Pad& entry = found->second;
    const PadStep step = Step(entry.state, entry.axes, event);
    entry.state = step.next;
    switch (step.action) {
    case PadAction::None:
        break;
    case PadAction::Move:
        entry.repeat->start(repeatDelay);
        emit Asked(PadAction::Move, entry.state.held);
        break;
    case PadAction::Release:
        entry.repeat->stop();
        break;
    case PadAction::Accept:
    case PadAction::Back:
        emit Asked(step.action, Direction::None);
        break;
    }
}

void GamepadInput::PadGone(int pad)
{
    // Erasing the entry destroys its timer, which ends a running repeat without a Release.
    pads_.erase(pad);
}

} // namespace quibrel
