#include "pad_choice.h"

#include "descriptor.h"
#include "stream_owners.h"

#include <QFile>

#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <memory>
#include <unistd.h>

namespace quibrel {

namespace {

// sysfs prints the bitmaps in words of the kernel's long, which is this program's on every
// architecture that Debian builds it for.
constexpr unsigned wordBits = sizeof(unsigned long) * CHAR_BIT;

// sysfs files are read with plain calls: this runs after the window has mapped, and QFile and
// QDir would bring code into memory that the start never needed (QDir's name filters compile a
// regular expression).
QByteArray ReadSmallFile(const QString& path)
{
    const Descriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return {};
    char buffer[4096];
    const ssize_t length = ::read(fd.get(), buffer, sizeof buffer);
    if (length <= 0)
        return {};
    return QByteArray(buffer, static_cast<qsizetype>(length)).trimmed();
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

std::optional<int> EventNumber(const QString& name)
{
    if (!name.startsWith(QLatin1String("event")))
        return std::nullopt;
    bool ok = false;
    const int number = name.mid(5).toInt(&ok);
    if (!ok || number < 0)
        return std::nullopt;
    return number;
}

bool IsChosenPad(const InputPaths& paths, const DeviceFilter& filter, const QString& name)
{
    const QString device = paths.sysfs + QLatin1Char('/') + name + QStringLiteral("/device/");
    if (!IsGamepad(ReadSmallFile(device + QStringLiteral("capabilities/key")),
                   ReadSmallFile(device + QStringLiteral("capabilities/abs"))))
        return false;
    PadIdentity pad;
    if (!ReadIdWord(device + QStringLiteral("id/vendor"), pad.vendor) ||
        !ReadIdWord(device + QStringLiteral("id/product"), pad.product))
        return false;
    return !filter.Ignores(pad);
}

QList<QString> EventNodes(const InputPaths& paths)
{
    QList<QString> names;
    const DirectoryStream directory(::opendir(QFile::encodeName(paths.sysfs).constData()));
    if (directory == nullptr)
        return names;
    while (const dirent* entry = ::readdir(directory.get())) {
        const QString name = QFile::decodeName(entry->d_name);
        if (EventNumber(name))
            names.append(name);
    }
    names.sort();
    return names;
}

} // namespace quibrel
