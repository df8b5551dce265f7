/*
 * Decides by USB identity which pads are left alone. Each variable's text is looked up in the
 * environment, split into vendor and product pairs, and kept as a list that later questions are
 * answered from. A missing variable and an empty one both end as an empty list.
 */
#include "device_filter.h"

#include <QByteArray>

#include <cstring>

namespace quibrel {

namespace {

bool ReadHexWord(QByteArray text, std::uint16_t& value)
{
    text = text.trimmed();
    if (!text.startsWith("0x") && !text.startsWith("0X"))
        return false;
    bool ok = false;
    const uint number = text.mid(2).toUInt(&ok, 16);
    if (!ok || number > 0xFFFF)
        return false;
    value = static_cast<std::uint16_t>(number);
    return true;
}

const char* Lookup(char* const* environment, const char* name)
{
    if (environment == nullptr)
        return nullptr;
    const std::size_t length = std::strlen(name);
    for (char* const* entry = environment; *entry != nullptr; ++entry) {
        // The '=' must follow at once: one variable's name begins the other's, so
        // SDL_GAMECONTROLLER_IGNORE_DEVICES would otherwise match the _EXCEPT entry too.
        if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=')
            return *entry + length + 1;
    }
    return nullptr;
}

} // namespace

QList<PadIdentity> ParsePadList(const char* list)
{
    QList<PadIdentity> pads;
    if (list == nullptr)
        return pads;
    for (const QByteArray& entry : QByteArray(list).split(',')) {
        const qsizetype slash = entry.indexOf('/');
        PadIdentity pad;
        // "0x12/0x34" gives 0x12 and 0x34; "0x12", "12/34" and "0x10000/0x1" are passed over
        // without ending the list.
        if (slash < 0 || !ReadHexWord(entry.left(slash), pad.vendor) ||
            !ReadHexWord(entry.mid(slash + 1), pad.product))
            continue;
        pads.append(pad);
    }
    return pads;
}

DeviceFilter::DeviceFilter(const char* ignored, const char* onlyThese)
    : ignored_(ParsePadList(ignored)), onlyThese_(ParsePadList(onlyThese))
{
}

DeviceFilter DeviceFilter::FromEnvironment(char* const* environment)
{
    return DeviceFilter(Lookup(environment, "SDL_GAMECONTROLLER_IGNORE_DEVICES"),
                        Lookup(environment, "SDL_GAMECONTROLLER_IGNORE_DEVICES_EXCEPT"));
}

bool DeviceFilter::Ignores(PadIdentity pad) const
{
    // As SDL reads them: a list of the only pads to use outweighs the list of pads to ignore.
    if (!onlyThese_.isEmpty())
        return !onlyThese_.contains(pad);
    // Also reached when the other list was given but none of its entries could be read.
    return ignored_.contains(pad);
}

} // namespace quibrel
