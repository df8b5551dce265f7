#pragma once

#include "device_filter.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace quibrel {

// Where the kernel lists input devices and where their nodes are; tests point both elsewhere.
struct InputPaths {
    QString sysfs = QStringLiteral("/sys/class/input");
    QString nodes = QStringLiteral("/dev/input");
};

// Whether a device with these capability bitmaps (as sysfs prints them: words of the kernel's
// long in hexadecimal, the highest first) is a gamepad that can move the focus.
[[nodiscard]] bool IsGamepad(const QByteArray& keys, const QByteArray& axes);

// Whether bit number `bit` is set in a capability bitmap as sysfs prints it.
[[nodiscard]] bool HasCapability(const QByteArray& bitmap, unsigned bit);

// The identity of the device behind event node `name` ("event3"), read from sysfs, when it is a
// gamepad; nothing for any other device or one that cannot be read.
[[nodiscard]] std::optional<PadIdentity> GamepadIdentity(const InputPaths& paths,
                                                         const QString& name);

// The names of the event nodes ("event3") whose devices are gamepads that the filter keeps.
[[nodiscard]] QList<QString> ChooseGamepads(const InputPaths& paths, const DeviceFilter& filter);

} // namespace quibrel
