#pragma once

#include "device_filter.h"
#include "gamepad_source.h"
#include "pad_choice.h"

#include <QString>

#include <map>
#include <memory>

namespace quibrel {

// The system's gamepads through libevdev: those there at the start and those plugged in later
// (inotify on the node directory), each read when its descriptor is ready (QSocketNotifier). A
// node that cannot be opened or read is passed over; a pad stays open until it goes away or the
// source ends.
class EvdevSource : public GamepadSource {
public:
    EvdevSource(DeviceFilter filter, InputPaths paths = {});
    ~EvdevSource() override;
    EvdevSource(const EvdevSource&) = delete;
    EvdevSource& operator=(const EvdevSource&) = delete;

    // Watches the node directory, then opens the gamepads there that the filter keeps.
    void Start(GamepadInput& input) override;

    // How many pads are open now.
    [[nodiscard]] int OpenPads() const;

private:
    struct OpenPad;
    class Watch;

    // Opens node `name` if it is a pad that the filter keeps and is not open yet. Every node
    // comes this way, there at the start or plugged in later, so both meet the same check.
    void Open(const QString& name);
    void Read(int number);
    void Close(int number);
    void NodesChanged();

    DeviceFilter filter_;
    InputPaths paths_;
    GamepadInput* input_ = nullptr;
    std::unique_ptr<Watch> watch_;
    std::map<int, std::unique_ptr<OpenPad>> pads_;
};

} // namespace quibrel
