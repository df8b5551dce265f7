#pragma once

#include "gamepad_source.h"

#include <linux/input.h>

#include <QList>

// Pads whose events a test writes, as the kernel would hand them on.
class FedPads : public quibrel::GamepadSource {
public:
    // The left stick's range as xpad and Steam's virtual pad report it.
    static constexpr quibrel::PadAxes stick{{true, -32768, 32767}, {true, -32768, 32767}};

    void Start(quibrel::PadSink& sink) override
    {
        sink_ = &sink;
        for (const auto& [pad, axes] : waiting_)
            sink_->PadAppeared(pad, axes);
        waiting_.clear();
    }

    void Plug(int pad, quibrel::PadAxes axes = stick)
    {
        if (sink_ == nullptr)
            waiting_.append({pad, axes});
        else
            sink_->PadAppeared(pad, axes);
    }

    void Send(int pad, unsigned short type, unsigned short code, int value)
    {
        input_event event{};
        event.type = type;
        event.code = code;
        event.value = value;
        sink_->PadEvent(pad, event);
        input_event report{};
        report.type = EV_SYN;
        report.code = SYN_REPORT;
        sink_->PadEvent(pad, report);
    }

    // A button pressed and let go.
    void Click(int pad, unsigned short code)
    {
        Send(pad, EV_KEY, code, 1);
        Send(pad, EV_KEY, code, 0);
    }

    void Unplug(int pad) { sink_->PadGone(pad); }

    [[nodiscard]] bool Started() const { return sink_ != nullptr; }

private:
    quibrel::PadSink* sink_ = nullptr;
    QList<std::pair<int, quibrel::PadAxes>> waiting_;
};
