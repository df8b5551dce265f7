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

// The number of event node `name` ("event3" is 3); nothing for a node of any other kind.
[[nodiscard]] std::optional<int> EventNumber(const QString& name);

// Whether the device behind event node `name` is a gamepad, by its capabilities in sysfs, that
// the filter keeps by its identity there; false for any other device or one that cannot be read.
[[nodiscard]] bool IsChosenPad(const InputPaths& paths, const DeviceFilter& filter,
                               const QString& name);

// The names of the event nodes ("event3") that sysfs lists now, in order.
[[nodiscard]] QList<QString> EventNodes(const InputPaths& paths);

} // namespace quibrel
