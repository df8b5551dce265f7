#include "pad_choice.h"

#include <QDir>
#include <QFile>

#include <climits>
#include <linux/input-event-codes.h>

namespace quibrel {

namespace {

// sysfs prints the bitmaps in words of the kernel's long, which is this program's on every
// architecture that Debian builds it for.
constexpr unsigned wordBits = sizeof(unsigned long) * CHAR_BIT;

QByteArray ReadSmallFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(4096).trimmed();
}

bool ReadIdWord(const QString& path, std::uint16_t& value)
{
    bool ok = false;
    const uint number = ReadSmallFile(path).toUInt(&ok, 16);
    if (!ok || number > 0xFFFF)
        return false;
    value = static_cast<std::uint16_t>(number);
    return true;
}

} // namespace

bool HasCapability(const QByteArray& bitmap, unsigned bit)
{
    const QList<QByteArray> words = bitmap.trimmed().split(' ');
    const qsizetype index = words.size() - 1 - static_cast<qsizetype>(bit / wordBits);
    if (index < 0)
        return false;
    bool ok = false;
    const qulonglong word = words[index].toULongLong(&ok, 16);
    return ok && ((word >> (bit % wordBits)) & 1U) != 0;
}

bool IsGamepad(const QByteArray& keys, const QByteArray& axes)
{
    // The kernel's gamepad API: every gamepad reports BTN_GAMEPAD (BTN_SOUTH).
    if (!HasCapability(keys, BTN_GAMEPAD))
        return false;
    const bool dpadButtons =
        HasCapability(keys, BTN_DPAD_UP) && HasCapability(keys, BTN_DPAD_DOWN) &&
        HasCapability(keys, BTN_DPAD_LEFT) && HasCapability(keys, BTN_DPAD_RIGHT);
    const bool hat = HasCapability(axes, ABS_HAT0X) && HasCapability(axes, ABS_HAT0Y);
    const bool stick = HasCapability(axes, ABS_X) && HasCapability(axes, ABS_Y);
    return dpadButtons || hat || stick;
}

std::optional<PadIdentity> GamepadIdentity(const InputPaths& paths, const QString& name)
{
    const QString device = paths.sysfs + QLatin1Char('/') + name + QStringLiteral("/device/");
    if (!IsGamepad(ReadSmallFile(device + QStringLiteral("capabilities/key")),
                   ReadSmallFile(device + QStringLiteral("capabilities/abs"))))
        return std::nullopt;
    PadIdentity pad;
    if (!ReadIdWord(device + QStringLiteral("id/vendor"), pad.vendor) ||
        !ReadIdWord(device + QStringLiteral("id/product"), pad.product))
        return std::nullopt;
    return pad;
}

QList<QString> ChooseGamepads(const InputPaths& paths, const DeviceFilter& filter)
{
    QList<QString> chosen;
    const QStringList names =
        QDir(paths.sysfs)
            .entryList({QStringLiteral("event*")}, QDir::AllEntries | QDir::System, QDir::Name);
    for (const QString& name : names) {
        const auto pad = GamepadIdentity(paths, name);
        if (pad && !filter.Ignores(*pad))
            chosen.append(name);
    }
    return chosen;
}

} // namespace quibrel
