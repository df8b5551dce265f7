#pragma once

#include "gamepad_input.h"

#include <linux/input.h>

#include <QList>

// Pads whose events a test writes, as the kernel would hand them on.
class FedPads : public quibrel::GamepadSource {
public:
    // The left stick's range as xpad and Steam's virtual pad report it.
    static constexpr quibrel::PadAxes stick{{true, -32768, 32767}, {true, -32768, 32767}};

    void Start(quibrel::GamepadInput& input) override
    {
        input_ = &input;
        for (const auto& [pad, axes] : waiting_)
            input_->PadAppeared(pad, axes);
        waiting_.clear();
    }

    void Plug(int pad, quibrel::PadAxes axes = stick)
    {
        if (input_ == nullptr)
            waiting_.append({pad, axes});
        else
            input_->PadAppeared(pad, axes);
    }

    void Send(int pad, unsigned short type, unsigned short code, int value)
    {
        input_event event{};
        event.type = type;
        event.code = code;
        event.value = value;
        input_->PadEvent(pad, event);
        input_event report{};
        report.type = EV_SYN;
        report.code = SYN_REPORT;
        input_->PadEvent(pad, report);
    }

    // A button pressed and let go.
    void Click(int pad, unsigned short code)
    {
        Send(pad, EV_KEY, code, 1);
        Send(pad, EV_KEY, code, 0);
    }

    void Unplug(int pad) { input_->PadGone(pad); }

    [[nodiscard]] bool Started() const { return input_ != nullptr; }

private:
    quibrel::GamepadInput* input_ = nullptr;
    QList<std::pair<int, quibrel::PadAxes>> waiting_;
};
